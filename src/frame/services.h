#pragma once

#include "keyaccess/keycomponent.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace frame {

class MessageService;

// What a window is given instead of reaching for globals: how to create the key component,
// how to ask the operator, and what time it is.
struct Services
{
    keyaccess::KeyFactory keys;
    MessageService *messages = nullptr;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // The production order named on the command line (--order), for the window that produces it.
    QString order = {};
};

} // namespace frame
