#include "productionstore.h"

#include "ledger/ledger.h"

namespace production {

QString stateName(KeyState state)
{
    switch (state) {
    case KeyState::Claimed: return QStringLiteral("claimed");
    case KeyState::Verified: return QStringLiteral("verified");
    case KeyState::Failed: return QStringLiteral("failed");
    case KeyState::Mismatch: return QStringLiteral("mismatch");
    case KeyState::Interrupted: return QStringLiteral("interrupted");
    }
    return {};
}

std::optional<KeyState> stateFromName(const QString &name)
{
    for (KeyState s : {KeyState::Claimed, KeyState::Verified, KeyState::Failed, KeyState::Mismatch,
             KeyState::Interrupted})
        if (stateName(s) == name)
            return s;
    return std::nullopt;
}

// A key's state in the words of its write's outcome, so that the order and the ledger say the
// same of one key.
QString stateText(KeyState state)
{
    switch (state) {
    case KeyState::Claimed: return ledger::outcomeText(ledger::Outcome::Writing);
    case KeyState::Verified: return ledger::outcomeText(ledger::Outcome::Verified);
    case KeyState::Failed: return ledger::outcomeText(ledger::Outcome::Failed);
    case KeyState::Mismatch: return ledger::outcomeText(ledger::Outcome::VerificationFailed);
    case KeyState::Interrupted:
        return ledger::outcomeText(ledger::Outcome::Unknown)
            + QStringLiteral(u"，写入中断，序列号作废");
    }
    return {};
}

} // namespace production
