#pragma once

#include "keyaccess/keycomponent.h"

namespace keyaccess {

// The factory the windows create key components with: the hardware key's component on
// Windows (the emulated key when LANYAO_BACKEND=emulated), the emulated key elsewhere.
// Any class id other than kKeyComponentClassId is refused with KeyError 429. On Windows each
// factory is one component session (ComponentSession): the windows' session, or a production
// run, is served by one host process when the component runs in the surrogate; the activation
// comes from [component] activation= of lanyao.ini, read at the first command.
KeyFactory defaultKeyFactory();

} // namespace keyaccess
