#pragma once

#include "keyaccess/keycommand.h"
#include "keyaccess/keycomponent.h"
#include "keyaccess/keyerror.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace frame {

class MessageService;

// Runs one key command, and opens a read: key access's own, for the windows.
using keyaccess::readKey;
using keyaccess::runKeyCommand;

// The same for the editor windows: the error's description is shown in a notice box.
void runKeyCommand(QWidget *window, MessageService &messages, const std::function<void()> &command);

// Text crosses into key access as UTF-8.
std::string toKeyText(const QString &text);
QString fromKeyText(const std::string &text);


// A text box that shows or supplies an integer property.
struct IntegerBox
{
    keyaccess::Property property;
    QLineEdit *box;
};

// Puts each box's text as an integer, one at a time in the order given.
void putIntegers(keyaccess::KeyComponent &key, std::initializer_list<IntegerBox> boxes);
// Gets each integer property into its box as decimal text, in the order given.
void showIntegers(keyaccess::KeyComponent &key, std::initializer_list<IntegerBox> boxes);

// WriteKey under the write button's success caption, which becomes "写一写[F8]" afterwards. If
// the write fails the button gets back the caption it had, so a failure never looks like a success.
void writeKeyAnnounced(keyaccess::KeyComponent &key, QAbstractButton *writeButton);

} // namespace frame
