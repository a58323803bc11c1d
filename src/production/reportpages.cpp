/*
 * Lays out a PDF report in memory: a buffer wraps the byte array, the PDF writer writes to the
 * buffer and the painter draws on the writer. Each drawing call places text at the running height
 * m_y, in the writer's 300-dpi units, then advances it. When the next piece would reach the footer
 * band, a new page starts and the old page gets its footer first. finish must come last; it
 * completes the PDF and passes it through mapRadicalsToIdeographs.
 */
#include "reportpages.h"

#include "pdfradicals.h"

#include <QFontMetrics>
#include <QPageSize>

namespace production {

ReportPages::ReportPages(const QString &documentTitle, const QString &footerLine)
    : m_buffer(&m_pdf)
    , m_writer(&m_buffer)
    , m_footerLine(footerLine)
{
    // Opened before the painter begins, since the writer streams the PDF into it.
    m_buffer.open(QIODevice::WriteOnly);
    m_writer.setPageSize(QPageSize(QPageSize::A4));
    m_writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    m_writer.setResolution(300);
    m_writer.setTitle(documentTitle);
    m_writer.setCreator(QStringLiteral(u"岚钥"));
    m_painter.begin(&m_writer);

    // A Latin face first and a CJK face for the rest; the PDF embeds the glyphs used. Latin text
    // set in the CJK faces loses its digits when the text is copied out of the PDF.
    m_body.setFamilies(
        {QStringLiteral("DejaVu Sans"), QStringLiteral("Arial"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")});
    m_body.setPointSizeF(9.5);
    m_bold = m_body;
    m_bold.setBold(true);
    m_title = m_body;
    m_title.setPointSizeF(16);
    m_title.setBold(true);
    m_painter.setFont(m_body);
    // Read after begin, so this is the area inside the margins in device units; width() and
    // bottom() come from it.
    m_page = m_painter.viewport();
}

ReportPages::~ReportPages()
{
    if (m_painter.isActive())
        m_painter.end();
}

int ReportPages::lineHeight(const QFont &font) const
{
    return QFontMetrics(font, &m_writer).height();
}

int ReportPages::step() const
{
    return lineHeight(m_body) * 6 / 5;
}

int ReportPages::bottom() const
{
    // Keeps two body lines clear at the foot of the page for footer().
    return m_page.height() - lineHeight(m_body) * 2;
}

void ReportPages::makeRoom(int height)
{
    if (m_y + height > bottom())
        newPage();
}

void ReportPages::text(const QFont &font, int x, int w, const QString &s, Qt::Alignment align)
{
    m_painter.setFont(font);
    const QFontMetrics metrics(font, &m_writer);
    // Text wider than w is cut with an ellipsis rather than running into the next column.
    m_painter.drawText(QRect(x, m_y, w, metrics.height()), align | Qt::AlignVCenter,
        metrics.elidedText(s, Qt::ElideRight, w));
}

void ReportPages::title(const QString &text)
{
    this->text(m_title, 0, width(), text);
    m_y += lineHeight(m_title) * 3 / 2;
}

void ReportPages::fields(const QList<QPair<QString, QString>> &fields)
{
    // A width of 2100 units gives labels 300 and values the remaining 1800.
    const int labelWidth = width() / 7;
    for (const auto &[label, value] : fields) {
        text(m_body, 0, labelWidth, label);
        text(m_body, labelWidth, width() - labelWidth, value);
        m_y += step();
    }
    m_y += step() / 2;
}

void ReportPages::line(const QString &text)
{
    this->text(m_body, 0, width(), text);
    m_y += step();
}

void ReportPages::tableHeading(const QList<ReportColumn> &columns)
{
    for (const ReportColumn &c : columns)
        text(m_bold, c.left, c.right - c.left - 20, c.name, c.align);
    m_y += step();
    m_painter.drawLine(0, m_y - step() / 8, width(), m_y - step() / 8);
}

void ReportPages::table(const QList<ReportColumn> &columns, qsizetype rows,
    const std::function<QStringList(qsizetype)> &row, const std::function<bool(qsizetype)> &bold)
{
    // Room for the heading plus one row, so a heading never ends a page alone.
    makeRoom(step() * 2);
    tableHeading(columns);
    for (qsizetype r = 0; r < rows; ++r) {
        if (m_y + step() > bottom()) {
            newPage();
            tableHeading(columns);
        }
        const QStringList cells = row(r);
        // An empty bold function is never called, and every row then uses the body face.
        const QFont &font = bold && bold(r) ? m_bold : m_body;
        for (qsizetype c = 0; c < columns.size(); ++c)
            text(font, columns[c].left, columns[c].right - columns[c].left - 20, cells.value(c),
                columns[c].align);
        m_y += step();
    }
}

void ReportPages::footer()
{
    m_painter.setFont(m_body);
    const int height = lineHeight(m_body);
    const QString number = QStringLiteral(u"第 %1 页").arg(m_pageNumber);
    m_painter.drawText(QRect(0, m_page.height() - height, width(), height), Qt::AlignRight,
        m_footerLine.isEmpty() ? number : QStringLiteral(u"%1 · %2").arg(m_footerLine, number));
}

void ReportPages::newPage()
{
    // Drawn before the writer turns the page, so it carries the number of the page being closed.
    footer();
    m_writer.newPage();
    ++m_pageNumber;
    m_y = 0;
}

QByteArray ReportPages::finish()
{
    footer();
    // Ending the painter completes the PDF in m_pdf before the bytes are handed on.
    m_painter.end();
    m_buffer.close();
    return mapRadicalsToIdeographs(m_pdf);
}

} // namespace production
