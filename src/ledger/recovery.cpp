#include "ledger.h"

#include "entrywriter.h"
#include "internal.h"

#include <QVariant>

// Crash recovery: entries left "写入中" by a writer that ended, and outcomes that could not be
// committed when they were known.
namespace ledger {

void Ledger::Store::sweepAbandoned()
{
    // A writer of this station that ended between its entry and its outcome left the entry
    // "写入中"; nobody will finish it, so it is marked as unknown for a check to resolve.
    // The outcome is written out so that the store can use its index of unfinished entries.
    QSqlQuery q = m_session.prepare(QStringLiteral(
        "SELECT id, process_id FROM entries WHERE outcome = 'writing' AND station = ?"));
    q.addBindValue(sqlText(stationName()));
    if (!q.exec())
        return;
    std::vector<qint64> abandoned;
    while (q.next()) {
        const qint64 pid = q.value(1).toLongLong();
        if (pid != detail::processId() && !detail::processAlive(pid))
            abandoned.push_back(q.value(0).toLongLong());
    }
    // A station marks the entries of its ended processes; another operator's are refused
    // until they have been writing too long, and are left to a later sweep or check.
    for (qint64 id : abandoned)
        writer().markAbandoned(id);
}

void Ledger::Store::settlePending()
{
    if (m_pending.empty() || open())
        return;
    std::vector<detail::Pending> left;
    for (const detail::Pending &p : m_pending) {
        // An entry that takes the outcome no more (settled by a check meanwhile) is left as is.
        bool gone = false;
        if (writer().finish(p, &gone) && !gone)
            left.push_back(p);
    }
    m_pending = std::move(left);
}

} // namespace ledger
