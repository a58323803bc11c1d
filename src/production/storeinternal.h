#pragma once

#include "productionstore.h"

#include "ledger/ledger.h"
#include "ledger/session.h"

#include <QSqlQuery>
#include <QString>

#include <memory>
#include <vector>

// What the files of the SQL production store share (sqlproductionstore.h is its face); nothing
// outside them includes this.
namespace production::detail {

// Rows of production's tables as read.
const QString &orderColumns();
Order orderFrom(const QSqlQuery &query);
// An order's keys with their records, "SELECT %1 WHERE …" read by orderKeyFrom().
QString keyColumns();
OrderKey orderKeyFrom(const QSqlQuery &query, const Order &order);
QDateTime timeFrom(const QVariant &value);
// "?, ?, …" for `count` values.
QString placeholders(qsizetype count);

// A failure as production reports it, one line for the operator.
QString storeError(const ledger::Failure &failure);
// A failed statement on production's tables, in production's number range.
QString queryError(ledger::Session &session, const QSqlQuery &query);
// A move the ledger's rules do not allow, in the words both stores use for it; false.
bool refuse(QString *error, ledger::Refusal kind, const QString &detail);

// The record of an imported order at `sequence`; `found` is false when there is none.
bool readRecord(ledger::Session &session, const Order &order, std::int64_t sequence,
    keyaccess::LicenceRecord *record, bool *found, QString *error);

// What taking a serial came to, in the claim's transaction.
struct Taking
{
    enum class Result { Taken, Full, NoSerialLeft, Error };
    Result result = Result::Error;
    qint64 verified = 0;
    qint64 inFlight = 0;
    OrderKey key;
};

// How long a claimed serial may wait for its write before any login may release it; the
// server's production_claim_release_after() gives the same.
inline constexpr int kClaimReleaseSeconds = 2 * 60;

// What a key settled by a read-back is told, as the key's detail.
struct SettleTexts
{
    QString verified;
    QString failed;
};

// Production's writes, one form per store, chosen once when the store is made: the program's own
// statements on SQLite (sqliteorderwriter.cpp, the one place this store checks the moves of
// docs/ledger.md "Who may make which move"), the schema's functions on PostgreSQL
// (serverorderwriter.cpp, where the server checks them). Each runs in the caller's transaction;
// tests/ledger/tst_statemachine.cpp holds both to one table of moves.
class OrderWriter
{
public:
    virtual ~OrderWriter() = default;

    // Records the order and its imported records; sets its id and creation time.
    virtual bool createOrder(
        Order &order, const std::vector<keyaccess::LicenceRecord> &records, QString *error)
        = 0;
    // Settles the order's interrupted keys, then takes its next serial if it still needs one.
    virtual Taking take(const Order &order, const QString &station, QString *error) = 0;
    // The key's end; a written key's ledger entry is verified with it.
    virtual bool finishKey(const OrderKey &key, QString *error) = 0;
    virtual bool markInterrupted(const Order &order, QString *error) = 0;
    // A cut-off key by the read-back of it, which the writer compares with the key's own write;
    // sets the key's state, detail and entry.
    virtual bool settleKey(OrderKey &key, const keyaccess::LicenceRecord &readBack,
        const SettleTexts &texts, QString *error)
        = 0;
    // A claim whose write was never begun, older than kClaimReleaseSeconds: interrupted.
    virtual bool releaseClaim(const OrderKey &key, QString *error) = 0;
    // Releases every such claim of the order; how many, nullopt when the store failed.
    virtual std::optional<int> releaseStaleClaims(const Order &order, QString *error) = 0;
};

std::unique_ptr<OrderWriter> sqliteOrderWriter(ledger::Session &session, ledger::Ledger &ledger);
std::unique_ptr<OrderWriter> serverOrderWriter(ledger::Session &session);

} // namespace production::detail
