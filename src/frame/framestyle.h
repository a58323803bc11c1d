#pragma once

class QApplication;

namespace frame {

// Draws every frame (group box) the way the Windows desktop does, on every platform: the caption
// sits on the frame's top line, which runs through the caption's middle, so that controls placed
// relative to the frame's top-left corner keep their distance from the line. Other controls keep
// the platform's style. Call before the first widget is created.
void installFrameStyle(QApplication &app);

} // namespace frame
