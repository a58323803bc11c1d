#include "keyaccess/backends/defaultkeyfactory.h"
#include "keyaccess/keyerror.h"
#include "windows/main/form1.h"

#include "fakemessages.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The Windows build: the key component is the registered one unless LANYAO_BACKEND says
// otherwise. This test's wine prefix registers none, which is what an operator sees before the
// component is installed.
class tst_WindowsBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultIsTheRegisteredComponent();
    void missingComponentIsReportedAndTheWindowLivesOn();

private:
    FakeMessages m_messages;
    std::unique_ptr<Form1> m_window;
};

void tst_WindowsBackend::init()
{
    qunsetenv("LANYAO_BACKEND");
    m_messages = FakeMessages();
    m_window
        = std::make_unique<Form1>(frame::Services{keyaccess::defaultKeyFactory(), &m_messages});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void tst_WindowsBackend::cleanup()
{
    m_window.reset();
    qunsetenv("LANYAO_BACKEND");
    qunsetenv("LANYAO_KEY");
}

void tst_WindowsBackend::defaultIsTheRegisteredComponent()
{
    const keyaccess::KeyFactory factory = keyaccess::defaultKeyFactory();
    const std::string classId(keyaccess::kKeyComponentClassId);
    int number = 0;
    try {
        factory(classId);
    } catch (const keyaccess::KeyError &e) {
        number = e.number();
    }
    QCOMPARE(number, keyaccess::errc::CannotCreateObject);

    // The emulated key only on request; it is created without touching any image.
    qputenv("LANYAO_BACKEND", "emulated");
    qputenv("LANYAO_KEY", QDir::temp().filePath(u"lanyao-tst-windowsbackend.img"_qs).toLocal8Bit());
    QVERIFY(factory(classId) != nullptr);
}

void tst_WindowsBackend::missingComponentIsReportedAndTheWindowLivesOn()
{
    const QString notInstalled
        = QString::fromStdString(keyaccess::KeyError::cannotCreateObject().description());
    QVERIFY(notInstalled.contains(u"没有安装"_qs));

    // F9 twice: the second read meets the same answer, so nothing was left broken.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QTest::keyClick(m_window->findChild<QLineEdit *>(u"txtSerNo_0"_qs), Qt::Key_F9);
        QCOMPARE(m_messages.shown.size(), attempt);
        QCOMPARE(m_messages.shown.last().text, notInstalled);
        QCOMPARE(m_messages.shown.last().title, u"提示"_qs);
        QVERIFY(m_window->isVisible());
    }

    // F8: the component is created before the operator is asked, so the write stops there.
    const QString caption = m_window->findChild<QPushButton *>(u"cmdWrite"_qs)->text();
    QTest::keyClick(m_window->findChild<QLineEdit *>(u"txtSerNo_0"_qs), Qt::Key_F8);
    QCOMPARE(m_messages.shown.size(), 3);
    QCOMPARE(m_messages.shown[2].text, notInstalled);
    QCOMPARE(m_messages.shown[2].title, u"提示"_qs);
    QCOMPARE(m_window->findChild<QPushButton *>(u"cmdWrite"_qs)->text(), caption);
    QVERIFY(m_window->isVisible());
}

QTEST_MAIN(tst_WindowsBackend)
#include "tst_windowsbackend.moc"
