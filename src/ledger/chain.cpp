#include "chain.h"
#include "chainseal.h"

#include "dialect.h"
#include "digest.h"
#include "internal.h"
#include "moves.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <array>

namespace ledger {

namespace {

// The tables whose every change the chain holds, with the columns that name a row. The ledger's
// migration 8 hooks entries, production's migration 5 its three; the ledger's migration 9 and
// production's 6 their version tables, so that a migration's events are seen inside its step.
struct ChainedTable
{
    QString name;
    QStringList key;
};

const auto &chainedTables()
{
    static const std::array<ChainedTable, 6> tables{{
        {QStringLiteral("entries"), {QStringLiteral("id")}},
        {QStringLiteral("orders"), {QStringLiteral("id")}},
        {QStringLiteral("order_records"), {QStringLiteral("order_id"), QStringLiteral("sequence")}},
        {QStringLiteral("order_keys"), {QStringLiteral("id")}},
        {QStringLiteral("ledger_schema"), {QStringLiteral("version")}},
        {QStringLiteral("production_schema"), {QStringLiteral("version")}},
    }};
    return tables;
}

const ChainedTable *chainedTable(const QString &name)
{
    for (const ChainedTable &table : chainedTables())
        if (table.name == name)
            return &table;
    return nullptr;
}

const QByteArray kNoHash(64, '0');

// An event's fields as the UTF-8 text that is hashed: a verify reads 100,000 of them, and the
// bytes pass from the store to the hash without a turn through QString.
using Event = ChainEvent;

// SHA-256 over the previous hash and the event, one field a line, in lower-case hex: the
// server's chain_event_hash() (ledger migration 8) hashes the same text.
QByteArray eventHash(const QByteArray &previous, const Event &e)
{
    Sha256 hash;
    hash.add(previous);
    hash.add("\n");
    hash.add(QByteArray::number(e.seq));
    for (const QByteArray *field :
        {&e.stampedAt, &e.login, &e.via, &e.table, &e.change, &e.key, &e.row}) {
        hash.add("\n");
        hash.add(*field);
    }
    return hash.result().toHex();
}

QString text(const QByteArray &utf8)
{
    return QString::fromUtf8(utf8);
}

// A text to bind: SQL NULL for a null one, as a byte array would be stored as a BLOB.
QVariant bound(const QByteArray &utf8)
{
    return utf8.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text(utf8));
}

// A chained table's columns by name: the program's JSON of its rows (SQLite) names them in this
// order, so that the same row always gives the same text.
Result<QStringList> columnNames(Session &session, const QString &table)
{
    // Kept prepared: the seal asks at each commit.
    QSqlQuery &q = session.cached(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(table));
    if (!q.exec())
        return session.failed(q);
    const QSqlRecord record = q.record();
    q.finish();
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i);
    names.sort();
    return names;
}

// SELECT of a chained table's key columns and then its row as the chain holds it, in key order;
// with `oneRow`, of the row whose key is bound.
QString rowsQuery(
    StoreKind kind, const ChainedTable &table, const QStringList &columns, bool oneRow)
{
    QStringList terms;
    for (const QString &column : table.key)
        terms << QStringLiteral("t.%1 = ?").arg(column);
    const QString keys = table.key.join(QStringLiteral(", "));
    return QStringLiteral("SELECT %1, %2 FROM %3 t%4 ORDER BY %1")
        .arg(keys, dialect::textBytes(kind, dialect::chainedRow(kind, columns)), table.name,
            oneRow ? QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND ")) : QString());
}

QByteArray keyText(const QSqlQuery &query, int columns)
{
    QByteArray key = query.value(0).toByteArray();
    for (int i = 1; i < columns; ++i)
        key += ':' + query.value(i).toByteArray();
    return key;
}

// Keys in the order the tables are read: numerically, part by part.
bool keyBefore(const QByteArray &a, const QByteArray &b)
{
    const QList<QByteArray> left = a.split(':');
    const QList<QByteArray> right = b.split(':');
    for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
        const qint64 l = left.at(i).toLongLong();
        const qint64 r = right.at(i).toLongLong();
        if (l != r)
            return l < r;
    }
    return left.size() < right.size();
}

