#pragma once

#include <QString>

class QWidget;

namespace frame {

enum class MessageIcon { None, Information };
enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

struct Message
{
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
    // The OK button's label when it is not "确定", e.g. "覆盖".
    QString okText = {};
    // A question whose OK destroys something has Cancel as its default, so Enter keeps it.
    MessageAnswer defaultAnswer = MessageAnswer::Ok;
};

// The title of ordinary questions and notices.
QString noticeTitle();
// The application's own title, used where a message carries no title of its own.
QString applicationTitle();

// Every question and notice goes through this, so tests can answer without a modal loop.
class MessageService
{
public:
    virtual ~MessageService() = default;
    virtual MessageAnswer show(QWidget *parent, const Message &message) = 0;

    // "提示" with the information icon, OK and Cancel; true only when the answer is OK.
    bool confirm(QWidget *parent, const QString &text);
    // "提示" with the information icon and OK.
    void inform(QWidget *parent, const QString &text);
};

// The modal message box of the desktop.
class DialogMessageService final : public MessageService
{
public:
    MessageAnswer show(QWidget *parent, const Message &message) override;
};

} // namespace frame
