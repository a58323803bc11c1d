/*
 * Moves a desk's SQLite ledger into the shared PostgreSQL ledger. moveLedger first checks the desk
 * file through a read-only connection in checkDeskFile, which also gives its chain head, and stops
 * early for an empty chain or a head already recorded as moved. It then opens the desk as a
 * Ledger, holds a transaction on it and verifies its chain. Inside one server transaction,
 * copyTable copies each table of movedTables into a temporary table, ledger_move_conflicts lists
 * clashes, and ledger_move brings the rows in and returns their counts. After the commit the
 * shared head is read and makeReadOnly locks the desk file.
 */
#include "move.h"

#include "dialect.h"
#include "session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlRecord>

#include <array>

namespace ledger {

namespace {

// Rows sent to the server in one statement, as one JSON array.
constexpr int kBatchRows = 2000;

// The tables moved, in the order their rows enter the chain, with the order they are read in.
struct MovedTable
{
    // Table name on both sides; the server's temporary copy is move_<name>.
    QString name;
    // ORDER BY text for reading the desk rows; order_records is ordered by two columns.
    QString order;
};

// The four tables, in the order copyTable is called for them inside the move's transaction.
const auto &movedTables()
{
    static const std::array<MovedTable, 4> tables{{
        {QStringLiteral("entries"), QStringLiteral("id")},
        {QStringLiteral("orders"), QStringLiteral("id")},
        {QStringLiteral("order_records"), QStringLiteral("order_id, sequence")},
        {QStringLiteral("order_keys"), QStringLiteral("id")},
    }};
    return tables;
}

// A connection to the desk's file of this function's own, removed when it ends.
class DeskConnection final
{
public:
    // The name comes from this object's address, so two live connections never share a name. A
    // failed open is not reported here: callers test db().isOpen().
    DeskConnection(const QString &file, bool readOnly)
        : m_name(QStringLiteral("lanyao-move-%1").arg(reinterpret_cast<quintptr>(this)))
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(dialect::driverName(StoreKind::SQLite), m_name);
        db.setDatabaseName(file);
        // A read-only open lets checkDeskFile look at the file without writing to it.
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
    }
    // Closes, then removes the named connection. Queries on db() must be gone first; in this file
    // they are declared after the connection or in an inner block, so they are destroyed before
    // it.
    ~DeskConnection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Not copyable, since each copy's destructor would remove the same connection name.
    DeskConnection(const DeskConnection &) = delete;
    DeskConnection &operator=(const DeskConnection &) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

// Paths in messages use the platform's separators.
QString native(const QString &file)
{
    return QDir::toNativeSeparators(file);
}

// The failure for a file that cannot be opened or lacks the ledger's tables, version rows or
// events table.
Failure notALedger(const QString &file)
{
    return Failure{errc::BadLocation,
        QStringLiteral(u"文件 %1 不是岚钥的台账，没有搬任何东西。请给出这个工作站的台账文件"
                       u"（在那个工作站上运行 lanyao-ledger path 可以看到它在哪里）。")
            .arg(native(file))};
}

// The desk's file looked at without writing anything: a lanyao ledger of this program's version
// of every set. Its chain's head.
Result<ChainHead> checkDeskFile(const QString &file, const std::vector<MigrationSet> &sets)
{
    const QFileInfo info(file);
    // A missing or folder path fails with Unavailable before any connection is made, so no empty
    // SQLite file is created there.
    if (!info.exists())
        return Failure{errc::Unavailable,
            QStringLiteral(u"台账文件 %1 不存在，没有搬任何东西。请给出这个工作站的台账文件"
                           u"（在那个工作站上运行 lanyao-ledger path 可以看到它在哪里）。")
                .arg(native(file))};
    if (info.isDir())
        return Failure{errc::Unavailable,
            QStringLiteral(u"%1 是一个文件夹，不是台账文件，没有搬任何东西。请给出台账文件本身"
                           u"（通常是那个文件夹中的 ledger.sqlite）。")
                .arg(native(file))};
    // A file SQLite cannot open is reported as not a ledger.
    const DeskConnection desk(file, true);
    if (!desk.db().isOpen())
        return notALedger(file);
    // Every set must have its version table and a recorded version exactly equal to knownVersion.
    // An older file asks for init on that station, and a newer one asks for a newer program.
    // Either fails before anything is written.
    for (const MigrationSet &set : sets) {
        QSqlQuery exists(desk.db());
        exists.prepare(dialect::tableExists(StoreKind::SQLite));
        exists.addBindValue(set.table);
        if (!exists.exec() || !exists.next() || !exists.value(0).toBool())
            return notALedger(file);
        QSqlQuery version(desk.db());
        if (!version.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM %1").arg(set.table))
            || !version.next())
            return notALedger(file);
        const int found = version.value(0).toInt();
        const int known = knownVersion(set, StoreKind::SQLite);
        if (found < known)
            return Failure{errc::BadLocation,
                QStringLiteral(u"台账文件 %1 的%2结构是旧版本（第 %3 版，本程序是第 %4 版），"
                               u"没有搬任何东西。请先在那个工作站上运行 lanyao-ledger init 把它"
                               u"升级，再搬。")
                    .arg(native(file), set.subsystem)
                    .arg(found)
                    .arg(known)};
        if (found > known)
            return Failure{errc::NewerSchema,
                QStringLiteral(u"台账文件 %1 的%2结构比本程序新（第 %3 版，本程序只认识到第 %4 "
                               u"版），没有搬任何东西。请用新版的 lanyao-ledger 来搬。")
                    .arg(native(file), set.subsystem)
                    .arg(found)
                    .arg(known)};
    }
    // The head is the latest event that carries a hash.
    QSqlQuery head(desk.db());
    if (!head.exec(QStringLiteral(
            "SELECT seq, hash FROM ledger_events WHERE hash IS NOT NULL ORDER BY seq DESC LIMIT 1")))
        return notALedger(file);
    // Without hashed events the head is count 0 and 64 '0' characters; moveLedger treats count 0
    // as an empty ledger.
    if (!head.next())
        return ChainHead{0, QString(64, u'0')};
    return ChainHead{head.value(0).toLongLong(), head.value(1).toString()};
}

// When the desk ledger with this head was moved before; invalid when it was not.
Result<QDateTime> movedBefore(Session &shared, const ChainHead &head)
{
    // The earliest stamp among move events whose row_key is this head's text. MIN over no rows is
    // NULL, which comes back as an invalid QDateTime meaning never moved.
    QSqlQuery q = shared.prepare(QStringLiteral(
        "SELECT MIN(stamped_at) FROM ledger_events WHERE via = ? AND change = ? AND row_key = ?"));
    q.addBindValue(QStringLiteral("move"));
    q.addBindValue(QStringLiteral("move"));
    q.addBindValue(head.text());
    if (!q.exec() || !q.next())
        return shared.failed(q);
    return q.value(0).isNull() ? QDateTime() : timeFromText(q.value(0).toString());
}

// Field names in the record's order.
QStringList columnsOf(const QSqlRecord &record)
{
    QStringList columns;
    for (int i = 0; i < record.count(); ++i)
        columns << record.fieldName(i);
    return columns;
}

// Copies one desk table into the server's temporary table move_<name>, made like its table.
Status copyTable(QSqlDatabase desk, Session &shared, const MovedTable &table)
{
    // Qualified with pg_temp, so the SELECT and INSERT below reach this session's temporary table
    // rather than a permanent one of the same name.
    const QString temporary = QStringLiteral("pg_temp.move_") + table.name;
    // Not prepared: the server prepares no DDL.
    QSqlQuery make(shared.database());
    // LIKE copies the server table's columns, and ON COMMIT DROP removes the copy when the move
    // commits.
    if (!make.exec(
            QStringLiteral("CREATE TEMP TABLE move_%1 (LIKE %1) ON COMMIT DROP").arg(table.name)))
        return shared.failed(make);
    // LIMIT 0 fetches only the column names.
    QSqlQuery shape = shared.prepare(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(temporary));
    if (!shape.exec())
        return shared.failed(shape);
    const QStringList serverColumns = columnsOf(shape.record());
    const QStringList deskColumns = columnsOf(desk.record(table.name));
    // Each desk column must exist on the server. Server columns the desk lacks are allowed:
    // jsonb_populate_recordset leaves them NULL.
    for (const QString &column : deskColumns)
        if (!serverColumns.contains(column))
            return Failure{errc::NotRecorded,
                QStringLiteral(u"工作站台账的表 %1 有一栏 %2，共享台账没有，没有搬任何东西。请先"
                               u"用本程序（lanyao-ledger init）把共享台账升级。")
                    .arg(table.name, column)};

    // Forward-only, so rows already read are not kept while a large table streams.
    QSqlQuery rows(desk);
    rows.setForwardOnly(true);
    // dialect::chainedRow gives each row as one text value, which is appended below as one element
    // of a JSON array of row objects.
    if (!rows.exec(QStringLiteral("SELECT %1 FROM %2 t ORDER BY %3")
                       .arg(dialect::chainedRow(StoreKind::SQLite, deskColumns), table.name,
                           table.order)))
        return failureFrom(rows.lastError(), StoreKind::SQLite, desk.databaseName());
    // jsonb_populate_recordset maps each object's keys to the temporary table's columns by name,
    // one inserted row per array element.
    QSqlQuery insert = shared.prepare(
        QStringLiteral("INSERT INTO %1 SELECT * FROM jsonb_populate_recordset(NULL::%1, "
                       "CAST(? AS jsonb))")
            .arg(temporary));
    // batch holds the array being built, and inBatch counts its rows.
    QByteArray batch;
    int inBatch = 0;
    // Closes the array, sends it and resets. With nothing pending it sends nothing, so the final
    // call after an exact multiple of kBatchRows does nothing. For example 4500 rows go as 2000,
    // 2000 and 500.
    const auto send = [&]() -> Status {
        if (inBatch == 0)
            return std::nullopt;
        batch.append(']');
        insert.bindValue(0, QString::fromUtf8(batch));
        if (!insert.exec())
            return shared.failed(insert);
        batch.clear();
        inBatch = 0;
        return std::nullopt;
    };
    while (rows.next()) {
        // '[' opens a new batch, and ',' separates the rows after the first.
        batch.append(inBatch == 0 ? '[' : ',');
        batch.append(rows.value(0).toString().toUtf8());
        if (++inBatch == kBatchRows)
            if (Status sent = send())
                return sent;
    }
    // A read error also ends the loop, so it is checked before the last batch is sent.
    if (rows.lastError().isValid())
        return failureFrom(rows.lastError(), StoreKind::SQLite, desk.databaseName());
    return send();
}

// The desk's stations, as the move's event names them: those its entries were written at (a
// key's station is the name production was given, which may be any).
QString stationsOf(QSqlDatabase desk)
{
    // Distinct stations of the desk's entries, sorted and joined with commas. If the query fails
    // the result is an empty string, not an error.
    QSqlQuery q(desk);
    QStringList stations;
    if (q.exec(QStringLiteral("SELECT DISTINCT station FROM entries ORDER BY 1")))
        while (q.next())
            stations << q.value(0).toString();
    return stations.join(u',');
}

// The desk's file kept as the record of where the rows came from: its journal folded in, so
// that it reads alone, and no longer writable, so that no desk writes there by mistake.
QString makeReadOnly(const QString &file)
{
    {
        // Kept in its own block, so the connection is closed and removed before the file's
        // permissions change.
        const DeskConnection desk(file, false);
        QSqlQuery(desk.db()).exec(dialect::singleFileMode(StoreKind::SQLite));
    }
    QFile keep(file);
    // Only write bits are cleared; read and execute bits stay as they were.
    const QFileDevice::Permissions writable = QFileDevice::WriteOwner | QFileDevice::WriteUser
        | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // Gives the file's error text on failure and an empty string on success. moveLedger stores it
    // in readOnlyProblem and does not fail the move.
    if (!keep.setPermissions(keep.permissions() & ~writable))
        return keep.errorString();
    return QString();
}

} // namespace

Result<MoveReport> moveLedger(const QString &deskFile, Ledger &shared)
{
    Session &to = shared.session();
    // Only a store kind that takes moves (PostgreSQL) may receive one.
    if (!dialect::takesMoves(to.kind()))
        return Failure{errc::BadLocation,
            QStringLiteral(u"只能搬到共享的 PostgreSQL 台账：--to 要给出 postgresql:// 开头的地址。")};
    const std::vector<MigrationSet> sets = to.migrationSets();
    // Checked before shared.open(), so a bad desk file fails without the shared ledger being
    // opened.
    const Result<ChainHead> deskHead = checkDeskFile(deskFile, sets);
    if (!deskHead.ok())
        return deskHead.failure();
    if (Status opened = shared.open())
        return *opened;

    MoveReport report;
    report.deskHead = deskHead.value();
    // Every empty ledger has the same head: it is no desk's history to record as moved.
    if (report.deskHead.count == 0) {
        report.kind = MoveReport::Kind::Empty;
        return report;
    }
    // A head already recorded as moved stops here, before the desk is opened for writing.
    const Result<QDateTime> before = movedBefore(to, report.deskHead);
    if (!before.ok())
        return before.failure();
    if (before.value().isValid()) {
        report.kind = MoveReport::Kind::AlreadyMoved;
        report.movedAt = before.value();
        return report;
    }

    {
        // The desk is opened from its file path with an empty origin and given every schema set of
        // the shared session.
        Ledger desk(locationFrom(deskFile, {}));
        for (const MigrationSet &set : sets)
            desk.session().addMigrations(set);
        if (Status opened = desk.open())
            return *opened;
        // The desk's write lock is held until the move is done: nothing is added there meanwhile.
        Transaction hold(desk.session());
        if (hold.failure())
            return *hold.failure();
        // A chain that fails verification stops the move before any server transaction starts.
        const Result<ChainCheck> check = verifyChain(desk);
        if (!check.ok())
            return check.failure();
        if (!check.value().problem.isEmpty())
            return Failure{errc::Corrupt,
                QStringLiteral(u"这个工作站的台账核对不通过，没有搬任何东西：%1")
                    .arg(check.value().problem)};
        // The verified head replaces the one checkDeskFile read before the desk's lock was held.
        report.deskHead = check.value().head;

        // One server transaction holds the copy, the conflict check and the move. Every early
        // return below leaves it uncommitted.
        Transaction into(to);
        if (into.failure())
            return *into.failure();
        for (const MovedTable &table : movedTables())
            if (Status copied = copyTable(desk.database(), to, table))
                return *copied;
        // Each result row is a kind and a value. "moved" means this head is already recorded, and
        // ends as AlreadyMoved with that time. "order" names an order number, and any other kind a
        // serial.
        QSqlQuery conflicts = to.prepare(QStringLiteral("SELECT * FROM ledger_move_conflicts(?)"));
        conflicts.addBindValue(report.deskHead.text());
        if (!conflicts.exec())
            return to.failed(conflicts);
        while (conflicts.next()) {
            const QString kind = conflicts.value(0).toString();
            const QString value = conflicts.value(1).toString();
            if (kind == QStringLiteral("moved")) {
                report.kind = MoveReport::Kind::AlreadyMoved;
                report.movedAt = timeFromText(value);
                return report;
            }
            report.conflicts << (kind == QStringLiteral("order")
                    ? QStringLiteral(u"生产单号 %1 已在共享台账中").arg(value)
                    : QStringLiteral(u"序列号 %1 已在共享台账中").arg(value));
        }
        // Every clash is listed before refusing, so one report shows them all.
        if (!report.conflicts.isEmpty()) {
            report.kind = MoveReport::Kind::Refused;
            return report;
        }
        // Takes the head's text and the comma-joined stations. Returns the counts of entries,
        // orders, records and keys moved, in that column order.
        QSqlQuery move = to.prepare(QStringLiteral("SELECT * FROM ledger_move(?, ?)"));
        move.addBindValue(report.deskHead.text());
        move.addBindValue(stationsOf(desk.database()));
        if (!move.exec() || !move.next())
            return to.failed(move);
        report.entries = move.value(0).toLongLong();
        report.orders = move.value(1).toLongLong();
        report.records = move.value(2).toLongLong();
        report.keys = move.value(3).toLongLong();
        // The result set is released before the commit.
        move.finish();
        if (Status committed = into.commit())
            return *committed;
    }
    // The shared head is read after the desk's block closes and the move has committed.
    const Result<ChainHead> head = chainHead(shared);
    if (!head.ok())
        return head.failure();
    report.sharedHead = head.value();
    // Attempted only after a committed move. Its failure is reported, not returned as a failure.
    report.readOnlyProblem = makeReadOnly(deskFile);
    return report;
}

} // namespace ledger
