/*
 * Turns Enter and the arrow keys into focus moves along the window's Tab chain. The public
 * overloads only pick a direction from the key code. queueTab posts the move to the event loop.
 * The posted lambda walks the focus chain itself rather than sending a Tab key event.
 */
#include "fieldnavigation.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QWidget>

namespace frame {

namespace {

// Moves the focus as Tab (or Shift+Tab) would, once the current key press has been handled.
void queueTab(bool backwards)
{
    // A QPointer becomes null if the widget is destroyed before the queued call runs; the lambda
    // checks for this.
    QPointer<QWidget> from = QApplication::focusWidget();
    if (!from)
        return;
    QMetaObject::invokeMethod(
        from,
        [from, backwards] {
            // If the widget has lost focus in the meantime, the move is dropped.
            if (!from || !from->hasFocus())
                return;
            QWidget *w = from;
            do {
                w = backwards ? w->previousInFocusChain() : w->nextInFocusChain();
                // Only visible, enabled widgets of the same top-level window that accept Tab focus
                // qualify. After a full circle back to from, the focus stays where it was.
                if (w->window() == from->window() && (w->focusPolicy() & Qt::TabFocus)
                    && w->isVisible() && w->isEnabled()) {
                    w->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                    return;
                }
            } while (w != from);
        },
        Qt::QueuedConnection);
}

bool isEnter(int keyCode)
{
    return keyCode == Qt::Key_Return || keyCode == Qt::Key_Enter;
}

} // namespace

void EnterConvertTab(int keyCode, Qt::KeyboardModifiers)
{
    if (isEnter(keyCode) || keyCode == Qt::Key_Down)
        queueTab(false);
    else if (keyCode == Qt::Key_Up)
        queueTab(true);
}

void EnterConvertTab(QWidget *activeControl, int keyCode, Qt::KeyboardModifiers shift)
{
    const bool isArrow = keyCode == Qt::Key_Down || keyCode == Qt::Key_Up;
    // Enter still moves on from a combo box; only Up and Down are kept by it.
    if (isArrow && qobject_cast<QComboBox *>(activeControl))
        return;
    EnterConvertTab(keyCode, shift);
}

} // namespace frame
