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

// The registered key component (Windows): what each registry view holds, the DLL's bitness, the
// surrogate's entries, the setting and the activation lanyao will use.
int showComponent();
// Registers the component to run in the DLL surrogate, or takes that back (administrators).
int setComponentSurrogate(bool on);

void printOut(const QString &text);
void printError(const QString &text);

} // namespace lanyaokey
