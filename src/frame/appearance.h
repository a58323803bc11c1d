#pragma once

class QFont;
class QTableView;
class QWidget;

namespace frame {

// Makes the Windows family names the windows use ("宋体", "System") resolve to fonts that exist.
void installFontSubstitutes();

// "宋体" 10.5 pt: the windows' labels, frames and buttons.
QFont songTi();

// Gives a window its base font; controls with a font of their own keep it.
void applyWindowFont(QWidget *window);

// Centres a top-level window on the screen it will appear on.
void centreOnScreen(QWidget *window);

// Sizes each column of a shown table to its header and the rows on screen, never wider than half
// the table (a long error text is read in its tooltip); rows out of sight are not measured, so a
// model of any size costs the same. Does nothing while the table is hidden.
void fitColumns(QTableView &table);

} // namespace frame
