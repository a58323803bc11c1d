#include "productionstore.h"

#include "ledger/ledger.h"
#include "ledger/moves.h"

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
    return ledger::stateText("order_keys", stateName(state).toUtf8());
}

} // namespace production
