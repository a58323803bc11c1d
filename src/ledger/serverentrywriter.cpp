#include "entrywriter.h"

#include "export.h"
#include "internal.h"

#include <QVariant>

// The PostgreSQL form of the entry writes: each is one of the schema's functions (ledger steps 4
// and 6), which checks the move, stamps the login and the server's time, and refuses with LY001…
// LY005 (errors.cpp turns those into ledger::refusal).
namespace ledger::detail {

namespace {

class ServerEntryWriter final : public EntryWriter
{
public:
    explicit ServerEntryWriter(Session &session)
        : m_session(session)
    { }

    Result<qint64> begin(const NewEntry &entry) override
    {
        const Result<QVariantList> row = m_session.call(QStringLiteral("ledger_begin_write"),
            {sqlText(stationName()), sqlText(entry.source), sqlText(entry.orderReference),
                processId(), sqlText(serialOf(entry.properties)),
                propertiesJson(entry.properties)});
        if (!row.ok())
            return row.failure();
        return row.value().value(0).toLongLong();
    }

    Status finish(const Pending &outcome, bool *gone) override
    {
        return done(m_session.call(QStringLiteral("ledger_finish_write"),
            {outcome.id, outcomeCode(outcome.outcome), errorNumberValue(outcome.errorNumber),
                sqlText(outcome.errorDescription)},
            Area::Ledger, gone));
    }

    Status verify(qint64 id, Outcome outcome, const QString &differences) override
    {
        return done(m_session.call(
            QStringLiteral("ledger_verify"), {id, outcomeCode(outcome), sqlText(differences)}));
    }

    Status resolve(qint64 id, const keyaccess::LicenceRecord &readBack) override
    {
        // The function compares the read-back with the entry itself and stores the same
        // differences and description as the SQLite form.
        return done(m_session.call(QStringLiteral("ledger_resolve"), {id, readBackText(readBack)}));
    }

    Status markAbandoned(qint64 id) override
    {
        return done(m_session.call(QStringLiteral("ledger_mark_abandoned"), {id}));
    }

private:
    static Status done(const Result<QVariantList> &row)
    {
        return row.ok() ? Status() : row.failure();
    }

    Session &m_session;
};

} // namespace

std::unique_ptr<EntryWriter> serverEntryWriter(Session &session)
{
    return std::make_unique<ServerEntryWriter>(session);
}

} // namespace ledger::detail
