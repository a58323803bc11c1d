#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QPair>
#include <QPdfWriter>
#include <QString>
#include <QStringList>

#include <functional>

// The pieces lanyao's PDF reports are made of: A4 pages in the report's faces, a title, lines
// of label and value, a table that runs over pages under its repeated heading, and a footer.
// The production report and the ledger summary share them; nothing outside src/production/
// includes this.
namespace production {

struct ReportColumn
{
    QString name;
    int left = 0; // where the column starts and the next one does, in the page's units
    int right = 0;
    Qt::Alignment align = Qt::AlignLeft;
};

class ReportPages final
{
public:
    // Page set-up. `footerLine` starts the footer of every page, before its number.
    ReportPages(const QString &documentTitle, const QString &footerLine);
    ~ReportPages();
    ReportPages(const ReportPages &) = delete;
    ReportPages &operator=(const ReportPages &) = delete;

    QPainter &painter() { return m_painter; }
    const QFont &body() const { return m_body; }
    int width() const { return m_page.width(); }
    int lineHeight(const QFont &font) const;
    // The distance from one line of body text to the next.
    int step() const;
    // Where the next piece is drawn, from the top of the page's text area.
    int y() const { return m_y; }
    void advance(int height) { m_y += height; }
    // Whether a piece of that height still fits above the footer; otherwise a new page.
    void makeRoom(int height);

    void title(const QString &text);
    void fields(const QList<QPair<QString, QString>> &fields);
    // A table of `rows` rows, each asked of `row`, under the columns' names; a new page repeats
    // the names. `bold` rows (the total) are set in bold.
    void table(const QList<ReportColumn> &columns, qsizetype rows,
        const std::function<QStringList(qsizetype)> &row,
        const std::function<bool(qsizetype)> &bold = {});
    // A line of text across the page in the body face.
    void line(const QString &text);
    // Ends the last page and gives the PDF, its text extractable as drawn (pdfradicals.h).
    QByteArray finish();

private:
    void text(
        const QFont &font, int x, int w, const QString &s, Qt::Alignment align = Qt::AlignLeft);
    void tableHeading(const QList<ReportColumn> &columns);
    void footer();
    void newPage();
    int bottom() const;

    QByteArray m_pdf;
    QBuffer m_buffer;
    QPdfWriter m_writer;
    QPainter m_painter;
    QFont m_body;
    QFont m_bold;
    QFont m_title;
    QRect m_page;
    QString m_footerLine;
    int m_y = 0;
    int m_pageNumber = 1;
};

} // namespace production
