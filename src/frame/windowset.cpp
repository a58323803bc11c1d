#include "windowset.h"

#include "application.h"
#include "keylog.h"
#include "messageservice.h"

#include "keyaccess/backends/defaultkeyfactory.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QEvent>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace frame {

namespace {

// Whether what is printed reaches anyone: always here, but a Windows program of the desktop has
// no standard output unless it was redirected. Without one, Qt's own answer (a message box) is
// kept.
bool printedAnswerIsSeen()
{
#ifdef Q_OS_WIN
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE;
#else
    return true;
#endif
}

} // namespace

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

// The help in the operator's language: Qt's own help text is English, and needs the
// application object, which needs a display.
QString helpText(const QString &description, const QList<QCommandLineOption> &options)
{
    QList<std::pair<QString, QString>> rows;
    qsizetype width = 0;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        for (const QString &name : option.names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString left = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            left += QStringLiteral(" <%1>").arg(option.valueName());
        width = std::max(width, left.size());
        rows.append({left, option.description()});
    }
    QString text = QStringLiteral(u"用法：lanyao [选项]\n%1\n\n选项：\n").arg(description);
    for (const auto &[left, right] : rows)
        text += QStringLiteral("  %1  %2\n").arg(left.leftJustified(width), right);
    return text;
}

} // namespace

int run(int argc, char **argv, std::span<const WindowEntry> windows)
{
    QStringList names;
    for (const auto &w : windows)
        names << w.name;

    const QString description = QStringLiteral(u"岚钥：加密狗授权记录的读写工具。");
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption windowOption(QStringLiteral("window"),
        QStringLiteral(u"打开的窗口：%1（默认 %2）。").arg(names.join(u'、'), names.first()),
        QStringLiteral("NAME"), names.first());
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
        QStringLiteral(u"把每次访问加密狗的调用、耗时和错误记录到标准错误输出。"));
    const QCommandLineOption orderOption(QStringLiteral("order"),
        QStringLiteral(u"与 --window production 一起用：打开这个生产单。"),
        QStringLiteral("NUMBER"));
    parser.addOptions({windowOption, verboseOption, orderOption});

    // --help, --version and a wrong window name are answered before the desktop is needed, so
    // that scripts and package builds get them even where there is no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool parsed = parser.parse(arguments);
    const bool answerHere = parsed && printedAnswerIsSeen();
    if (answerHere && parser.isSet(helpOption)) {
        const QCommandLineOption shownHelp(
            {QStringLiteral("?"), QStringLiteral("h"), QStringLiteral("help")},
            QStringLiteral(u"显示这份帮助。"));
        const QCommandLineOption shownVersion(
            {QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral(u"显示版本。"));
        std::printf("%s",
            qUtf8Printable(helpText(
                description, {shownHelp, shownVersion, windowOption, verboseOption, orderOption})));
        return 0;
    }
    if (answerHere && parser.isSet(versionOption)) {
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
    // Every write is recorded in the ledger under the window's name. Nothing of the ledger is
    // looked up or opened here: that waits for the first command.
    std::unique_ptr<QWidget> window;
    auto writes = std::make_shared<ledger::Ledger>();
    auto recording = std::make_shared<ledger::RecordingContext>();
    recording->source = entry->name;
    recording->notRecorded = [&](const QString &text) { messages.inform(window.get(), text); };
    Services services{ledger::recordingKeyFactory(
                          loggedKeyFactory(keyaccess::defaultKeyFactory()), writes, recording),
        &messages, [] { return QDateTime::currentDateTime(); }, writes, recording};
    services.order = parser.value(orderOption);
    window = entry->create(services);
    std::optional<ExitWhenHidden> exitWhenHidden;
    if (entry->exitStatus)
        exitWhenHidden.emplace(*window, entry->exitStatus);
    window->show();
    return app.exec();
}

} // namespace frame
