/*
 * Connects the editor windows' widgets to key access. Commands run with their errors shown as a
 * notice, and text crosses as UTF-8. Integer properties travel between the component and the text
 * boxes whose object names match them; integerBoxes collects these boxes once, and putIntegers and
 * showIntegers then move the values through KeyComponent in that order. A write is announced on
 * its button.
 */
#include "keycommand.h"

#include "messageservice.h"

#include "keyaccess/convert.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace frame {

void runKeyCommand(QWidget *window, MessageService &messages, const std::function<void()> &command)
{
    // Only the error's description reaches the notice box; its number is not shown.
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

QLineEdit *propertyBox(const QWidget *window, keyaccess::Property property, int side)
{
    const QString name = QStringLiteral("txt%1_%2")
                             .arg(QString::fromUtf8(keyaccess::propertyName(property)))
                             .arg(side);
    // findChild searches all descendants by default, so a box inside a frame is found too.
    return window->findChild<QLineEdit *>(name);
}

std::vector<IntegerBox> integerBoxes(const QWidget *window, int side)
{
    std::vector<IntegerBox> boxes;
    for (const keyaccess::PropertyInfo &info : keyaccess::kProperties)
        if (info.type == keyaccess::ValueType::Integer)
            if (QLineEdit *box = propertyBox(window, info.id, side))
                boxes.push_back({info.id, box});
    return boxes;
}

void putIntegers(keyaccess::KeyComponent &key, const std::vector<IntegerBox> &boxes)
{
    for (const auto &[property, box] : boxes)
        key.put(property, keyaccess::TextToInteger(toKeyText(box->text())));
}

void showIntegers(keyaccess::KeyComponent &key, const std::vector<IntegerBox> &boxes)
{
    for (const auto &[property, box] : boxes)
        box->setText(fromKeyText(keyaccess::IntegerToText(key.getInteger(property))));
}

void writeKeyAnnounced(keyaccess::KeyComponent &key, QAbstractButton *writeButton)
{
    const QString captionBefore = writeButton->text();
    // The success caption is up while WriteKey runs, and is replaced only by the lines that
    // follow.
    writeButton->setText(QStringLiteral(u"恭喜, 恭喜, 写狗成功!"));
    try {
        key.WriteKey();
    } catch (...) {
        writeButton->setText(captionBefore);
        // Rethrowing the same exception lets the caller's command runner still report the error.
        throw;
    }
    writeButton->setText(QStringLiteral(u"写一写[F8]"));
}

} // namespace frame
