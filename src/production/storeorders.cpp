/*
 * Builds the store on an open ledger and gives every job its connection, transaction and commit.
 * opened() connects the ledger's session again when needed, begin() opens a Production-area
 * transaction on that session, and commit() turns a failed commit into the operator's one line.
 * The writer is chosen once, in the constructor, by whether the session writes through the
 * schema's functions. createOrder checks the order, then refuses a number already present inside
 * the same transaction the writer records it in. readyToRun and runEnded wrap the ledger's witness
 * check and its automatic backup.
 */
#include "sqlproductionstore.h"

#include "storeinternal.h"

#include "ledger/backup.h"
#include "ledger/dialect.h"
#include "ledger/witness.h"

#include <QSqlQuery>

// The store's orders: making one, and the connection and transactions every job uses.
namespace production {

using detail::storeError;

// m_session is a reference into the ledger's own session, so m_ledger must be set first; the order
// of the members in the class keeps that.
SqlProductionStore::SqlProductionStore(std::shared_ptr<ledger::Ledger> ledger)
    : m_ledger(std::move(ledger))
    , m_session(m_ledger->session())
    , m_writer(m_session.writesThroughFunctions() ? detail::serverOrderWriter(m_session)
                                                  : detail::sqliteOrderWriter(m_session, *m_ledger))
{ }

SqlProductionStore::~SqlProductionStore() = default;

bool SqlProductionStore::opened(QString *error)
{
    // open() yields a Status that is set only when it failed; an empty one means the session is
    // usable.
    if (const ledger::Status failure = m_session.open()) {
        ledger::Failure f = *failure;
        // A connection that cannot be made is production's failure here, in its range.
        f = ledger::inArea(f, ledger::Area::Production);
        *error = storeError(f);
        return false;
    }
    return true;
}

std::unique_ptr<ledger::Transaction> SqlProductionStore::begin(QString *error)
{
    if (!opened(error))
        return nullptr;
    // The transaction object is made even when it could not begin, so its failure() is checked
    // before it is handed out: a non-null result is always one that began.
    auto transaction = std::make_unique<ledger::Transaction>(m_session, ledger::Area::Production);
    if (transaction->failure()) {
        *error = storeError(*transaction->failure());
        return nullptr;
    }
    return transaction;
}

bool SqlProductionStore::commit(ledger::Transaction &transaction, QString *error)
{
    if (const ledger::Status committed = transaction.commit()) {
        *error = storeError(*committed);
        return false;
    }
    return true;
}

bool SqlProductionStore::readyToRun(QString *error)
{
    // A failed check is a store failure; a check that ran may still return a problem text, and
    // only an empty text means ready. The text is written to *error either way, so a ready run
    // leaves it empty.
    const ledger::Result<QString> problem = ledger::checkWitness(*m_ledger);
    if (!problem.ok()) {
        *error = storeError(ledger::inArea(problem.failure(), ledger::Area::Production));
        return false;
    }
    *error = problem.value();
    return error->isEmpty();
}

QString SqlProductionStore::runEnded()
{
    const std::optional<ledger::BackupSettings> settings = ledger::backupSettings();
    // A shared ledger is backed up by its server's administrator.
    if (!settings || ledger::dialect::databaseFile(m_ledger->location()).isEmpty())
        return {};
    const ledger::Result<ledger::BackupMade> made
        = ledger::automaticBackup(m_ledger->location(), *settings);
    if (!made.ok())
        return QStringLiteral(u"台账自动备份失败：%1").arg(made.failure().text);
    return QStringLiteral(u"台账已自动备份，链头 %1").arg(made.value().head.text());
}

bool SqlProductionStore::createOrder(
    Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error)
{
    // The program's rules on every store; the server's functions keep them again for whoever
    // calls them without the program.
    if (const QString problem = checkOrder(order, records); !problem.isEmpty()) {
        *error = storeError(
            ledger::refusal(ledger::Refusal::BadValues, problem, ledger::Area::Production));
        return false;
    }
    const auto transaction = begin(error);
    if (!transaction)
        return false;
    // The duplicate check runs in the same transaction as the writer's insert, so both land in one
    // commit; finish() releases the cached query's result for its next use.
    QSqlQuery &exists = m_session.cached(QStringLiteral("SELECT 1 FROM orders WHERE number = ?"));
    exists.bindValue(0, order.number);
    if (!exists.exec()) {
        *error = detail::queryError(m_session, exists);
        return false;
    }
    const bool taken = exists.next();
    exists.finish();
    if (taken) {
        *error = QStringLiteral(u"生产单号 %1 已经有了，请换一个单号，或从列表中选这个生产单。")
                     .arg(order.number);
        return false;
    }
    if (!m_writer->createOrder(order, records, error))
        return false;
    return commit(*transaction, error);
}

} // namespace production
