#include "windowset.h"

#include "application.h"
#include "messageservice.h"

#include "keyaccess/backends/defaultkeyfactory.h"

#include <QCommandLineParser>
#include <QEvent>
#include <QStringList>
#include <QWidget>

#include <cstdio>
#include <optional>

namespace frame {

namespace {

// Ends the event loop with the window's status when the program, not the desktop, hides it.
class ExitWhenHidden final : public QObject
{
public:
    ExitWhenHidden(QWidget &window, std::function<int(QWidget &)> status)
        : m_window(window)
        , m_status(std::move(status))
    {
        m_window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Hide && !event->spontaneous())
            QCoreApplication::exit(m_status(m_window));
        return false;
    }

private:
    Q_DISABLE_COPY_MOVE(ExitWhenHidden)

    QWidget &m_window;
    std::function<int(QWidget &)> m_status;
};

} // namespace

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
    std::optional<ExitWhenHidden> exitWhenHidden;
    if (entry->exitStatus)
        exitWhenHidden.emplace(*window, entry->exitStatus);
    window->show();
    return app.exec();
}

} // namespace frame
