/*
 * Drives the login dialog through its widgets with a fake key factory, a fake message sink and a
 * clock that the test controls. Each test gets a fresh dialog, shown and focused on the password
 * box. The tests check layout and tab order, then the attempt rule: each of the first three wrong
 * passwords shows a retry message and keeps the dialog open, and the fourth shows a refusal and
 * closes it. The day's password, read from the same clock, closes it with IsOk true. Cancel closes
 * it without a message, and showing it again starts the count afresh.
 */
#include "windows/login/daypassword.h"
#include "windows/login/frmlogin.h"

#include "controls.h"
#include "fakekey.h"
#include "fakemessages.h"

#include "frame/threed.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// Shown after each of the first three wrong passwords.
const QString kRetry = QStringLiteral(u"口令不正确！请重新输入！");
// Shown instead of kRetry on the fourth wrong password, when the dialog closes.
const QString kRefused = QStringLiteral(u"不要再试了！你没有权限！");

} // namespace

class tst_frmLogin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void passwordIsMaskedAndTabOrder();
    void isOkIsFalseBeforeAnyAttempt();
    void passwordOfTheDayIsAccepted_data();
    void passwordOfTheDayIsAccepted();
    void checkJustAfterMidnightUsesTheNewDate_data();
    void checkJustAfterMidnightUsesTheNewDate();
    void wrongPasswordAsksAgain_data();
    void wrongPasswordAsksAgain();
    void fourthWrongPasswordEndsTheDialog();
    void cancelEndsWithoutMessage_data();
    void cancelEndsWithoutMessage();
    void reloadStartsAgainAtTheFirstAttempt_data();
    void reloadStartsAgainAtTheFirstAttempt();

private:
    template <typename T = QLineEdit> T *get(const char *name) const
    {
        return control<T>(*m_dialog, name);
    }
    // Uses m_now, the clock the dialog is given, so the expected password follows any change the
    // test makes to m_now.
    QString today() const { return login::expectedPassword(m_now); }
    void showDialog();
    // Types the text into the cleared password box and presses Enter there.
    void enter(const QString &typed);
    // messages is the total count shown so far, not the number added by this attempt. The wrong
    // text stays in the box and focus comes back to it.
    void verifyRetryAsked(int messages, const QString &typed);

    FakeKeyScript m_key;
    FakeMessages m_messages;
    // The dialog reads this through the clock in Services, so assigning it during a test moves the
    // dialog's time.
    QDateTime m_now;
    // The clock lambda captures this; cleanup destroys the dialog before the next init replaces
    // the fakes.
    std::unique_ptr<frmLogin> m_dialog;
};

void tst_frmLogin::init()
{
    // Fresh fakes each test, so recorded calls and messages never carry over from the previous
    // test.
    m_key = FakeKeyScript();
    m_messages = FakeMessages();
    m_now = QDateTime(QDate(2026, 3, 14), QTime(10, 30));
    m_dialog = std::make_unique<frmLogin>(
        frame::Services{m_key.factory(), &m_messages, [this] { return m_now; }});
    showDialog();
}

void tst_frmLogin::cleanup()
{
    m_dialog.reset();
}

void tst_frmLogin::showDialog()
{
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
    // Waits until the window is active and the password box has focus; reload test calls this
    // again after the dialog has closed.
    QTRY_COMPARE(QApplication::focusWidget(), get("txtPassWord"));
}

void tst_frmLogin::enter(const QString &typed)
{
    auto *box = get("txtPassWord");
    // A wrong attempt leaves its text in the box, so without clearing the next attempt would be
    // appended to it.
    box->clear();
    QTest::keyClicks(box, typed);
    QTest::keyClick(box, Qt::Key_Return);
}

void tst_frmLogin::verifyRetryAsked(int messages, const QString &typed)
{
    QCOMPARE(m_messages.shown.size(), messages);
    const frame::Message &last = m_messages.shown.last();
    QCOMPARE(last.text, kRetry);
    QCOMPARE(last.title, u"提示"_qs);
    QCOMPARE(last.icon, frame::MessageIcon::Information);
    QCOMPARE(last.buttons, frame::MessageButtons::Ok);
    QVERIFY(m_dialog->isVisible());
    QVERIFY(!m_dialog->IsOk());
    QCOMPARE(get("txtPassWord")->text(), typed);
    QTRY_COMPARE(QApplication::focusWidget(), get("txtPassWord"));
}

