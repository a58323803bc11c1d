#pragma once

#include <QString>

// The commands of lanyao-key. Each returns the process exit code and reports in Chinese on
// stderr; KeyError from the key image code is left to the caller.
namespace lanyaokey {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int insertKey(const QString &imagePath, bool force);
int removeKey(const QString &imagePath);
int showKey(const QString &imagePath, bool json);
int printPath(const QString &imagePath);

void printOut(const QString &text);
void printError(const QString &text);

} // namespace lanyaokey
