#include "windowplace.h"

#include "appearance.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

namespace frame {

namespace {

// How much of the window's top edge must lie on a screen for the operator to take hold of it.
constexpr int kGripWidth = 100;
constexpr int kGripHeight = 20;

QString key(const QString &name, const char *field)
{
    return QStringLiteral("windows/%1/%2").arg(name, QLatin1String(field));
}

// The screen on whose free area the top edge of a window at `frame` can be taken hold of.
const QScreen *screenHolding(const QRect &frame)
{
    const QRect grip(frame.topLeft(), QSize(frame.width(), kGripHeight));
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect onScreen = grip.intersected(screen->availableGeometry());
        if (onScreen.width() >= std::min(kGripWidth, frame.width())
            && onScreen.height() >= kGripHeight)
            return screen;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<QSettings> userSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
        QStringLiteral("lanyao"), QStringLiteral("lanyao"));
}

void restoreWindowPlace(QWidget &window, const QSettings &settings, const QString &name)
{
    const QSize size = settings.value(key(name, "size")).toSize();
    const QVariant position = settings.value(key(name, "position"));
    if (!size.isValid() || size.isEmpty()) {
        centreOnScreen(&window);
        return;
    }
    const QScreen *holding
        = position.isValid() ? screenHolding(QRect(position.toPoint(), size)) : nullptr;
    const QScreen *screen = holding ? holding : QGuiApplication::primaryScreen();
    window.resize(screen ? size.boundedTo(screen->availableGeometry().size()) : size);
    if (holding)
        window.move(position.toPoint());
    else
        centreOnScreen(&window);
    if (settings.value(key(name, "maximized")).toBool())
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void saveWindowPlace(const QWidget &window, QSettings &settings, const QString &name)
{
    // A maximised window is saved with the place it goes back to when it is restored.
    const bool maximized = window.isMaximized();
    const QRect normal = maximized ? window.normalGeometry() : window.geometry();
    const QPoint frameOffset = window.geometry().topLeft() - window.pos();
    const QPoint position = normal.topLeft() - frameOffset;
    // Read back from the file as text, so compared in the type the value is written in.
    auto put = [&](const char *field, const QVariant &value) {
        const QVariant saved = settings.value(key(name, field));
        QVariant same = saved;
        if (!saved.isValid() || !same.convert(value.metaType()) || same != value)
            settings.setValue(key(name, field), value);
    };
    put("size", normal.size());
    put("position", position);
    put("maximized", maximized);
}

} // namespace frame
