#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

namespace frame {

// Lets a window see every key press of its controls before the control does, like a form-level
// key-down event. The key is never swallowed.
class KeyPreview final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyPreview)

public:
    using Handler = std::function<void(QKeyEvent *)>;
    KeyPreview(QWidget *window, Handler handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    Handler m_handler;
};

} // namespace frame