void tst_frmLogin::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // Twips divided by 15, relative to the container.
    QTest::newRow("Frame1") << u"Frame1"_qs << QRect(12, 12, 229, 77) << u"请输入口令"_qs;
    // Label1 and txtPassWord sit inside Frame1, so their rectangles are relative to it; cmdOk and
    // cmdCancel are relative to the dialog. For example, a width of 229 px stands for 3435 twips.
    QTest::newRow("Label1") << u"Label1"_qs << QRect(16, 32, 33, 17) << u"口令"_qs;
    QTest::newRow("txtPassWord") << u"txtPassWord"_qs << QRect(54, 28, 155, 25) << QString();
    QTest::newRow("cmdOk") << u"cmdOk"_qs << QRect(258, 26, 75, 25) << u"确定"_qs;
    QTest::newRow("cmdCancel") << u"cmdCancel"_qs << QRect(258, 60, 77, 27) << u"取消"_qs;
}

void tst_frmLogin::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    QCOMPARE(m_dialog->windowTitle(), u"登录口令"_qs);
    QCOMPARE(m_dialog->size(), QSize(344, 103));

    auto *w = m_dialog->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    // Every control, frame included, must use the same family and size.
    QCOMPARE(w->font().family(), u"宋体"_qs);
    QCOMPARE(w->font().pointSizeF(), 10.5);
    // After the group box, button and label casts, only txtPassWord remains for the last branch.
    if (auto *box = qobject_cast<QGroupBox *>(w))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<ThreedButton *>(w)) {
        QCOMPARE(button->text(), text);
        // The OK and Cancel buttons show text only, with no picture.
        QVERIFY(button->picture().isNull());
    } else if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else
        QCOMPARE(qobject_cast<QLineEdit *>(w)->text(), text);
}

void tst_frmLogin::passwordIsMaskedAndTabOrder()
{
    auto *box = get("txtPassWord");
    // The blank is stored as typed, and the display masks every character, blank included, as '*'.
    QTest::keyClicks(box, u"12 4"_qs);
    QCOMPARE(box->text(), u"12 4"_qs);
    QCOMPARE(box->displayText(), u"****"_qs);

    QStringList chain;
    QWidget *w = box;
    // Walks the focus chain once round from the box; only tab-focusable widgets are recorded, so
    // Frame1 and Label1 drop out.
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != box);
    QCOMPARE(chain, (QStringList{u"txtPassWord"_qs, u"cmdOk"_qs, u"cmdCancel"_qs}));
}

void tst_frmLogin::isOkIsFalseBeforeAnyAttempt()
{
    QVERIFY(!m_dialog->IsOk());
    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_messages.shown.isEmpty());
    // No key calls: this dialog never uses the key factory.
    QVERIFY(m_key.calls.empty());
}

void tst_frmLogin::passwordOfTheDayIsAccepted_data()
{
    QTest::addColumn<int>("wrongBefore");
    QTest::addColumn<bool>("byClick");
    QTest::newRow("Enter at once") << 0 << false;
    QTest::newRow("button at once") << 0 << true;
    // A right password at the fourth attempt is still accepted, because only a fourth wrong
    // password ends the dialog.
    QTest::newRow("Enter at the fourth attempt") << 3 << false;
}

void tst_frmLogin::passwordOfTheDayIsAccepted()
{
    QFETCH(int, wrongBefore);
    QFETCH(bool, byClick);
    QSignalSpy finished(m_dialog.get(), &QDialog::finished);
    QVERIFY(finished.isValid());
    // A seven-digit text can never equal the six-digit password.
    for (int i = 0; i < wrongBefore; ++i)
        enter(u"0000000"_qs);

    if (byClick) {
        // The box is still empty because click rows make no wrong attempts first, so no clearing
        // is needed.
        QTest::keyClicks(get("txtPassWord"), today());
        QTest::mouseClick(get<ThreedButton>("cmdOk"), Qt::LeftButton);
    } else {
        enter(today());
    }

    QVERIFY(m_dialog->IsOk());
    QVERIFY(!m_dialog->isVisible());
    // finished is emitted once, for the accepted password only.
    QCOMPARE(finished.size(), 1);
    // Each wrong attempt adds exactly one retry message, and success adds none.
    QCOMPARE(m_messages.shown.size(), wrongBefore);
}

void tst_frmLogin::checkJustAfterMidnightUsesTheNewDate_data()
{
    QTest::addColumn<bool>("typeNewDay");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the new day's password") << true << true;
    QTest::newRow("the old day's password") << false << false;
}

void tst_frmLogin::checkJustAfterMidnightUsesTheNewDate()
{
    QFETCH(bool, typeNewDay);
    QFETCH(bool, accepted);
    const QDateTime beforeMidnight(QDate(2026, 3, 14), QTime(23, 59, 59, 999));
    const QDateTime afterMidnight(QDate(2026, 3, 15), QTime(0, 0));
    const QString oldDay = login::expectedPassword(beforeMidnight);
    const QString newDay = login::expectedPassword(afterMidnight);
    QVERIFY(oldDay != newDay);

    // The password is typed before midnight and checked just after it.
    m_now = beforeMidnight;
    QTest::keyClicks(get("txtPassWord"), typeNewDay ? newDay : oldDay);
    // The clock moves between typing and checking, and the slot is called directly, so no event
    // runs in between; the check uses the date at the press, not when the text was typed.
    m_now = afterMidnight;
    m_dialog->cmdOk_Click();

    QCOMPARE(m_dialog->IsOk(), accepted);
    QCOMPARE(m_dialog->isVisible(), !accepted);
    QCOMPARE(m_messages.shown.size(), accepted ? 0 : 1);
}

