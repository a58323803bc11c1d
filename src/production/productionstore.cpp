#include "productionstore.h"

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

QString stateText(KeyState state)
{
    switch (state) {
    case KeyState::Claimed: return QStringLiteral(u"写入中");
    case KeyState::Verified: return QStringLiteral(u"成功，已校验");
    case KeyState::Failed: return QStringLiteral(u"失败");
    case KeyState::Mismatch: return QStringLiteral(u"校验失败");
    case KeyState::Interrupted: return QStringLiteral(u"结果未知，写入中断，序列号作废");
    }
    return {};
}

} // namespace production
