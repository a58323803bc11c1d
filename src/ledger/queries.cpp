/*
 * Reads entries from the ledger's store. filterSql() turns a Filter into a WHERE clause plus its
 * bound values, kEntryColumns fixes the column order that entryFrom() reads by position, and an
 * entry's properties travel as a compact JSON object keyed by interface name. Each Ledger query
 * first opens the store and returns its status if that fails. It then builds SQL from these
 * pieces, binds values in the order their placeholders appear, and maps each row through
 * entryFrom().
 */
#include "ledger.h"

#include "internal.h"

#include "keyaccess/licencerecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

// Reading the ledger: the filter's SQL, the row of an entry and its properties' JSON.
namespace ledger {

namespace detail {

// This order is the index order entryFrom() reads, so adding or moving a column means changing
// both.
const QString kEntryColumns = QStringLiteral(
    "id, written_at, serial, properties, station, operator, source, order_ref, outcome, "
    "error_number, error_description, differences, finished_at");

// Text stays a JSON string, an integer a number and a flag a boolean, so propertiesFromJson() can
// restore each by the property's type.
QString propertiesJson(const std::vector<std::pair<keyaccess::Property, keyaccess::Value>> &props)
{
    QJsonObject object;
    for (const auto &[property, value] : props) {
        const QString name = QString::fromUtf8(keyaccess::propertyName(property));
        if (const auto *text = std::get_if<std::string>(&value))
            object.insert(name, QString::fromStdString(*text));
        else if (const auto *number = std::get_if<std::int16_t>(&value))
            object.insert(name, *number);
        else
            object.insert(name, std::get<bool>(value));
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

namespace {

std::vector<std::pair<keyaccess::Property, keyaccess::Value>> propertiesFromJson(
    const QString &json)
{
    std::vector<std::pair<keyaccess::Property, keyaccess::Value>> props;
    // Malformed JSON yields an empty object, so such an entry simply has no properties rather than
    // failing the read.
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    // Walking kProperties instead of the object keeps properties in table order and drops unknown
    // keys; a key that is absent is skipped, not given a default.
    for (const auto &info : keyaccess::kProperties) {
        const QJsonValue value = object.value(QString::fromUtf8(info.name));
        if (value.isUndefined())
            continue;
        switch (info.type) {
        case keyaccess::ValueType::Text:
            props.emplace_back(info.id, value.toString().toStdString());
            break;
        case keyaccess::ValueType::Integer:
            props.emplace_back(info.id, static_cast<std::int16_t>(value.toInt()));
            break;
        case keyaccess::ValueType::Boolean: props.emplace_back(info.id, value.toBool()); break;
        }
    }
    return props;
}

} // namespace

// The first SerNo value as text; empty when the list has no SerNo.
QString serialOf(const std::vector<std::pair<keyaccess::Property, keyaccess::Value>> &props)
{
    for (const auto &[property, value] : props)
        if (property == keyaccess::Property::SerNo)
            return valueText(value);
    return {};
}

Entry entryFrom(const QSqlQuery &q)
{
    Entry e;
    e.id = q.value(0).toLongLong();
    e.time = timeFromText(q.value(1).toString());
    e.serial = q.value(2).toString();
    e.properties = propertiesFromJson(q.value(3).toString());
    e.station = q.value(4).toString();
    e.operatorName = q.value(5).toString();
    e.source = q.value(6).toString();
    e.orderReference = q.value(7).toString();
    // An outcome code this build does not know reads as Unknown instead of failing the row.
    e.outcome = outcomeFromCode(q.value(8).toString()).value_or(Outcome::Unknown);
    // A NULL error number or finish time leaves that field at its default instead of reading as
    // zero or an empty time.
    if (!q.value(9).isNull())
        e.errorNumber = q.value(9).toInt();
    e.errorDescription = q.value(10).toString();
    e.differences = q.value(11).toString();
    if (!q.value(12).isNull())
        e.finished = timeFromText(q.value(12).toString());
    return e;
}

} // namespace detail

namespace detail {

// Returns an empty string for an empty filter, otherwise a clause that begins with " WHERE " and
// can follow FROM directly. Each term appends its values to `values` in placeholder order, so
// callers bind `values` first and any later placeholders after them.
QString filterSql(const Filter &filter, Session &session, QVariantList *values)
{
    QStringList terms;
    if (!filter.serialPrefix.isEmpty()) {
        // The session builds the prefix match and appends its own values.
        terms << session.prefixTerm(QStringLiteral("serial"), filter.serialPrefix, values);
    }
    if (filter.since.isValid()) {
        terms << QStringLiteral("written_at >= ?");
        *values << timeText(filter.since);
    }
    // `since` is inclusive and `until` exclusive, so back-to-back ranges neither overlap nor leave
    // a gap.
    if (filter.until.isValid()) {
        terms << QStringLiteral("written_at < ?");
        *values << timeText(filter.until);
    }
    if (filter.outcome) {
        terms << QStringLiteral("outcome = ?");
        *values << outcomeCode(*filter.outcome);
    }
    if (!filter.orderReference.isEmpty()) {
        // The second term lets the store use the index of entries with an order.
        terms << QStringLiteral("order_ref = ? AND order_ref <> ''");
        *values << filter.orderReference;
    }
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

} // namespace detail

// Pages backwards, newest first; a positive afterId keeps only ids below it, so passing the last
// id of one page fetches the next. With limit 20 and a last id of 120, the next call returns up to
// 20 entries with ids 119 and lower.
Result<QList<Entry>> Ledger::entries(const Filter &filter, int limit, qint64 afterId)
{
    if (Status opened = m_store->open())
        return *opened;
    QVariantList values;
    QString where = detail::filterSql(filter, m_store->m_session, &values);
    if (afterId > 0) {
        where += where.isEmpty() ? QStringLiteral(" WHERE id < ?") : QStringLiteral(" AND id < ?");
        values << afterId;
    }
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral("SELECT ") + detail::kEntryColumns
        + QStringLiteral(" FROM entries") + where + QStringLiteral(" ORDER BY id DESC LIMIT ?"));
    for (const QVariant &v : values)
        q.addBindValue(v);
    q.addBindValue(limit);
    if (!q.exec())
        return m_store->m_session.failed(q);
    QList<Entry> found;
    found.reserve(limit);
    while (q.next())
        found.emplaceBack(detail::entryFrom(q));
    return found;
}

Result<qint64> Ledger::count(const Filter &filter)
{
    if (Status opened = m_store->open())
        return *opened;
    QVariantList values;
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral("SELECT COUNT(*) FROM entries")
        + detail::filterSql(filter, m_store->m_session, &values));
    for (const QVariant &v : values)
        q.addBindValue(v);
    // COUNT(*) always yields one row, so a missing row is treated as a failure, the same as a
    // failed exec.
    if (!q.exec() || !q.next())
        return m_store->m_session.failed(q);
    return q.value(0).toLongLong();
}

Result<std::optional<Entry>> Ledger::entry(qint64 id)
{
    if (Status opened = m_store->open())
        return *opened;
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral("SELECT ") + detail::kEntryColumns
        + QStringLiteral(" FROM entries WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec())
        return m_store->m_session.failed(q);
    if (!q.next())
        return std::optional<Entry>();
    return std::optional<Entry>(detail::entryFrom(q));
}

Result<std::optional<Entry>> Ledger::newestForSerial(const QString &serial)
{
    if (Status opened = m_store->open())
        return *opened;
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral("SELECT ") + detail::kEntryColumns
        + QStringLiteral(" FROM entries WHERE serial = ? ORDER BY id DESC LIMIT 1"));
    q.addBindValue(serial);
    if (!q.exec())
        return m_store->m_session.failed(q);
    if (!q.next())
        return std::optional<Entry>();
    return std::optional<Entry>(detail::entryFrom(q));
}

// Uses the session's cached statement, so values are bound by position on every call and finish()
// releases it for the next use. Only succeeded or verified entries count as written.
Result<std::optional<Entry>> Ledger::newestWritten(const QString &serial)
{
    if (Status opened = m_store->open())
        return *opened;
    QSqlQuery &q = m_store->m_session.cached(QStringLiteral("SELECT ") + detail::kEntryColumns
        + QStringLiteral(" FROM entries WHERE serial = ? AND outcome IN (?, ?) "
                         "ORDER BY id DESC LIMIT 1"));
    q.bindValue(0, serial);
    q.bindValue(1, outcomeCode(Outcome::Succeeded));
    q.bindValue(2, outcomeCode(Outcome::Verified));
    if (!q.exec())
        return m_store->m_session.failed(q);
    std::optional<Entry> found;
    if (q.next())
        found = detail::entryFrom(q);
    q.finish();
    return found;
}

Result<std::optional<Entry>> Ledger::interruptedLastWrite(const QString &station)
{
    if (Status opened = m_store->open())
        return *opened;
    // The newest unfinished entry of the station (on its index of unfinished entries), if no
    // write of the station came after it.
    QSqlQuery q = m_store->m_session.prepare(QStringLiteral("SELECT ") + detail::kEntryColumns
        + QStringLiteral(" FROM entries WHERE station = ? AND outcome IN ('writing', 'unknown') "
                         "AND NOT EXISTS (SELECT 1 FROM entries later WHERE later.id > entries.id "
                         "AND later.station = entries.station) ORDER BY id DESC LIMIT 1"));
    q.addBindValue(sqlText(station));
    if (!q.exec())
        return m_store->m_session.failed(q);
    if (!q.next())
        return std::optional<Entry>();
    Entry entry = detail::entryFrom(q);
    // The query also matches "writing", but only an Unknown outcome counts as interrupted; a
    // newest entry still writing returns nothing.
    if (entry.outcome != Outcome::Unknown)
        return std::optional<Entry>();
    return std::optional<Entry>(std::move(entry));
}

} // namespace ledger
