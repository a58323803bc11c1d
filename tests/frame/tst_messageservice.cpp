/*
 * Shows a real modal box through DialogMessageService::show. A zero-delay timer, started before
 * show blocks, fires inside the box's own event loop; it reads the button labels and the default
 * button, then presses Return. One row checks that an empty okText leaves 确定 and Ok as default.
 * The other checks that a given okText replaces the label, and that Cancel as default answer is
 * both the default button and what Enter returns.
 */
#include "frame/messageservice.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// The desktop's message box itself, run modally and answered from a timer: its labels, its
// default button, and what Enter answers.
class tst_MessageService : public QObject
{
    Q_OBJECT

private slots:
    void defaultButtonIsWhatEnterAnswers_data();
    void defaultButtonIsWhatEnterAnswers();
};

void tst_MessageService::defaultButtonIsWhatEnterAnswers_data()
{
    QTest::addColumn<QString>("okText");
    QTest::addColumn<bool>("cancelIsDefault");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("defaultLabel");
    QTest::addColumn<bool>("enterAnswersOk");

    QTest::newRow("an ordinary question")
        << QString() << false << QStringList{u"确定"_qs, u"取消"_qs} << u"确定"_qs << true;
    QTest::newRow("overwrite, 取消 by default")
        << u"覆盖"_qs << true << QStringList{u"覆盖"_qs, u"取消"_qs} << u"取消"_qs << false;
}

void tst_MessageService::defaultButtonIsWhatEnterAnswers()
{
    QFETCH(QString, okText);
    QFETCH(bool, cancelIsDefault);
    QFETCH(QStringList, labels);
    QFETCH(QString, defaultLabel);
    QFETCH(bool, enterAnswersOk);

    QStringList seen;
    QString seenDefault;
    // The timer has to be started before show(), because show() does not return until the box is
    // answered.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons())
            seen << button->text();
        // With no default button seenDefault stays empty and matches neither expected label.
        seenDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
        QTest::keyClick(box, Qt::Key_Return);
    });
    frame::DialogMessageService service;
    // The fields are text, title, icon, buttons, the Ok label (empty keeps the usual one) and the
    // answer that becomes the default button.
    const frame::MessageAnswer answer = service.show(nullptr,
        {u"问题"_qs, frame::noticeTitle(), frame::MessageIcon::Information,
            frame::MessageButtons::OkCancel, okText,
            cancelIsDefault ? frame::MessageAnswer::Cancel : frame::MessageAnswer::Ok});

    // Both lists are sorted because the order of buttons in the box depends on the platform style,
    // not on the request.
    seen.sort();
    labels.sort();
    QCOMPARE(seen, labels);
    QCOMPARE(seenDefault, defaultLabel);
    QCOMPARE(answer, enterAnswersOk ? frame::MessageAnswer::Ok : frame::MessageAnswer::Cancel);
}

QTEST_MAIN(tst_MessageService)
#include "tst_messageservice.moc"
