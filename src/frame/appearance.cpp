#include "appearance.h"

#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStringList>
#include <QTableView>
#include <QWidget>

#include <algorithm>

namespace frame {

void installFontSubstitutes()
{
    // Windows' own faces first (a Chinese desktop has 宋体 itself), then those of Linux.
    const QStringList cjk{QStringLiteral(u"SimSun"), QStringLiteral(u"NSimSun"),
        QStringLiteral(u"Microsoft YaHei"), QStringLiteral(u"Noto Sans CJK SC"),
        QStringLiteral(u"Noto Serif CJK SC"), QStringLiteral(u"WenQuanYi Zen Hei")};
    QFont::insertSubstitutions(QStringLiteral(u"宋体"), cjk);
    QStringList system{QStringLiteral(u"Microsoft Sans Serif"), QStringLiteral(u"DejaVu Sans")};
    system.append(cjk);
    QFont::insertSubstitutions(QStringLiteral(u"System"), system);
}

QFont songTi()
{
    QFont font(QStringLiteral(u"宋体"));
    font.setPointSizeF(10.5);
    // The face it resolves to holds every glyph the windows show, so no fallback family list is
    // built for it: that search is the costliest step of start-up after reading the font list.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void applyWindowFont(QWidget *window)
{
    window->setFont(songTi());
}

void centreOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void fitColumns(QTableView &table)
{
    // A hidden table would measure every row: the visible ones are not known yet.
    if (!table.isVisible())
        return;
    QHeaderView *header = table.horizontalHeader();
    // 0: the rows in the viewport only, however many the model holds.
    header->setResizeContentsPrecision(0);
    const int widest = std::max(table.viewport()->width() / 2, 1);
    const QAbstractItemView &view = table;
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        const int fit = std::min(view.sizeHintForColumn(c), widest);
        header->resizeSection(c, std::max(fit, header->sectionSizeHint(c)));
    }
}

} // namespace frame
