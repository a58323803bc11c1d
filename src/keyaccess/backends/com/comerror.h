#pragma once

#include "keyaccess/keyerror.h"

#include <windows.h>

namespace keyaccess::com {

// The automation runtime's numbers for the failures the component calls can meet, besides
// those in keyaccess::errc.
namespace errc {
inline constexpr int InvalidArgument = 5;
inline constexpr int OutOfMemory = 7;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int PermissionDenied = 70;
inline constexpr int NoSuchInterface = 430;
inline constexpr int NoSuchMember = 438;
inline constexpr int NoNamedArguments = 446;
inline constexpr int NamedArgumentNotFound = 448;
inline constexpr int ArgumentNotOptional = 449;
inline constexpr int WrongArgumentCount = 450;
} // namespace errc

// The error number and description the automation runtime gives a failing HRESULT: control
// errors carry the runtime number in their low word, well-known HRESULTs have their own
// numbers, anything else keeps the HRESULT itself as number.
KeyError errorFromHresult(HRESULT hr);

// Why the component could not be created: 429 throughout, saying that it is not installed
// when it is not registered; running out of memory keeps its own number.
KeyError creationError(HRESULT hr);

// The error a component raised through DISP_E_EXCEPTION: its own number and description,
// completed first when the component deferred filling them in.
KeyError errorFromException(EXCEPINFO &info);

} // namespace keyaccess::com
