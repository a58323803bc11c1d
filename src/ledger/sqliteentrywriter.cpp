#include "entrywriter.h"

#include "export.h"
#include "internal.h"
#include "textrule.h"

#include <QVariant>

// The SQLite form of the entry writes, and the one place where this store keeps the moves of
// docs/ledger.md ("Who may make which move"): each move is one UPDATE whose WHERE allows only that
// move, and a refusal is put in the server's words. The login is the system user, the time the
// desk's clock. A production write's link to its key is production's schema's (a trigger of its
// step 4), since only the new row is needed to check it.
namespace ledger::detail {

namespace {

class SqliteEntryWriter final : public EntryWriter
{
public:
    explicit SqliteEntryWriter(Session &session)
        : m_session(session)
    { }

    Result<qint64> begin(const NewEntry &entry) override;
    Status finish(const Pending &outcome, bool *gone) override;
    Status verify(qint64 id, Outcome outcome, const QString &differences) override;
    Status resolve(qint64 id, const keyaccess::LicenceRecord &readBack) override;
    Status markAbandoned(qint64 id) override;

private:
    // The text rule's refusal of `text`, as the server's functions refuse it; nullopt when it may
    // be stored.
    static Status checkedText(const QString &label, const QString &text);
    // Why entry `id` did not take a move from one of the outcomes `from`: `notNow` (%1 the id)
    // when it is in none of them, else `notYours` (%1 the id, %2 its writer, %3 this operator).
    Failure entryRefusal(
        qint64 id, const QList<Outcome> &from, const QString &notNow, const QString &notYours);

    Session &m_session;
};

Status SqliteEntryWriter::checkedText(const QString &label, const QString &text)
{
    if (const QString problem = checkText(label, text); !problem.isEmpty())
        return refusal(Refusal::BadValues, problem);
    return std::nullopt;
}

Result<qint64> SqliteEntryWriter::begin(const NewEntry &entry)
{
    // The server's ledger_begin_write holds the serial and the station to the same rule.
    const QString serial = serialOf(entry.properties);
    if (Status refused = checkedText(QStringLiteral(u"序列号"), serial))
        return *refused;
    if (Status refused = checkedText(QStringLiteral(u"工作站"), stationName()))
        return *refused;
    Transaction transaction(m_session);
    if (transaction.failure())
        return *transaction.failure();
    const Result<qint64> id = m_session.insert(
        QStringLiteral(
            "INSERT INTO entries (written_at, serial, properties, station, operator, "
            "source, order_ref, process_id, outcome) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {timeText(QDateTime::currentDateTimeUtc()), sqlText(serial),
            propertiesJson(entry.properties), sqlText(stationName()), sqlText(operatorName()),
            sqlText(entry.source), sqlText(entry.orderReference), processId(),
            outcomeCode(Outcome::Writing)});
    if (!id.ok())
        return id;
    if (Status committed = transaction.commit())
        return *committed;
    return id;
}

Failure SqliteEntryWriter::entryRefusal(
    qint64 id, const QList<Outcome> &from, const QString &notNow, const QString &notYours)
{
    QSqlQuery q
        = m_session.prepare(QStringLiteral("SELECT outcome, operator FROM entries WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec())
        return m_session.failed(q);
    const bool found = q.next();
    const std::optional<Outcome> outcome
        = found ? outcomeFromCode(q.value(0).toString()) : std::nullopt;
    if (!outcome || !from.contains(*outcome))
        return refusal(Refusal::NotNow, notNow.arg(id));
    return refusal(Refusal::NotYours, notYours.arg(id).arg(q.value(1).toString(), operatorName()));
}

Status SqliteEntryWriter::finish(const Pending &outcome, bool *gone)
{
    if (outcome.outcome != Outcome::Succeeded && outcome.outcome != Outcome::Failed
        && outcome.outcome != Outcome::Unknown)
        return refusal(Refusal::BadValues,
            QStringLiteral(u"写入的结果不能是“%1”").arg(outcomeCode(outcome.outcome)));
    if (outcome.outcome == Outcome::Failed)
        if (Status refused = checkedText(QStringLiteral(u"错误说明"), outcome.errorDescription))
            return refused;
    // Every change of the entries is sealed into the event chain at its transaction's commit.
    Transaction transaction(m_session);
    if (transaction.failure())
        return transaction.failure();
    // Only the writer records the outcome of its write.
    QSqlQuery &q = m_session.cached(
        QStringLiteral("UPDATE entries SET outcome = ?, error_number = ?, error_description = ?, "
                       "finished_at = ? WHERE id = ? AND outcome = ? AND operator = ?"));
    const bool failed = outcome.outcome == Outcome::Failed;
    q.bindValue(0, outcomeCode(outcome.outcome));
    q.bindValue(1, errorNumberValue(failed ? outcome.errorNumber : std::nullopt));
    q.bindValue(2, failed ? sqlText(outcome.errorDescription) : QStringLiteral(""));
    q.bindValue(3, timeText(QDateTime::currentDateTimeUtc()));
    q.bindValue(4, outcome.id);
    q.bindValue(5, outcomeCode(Outcome::Writing));
    q.bindValue(6, sqlText(operatorName()));
    if (!q.exec())
        return m_session.failed(q);
    if (q.numRowsAffected() != 1) {
        if (gone)
            *gone = true;
        return entryRefusal(outcome.id, {Outcome::Writing},
            QStringLiteral(u"台账中找不到仍在“写入中”的第 %1 条记录"),
            QStringLiteral(u"第 %1 条记录是 %2 写的，%3 不能记下它的结果"));
    }
    return transaction.commit();
}

Status SqliteEntryWriter::verify(qint64 id, Outcome outcome, const QString &differences)
{
    if (Status refused = checkedText(QStringLiteral(u"差异"), differences))
        return refused;
    Transaction transaction(m_session);
    if (transaction.failure())
        return transaction.failure();
    // The writer verifies its write; a write settled by a read-back, its settler.
    const QString me = sqlText(operatorName());
    QSqlQuery q = m_session.prepare(QStringLiteral(
        "UPDATE entries SET outcome = ?, differences = ?, finished_at = ? WHERE id = ? "
        "AND (outcome = ? AND operator = ? OR outcome = ? AND (operator = ? OR settled_by = ?))"));
    q.addBindValue(outcomeCode(outcome));
    q.addBindValue(sqlText(differences));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Writing));
    q.addBindValue(me);
    q.addBindValue(outcomeCode(Outcome::Succeeded));
    q.addBindValue(me);
    q.addBindValue(me);
    if (!q.exec())
        return m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return entryRefusal(id, {Outcome::Writing, Outcome::Succeeded},
            QStringLiteral(u"台账中找不到已“成功”的第 %1 条记录，无法记下校验结果"),
            QStringLiteral(u"第 %1 条记录是 %2 写的，%3 不能记下它的结果"));
    return transaction.commit();
}

Status SqliteEntryWriter::resolve(qint64 id, const keyaccess::LicenceRecord &readBack)
{
    Transaction transaction(m_session);
    if (transaction.failure())
        return transaction.failure();
    // The store compares the read-back with what was written, as the server's ledger_resolve
    // does: the caller says only what the key holds.
    QSqlQuery read = m_session.prepare(
        QStringLiteral("SELECT %1 FROM entries WHERE id = ?").arg(kEntryColumns));
    read.addBindValue(id);
    if (!read.exec())
        return m_session.failed(read);
    const std::optional<Entry> entry = read.next() ? std::optional(entryFrom(read)) : std::nullopt;
    read.finish();
    const QString differences = entry ? ledger::differences(*entry, readBack) : QString();
    const Outcome outcome = differences.isEmpty() ? Outcome::Succeeded : Outcome::Failed;
    // Anyone settles a write whose writer ended, and is stamped as its settler; a write still
    // under way, only its writer.
    const QString me = sqlText(operatorName());
    const QString now = timeText(QDateTime::currentDateTimeUtc());
    QSqlQuery q = m_session.prepare(QStringLiteral(
        "UPDATE entries SET outcome = ?, error_description = ?, differences = ?, finished_at = ?, "
        "settled_by = ?, settled_at = ? WHERE id = ? AND (outcome = ? OR outcome = ? "
        "AND operator = ?)"));
    q.addBindValue(outcomeCode(outcome));
    q.addBindValue(outcome == Outcome::Failed ? QStringLiteral(u"核对时加密狗与台账记录不符")
                                              : QStringLiteral(""));
    q.addBindValue(sqlText(differences));
    q.addBindValue(now);
    q.addBindValue(me);
    q.addBindValue(now);
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Unknown));
    q.addBindValue(outcomeCode(Outcome::Writing));
    q.addBindValue(me);
    if (!q.exec())
        return m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return entryRefusal(id, {Outcome::Unknown, Outcome::Writing},
            QStringLiteral(u"台账中第 %1 条记录的结果已经确定，不能再改"),
            QStringLiteral(u"第 %1 条记录是 %2 正在写的，%3 不能核对它"));
    return transaction.commit();
}

