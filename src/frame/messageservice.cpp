/*
 * Provides the shared notice title, two ready-made questions built on the virtual show(), and a
 * desktop show() that turns a Message into a modal QMessageBox. confirm and inform only fill a
 * Message and call show, so a replacement show answers both.
 */
#include "messageservice.h"

#include <QMessageBox>
#include <QPushButton>

namespace frame {

QString noticeTitle()
{
    return QStringLiteral(u"提示");
}

QString applicationTitle()
{
    return QStringLiteral(u"岚钥");
}

bool MessageService::confirm(QWidget *parent, const QString &text)
{
    return show(parent, {text, noticeTitle(), MessageIcon::Information, MessageButtons::OkCancel})
        == MessageAnswer::Ok;
}

void MessageService::inform(QWidget *parent, const QString &text)
{
    show(parent, {text, noticeTitle(), MessageIcon::Information, MessageButtons::Ok});
}

MessageAnswer DialogMessageService::show(QWidget *parent, const Message &message)
{
    QMessageBox box(
        message.icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
        message.title, message.text, QMessageBox::NoButton, parent);
    // The OK button is added first and made the default; for OkCancel, a Cancel default set below
    // replaces it.
    QPushButton *ok
        = box.addButton(message.okText.isEmpty() ? QStringLiteral(u"确定") : message.okText,
            QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    if (message.buttons == MessageButtons::OkCancel) {
        QPushButton *cancel = box.addButton(QStringLiteral(u"取消"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        if (message.defaultAnswer == MessageAnswer::Cancel)
            box.setDefaultButton(cancel);
    } else {
        // With OK as the only button, Escape presses OK, so an inform dismissed with Escape still
        // returns Ok.
        box.setEscapeButton(ok);
    }
    box.exec();
    // Any way of closing other than the OK button counts as Cancel.
    return box.clickedButton() == ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

} // namespace frame
