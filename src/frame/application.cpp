#include "application.h"

#include "appearance.h"
#include "framestyle.h"
#include "messageservice.h"

#include "keyaccess/keyerror.h"

#include <QFont>

#include <exception>

namespace frame {

QString versionText()
{
    // A build with the development secret lets anyone who knows it log in: say so.
    return LANYAO_DEVELOPMENT_SECRET
        ? QStringLiteral(u"1.0 开发版（登录口令用的是开发密钥，不可交给操作员使用）")
        : QStringLiteral(u"1.0（登录口令用的是构建时设定的密钥）");
}

Application::Application(int &argc, char **argv, MessageService &messages)
    : QApplication(argc, argv)
    , m_messages(messages)
{
    setApplicationName(QStringLiteral("lanyao"));
    setApplicationVersion(versionText());
    installFontSubstitutes();
    // Every control is born in the windows' face: a line edit lays its text out in the
    // application's font before it takes its own, so another default would cost a second face
    // and its fallbacks at start.
    setFont(songTi());
    installFrameStyle(*this);
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const keyaccess::KeyError &e) {
        reportFatal(QStringLiteral(u"运行错误 %1：%2")
                        .arg(e.number())
                        .arg(QString::fromStdString(e.description())));
    } catch (const std::exception &e) {
        reportFatal(QStringLiteral(u"运行错误：%1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        reportFatal(QStringLiteral(u"运行错误：未知错误。"));
    }
    return false;
}

void Application::reportFatal(const QString &text)
{
    m_messages.show(nullptr,
        {text + QStringLiteral(u"\n\n程序将退出，请重新启动后再试。"), applicationTitle(),
            MessageIcon::Information, MessageButtons::Ok});
    exit(1);
}

} // namespace frame
