/*
 * Maps each Outcome to the code stored for it and the label shown for it through one table, and
 * maps window sources and key versions to the words an operator reads. Every lookup is a linear
 * scan of a small constant array.
 */
#include "ledger.h"

#include <array>

// Stored codes and the words shown for them. The codes never change; a label may.
namespace ledger {

namespace {

struct OutcomeLabel
{
    Outcome outcome;
    const char16_t *code;
    const char16_t *label;
};

// Codes and labels must each be unique: the reverse lookups return the first row that matches.
constexpr std::array<OutcomeLabel, 6> kOutcomes{{
    {Outcome::Writing, u"writing", u"写入中"},
    {Outcome::Succeeded, u"succeeded", u"成功"},
    {Outcome::Failed, u"failed", u"失败"},
    {Outcome::Unknown, u"unknown", u"结果未知"},
    {Outcome::Verified, u"verified", u"成功，已校验"},
    {Outcome::VerificationFailed, u"verification_failed", u"校验失败"},
}};

// The windows' names as the operator reads them in their title bars.
constexpr std::array<std::pair<const char16_t *, const char16_t *>, 4> kSources{{
    {u"main", u"主窗口"},
    {u"extended", u"扩展窗口"},
    {u"viewer", u"查看窗口"},
    {u"production", u"批量写狗"},
}};

} // namespace

QString outcomeCode(Outcome outcome)
{
    for (const OutcomeLabel &o : kOutcomes)
        if (o.outcome == outcome)
            return QString::fromUtf16(o.code);
    // An Outcome missing from the table yields an empty string.
    return {};
}

std::optional<Outcome> outcomeFromCode(const QString &code)
{
    for (const OutcomeLabel &o : kOutcomes)
        if (code == QStringView(o.code))
            return o.outcome;
    return std::nullopt;
}

QString outcomeText(Outcome outcome)
{
    for (const OutcomeLabel &o : kOutcomes)
        if (o.outcome == outcome)
            return QString::fromUtf16(o.label);
    return {};
}

std::optional<Outcome> outcomeFromText(const QString &text)
{
    for (const OutcomeLabel &o : kOutcomes)
        if (text == QStringView(o.label))
            return o.outcome;
    return std::nullopt;
}

// The order is the table's order, Writing first and VerificationFailed last.
QList<Outcome> allOutcomes()
{
    QList<Outcome> all;
    for (const OutcomeLabel &o : kOutcomes)
        all << o.outcome;
    return all;
}

QString sourceText(const QString &source)
{
    for (const auto &[code, label] : kSources)
        if (source == QStringView(code))
            return QString::fromUtf16(label);
    // A source without a label is returned unchanged, so a new window's code still shows.
    return source;
}

QString versionText(std::int16_t version)
{
    // When several editions share a version, the first one in keyaccess::kEditions gives the
    // label.
    for (const keyaccess::Edition &edition : keyaccess::kEditions)
        if (edition.version == version)
            return QStringLiteral(u"%1（%2）").arg(version).arg(QString::fromUtf16(edition.label));
    return QString::number(version);
}

} // namespace ledger
