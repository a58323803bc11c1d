#include "activationsetting.h"

#include <QFileInfo>
#include <QSettings>

namespace keyaccess {

ActivationSettingFound readActivationSetting()
{
    const QString key = QStringLiteral("component/activation");
    // The user's lanyao.ini first; QSettings falls back to the system's for what it lacks, so an
    // administrator can set it once for every operator.
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lanyao"),
        QStringLiteral("lanyao"));
    ActivationSettingFound found;
    found.text = settings.value(key).toString().trimmed();
    if (found.text.isEmpty())
        return found;
    found.origin = settings.fileName();
    if (!settings.contains(key) || !QFileInfo::exists(found.origin)) {
        const QSettings system(QSettings::IniFormat, QSettings::SystemScope,
            QStringLiteral("lanyao"), QStringLiteral("lanyao"));
        found.origin = system.fileName();
    }
    found.setting = parseActivationSetting(found.text.toStdString());
    return found;
}

} // namespace keyaccess
