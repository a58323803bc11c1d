// Loaded into a measured program with LD_PRELOAD by lanyao-bench: ends the program, with status
// 0, as soon as its first window has been exposed and painted. The programs themselves carry no
// benchmark code.

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace {

class FirstFrameProbe final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The expose is painted when it is delivered; the queued quit runs right after that.
        if (!m_seen && event->type() == QEvent::Expose && watched->isWindowType()
            && static_cast<QWindow *>(watched)->isExposed()) {
            m_seen = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_seen = false;
};

void installProbe()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new FirstFrameProbe(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
