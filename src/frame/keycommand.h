#pragma once

#include "keyaccess/keycommand.h"
#include "keyaccess/keycomponent.h"
#include "keyaccess/keyerror.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The text box of a property on one side of a window ("txtNetUserCount_0" on side 0), found by
// its object name among the window's children; nullptr where the window has none.
QLineEdit *propertyBox(const QWidget *window, keyaccess::Property property, int side);
// The box of each integer property that the window shows on that side, in the property table's
// order.
std::vector<IntegerBox> integerBoxes(const QWidget *window, int side);

// Puts each box's text as an integer, one at a time in the order given.
void putIntegers(keyaccess::KeyComponent &key, const std::vector<IntegerBox> &boxes);
// Gets each integer property into its box as decimal text, in the order given.
void showIntegers(keyaccess::KeyComponent &key, const std::vector<IntegerBox> &boxes);

// WriteKey under the write button's success caption, which becomes "写一写[F8]" afterwards. If
// the write fails the button gets back the caption it had, so a failure never looks like a success.
void writeKeyAnnounced(keyaccess::KeyComponent &key, QAbstractButton *writeButton);

} // namespace frame
