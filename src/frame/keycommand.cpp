#include "keycommand.h"

#include "messageservice.h"

#include "keyaccess/convert.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace frame {

void runKeyCommand(QWidget *window, MessageService &messages, const std::function<void()> &command)
{
    if (const auto error = runKeyCommand(command))
        messages.inform(window, fromKeyText(error->description()));
}

std::string toKeyText(const QString &text)
{
    return text.toStdString();
}

QString fromKeyText(const std::string &text)
{
    return QString::fromStdString(text);
}

void putIntegers(keyaccess::KeyComponent &key, std::initializer_list<IntegerBox> boxes)
{
    for (const auto &[property, box] : boxes)
        key.put(property, keyaccess::TextToInteger(toKeyText(box->text())));
}

void showIntegers(keyaccess::KeyComponent &key, std::initializer_list<IntegerBox> boxes)
{
    for (const auto &[property, box] : boxes)
        box->setText(fromKeyText(keyaccess::IntegerToText(key.getInteger(property))));
}

void writeKeyAnnounced(keyaccess::KeyComponent &key, QAbstractButton *writeButton)
{
    const QString captionBefore = writeButton->text();
    writeButton->setText(QStringLiteral(u"恭喜, 恭喜, 写狗成功!"));
    try {
        key.WriteKey();
    } catch (...) {
        writeButton->setText(captionBefore);
        throw;
    }
    writeButton->setText(QStringLiteral(u"写一写[F8]"));
}

} // namespace frame