Status SqliteEntryWriter::markAbandoned(qint64 id)
{
    Transaction transaction(m_session);
    if (transaction.failure())
        return transaction.failure();
    // The writer's own (its station's sweep), or anyone's once it has been writing too long;
    // another operator is stamped as the one who gave it up.
    const QString me = sqlText(operatorName());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QSqlQuery q = m_session.prepare(
        QStringLiteral("UPDATE entries SET outcome = ?, finished_at = ?, "
                       "settled_by = CASE WHEN operator <> ? THEN ? END, "
                       "settled_at = CASE WHEN operator <> ? THEN ? END "
                       "WHERE id = ? AND outcome = ? AND (operator = ? OR written_at <= ?)"));
    q.addBindValue(outcomeCode(Outcome::Unknown));
    q.addBindValue(timeText(now));
    q.addBindValue(me);
    q.addBindValue(me);
    q.addBindValue(me);
    q.addBindValue(timeText(now));
    q.addBindValue(id);
    q.addBindValue(outcomeCode(Outcome::Writing));
    q.addBindValue(me);
    q.addBindValue(timeText(now.addSecs(-kAbandonAfterSeconds)));
    if (!q.exec())
        return m_session.failed(q);
    if (q.numRowsAffected() != 1)
        return entryRefusal(id, {Outcome::Writing},
            QStringLiteral(u"台账中找不到仍在“写入中”的第 %1 条记录"),
            QStringLiteral(u"第 %1 条记录是 %2 正在写的，%3 要等它写入中超过 ")
                + QString::number(kAbandonAfterSeconds / 60)
                + QStringLiteral(u" 分钟才能把它定为结果未知"));
    return transaction.commit();
}

} // namespace

std::unique_ptr<EntryWriter> sqliteEntryWriter(Session &session)
{
    return std::make_unique<SqliteEntryWriter>(session);
}

} // namespace ledger::detail
