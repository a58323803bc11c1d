/*
 * Ledger forwards each call to its Store, which opens the session when needed and then passes the
 * entry writes to a single writer. That writer is chosen by whether the session writes through
 * server functions. Every call that changes entries opens first, so a new connection generation
 * triggers one sweep of abandoned entries. Outcomes queued by settleLater wait in m_pending until
 * addEntry or the Store's destructor settles them.
 */
#include "ledger.h"

#include "dialect.h"
#include "entrywriter.h"
#include "internal.h"
#include "textrule.h"

#include <QVariant>

#include <algorithm>

// The ledger's facade; its entry writes are one writer per store (entrywriter.h), reading is in
// queries.cpp, the SQL session in session.cpp, crash recovery in recovery.cpp.
namespace ledger {

namespace detail {

MigrationSet ledgerMigrations()
{
    return {QStringLiteral(u"台账"), QStringLiteral(":/ledger/migrations"),
        QStringLiteral("ledger_schema"), Area::Ledger};
}

QVariant errorNumberValue(std::optional<int> number)
{
    // A missing number binds as a null QVariant of type int, so the column gets a typed NULL.
    return number ? QVariant(*number) : QVariant(QMetaType::fromType<int>());
}

} // namespace detail

Ledger::Store::Store(std::optional<Location> location)
    : m_session(std::move(location))
{
    // Registered before any open, so the first open() creates or migrates the ledger schema.
    m_session.addMigrations(detail::ledgerMigrations());
}

Ledger::Store::~Store()
{
    // Queued outcomes get one last chance to be committed before the session goes.
    settlePending();
}

Status Ledger::Store::open()
{
    if (Status failure = m_session.open())
        return failure;
    // The store is known once connected; its form of the writes is chosen then, once.
    if (!m_writer)
        m_writer = m_session.writesThroughFunctions() ? detail::serverEntryWriter(m_session)
                                                      : detail::sqliteEntryWriter(m_session);
    // A copy's writes are not this station's to settle.
    if (m_swept != m_session.generation() && !m_session.isCopy()) {
        // The generation is recorded before sweeping, so each connection is swept at most once. A
        // copy is never swept, and it is rechecked at every open.
        m_swept = m_session.generation();
        sweepAbandoned();
    }
    return std::nullopt;
}

Ledger::Ledger()
    : m_store(std::make_unique<Store>(std::nullopt))
{ }

Ledger::Ledger(Location location)
    : m_store(std::make_unique<Store>(std::move(location)))
{ }

Ledger::~Ledger() = default;

const Location &Ledger::location()
{
    return m_store->m_session.location();
}

bool Ledger::isOff()
{
    return dialect::isOff(location().kind);
}

StoreKind Ledger::kind()
{
    return m_store->m_session.kind();
}

Status Ledger::open()
{
    return m_store->open();
}

int Ledger::knownSchemaVersion(StoreKind kind)
{
    // Static and needs no connection: it reads only the migration set for that store kind.
    return knownVersion(detail::ledgerMigrations(), kind);
}

Result<int> Ledger::schemaVersion()
{
    if (Status opened = m_store->open())
        return *opened;
    return m_store->m_session.schemaVersion(detail::ledgerMigrations());
}

QSqlDatabase Ledger::database()
{
    return m_store->m_session.database();
}

Session &Ledger::session()
{
    return m_store->m_session;
}

Result<qint64> Ledger::addEntry(const NewEntry &entry)
{
    if (Status opened = m_store->open())
        return *opened;
    m_store->settlePending();
    // The caller's entry is left untouched. The stable sort orders the copy by Property and keeps
    // duplicates of the same property in the order they were given.
    NewEntry sorted = entry;
    std::stable_sort(sorted.properties.begin(), sorted.properties.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    return m_store->writer().begin(sorted);
}

Status Ledger::finish(
    qint64 id, Outcome outcome, std::optional<int> errorNumber, const QString &errorDescription)
{
    if (Status opened = m_store->open())
        return opened;
    return m_store->writer().finish(
        {id, outcome, errorNumber, storableText(errorDescription)}, nullptr);
}

void Ledger::settleLater(
    qint64 id, Outcome outcome, std::optional<int> errorNumber, const QString &errorDescription)
{
    // Only queues the outcome. Nothing is opened or committed here, so this cannot fail.
    m_store->m_pending.push_back({id, outcome, errorNumber, storableText(errorDescription)});
}

Status Ledger::setVerification(qint64 id, bool verified, const QString &differences)
{
    if (Status opened = m_store->open())
        return opened;
    return m_store->writer().verify(
        id, verified ? Outcome::Verified : Outcome::VerificationFailed, storableText(differences));
}

Status Ledger::resolve(qint64 id, const keyaccess::LicenceRecord &readBack)
{
    if (Status opened = m_store->open())
        return opened;
    return m_store->writer().resolve(id, readBack);
}

Status Ledger::markAbandoned(qint64 id)
{
    if (Status opened = m_store->open())
        return opened;
    return m_store->writer().markAbandoned(id);
}

} // namespace ledger