QString changeText(const QByteArray &change)
{
    if (change == "insert")
        return QStringLiteral(u"插入");
    if (change == "delete")
        return QStringLiteral(u"删除");
    return QStringLiteral(u"修改");
}

// The fields in which two rows differ, "outcome：链中为 "succeeded"，表中为 "failed""; the first
// three, and how many more.
QString fieldDifferences(const QByteArray &logged, const QByteArray &now)
{
    const QJsonObject before = QJsonDocument::fromJson(logged).object();
    const QJsonObject after = QJsonDocument::fromJson(now).object();
    QStringList names = before.keys() + after.keys();
    names.sort();
    names.removeDuplicates();
    QStringList changed;
    auto shown = [](const QJsonValue &value) {
        if (value.isUndefined())
            return QStringLiteral(u"（没有这一栏）");
        QJsonArray holder{value};
        return QString::fromUtf8(QJsonDocument(holder).toJson(QJsonDocument::Compact))
            .chopped(1)
            .mid(1);
    };
    for (const QString &name : std::as_const(names))
        if (before.value(name) != after.value(name))
            changed << QStringLiteral(u"%1：链中为 %2，表中为 %3")
                           .arg(name, shown(before.value(name)), shown(after.value(name)));
    if (changed.size() > 3)
        return changed.mid(0, 3).join(u'；')
            + QStringLiteral(u"；另有 %1 栏不同").arg(changed.size() - 3);
    return changed.join(u'；');
}

const QString kAdvice = QStringLiteral(
    u"台账在岚钥之外被改动过，这里的记录不能再当作原样的记录。请不要再改动这个台账，"
    u"把这段话交给管理员，与打印或抄下的链头及备份核对。");

ChainCheck found(ChainCheck check, const QString &what)
{
    check.problem = what + kAdvice;
    return check;
}

// Compares one table with the rows the chain holds for it; the first row that differs, with its
// key for ordering, or nothing.
struct RowProblem
{
    QByteArray key;
    QString text;
};

// What the chain says one table holds now: each row as JSON by its key, null where deleted.
using LoggedRows = QHash<QByteArray, QByteArray>;

Result<std::optional<RowProblem>> compareTable(
    Session &session, const ChainedTable &table, LoggedRows logged)
{
    const Result<QStringList> columns = columnNames(session, table.name);
    if (!columns.ok())
        return columns.failure();
    QSqlQuery q = session.prepare(rowsQuery(session.kind(), table, columns.value(), false));
    if (!q.exec())
        return session.failed(q);
    const int keyColumns = static_cast<int>(table.key.size());
    std::optional<RowProblem> first;
    while (q.next()) {
        const QByteArray key = keyText(q, keyColumns);
        const QByteArray row = q.value(keyColumns).toByteArray();
        const auto was = logged.find(key);
        if (was == logged.end() || was->isNull()) {
            first = RowProblem{key,
                QStringLiteral(u"表 %1 中键为 %2 的行不在事件链中：它是在岚钥之外插入的。")
                    .arg(table.name, text(key))};
            break;
        }
        if (*was != row) {
            first = RowProblem{key,
                QStringLiteral(u"表 %1 中键为 %2 的行与事件链记下的不同（%3）：它是在岚钥之外"
                               u"改动的。")
                    .arg(table.name, text(key), fieldDifferences(*was, row))};
            break;
        }
        logged.erase(was);
    }
    // A row the chain holds that is gone, before the first changed row, is the first problem.
    for (auto it = logged.constBegin(); it != logged.constEnd(); ++it)
        if (!it->isNull() && (!first || keyBefore(it.key(), first->key)))
            first = RowProblem{it.key(),
                QStringLiteral(u"表 %1 中键为 %2 的行不见了：它是在岚钥之外删除的。")
                    .arg(table.name, text(it.key()))};
    return first;
}

Result<bool> tableExists(Session &session, const QString &table)
{
    QSqlQuery q = session.prepare(dialect::tableExists(session.kind()));
    q.addBindValue(table);
    if (!q.exec() || !q.next())
        return session.failed(q);
    return q.value(0).toBool();
}

} // namespace

QString ChainHead::text() const
{
    return QStringLiteral("%1:%2").arg(count).arg(hash.left(16));
}

