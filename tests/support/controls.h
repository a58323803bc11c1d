#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// The window's control of that object name and type. A missing one ends the test run: every check
// after it would be about nothing.
template <typename T = QLineEdit> T *control(const QWidget &window, const QString &name)
{
    auto *w = window.findChild<T *>(name);
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

template <typename T = QLineEdit> T *control(const QWidget &window, const char *name)
{
    return control<T>(window, QLatin1String(name));
}
