#pragma once

#include "frame/services.h"
#include "windows/extended/fulldog.h"
#include "windows/login/frmlogin.h"
#include "windows/main/form1.h"
#include "windows/viewer/readdog.h"

#include <QString>
#include <QWidget>

#include <memory>

// One of the four windows by the name lanyao's --window gives it; any other name ends the run.
inline std::unique_ptr<QWidget> windowByName(const QString &name, const frame::Services &services)
{
    if (name == u"main")
        return std::make_unique<Form1>(services);
    if (name == u"extended")
        return std::make_unique<FullDog>(services);
    if (name == u"viewer")
        return std::make_unique<ReadDog>(services);
    if (name == u"login")
        return std::make_unique<frmLogin>(services);
    qFatal("no window %s", qPrintable(name));
    return nullptr;
}
