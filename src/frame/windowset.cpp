#include "windowset.h"

#include "application.h"
#include "keylog.h"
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
    QStringList names;
    for (const auto &w : windows)
        names << w.name;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(u"岚钥：加密狗授权记录的读写工具。"));
    parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption windowOption(QStringLiteral("window"),
        QStringLiteral(u"打开的窗口：%1（默认 %2）。").arg(names.join(u'、'), names.first()),
        QStringLiteral("NAME"), names.first());
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
        QStringLiteral(u"把每次访问加密狗的调用、耗时和错误记录到标准错误输出。"));
    parser.addOptions({windowOption, verboseOption});

    // --version and a wrong window name are answered before the desktop is needed, so that
    // scripts get them even where there is no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(versionOption)) {
        std::printf("lanyao %s\n", qUtf8Printable(versionText()));
        return 0;
    }
    if (parsed && !names.contains(parser.value(windowOption))) {
        std::fprintf(stderr, "%s\n",
            qUtf8Printable(QStringLiteral(u"lanyao：没有名为“%1”的窗口。可用的窗口：%2。")
                               .arg(parser.value(windowOption), names.join(u'、'))));
        return 2;
    }

    DialogMessageService messages;
    Application app(argc, argv, messages);
    parser.process(app);
    if (parser.isSet(verboseOption))
        enableKeyLog();

    const auto entry = std::find_if(windows.begin(), windows.end(),
        [&](const WindowEntry &w) { return w.name == parser.value(windowOption); });
    const Services services{loggedKeyFactory(keyaccess::defaultKeyFactory()), &messages};
    std::unique_ptr<QWidget> window = entry->create(services);
    std::optional<ExitWhenHidden> exitWhenHidden;
    if (entry->exitStatus)
        exitWhenHidden.emplace(*window, entry->exitStatus);
    window->show();
    return app.exec();
}

} // namespace frame
