#include "windowset.h"

#include "application.h"
#include "messageservice.h"

#include "keyaccess/backends/defaultkeyfactory.h"

#include <QCommandLineParser>
#include <QStringList>
#include <QWidget>

#include <cstdio>

namespace frame {

int run(int argc, char **argv, std::span<const WindowEntry> windows)
{
    DialogMessageService messages;
    Application app(argc, argv, messages);

    QStringList names;
    for (const auto &w : windows)
        names << w.name;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(u"岚钥：加密狗授权记录的读写工具。"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption windowOption(QStringLiteral("window"),
        QStringLiteral(u"打开的窗口：%1（默认 %2）。").arg(names.join(u'、'), names.first()),
        QStringLiteral("NAME"), names.first());
    parser.addOption(windowOption);
    parser.process(app);

    const QString wanted = parser.value(windowOption);
    const auto entry = std::find_if(
        windows.begin(), windows.end(), [&](const WindowEntry &w) { return w.name == wanted; });
    if (entry == windows.end()) {
        std::fprintf(stderr, "%s\n",
            qUtf8Printable(QStringLiteral(u"lanyao：没有名为“%1”的窗口。可用的窗口：%2。")
                               .arg(wanted, names.join(u'、'))));
        return 2;
    }

    const Services services{keyaccess::defaultKeyFactory(), &messages};
    std::unique_ptr<QWidget> window = entry->create(services);
    window->show();
    return app.exec();
}

} // namespace frame
