#include "sqlproductionstore.h"

#include "storeinternal.h"

// Taking serials. A key to be written is one unit of work here: its serial taken and its write
// begun in the ledger ("写入中"), in one commit, before WriteKey; its outcome and read-back are
// the second commit (storefinishing.cpp).
namespace production {

using detail::Taking;

// The operator's name is the store's own login here (ledger::operatorName() on SQLite, the
// server's login on PostgreSQL), whatever the caller calls itself.
Claim SqlProductionStore::claimNext(const Order &order, const QString &station, const QString &)
{
    return claim(order, station, false);
}

Claim SqlProductionStore::claimForWrite(const Order &order, const QString &station, const QString &)
{
    return claim(order, station, true);
}

Claim SqlProductionStore::claim(const Order &order, const QString &station, bool write)
{
    Claim claim;
    auto transaction = begin(&claim.error);
    if (!transaction)
        return claim;
    Taking taking = m_writer->take(order, station, &claim.error);
    if (taking.result == Taking::Result::Full && taking.inFlight > 0) {
        // What the order lacks may be held by claims nobody began to write: released, their
        // serials burnt, they hold it up no more.
        const std::optional<int> released = m_writer->releaseStaleClaims(order, &claim.error);
        if (!released)
            return claim;
        if (*released > 0)
            taking = m_writer->take(order, station, &claim.error);
    }
    if (taking.result != Taking::Result::Taken)
        return notTaken(order, taking, *transaction, claim.error);
    OrderKey key = taking.key;
    if (write) {
        // The entry of exactly what will be written; the schema links it to the key.
        ledger::NewEntry entry{{}, QStringLiteral("production"), order.number};
        for (keyaccess::Property p : writtenProperties())
            entry.properties.emplace_back(p, key.record.get(p));
        const ledger::Result<qint64> begun = m_ledger->addEntry(entry);
        if (!begun.ok()) {
            claim.error = detail::storeError(begun.failure());
            return claim;
        }
        key.entryId = begun.value();
    }
    if (!commit(*transaction, &claim.error))
        return claim;
    claim.status = Claim::Status::Taken;
    claim.key = key;
    return claim;
}

Claim SqlProductionStore::notTaken(
    const Order &order, const Taking &taking, ledger::Transaction &transaction, QString error)
{
    Claim claim;
    claim.error = std::move(error);
    switch (taking.result) {
    case Taking::Result::Taken:
    case Taking::Result::Error: return claim;
    case Taking::Result::Full:
        // Keys settled as interrupted on the way are kept, whatever is answered.
        if (!commit(transaction, &claim.error))
            return claim;
        if (taking.verified >= order.quantity) {
            claim.status = Claim::Status::OrderComplete;
            return claim;
        }
        claim.status = Claim::Status::InFlight;
        claim.error = QStringLiteral(
            u"生产单 %1 还差 %2 个加密狗，但剩下的序列号都正在写入（%3 个）。请等其他工位写完；"
            u"如果那个工位已经停了，请在那台电脑上重新打开 lanyao 继续这个生产单，"
            u"或插着那个加密狗运行 lanyao-ledger check，这些序列号就会被核对或作废。")
                          .arg(order.number)
                          .arg(order.quantity - taking.verified)
                          .arg(taking.inFlight);
        return claim;
    case Taking::Result::NoSerialLeft:
        claim.status = Claim::Status::NoSerialLeft;
        claim.error = order.pattern
            ? QStringLiteral(u"生产单 %1 的 %2 位序号已经用完（失败的加密狗也占用序号）。"
                             u"请为剩下的加密狗新建一个生产单。")
                  .arg(order.number)
                  .arg(order.pattern->width)
            : QStringLiteral(u"生产单 %1 导入的记录已经用完（失败的加密狗也占用一条记录）。"
                             u"请把没写成的记录另建一个生产单导入。")
                  .arg(order.number);
        return claim;
    }
    return claim;
}

} // namespace production
