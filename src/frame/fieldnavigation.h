#pragma once

#include <Qt>

class QWidget;

namespace frame {

// Enter and Down move to the next field, Up to the previous one, as if Tab or Shift+Tab had
// been typed. The move is queued, so it happens after the current key press has been handled,
// and the key itself still reaches the focused control. The Shift state is not looked at.
void EnterConvertTab(int keyCode, Qt::KeyboardModifiers shift);

// The same for a window with combo boxes: when the active control is a combo box, the arrow
// keys stay with it for moving through its list.
void EnterConvertTab(QWidget *activeControl, int keyCode, Qt::KeyboardModifiers shift);

} // namespace frame
