#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the extended window's skin draws what, in pixels of the skin picture. The painter and
// the tests both read this, so the buttons on the skin cannot drift away from the transparent
// hot spots that lie over them.
namespace skin {

inline constexpr QSize kSkinSize{557, 431};
// The skin is a pixel wider and taller than the window; the frame is drawn at the window's edge.
inline constexpr QRect kWindowRect{0, 0, 555, 430};
inline constexpr QSize kPageSize{407, 326};
inline constexpr QSize kButtonSize{114, 44};
inline constexpr QSize kPointerSize{32, 32};
inline constexpr QPoint kPointerHotSpot{12, 1};
inline constexpr QSize kIconSize{32, 32};

inline constexpr QRect kTitleBar{0, 0, 555, 34};
inline constexpr QRect kSideBar{0, 34, 136, 360};
inline constexpr QRect kStatusBar{0, 394, 555, 36};
// The editor panel covers this part of the skin.
inline constexpr QRect kPageArea{140, 42, 411, 327};

inline constexpr QRect kMinimiseButton{525, 5, 25, 21};
inline constexpr QRect kExitButton{446, 399, 101, 29};
inline constexpr QRect kPageButton{5, 53, 125, 39};

} // namespace skin
