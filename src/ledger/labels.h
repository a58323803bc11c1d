#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// What the ledger stores and the words people read for it; the table is labels.cpp.
namespace ledger {

enum class Outcome {
    Writing, // "写入中": recorded, WriteKey not finished
    Succeeded, // "成功"
    Failed, // "失败", with the error's number and description
    Unknown, // "结果未知": the writer ended or lost the ledger before recording the outcome
    Verified, // "成功，已校验": production read the key back and it matched
    VerificationFailed, // "校验失败", with the differences
};

// What the database stores ("writing", "verified" …) and what people read ("写入中",
// "成功，已校验" …): one table in labels.cpp. Rewording a label never touches stored entries.
QString outcomeCode(Outcome outcome);
std::optional<Outcome> outcomeFromCode(const QString &code);
QString outcomeText(Outcome outcome);
std::optional<Outcome> outcomeFromText(const QString &text);
QList<Outcome> allOutcomes();

// The window or program an entry was written from, as the operator knows it: "主窗口" for the
// stored "main", "批量写狗" for "production" …; a source without a label as it is stored.
QString sourceText(const QString &source);
// A Version value with the edition it stands for, "100（乙版）"; a number without one as it is.
QString versionText(std::int16_t version);

} // namespace ledger
