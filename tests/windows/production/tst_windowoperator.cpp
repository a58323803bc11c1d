/*
 * Checks that WindowOperator turns each production-engine call into exactly one message box with
 * the expected text, the "提示" title, buttons, OK caption and default button, and that only the
 * question calls return an answer. The data function gives one row per call with its expected
 * wording. The test runs each row twice, once answering OK and once Cancel, through a fresh
 * FakeMessages, so a question's returned bool is seen to follow the button pressed. A notice must
 * return nothing whichever answer is queued.
 */
#include "windows/production/windowoperator.h"

#include "production/productionstore.h"

#include "fakemessages.h"

#include <QtTest>

// The production engine's questions and notices as the production window words them: what the
// engine asks is tst_productionengine's, how the window asks it is this table's.
class tst_WindowOperator : public QObject
{
    Q_OBJECT

private slots:
    void asksInTheWindowsWords_data();
    void asksInTheWindowsWords();
};

void tst_WindowOperator::asksInTheWindowsWords_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("question"); // OK and Cancel, and the answer is passed on
    // An empty okText means the OK button keeps its usual caption. A non-empty value is the
    // caption expected on OK, and it also makes the test expect Cancel as the default answer.
    QTest::addColumn<QString>("okText");

    // insertKey(4, 20) must number the key as 4 of 20. It is a question, so the operator can
    // cancel before the key is written.
    QTest::newRow("next key") << u"insertKey"_qs << u"请插入第 4/20 个加密狗"_qs << true
                              << QString();
    QTest::newRow("written key") << u"keyAlreadyWritten"_qs
                                 << u"这个加密狗已经写过（序列号 HD2026-0002），请换一个。"_qs
                                 << false << QString();
    QTest::newRow("another order's licence")
        << u"overwriteOrder"_qs
        << u"这个加密狗里已有生产单 OA（客户：青岛总店）的序列号 OA-0001，是已写好的授权。"
           u"确定要覆盖它吗？覆盖后原来的授权将作废。"_qs
        << true << u"覆盖"_qs;
    // This licence record has no order or customer, so the wording names the window instead. Both
    // overwrite rows still expect the same custom OK caption.
    QTest::newRow("a window's licence")
        << u"overwriteWindow"_qs
        << u"这个加密狗里已有在主窗口写入的序列号 W-1，是已写好的授权。确定要覆盖它吗？"
           u"覆盖后原来的授权将作废。"_qs
        << true << u"覆盖"_qs;
    QTest::newRow("read back different")
        << u"verificationFailed"_qs
        << u"第 1 个加密狗校验失败（序列号 HD2026-0001）：\nNetUserCount：写入 5，读出 4\n"
           u"生产已停止。请把这个加密狗放到一边，检查后再点“开始生产”继续。"_qs
        << false << QString();
    QTest::newRow("write failed")
        << u"retryAfterFailure"_qs
        << u"第 1 个加密狗没有写成（序列号 HD2026-0001）：\n写入加密狗失败：磁盘已满。\n\n"
           u"按“确定”用新的序列号重写这个加密狗；按“取消”跳过它，换下一个加密狗。"_qs
        << true << QString();
    QTest::newRow("not saved")
        << u"notSaved"_qs
        << u"第 1 个加密狗已写入（序列号 HD2026-0001），但生产记录没能保存：台账连不上。\n"
           u"生产已停止。排除问题后点“开始生产”，会先补记这个加密狗。"_qs
        << false << QString();
    // interruptedKeySettled with an empty mismatch gives the "whole" wording. With a mismatch
    // line, the next row expects the "short" wording with that line embedded.
    QTest::newRow("cut-off key read back whole")
        << u"settledWhole"_qs
        << u"这个加密狗（序列号 HD2026-0001）上次写入时被中断。读回核对与要写的一致，"
           u"已记为“成功，已校验”，计入本生产单。请换下一个加密狗。"_qs
        << false << QString();
    QTest::newRow("cut-off key read back short")
        << u"settledShort"_qs
        << u"这个加密狗（序列号 HD2026-0001）上次写入时被中断，读回与要写的不一致：\n"
           u"NetUserCount：写入 5，读出 0\n这个序列号已作废。请把这个加密狗放到一边，"
           u"换一个空白加密狗。"_qs
        << false << QString();
    QTest::newRow("stopped") << u"stopped"_qs << u"台账连不上。"_qs << false << QString();
}

void tst_WindowOperator::asksInTheWindowsWords()
{
    QFETCH(QString, call);
    QFETCH(QString, text);
    QFETCH(bool, question);
    QFETCH(QString, okText);

    // A new FakeMessages and WindowOperator are built for each answer, so `shown` holds only this
    // pass's message and `answers` holds only this pass's reply.
    for (const frame::MessageAnswer answer :
        {frame::MessageAnswer::Ok, frame::MessageAnswer::Cancel}) {
        FakeMessages messages;
        messages.answers = {answer};
        WindowOperator person(messages, nullptr);
        // This stays empty for notice calls because they return nothing. The has_value check below
        // relies on that.
        std::optional<bool> answered;
        // The row's call name picks the method to invoke, and the final else covers the "stopped"
        // row.
        if (call == u"insertKey")
            answered = person.insertKey(4, 20);
        else if (call == u"keyAlreadyWritten")
            person.keyAlreadyWritten(u"HD2026-0002"_qs);
        else if (call == u"overwriteOrder")
            answered = person.overwriteWrittenKey(
                {u"OA-0001"_qs, u"OA"_qs, u"青岛总店"_qs, u"批量写狗"_qs});
        else if (call == u"overwriteWindow")
            answered = person.overwriteWrittenKey({u"W-1"_qs, {}, {}, u"主窗口"_qs});
        else if (call == u"verificationFailed")
            person.verificationFailed(1, u"HD2026-0001"_qs, u"NetUserCount：写入 5，读出 4"_qs);
        else if (call == u"retryAfterFailure")
            answered
                = person.retryAfterFailure(1, u"HD2026-0001"_qs, u"写入加密狗失败：磁盘已满。"_qs);
        else if (call == u"notSaved")
            person.notSaved(1, u"HD2026-0001"_qs, u"台账连不上。"_qs);
        else if (call == u"settledWhole")
            person.interruptedKeySettled(u"HD2026-0001"_qs, {});
        else if (call == u"settledShort")
            person.interruptedKeySettled(u"HD2026-0001"_qs, u"NetUserCount：写入 5，读出 0"_qs);
        else
            person.stopped(u"台账连不上。"_qs);

        // Each call shows exactly one message, never none and never a follow-up.
        QCOMPARE(messages.shown.size(), 1);
        const frame::Message &shown = messages.shown[0];
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.title, u"提示"_qs);
        QCOMPARE(
            shown.buttons, question ? frame::MessageButtons::OkCancel : frame::MessageButtons::Ok);
        QCOMPARE(shown.okText, okText);
        // A question whose OK voids a licence keeps it on Enter.
        QCOMPARE(shown.defaultAnswer,
            okText.isEmpty() ? frame::MessageAnswer::Ok : frame::MessageAnswer::Cancel);
        // Question rows must return a value and notice rows must not.
        QCOMPARE(answered.has_value(), question);
        // On the OK pass the answer must be true, and on the Cancel pass false.
        if (answered)
            QCOMPARE(*answered, answer == frame::MessageAnswer::Ok);
    }
}

QTEST_MAIN(tst_WindowOperator)
#include "tst_windowoperator.moc"
