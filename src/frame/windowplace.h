#pragma once

#include <QString>

#include <memory>

class QSettings;
class QWidget;

namespace frame {

// The settings of the user who runs the program: lanyao.ini in the user's configuration folder,
// the file whose [ledger] url= the ledger reads first.
std::unique_ptr<QSettings> userSettings();

// Where a window the operator may resize stood when it was last closed, kept in `settings`
// under [windows] by the window's name: its size, the position of its frame and whether it
// was maximised. The four fixed windows keep none.
//
// restoreWindowPlace, before the window is first shown: the saved size (no larger than the
// screen) and position. A position from which the window's top edge, where the operator takes
// hold of it, would be on no screen (a screen since taken away) is not used: the window is
// centred. Nothing saved: the window keeps its own size, centred.
void restoreWindowPlace(QWidget &window, const QSettings &settings, const QString &name);
// When the window is closed. Writes only what changed, so that an unchanged place leaves the
// file alone.
void saveWindowPlace(const QWidget &window, QSettings &settings, const QString &name);

} // namespace frame