void tst_frmLogin::wrongPasswordAsksAgain_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("replacement");
    // A null replacement means "today's password plus suffix"; u""_qs is empty but not null, so
    // the "empty" row types nothing and presses OK.
    QTest::newRow("trailing blank") << u" "_qs << QString();
    QTest::newRow("one digit more") << u"0"_qs << QString();
    QTest::newRow("empty") << QString() << u""_qs;
    QTest::newRow("letters") << QString() << u"abcdef"_qs;
}

void tst_frmLogin::wrongPasswordAsksAgain()
{
    QFETCH(QString, suffix);
    QFETCH(QString, replacement);
    const QString typed = replacement.isNull() ? today() + suffix : replacement;
    QTest::keyClicks(get("txtPassWord"), typed);

    // A click moves the focus to the button; the retry puts it back in the password box.
    QTest::mouseClick(get<ThreedButton>("cmdOk"), Qt::LeftButton);

    // One retry message, and the rejected text is left in the box.
    verifyRetryAsked(1, typed);
}

void tst_frmLogin::fourthWrongPasswordEndsTheDialog()
{
    // The third guess is the right password plus a blank, which still counts as wrong.
    const QStringList guesses{u"1234567"_qs, u"abcdef"_qs, today() + u' ', u"0000000"_qs};
    for (int i = 0; i < 3; ++i) {
        enter(guesses[i]);
        verifyRetryAsked(i + 1, guesses[i]);
    }

    // The fourth wrong attempt shows the refusal instead of a retry and closes the dialog.
    enter(guesses[3]);

    QCOMPARE(m_messages.shown.size(), 4);
    const frame::Message &last = m_messages.shown.last();
    QCOMPARE(last.text, kRefused);
    QCOMPARE(last.title, u"提示"_qs);
    QCOMPARE(last.icon, frame::MessageIcon::Information);
    QCOMPARE(last.buttons, frame::MessageButtons::Ok);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(!m_dialog->IsOk());
}

void tst_frmLogin::cancelEndsWithoutMessage_data()
{
    QTest::addColumn<int>("wrongBefore");
    QTest::newRow("at once") << 0;
    QTest::newRow("after three wrong passwords") << 3;
}

void tst_frmLogin::cancelEndsWithoutMessage()
{
    QFETCH(int, wrongBefore);
    for (int i = 0; i < wrongBefore; ++i)
        enter(u"0000000"_qs);
    QCOMPARE(m_messages.shown.size(), wrongBefore);
    // The right password in the box does not count without OK.
    get("txtPassWord")->setText(today());

    // Cancel with the right password in the box: no check is made.
    QTest::mouseClick(get<ThreedButton>("cmdCancel"), Qt::LeftButton);

    // Cancel adds no message to those from the wrong attempts.
    QCOMPARE(m_messages.shown.size(), wrongBefore);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(!m_dialog->IsOk());
}

void tst_frmLogin::reloadStartsAgainAtTheFirstAttempt_data()
{
    QTest::addColumn<bool>("succeededBefore");
    QTest::newRow("after a refusal") << false;
    QTest::newRow("after a success") << true;
}

void tst_frmLogin::reloadStartsAgainAtTheFirstAttempt()
{
    QFETCH(bool, succeededBefore);
    if (succeededBefore) {
        enter(today());
        QVERIFY(m_dialog->IsOk());
    } else {
        for (int i = 0; i < 4; ++i)
            enter(u"0000000"_qs);
        // Four wrong passwords end with the refusal.
        QCOMPARE(m_messages.shown.last().text, kRefused);
    }
    QVERIFY(!m_dialog->isVisible());
    // Cleared so verifyRetryAsked counts from 1 again after the reload.
    m_messages.shown.clear();

    // Showing again resets the attempt count, IsOk and the password box.
    showDialog();

    QVERIFY(!m_dialog->IsOk());
    QCOMPARE(get("txtPassWord")->text(), QString());
    // Three more wrong passwords are allowed before the fourth ends the dialog again.
    for (int i = 0; i < 3; ++i) {
        enter(u"0000000"_qs);
        verifyRetryAsked(i + 1, u"0000000"_qs);
    }
    enter(u"0000000"_qs);
    QCOMPARE(m_messages.shown.last().text, kRefused);
    QVERIFY(!m_dialog->isVisible());
}

QTEST_MAIN(tst_frmLogin)
#include "tst_frmlogin.moc"
