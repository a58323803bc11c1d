#include "report.h"

#include "pdfradicals.h"

#include "ledger/ledger.h"
#include "ledger/outputfile.h"
#include "ledger/properties.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <array>

namespace production {

using keyaccess::Property;

namespace {

QString localTime(const QDateTime &utc)
{
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString outcome(const OrderKey &key)
{
    return key.detail.isEmpty() ? stateText(key.state)
                                : QStringLiteral(u"%1（%2）").arg(stateText(key.state), key.detail);
}

QString flag(bool on)
{
    return on ? QStringLiteral(u"是") : QStringLiteral(u"否");
}

// The CSV report's columns before the record and after it.
constexpr std::array<const char16_t *, 2> kLeadingColumns{u"生产单号", u"序号"};
constexpr std::array<const char16_t *, 6> kTrailingColumns{
    u"时间", u"工作站", u"操作员", u"结果", u"说明", u"台账编号"};

} // namespace

bool isReportColumn(const QString &name)
{
    const auto named = [&](const char16_t *column) { return name == QStringView(column); };
    return std::any_of(kLeadingColumns.begin(), kLeadingColumns.end(), named)
        || std::any_of(kTrailingColumns.begin(), kTrailingColumns.end(), named);
}

QString describeLicence(const Order &order)
{
    if (order.imported())
        return QStringLiteral(u"每个加密狗按导入的记录写入");
    QStringList terms;
    for (const ledger::LicenceProperty &p : ledger::kLicenceProperties) {
        const keyaccess::Value value = order.licence.get(p.property);
        const auto *on = std::get_if<bool>(&value);
        terms << QString::fromUtf16(p.label) + u' ' + (on ? flag(*on) : ledger::valueText(value));
    }
    return terms.join(QStringLiteral(u"，"));
}

QString describeSerials(const Order &order)
{
    if (order.imported())
        return QStringLiteral(u"导入的 %1 条记录").arg(order.quantity);
    return QStringLiteral(u"%1 起（前缀“%2”，从 %3 起，%4 位）")
        .arg(order.pattern->serial(order.pattern->first), order.pattern->prefix)
        .arg(order.pattern->first)
        .arg(order.pattern->width);
}

QByteArray reportCsv(const Order &order, const std::vector<OrderKey> &keys)
{
    QStringList header;
    for (const char16_t *column : kLeadingColumns)
        header << QString::fromUtf16(column);
    for (Property p : writtenProperties())
        header << QString::fromUtf8(keyaccess::propertyName(p));
    for (const char16_t *column : kTrailingColumns)
        header << QString::fromUtf16(column);
    QString text = header.join(u',') + QStringLiteral("\r\n");
    for (const OrderKey &key : keys) {
        QStringList row{ledger::csvField(order.number), QString::number(key.sequence)};
        for (Property p : writtenProperties())
            row << ledger::csvField(ledger::valueText(key.record.get(p)));
        row << localTime(key.time) << ledger::csvField(key.station)
            << ledger::csvField(key.operatorName) << stateText(key.state)
            << ledger::csvField(key.detail)
            << (key.entryId ? QString::number(*key.entryId) : QString());
        text += row.join(u',') + QStringLiteral("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QByteArray reportPdf(const Order &order, const std::vector<OrderKey> &keys)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle(QStringLiteral(u"生产报告 %1").arg(order.number));
    writer.setCreator(QStringLiteral(u"岚钥"));

    QPainter painter(&writer);
    // A Latin face first and a CJK face for the rest; the PDF embeds the glyphs used. Latin text
    // set in the CJK faces loses its digits when the text is copied out of the PDF.
    QFont body;
    body.setFamilies(
        {QStringLiteral("DejaVu Sans"), QStringLiteral("Arial"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")});
    body.setPointSizeF(9.5);
    QFont title = body;
    title.setPointSizeF(16);
    title.setBold(true);

    const QRect page = painter.viewport();
    const int width = page.width();
    int y = 0;
    int pageNumber = 1;

    const auto lineHeight = [&](const QFont &font) { return QFontMetrics(font, &writer).height(); };
    const auto text = [&](const QFont &font, int x, int w, const QString &s) {
        painter.setFont(font);
        const QFontMetrics metrics(font, &writer);
        painter.drawText(QRect(x, y, w, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(s, Qt::ElideRight, w));
    };

    painter.setFont(title);
    text(title, 0, width, QStringLiteral(u"生产报告"));
    y += lineHeight(title) * 3 / 2;

    int produced = 0;
    int failed = 0;
    for (const OrderKey &key : keys) {
        produced += key.state == KeyState::Verified;
        failed += key.state == KeyState::Failed || key.state == KeyState::Mismatch
            || key.state == KeyState::Interrupted;
    }
    const int step = lineHeight(body) * 6 / 5;
    const int labelWidth = width / 7;
    const QList<QPair<QString, QString>> header{
        {QStringLiteral(u"生产单号"), order.number},
        {QStringLiteral(u"客户"), order.customer},
        {QStringLiteral(u"创建时间"), localTime(order.created)},
        {QStringLiteral(u"数量"),
            QStringLiteral(u"%1 个，已写好并校验 %2 个，失败 %3 个")
                .arg(order.quantity)
                .arg(produced)
                .arg(failed)},
        {QStringLiteral(u"序列号"), describeSerials(order)},
        {QStringLiteral(u"授权内容"), describeLicence(order)},
    };
    for (const auto &[label, value] : header) {
        text(body, 0, labelWidth, label);
        text(body, labelWidth, width - labelWidth, value);
        y += step;
    }
    y += step / 2;

    // Columns: serial, time, station, operator, outcome.
    const std::array<int, 6> columns{
        0, width * 30 / 100, width * 52 / 100, width * 67 / 100, width * 79 / 100, width};
    QFont bold = body;
    bold.setBold(true);
    const auto tableHeader = [&] {
        const QStringList names{QStringLiteral(u"序列号"), QStringLiteral(u"时间"),
            QStringLiteral(u"工作站"), QStringLiteral(u"操作员"), QStringLiteral(u"结果")};
        for (int c = 0; c < 5; ++c)
            text(bold, columns[c], columns[c + 1] - columns[c] - 20, names[c]);
        y += step;
        painter.drawLine(0, y - step / 8, width, y - step / 8);
    };
    const auto footer = [&] {
        painter.setFont(body);
        const int footerY = page.height() - lineHeight(body);
        painter.drawText(QRect(0, footerY, width, lineHeight(body)), Qt::AlignRight,
            QStringLiteral(u"%1 · 第 %2 页").arg(order.number).arg(pageNumber));
    };
    tableHeader();
    const int bottom = page.height() - lineHeight(body) * 2;
    for (const OrderKey &key : keys) {
        if (y + step > bottom) {
            footer();
            writer.newPage();
            ++pageNumber;
            y = 0;
            tableHeader();
        }
        const QStringList cells{QString::fromStdString(key.record.SerNo), localTime(key.time),
            key.station, key.operatorName, outcome(key)};
        for (int c = 0; c < 5; ++c)
            text(body, columns[c], columns[c + 1] - columns[c] - 20, cells[c]);
        y += step;
    }
    if (keys.empty()) {
        text(body, 0, width, QStringLiteral(u"这个生产单还没有写过加密狗。"));
        y += step;
    }
    footer();
    painter.end();
    return mapRadicalsToIdeographs(pdf);
}

bool saveReport(const QString &path, const QByteArray &content, QString *error)
{
    ledger::OutputFile file(path);
    if (!file.open() || !file.write(content) || !file.commit()) {
        *error = QStringLiteral(u"报告没能保存到“%1”：%2。请换一个文件夹或文件名再试。")
                     .arg(path, file.error());
        return false;
    }
    return true;
}

} // namespace production
