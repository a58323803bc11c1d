/*
 * Turns each production::Operator question or notice into a message box over the given parent,
 * through the shared message service. Questions return the operator's choice as a bool; notices
 * return nothing.
 */
#include "windowoperator.h"

#include "frame/messageservice.h"
#include "production/productionstore.h"

WindowOperator::WindowOperator(frame::MessageService &messages, QWidget *parent)
    : m_messages(messages)
    , m_parent(parent)
{ }

// False when the operator declines, which the caller can take as cancelling the next key.
bool WindowOperator::insertKey(int position, int quantity)
{
    return m_messages.confirm(
        m_parent, QStringLiteral(u"请插入第 %1/%2 个加密狗").arg(position).arg(quantity));
}

void WindowOperator::keyUnreadable(const QString &reason)
{
    m_messages.inform(m_parent, reason);
}

void WindowOperator::keyAlreadyWritten(const QString &serial)
{
    m_messages.inform(
        m_parent, QStringLiteral(u"这个加密狗已经写过（序列号 %1），请换一个。").arg(serial));
}

void WindowOperator::interruptedKeySettled(const QString &serial, const QString &differences)
{
    // Empty differences means the read-back matched what was to be written.
    if (differences.isEmpty())
        m_messages.inform(m_parent,
            QStringLiteral(u"这个加密狗（序列号 %1）上次写入时被中断。读回核对与要写的一致，"
                           u"已记为“成功，已校验”，计入本生产单。请换下一个加密狗。")
                .arg(serial));
    else
        m_messages.inform(m_parent,
            QStringLiteral(u"这个加密狗（序列号 %1）上次写入时被中断，读回与要写的不一致：\n%2\n"
                           u"这个序列号已作废。请把这个加密狗放到一边，换一个空白加密狗。")
                .arg(serial, differences));
}

bool WindowOperator::overwriteWrittenKey(const production::WrittenLicence &onKey)
{
    // Without an order number the key is described by its source; with a number but no customer,
    // by the number alone.
    QString whose;
    if (onKey.orderNumber.isEmpty())
        whose = QStringLiteral(u"在%1写入").arg(onKey.source);
    else if (onKey.customer.isEmpty())
        whose = QStringLiteral(u"生产单 %1").arg(onKey.orderNumber);
    else
        whose = QStringLiteral(u"生产单 %1（客户：%2）").arg(onKey.orderNumber, onKey.customer);
    const QString text
        = QStringLiteral(u"这个加密狗里已有%1的序列号 %2，是已写好的授权。确定要覆盖它吗？"
                         u"覆盖后原来的授权将作废。")
              .arg(whose, onKey.serial);
    frame::Message question{text, frame::noticeTitle(), frame::MessageIcon::Information,
        frame::MessageButtons::OkCancel, QStringLiteral(u"覆盖"), frame::MessageAnswer::Cancel};
    // Only an Ok answer counts as yes; any other answer leaves the written key as it is.
    return m_messages.show(m_parent, question) == frame::MessageAnswer::Ok;
}

bool WindowOperator::retryAfterFailure(int position, const QString &serial, const QString &reason)
{
    // True asks for the same key with a new serial; false skips it.
    return m_messages.confirm(m_parent,
        QStringLiteral(u"第 %1 个加密狗没有写成（序列号 %2）：\n%3\n\n"
                       u"按“确定”用新的序列号重写这个加密狗；按“取消”跳过它，换下一个加密狗。")
            .arg(position)
            .arg(serial, reason));
}

void WindowOperator::notSaved(int position, const QString &serial, const QString &reason)
{
    m_messages.inform(m_parent,
        QStringLiteral(u"第 %1 个加密狗已写入（序列号 %2），但生产记录没能保存：%3\n"
                       u"生产已停止。排除问题后点“开始生产”，会先补记这个加密狗。")
            .arg(position)
            .arg(serial, reason));
}

void WindowOperator::verificationFailed(
    int position, const QString &serial, const QString &differences)
{
    m_messages.inform(m_parent,
        QStringLiteral(u"第 %1 个加密狗校验失败（序列号 %2）：\n%3\n"
                       u"生产已停止。请把这个加密狗放到一边，检查后再点“开始生产”继续。")
            .arg(position)
            .arg(serial, differences));
}

void WindowOperator::stopped(const QString &reason)
{
    m_messages.inform(m_parent, reason);
}
