/*
 * A frame::Application is built once in main over a FakeMessages, and g_messages lets the test
 * slot reach it. Each data row posts a User event to a Thrower whose handler throws. The test
 * expects one message titled 岚钥 and exec() returning 1. A five-second timer that exits with 99
 * turns a loop that keeps running into a failed comparison instead of a hang.
 */
#include "frame/application.h"

#include "fakemessages.h"

#include "keyaccess/keyerror.h"

#include <QTimer>
#include <QtTest>

#include <functional>
#include <stdexcept>

namespace {

// Throws from inside an event handler, the way an untrapped error would surface.
class Thrower final : public QObject
{
public:
    explicit Thrower(std::function<void()> f)
        : m_throw(std::move(f))
    { }
    // Only QEvent::User runs the throwing function; every other event goes on to QObject::event
    // unchanged.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            m_throw();
        return QObject::event(e);
    }

private:
    std::function<void()> m_throw;
};

FakeMessages *g_messages = nullptr;

} // namespace

class tst_Application : public QObject
{
    Q_OBJECT

private slots:
    void untrappedErrorIsReportedAndEndsTheProgram_data();
    void untrappedErrorIsReportedAndEndsTheProgram();
};

void tst_Application::untrappedErrorIsReportedAndEndsTheProgram_data()
{
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("message");
    // A KeyError's number appears in the message after 运行错误, as 13 here; the std::runtime_error
    // row expects no number, only its what() text.
    QTest::newRow("key error") << std::function<void()>([] {
        throw keyaccess::KeyError(13, "类型不匹配");
    }) << u"运行错误 13：类型不匹配\n\n程序将退出，请重新启动后再试。"_qs;
    QTest::newRow("other error") << std::function<void()>([] { throw std::runtime_error("boom"); })
                                 << u"运行错误：boom\n\n程序将退出，请重新启动后再试。"_qs;
}

void tst_Application::untrappedErrorIsReportedAndEndsTheProgram()
{
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, message);
    // The FakeMessages lives for the whole run, so messages from the earlier row must be cleared
    // first.
    g_messages->shown.clear();
    Thrower thrower(raise);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // Should the error not end the loop, the test fails instead of hanging.
    QTimer::singleShot(5000, &thrower, [] { QCoreApplication::exit(99); });

    QCOMPARE(QCoreApplication::exec(), 1);
    QCOMPARE(g_messages->shown.size(), 1);
    QCOMPARE(g_messages->shown[0].text, message);
    QCOMPARE(g_messages->shown[0].title, u"岚钥"_qs);
}

// A custom main replaces QTEST_MAIN so that the Application, with the messages it reports through,
// exists before the tests run.
int main(int argc, char **argv)
{
    FakeMessages messages;
    g_messages = &messages;
    frame::Application app(argc, argv, messages);
    tst_Application test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
