#include "keypreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace frame {

KeyPreview::KeyPreview(QWidget *window, Handler handler)
    : QObject(window)
    , m_window(window)
    , m_handler(std::move(handler))
{
    qApp->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // An unhandled key press travels on to the parents; only its first stop counts.
    auto *widget = static_cast<QWidget *>(watched);
    QWidget *first = m_window->focusWidget() ? m_window->focusWidget() : m_window;
    if (widget == first && widget->window() == m_window)
        m_handler(static_cast<QKeyEvent *>(event));
    return false;
}

} // namespace frame