std::optional<ChainHead> parseHead(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 count = text.left(colon).toLongLong(&ok);
    const QString hash = text.mid(colon + 1).toLower();
    if (!ok || count < 0 || hash.size() < 16 || hash.size() > 64)
        return std::nullopt;
    for (const QChar c : hash)
        if (!c.isDigit() && (c < u'a' || c > u'f'))
            return std::nullopt;
    return ChainHead{count, hash};
}

Result<ChainHead> chainHead(Ledger &ledger)
{
    if (Status opened = ledger.open())
        return *opened;
    Session &session = ledger.session();
    QSqlQuery q = session.prepare(QStringLiteral(
        "SELECT seq, hash FROM ledger_events WHERE hash IS NOT NULL ORDER BY seq DESC LIMIT 1"));
    if (!q.exec())
        return session.failed(q);
    if (!q.next())
        return ChainHead{0, text(kNoHash)};
    return ChainHead{q.value(0).toLongLong(), q.value(1).toString()};
}

QString chainHeadText(Ledger &ledger)
{
    if (ledger.isOff())
        return {};
    const Result<ChainHead> head = chainHead(ledger);
    return head.ok() ? QStringLiteral(u"台账链头 %1").arg(head.value().text()) : QString();
}

namespace {

// What the chain says each table holds now, by the table's name.
using LoggedTables = MoveReplay::Rows;

// Replays the events in order into `rows`: every link must hold, and the event an earlier head
// names must be the one it was made from. `head` ends as the last event's; the first event or
// link that does not hold, or nothing.
Result<QString> replayEvents(Session &session, const std::optional<ChainHead> &earlier,
    ChainCheck &check, QByteArray &head, LoggedTables &rows)
{
    QStringList columns;
    for (const char *column :
        {"stamped_at", "login", "via", "table_name", "change", "row_key", "row_data", "hash"})
        columns << dialect::textBytes(session.kind(), QLatin1String(column));
    QSqlQuery q = session.prepare(
        QStringLiteral("SELECT seq, %1 FROM ledger_events ORDER BY seq").arg(columns.join(u',')));
    if (!q.exec())
        return session.failed(q);
    MoveReplay replay(dialect::programSealsEvents(session.kind()));
    while (q.next()) {
        const Event e{q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray(),
            q.value(3).toByteArray(), q.value(4).toByteArray(), q.value(5).toByteArray(),
            q.value(6).toByteArray(), q.value(7).toByteArray()};
        const QByteArray stored = q.value(8).toByteArray();
        if (e.seq != check.head.count + 1)
            return QStringLiteral(
                u"事件链在第 %1 条之后缺了事件（下一条是第 %2 条）：事件被删除过。")
                .arg(check.head.count)
                .arg(e.seq);
        if (eventHash(head, e) != stored)
            return QStringLiteral(u"第 %1 条事件（表 %2 中键为 %3 的行，%4）与事件链不符：这条事件"
                                  u"或它前面的一条在岚钥之外被改动过。")
                .arg(e.seq)
                .arg(text(e.table), text(e.key), changeText(e.change));
        head = stored;
        check.head.count = e.seq;
        if (e.seq == 1)
            check.since = timeFromText(text(e.stampedAt));
        // The version tables start the chain on every ledger; only rows of the four tables
        // mean that it began on a ledger that had them.
        check.startedFromRows = check.startedFromRows
            || (e.change == "start" && !e.table.endsWith("_schema"));
        if (earlier && e.seq == earlier->count && !stored.startsWith(earlier->hash.toLatin1()))
            return QStringLiteral(u"第 %1 条事件的哈希与先前记下的链头 %2 不符：在那之前的事件链被"
                                  u"整条改写过。")
                .arg(e.seq)
                .arg(earlier->text());
        if (const QString illegal = replay.next(e, rows); !illegal.isEmpty())
            return illegal;
    }
    return replay.finish();
}

// An earlier head that the chain no longer reaches; empty when it does (or none was given).
QString earlierHeadProblem(const ChainHead &head, const std::optional<ChainHead> &earlier)
{
    if (earlier && earlier->count > head.count)
        return QStringLiteral(u"事件链只有 %1 条事件，而先前记下的链头是第 %2 条（%3）：事件链在"
                              u"那之后被截短，或被整条改写过。")
            .arg(head.count)
            .arg(earlier->count)
            .arg(earlier->text());
    if (earlier && earlier->count == 0 && !kNoHash.startsWith(earlier->hash.toLatin1()))
        return QStringLiteral(u"先前记下的链头 %1 不是空链的链头。").arg(earlier->text());
    return QString();
}

// A change the triggers noted that the program never sealed (it empties its noted changes as
// it seals them): one made without it. Empty where the server seals, or when there is none.
Result<QString> unsealedChange(Session &session)
{
    if (!dialect::programSealsEvents(session.kind()))
        return QString();
    QSqlQuery changes = session.prepare(QStringLiteral(
        "SELECT table_name, row_key, change FROM ledger_changes ORDER BY id LIMIT 1"));
    if (!changes.exec())
        return session.failed(changes);
    if (!changes.next())
        return QString();
    return QStringLiteral(u"表 %1 中键为 %2 的行有一次%3没有被岚钥封存进事件链：它是在岚钥"
                          u"之外%3的。")
        .arg(changes.value(0).toString(), changes.value(1).toString(),
            changeText(changes.value(2).toByteArray()));
}

// A trigger's text as compared: without comments, its words separated by one space.
QString triggerText(const QString &sql)
{
    QStringList lines;
    for (const QString &line : sql.split(u'\n'))
        lines << line.section(QStringLiteral("--"), 0, 0);
    return lines.join(u' ').simplified().remove(QRegularExpression(QStringLiteral(";\\s*$")));
}

// A SQLite ledger's triggers that its steps did not make, or that differ from what they made: a
// trigger that notes a change of its own in ledger_changes would have the program seal a row
// changed without it. Only the registered subsystems' steps count; verify registers them all.
Result<QString> foreignTrigger(Session &session)
{
    if (!dialect::programSealsEvents(session.kind()))
        return QString();
    static const QRegularExpression created(
        QStringLiteral("^CREATE\\s+TRIGGER\\s+(?:IF\\s+NOT\\s+EXISTS\\s+)?(\\w+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dropped(
        QStringLiteral("^DROP\\s+TRIGGER\\s+(?:IF\\s+EXISTS\\s+)?(\\w+)"),
        QRegularExpression::CaseInsensitiveOption);
    // A subsystem whose steps this program did not register (a tool or test that opened the
    // ledger alone) made triggers it cannot judge: the check is then left to a program that knows
    // them all, as lanyao and lanyao-ledger do.
    QSqlQuery versions = session.prepare(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE '%\\_schema' ESCAPE '\\'"));
    if (!versions.exec())
        return session.failed(versions);
    while (versions.next()) {
        const QString table = versions.value(0).toString();
        const auto &sets = session.migrationSets();
        if (std::none_of(sets.begin(), sets.end(),
                [&](const MigrationSet &set) { return set.table == table; }))
            return QString();
    }
    QHash<QString, QString> made;
    for (const MigrationSet &set : session.migrationSets())
        for (const QString &path : migrationFiles(set, session.kind())) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString &statement :
                detail::splitStatements(QString::fromUtf8(file.readAll()))) {
                if (const auto m = created.match(statement); m.hasMatch())
                    made.insert(m.captured(1), triggerText(statement));
                else if (const auto d = dropped.match(statement); d.hasMatch())
                    made.remove(d.captured(1));
            }
        }
    QSqlQuery q = session.prepare(
        QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"));
    if (!q.exec())
        return session.failed(q);
    while (q.next()) {
        const QString name = q.value(0).toString();
        const auto known = made.constFind(name);
        if (known == made.constEnd())
            return QStringLiteral(u"台账文件中有不是岚钥建立的触发器 %1：它可能让岚钥把在岚钥之外"
                                  u"改动的行当作自己的改动封存进事件链。")
                .arg(name);
        if (*known != triggerText(q.value(1).toString()))
            return QStringLiteral(u"台账文件中的触发器 %1 与岚钥建立它时不同：它被换过。")
                .arg(name);
    }
    return QString();
}

// Each chained table against the rows the chain holds for it: the first that differs, or empty.
Result<QString> compareTables(Session &session, LoggedTables rows)
{
    for (const ChainedTable &table : chainedTables()) {
        const Result<bool> exists = tableExists(session, table.name);
        if (!exists.ok())
            return exists.failure();
        if (!exists.value()) {
            if (rows.contains(table.name.toUtf8()))
                return QStringLiteral(u"表 %1 不见了，而事件链中有它的行。").arg(table.name);
            continue;
        }
        // A version table joined the chain at a later step than the tables of rows did.
        if (table.name.endsWith(QLatin1String("_schema")) && !rows.contains(table.name.toUtf8()))
            continue;
        const Result<std::optional<RowProblem>> problem
            = compareTable(session, table, rows.take(table.name.toUtf8()));
        if (!problem.ok())
            return problem.failure();
        if (problem.value())
            return problem.value()->text;
    }
    return QString();
}

} // namespace

Result<ChainCheck> verifyChain(Ledger &ledger, const std::optional<ChainHead> &earlier)
{
    if (Status opened = ledger.open())
        return *opened;
    Session &session = ledger.session();
    ChainCheck check;
    QByteArray head = kNoHash;
    LoggedTables rows;
    const Result<QString> replayed = replayEvents(session, earlier, check, head, rows);
    check.head.hash = text(head);
    if (!replayed.ok())
        return replayed.failure();
    if (!replayed.value().isEmpty())
        return found(check, replayed.value());
    if (const QString problem = earlierHeadProblem(check.head, earlier); !problem.isEmpty())
        return found(check, problem);
    const Result<QString> unsealed = unsealedChange(session);
    if (!unsealed.ok())
        return unsealed.failure();
    if (!unsealed.value().isEmpty())
        return found(check, unsealed.value());
    const Result<QString> differs = compareTables(session, std::move(rows));
    if (!differs.ok())
        return differs.failure();
    if (!differs.value().isEmpty())
        return found(check, differs.value());
    const Result<QString> trigger = foreignTrigger(session);
    if (!trigger.ok())
        return trigger.failure();
    if (!trigger.value().isEmpty())
        return found(check, trigger.value());
    return check;
}

namespace detail {

// The event's hash for those who check the chain from outside (the tests' forged events).
QByteArray eventHash(const QByteArray &previous, const Event &e)
{
    return ledger::eventHash(previous, e);
}

Result<qint64> chainEnd(Session &session, Area area)
{
    QSqlQuery &q
        = session.cached(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM ledger_changes"));
    if (q.exec() && q.next()) {
        const qint64 end = q.value(0).toLongLong();
        q.finish();
        return end;
    }
    // Before the ledger's migration 8 there is no chain yet.
    const Result<bool> exists = tableExists(session, QStringLiteral("ledger_changes"));
    if (!exists.ok())
        return exists.failure();
    if (exists.value())
        return session.failed(q, area);
    return 0;
}

namespace {

// The changes the triggers noted after `after`, in order, as events still to be sealed; nothing
// before the ledger's migration 8, which makes the table.
Result<std::vector<Event>> notedChanges(Session &session, qint64 after, Area area)
{
    QSqlQuery &pending = session.cached(QStringLiteral(
        "SELECT table_name, change, row_key FROM ledger_changes WHERE id > ? ORDER BY id"));
    pending.bindValue(0, after);
    if (!pending.exec()) {
        const Result<bool> exists = tableExists(session, QStringLiteral("ledger_changes"));
        if (exists.ok() && !exists.value())
            return std::vector<Event>();
        return session.failed(pending, area);
    }
    std::vector<Event> events;
    while (pending.next())
        events.push_back({0, {}, {}, {}, pending.value(0).toByteArray(),
            pending.value(1).toByteArray(), pending.value(2).toByteArray(), {}});
    pending.finish();
    return events;
}

// Reads the row of a noted change as it now is into e.row (null when it no longer exists).
Status readRow(Session &session, Event &e, Area area)
{
    const ChainedTable *table = chainedTable(text(e.table));
    if (!table)
        return inArea(Failure{errc::NotRecorded,
                          QStringLiteral(u"台账的事件链中出现了未知的表 %1，这次改动没有保存。请把"
                                         u"这段话告诉管理员。")
                              .arg(text(e.table))},
            area);
    // Made once per connection: its columns are asked of the store.
    QString &sql = session.schemaText(QStringLiteral("chained row of ") + table->name);
    if (sql.isEmpty()) {
        const Result<QStringList> columns = columnNames(session, table->name);
        if (!columns.ok())
            return columns.failure();
        sql = rowsQuery(session.kind(), *table, columns.value(), true);
    }
    QSqlQuery &row = session.cached(sql);
    const QList<QByteArray> parts = e.key.split(':');
    for (qsizetype i = 0; i < parts.size(); ++i)
        row.bindValue(static_cast<int>(i), parts.at(i).toLongLong());
    if (!row.exec())
        return session.failed(row, area);
    if (row.next())
        e.row = row.value(static_cast<int>(table->key.size())).toByteArray();
    row.finish();
    return std::nullopt;
}

} // namespace

Status sealChain(
    Session &session, qint64 after, Area area, bool migration, std::optional<ChainHead> *sealed)
{
    Result<std::vector<Event>> events = notedChanges(session, after, area);
    if (!events.ok())
        return events.failure();
    if (events.value().empty())
        return std::nullopt;

    QSqlQuery &last = session.cached(
        QStringLiteral("SELECT seq, hash FROM ledger_events ORDER BY seq DESC LIMIT 1"));
    if (!last.exec())
        return session.failed(last, area);
    qint64 seq = 0;
    QByteArray previous = kNoHash;
    if (last.next()) {
        seq = last.value(0).toLongLong();
        previous = last.value(1).toByteArray();
    }
    last.finish();

    const QByteArray now = timeText(QDateTime::currentDateTimeUtc()).toUtf8();
    const QByteArray login = operatorName().toUtf8();
    QSqlQuery &append = session.cached(
        QStringLiteral("INSERT INTO ledger_events (seq, stamped_at, login, via, table_name, "
                       "change, row_key, row_data, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (Event &e : events.value()) {
        if (Status failure = readRow(session, e, area))
            return failure;
        e.seq = ++seq;
        e.stampedAt = now;
        e.login = login;
        e.via = migration || e.change == "start" ? QByteArrayLiteral("migration")
                                                 : QByteArrayLiteral("program");
        previous = eventHash(previous, e);
        const QVariantList values{e.seq, bound(e.stampedAt), bound(e.login), bound(e.via),
            bound(e.table), bound(e.change), bound(e.key), bound(e.row), bound(previous)};
        for (int i = 0; i < values.size(); ++i)
            append.bindValue(i, values.at(i));
        if (!append.exec())
            return session.failed(append, area);
    }
    // Sealed: what is left in ledger_changes after a commit is a change made without the program.
    QSqlQuery &done = session.cached(QStringLiteral("DELETE FROM ledger_changes WHERE id > ?"));
    done.bindValue(0, after);
    if (!done.exec())
        return session.failed(done, area);
    if (sealed)
        *sealed = ChainHead{seq, text(previous)};
    return std::nullopt;
}

Result<ChainHead> appendEvent(Session &session, const QByteArray &via, const QByteArray &change,
    const QByteArray &table, const QByteArray &key, const QByteArray &row)
{
    QSqlQuery &last = session.cached(
        QStringLiteral("SELECT seq, hash FROM ledger_events ORDER BY seq DESC LIMIT 1"));
    if (!last.exec())
        return session.failed(last);
    Event e;
    QByteArray previous = kNoHash;
    if (last.next()) {
        e.seq = last.value(0).toLongLong();
        previous = last.value(1).toByteArray();
    }
    last.finish();
    ++e.seq;
    e.stampedAt = timeText(QDateTime::currentDateTimeUtc()).toUtf8();
    e.login = operatorName().toUtf8();
    e.via = via;
    e.table = table;
    e.change = change;
    e.key = key;
    e.row = row;
    const QByteArray hash = eventHash(previous, e);
    QSqlQuery &append = session.cached(
        QStringLiteral("INSERT INTO ledger_events (seq, stamped_at, login, via, table_name, "
                       "change, row_key, row_data, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QVariantList values{e.seq, bound(e.stampedAt), bound(e.login), bound(e.via),
        bound(e.table), bound(e.change), bound(e.key), bound(e.row), bound(hash)};
    for (int i = 0; i < values.size(); ++i)
        append.bindValue(i, values.at(i));
    if (!append.exec())
        return session.failed(append);
    return ChainHead{e.seq, text(hash)};
}

} // namespace detail

} // namespace ledger
