#pragma once

#include "keyaccess/keyerror.h"

#include <cstddef>
#include <string_view>

namespace keyaccess::emulated {

// Error numbers of the emulated key. They start at 1001 so that they never collide with the
// runtime's own numbers (6, 13, 381, 429, …) that the windows may also see.
namespace errc {
inline constexpr int NoKey = 1001;
inline constexpr int KeyDamaged = 1002;
inline constexpr int SerialTooLong = 1003;
inline constexpr int KeyBusy = 1004;
inline constexpr int WriteFailed = 1005;
inline constexpr int ReadFailed = 1006;
inline constexpr int InvalidSerial = 1007;
// A failure asked for through $LANYAO_KEY_FAULT, or a value there that names no fault.
inline constexpr int InjectedFault = 1008;
} // namespace errc

KeyError noKeyError();
// reason: what is wrong with the image, in Chinese.
KeyError keyDamagedError(std::string_view reason);
KeyError serialTooLongError(std::size_t byteCount, std::size_t capacity);
KeyError keyBusyError();
// reason: why the write failed, in Chinese.
KeyError writeFailedError(std::string_view reason);
// reason: why the read failed, in Chinese.
KeyError readFailedError(std::string_view reason);
KeyError invalidSerialError();
// The lock file cannot be made because the key's folder may not be written.
KeyError lockPermissionError();
// call: the failing call as named in $LANYAO_KEY_FAULT.
KeyError injectedFaultError(std::string_view call);
KeyError invalidFaultSettingError(std::string_view name);

} // namespace keyaccess::emulated
