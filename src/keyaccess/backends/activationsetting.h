#pragma once

#include "keyaccess/activation.h"

#include <QString>

#include <optional>

namespace keyaccess {

// [component] activation= as lanyao.ini has it: the user's file first, then the system's, as the
// ledger's address is read.
struct ActivationSettingFound
{
    // Nothing when the text is none of the three words.
    std::optional<ActivationSetting> setting = ActivationSetting::Auto;
    QString text; // as written
    QString origin; // the file it was read from; empty when neither file sets it
};

ActivationSettingFound readActivationSetting();

} // namespace keyaccess
