#pragma once

#include "keyaccess/keycomponent.h"

#include <QLoggingCategory>

namespace frame {

// Key access: every component call with its duration and error. Off unless enabled with
// QT_LOGGING_RULES="lanyao.key.debug=true" or --verbose.
Q_DECLARE_LOGGING_CATEGORY(lcKey)

// The same factory, but while lcKey's debug output is enabled every instance it creates logs each
// call, its duration and the error it threw; otherwise the instances are handed out unwrapped.
keyaccess::KeyFactory loggedKeyFactory(keyaccess::KeyFactory inner);

// Turns lcKey's output on, as --verbose does.
void enableKeyLog();

} // namespace frame
