#pragma once

#include "keyaccess/keycomponent.h"

namespace keyaccess {

// The factory the windows create key components with: the hardware key's component on
// Windows (the emulated key when LANYAO_BACKEND=emulated), the emulated key elsewhere.
// Any class id other than kKeyComponentClassId is refused with KeyError 429.
KeyFactory defaultKeyFactory();

} // namespace keyaccess
