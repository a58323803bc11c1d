/*
 * Tests the production report as CSV and as PDF, the summary PDF, and mapRadicalsToIdeographs,
 * which rewrites radical glyph codes in a PDF back to ideographs. Fixtures build a 60-key order
 * with one failed key and two ledger summaries. PDFs are read back with poppler's pdftotext,
 * pdffonts and pdftoppm. Some checks instead parse the cross-reference table and ToUnicode maps
 * directly, so they also run on Windows. Outside Windows, a missing poppler tool makes a test fail
 * rather than skip.
 */
#include "production/report.h"

#include "ledger/reportcharacters.h"
#include "ledger/textrule.h"
#include "production/pdfradicals.h"
#include "production/summaryreport.h"
#include "programrun.h"
#include "textcases.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using production::KeyState;
using production::OrderKey;

namespace {

production::Order order()
{
    production::Order o;
    o.number = u"SO-2026-117"_qs;
    o.customer = u"泉城连锁超市"_qs;
    // 60 keys at width 4 give the serials 0001 to 0060.
    o.quantity = 60;
    o.pattern = production::SerialPattern{u"HD2026-"_qs, 1, 4};
    o.licence.NetUserCount = 5;
    o.created = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    return o;
}

// Enough keys for a second page, one of them failed.
std::vector<OrderKey> keys(const production::Order &o)
{
    std::vector<OrderKey> result;
    for (int i = 1; i <= 60; ++i) {
        OrderKey key;
        key.id = i;
        key.sequence = i;
        key.record = production::recordFor(o, o.pattern->serial(i));
        // Key 7 is the one Failed key, carrying the error detail that the CSV check looks for.
        key.state = i == 7 ? KeyState::Failed : KeyState::Verified;
        key.detail = i == 7 ? u"错误 1005：磁盘已满"_qs : QString();
        key.time = o.created.addSecs(i * 20);
        key.station = u"产线一号"_qs;
        key.operatorName = u"王师傅"_qs;
        // The entry ids run from 101 to 160, so key 7's CSV row ends in 107.
        key.entryId = 100 + i;
        result.push_back(key);
    }
    return result;
}

QByteArray runBytes(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Allows 30 seconds. A non-zero exit is logged and gives empty output, which callers then see
    // as no text.
    const testsupport::ProgramRun ran = testsupport::runProgram(process, program, arguments, 30000);
    if (ran.exitCode != 0) {
        qWarning("%s", testsupport::describe(ran).constData());
        return {};
    }
    return ran.out;
}

QString run(const QString &program, const QStringList &arguments)
{
    return QString::fromUtf8(runBytes(program, arguments));
}

QString popplerTool(const QString &name)
{
    // Searches PATH and gives an empty string when the tool is absent, which the tests check
    // before use.
    return QStandardPaths::findExecutable(name);
}

// What poppler reads out of a PDF, or an empty string where it could not; with `layout`, each
// line as it stands on the page.
QString pdfText(const QByteArray &pdf, bool layout = false)
{
    // The PDF is written to a temporary file because pdftotext reads a path, and "-" sends its
    // text to standard output.
    QTemporaryDir dir;
    QFile file(dir.filePath(u"text.pdf"_qs));
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {};
    file.close();
    return run(popplerTool(u"pdftotext"_qs),
        (layout ? QStringList{u"-layout"_qs} : QStringList())
            + QStringList{file.fileName(), u"-"_qs});
}

// A few words drawn in the report's faces, regular and bold, by Qt's PDF writer alone.
QByteArray drawnPdf(const QString &words)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    QFont font;
    // The Latin face is listed first and the Chinese face is a fallback for the characters it
    // lacks.
    font.setFamilies({u"DejaVu Sans"_qs, u"Noto Sans CJK SC"_qs});
    font.setPointSize(12);
    painter.setFont(font);
    painter.drawText(200, 400, words);
    // The same words again in bold, so that both weights' fonts are written into the file.
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(200, 800, words);
    painter.end();
    return pdf;
}

// Every object in the cross-reference table starts where the table says, and startxref finds
// the table: what a reader needs to open the file without repairing it.
void verifyCrossReferences(const QByteArray &pdf)
{
    // The offset of the table follows the last startxref keyword, which is 9 bytes long.
    const qsizetype startxref = pdf.lastIndexOf("startxref");
    QVERIFY(startxref > 0);
    const qsizetype table = pdf.mid(startxref + 9).trimmed().split('\n').value(0).toLongLong();
    QVERIFY(pdf.mid(table).startsWith("xref\n0 "));
    const QList<QByteArray> lines = pdf.mid(table, startxref - table).split('\n');
    // The subsection header "0 N" gives N entries, object 0 included.
    const int count = lines.value(1).split(' ').value(1).toInt();
    QVERIFY(count > 1);
    // The entries start after the xref line and the subsection line, so the trailer comes right
    // after the N-th.
    QCOMPARE(lines.value(2 + count), "trailer");
    for (int i = 1; i < count; ++i) {
        const QByteArray entry = lines[2 + i];
        // Once split at its line feed, each entry is 19 bytes, and its first 10 digits are the
        // object's byte offset. Object 0 is the free head of the list and is skipped.
        QCOMPARE(entry.size(), 19);
        const QByteArray object = QByteArray::number(i) + " 0 obj";
        QVERIFY2(pdf.mid(entry.left(10).toLongLong()).startsWith(object), object.constData());
    }
}

// The characters a PDF's ToUnicode maps give back, as written there.
QList<uint> toUnicodeCodes(const QByteArray &pdf)
{
    // Collects every four-hex-digit value in angle brackets inside the bfchar and bfrange blocks,
    // source codes and targets alike. Reading the PDF as Latin-1 keeps one character per byte.
    static const QRegularExpression block(
        u"beginbf(?:char|range)(.*?)endbf"_qs, QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression code(u"<([0-9A-Fa-f]{4})>"_qs);
    QList<uint> codes;
    for (const QRegularExpressionMatch &b : block.globalMatch(QString::fromLatin1(pdf))) {
        for (const QRegularExpressionMatch &c : code.globalMatch(b.captured(1)))
            codes << c.captured(1).toUInt(nullptr, 16);
    }
    return codes;
}

bool isRadical(uint code)
{
    // The CJK Radicals Supplement and Kangxi Radicals blocks.
    return code >= 0x2E80 && code <= 0x2FDF;
}

// A summary by customer over two months, as the ledger would count it.
ledger::Summary customerSummary()
{
    ledger::Summary s;
    s.grouping = ledger::Grouping::Customer;
    ledger::OutcomeCounts brickworks;
    brickworks.add(ledger::Outcome::Verified, 40);
    brickworks.add(ledger::Outcome::VerificationFailed, 2);
    ledger::OutcomeCounts desks;
    desks.add(ledger::Outcome::Succeeded, 7);
    desks.add(ledger::Outcome::Unknown, 1);
    // Two groups make 50 writes in all. One customer has 40 verified and 2 failed verifications,
    // and the other group has an empty first field with 7 succeeded and 1 unknown.
    s.groups = {{u"户县新生工贸页岩砖厂"_qs, u"户县新生工贸页岩砖厂"_qs, brickworks, false},
        {QString(), u"（不属于生产单）"_qs, desks, true}};
    s.total = brickworks;
    s.total += desks;
    return s;
}

ledger::Summary monthSummary()
{
    ledger::Summary s;
    ledger::OutcomeCounts november;
    november.add(ledger::Outcome::Verified, 40);
    november.add(ledger::Outcome::Succeeded, 7);
    ledger::OutcomeCounts december;
    december.add(ledger::Outcome::VerificationFailed, 2);
    december.add(ledger::Outcome::Unknown, 1);
    // The same 50 writes split by month, so both tables of the summary add up to one total.
    s.groups = {{u"2026-11"_qs, u"2026-11"_qs, november, false},
        {u"2026-12"_qs, u"2026-12"_qs, december, false}};
    s.total = november;
    s.total += december;
    return s;
}

} // namespace

class tst_Report : public QObject
{
    Q_OBJECT

private slots:
    void csvHoldsEveryKey();
    void pdfOpensWithEverySerial();
    void pdfTextIsTheTextDrawn_data();
    void pdfTextIsTheTextDrawn();
    void acceptedTextReadsBackAsStored_data();
    void acceptedTextReadsBackAsStored();
    void pdfNamesNoGlyphByARadical();
    void everyAcceptedCharacterComesOutAsItself();
    void radicalsMappedBackWithoutChangingTheDrawing();
    void pdfLeftAsItIs_data();
    void pdfLeftAsItIs();
    void summaryPdfTextIsTheTextDrawn_data();
    void summaryPdfTextIsTheTextDrawn();
    void footerCarriesTheCallersNote_data();
    void footerCarriesTheCallersNote();
};

void tst_Report::csvHoldsEveryKey()
{
    const production::Order o = order();
    const QByteArray csv = production::reportCsv(o, keys(o));
    // A UTF-8 byte order mark comes first, then CRLF lines: one header plus one line per key, 61
    // in all.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(u"\r\n"_qs, Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 61);
    QVERIFY(lines[0].startsWith(u"生产单号,序号,SerNo,NetUserCount,"_qs));
    QVERIFY(lines[1].startsWith(u"SO-2026-117,1,HD2026-0001,5,"_qs));
    // Key 7's row ends with station, operator, failed state, error detail and entry id 107.
    QVERIFY(lines[7].contains(u",产线一号,王师傅,失败,错误 1005：磁盘已满,107"_qs));
}

void tst_Report::pdfOpensWithEverySerial()
{
#ifdef Q_OS_WIN
    QSKIP("poppler's tools that read the PDF back are Linux programs");
#endif
    const QString pdftotext = QStandardPaths::findExecutable(u"pdftotext"_qs);
    const QString pdffonts = QStandardPaths::findExecutable(u"pdffonts"_qs);
    QVERIFY2(!pdftotext.isEmpty() && !pdffonts.isEmpty(),
        "poppler-utils is missing; scripts/test installs it");

    const production::Order o = order();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"report.pdf"_qs);
    QString error;
    QVERIFY(production::saveReport(path, production::reportPdf(o, keys(o)), &error));

    const QString text = run(pdftotext, {u"-layout"_qs, path, u"-"_qs});
    QVERIFY(text.contains(u"SO-2026-117"_qs));
    QVERIFY(text.contains(u"生产报告"_qs));
    QVERIFY(text.contains(u"泉城连锁超市"_qs));
    QVERIFY(text.contains(u"王师傅"_qs));
    for (int i = 1; i <= 60; ++i)
        QVERIFY2(text.contains(o.pattern->serial(i)), qPrintable(o.pattern->serial(i)));
    // pdftotext ends each page with a form feed, so two form feeds mean the 60 rows fill two
    // pages.
    QCOMPARE(text.count(u'\f'), 2); // two pages

    // Every font the report uses travels inside it.
    const QStringList fonts = run(pdffonts, {path}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    QVERIFY(!fonts.isEmpty());
    for (const QString &line : fonts) {
        const QStringList columns = line.split(u' ', Qt::SkipEmptyParts);
        // The emb column is counted from the end because font names and types may contain spaces.
        // It is fifth from the end, before sub, uni and the object number and generation.
        QVERIFY2(columns.size() >= 5 && columns[columns.size() - 5] == u"yes", qPrintable(line));
    }
}

void tst_Report::pdfTextIsTheTextDrawn_data()
{
    QTest::addColumn<QString>("words");
    // Each holds an ideograph that the Chinese face draws with a radical's glyph.
    QTest::newRow("label") << u"客户"_qs;
    QTest::newRow("label 2") << u"生产单号"_qs;
    QTest::newRow("bold title") << u"生产报告"_qs;
    QTest::newRow("bold column") << u"工作站"_qs;
    QTest::newRow("footer") << u"第 2 页"_qs;
    QTest::newRow("customer") << u"户县新生工贸页岩砖厂"_qs;
    QTest::newRow("station") << u"产线一号"_qs;
}

void tst_Report::pdfTextIsTheTextDrawn()
{
#ifdef Q_OS_WIN
    QSKIP("poppler's tools that read the PDF back are Linux programs");
#endif
    QVERIFY2(!popplerTool(u"pdftotext"_qs).isEmpty(), "poppler-utils is missing");
    QFETCH(QString, words);
    production::Order o = order();
    o.customer = u"户县新生工贸页岩砖厂"_qs;
    // If any read-back character lies in a radical block, a glyph shared with a radical was not
    // mapped back to its ideograph.
    const QString text = pdfText(production::reportPdf(o, keys(o)));
    QVERIFY(text.contains(u"SO-2026-117"_qs));
    QVERIFY2(text.contains(words), qPrintable(text.left(300)));
    for (const QChar c : text)
        QVERIFY2(!isRadical(c.unicode()), qPrintable(QString(c)));
}

void tst_Report::acceptedTextReadsBackAsStored_data()
{
    // Every text the rule accepts, as the customer and as a key's serial.
    QTest::addColumn<QString>("text");
    // Keeps only non-empty cases with an empty message, which are the texts the rule accepts.
    for (const textcases::TextCase &c : textcases::kTextCases)
        if (c.message.empty() && !c.text.empty())
            QTest::newRow(c.name) << QStringView(c.text).toString();
}

void tst_Report::acceptedTextReadsBackAsStored()
{
#ifdef Q_OS_WIN
    QSKIP("poppler's tools that read the PDF back are Linux programs");
#endif
    QVERIFY2(!popplerTool(u"pdftotext"_qs).isEmpty(), "poppler-utils is missing");
    QFETCH(QString, text);
    // Each case must also pass the ledger's copy of the rule, so this covers exactly what the
    // ledger can store.
    QCOMPARE(ledger::checkText(u"客户"_qs, text), QString());
    production::Order o = order();
    o.customer = text;
    std::vector<OrderKey> printed = keys(o);
    printed.front().record.SerNo = text.toStdString();
    const QStringList lines = pdfText(production::reportPdf(o, printed)).split(u'\n');
    // The customer's value and the key's serial, each a line of its own, exactly as stored.
    QVERIFY2(lines.count(text) >= 2, qPrintable(lines.join(u'|').left(600)));
}

void tst_Report::pdfNamesNoGlyphByARadical()
{
    // Read without poppler, so that it holds in the Windows build too.
    production::Order o = order();
    o.customer = u"户县新生工贸页岩砖厂"_qs;
    const QByteArray pdf = production::reportPdf(o, keys(o));
    verifyCrossReferences(pdf);
    // Stops here if the table was wrong, because QVERIFY in the helper only leaves the helper and
    // the checks below assume a well-formed file.
    QVERIFY(!QTest::currentTestFailed());
    const QList<uint> codes = toUnicodeCodes(pdf);
    // The map must name the ideographs themselves for characters the Chinese face draws with a
    // radical's glyph.
    QVERIFY(codes.contains(0x6237)); // 户
    QVERIFY(codes.contains(0x9875)); // 页
    for (const uint code : codes)
        QVERIFY2(!isRadical(code), qPrintable(QString::number(code, 16)));
}

void tst_Report::everyAcceptedCharacterComesOutAsItself()
{
#ifdef Q_OS_WIN
    QSKIP("poppler's tools that read the PDF back are Linux programs");
#endif
    QVERIFY2(!popplerTool(u"pdftotext"_qs).isEmpty(), "poppler-utils is missing");
    // Every code point the ledger lets a report print, over 40000 of them.
    std::vector<char32_t> accepted;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (ledger::reportPrints(c))
            accepted.push_back(c);
    QVERIFY(accepted.size() > 40000);

    // Each serial is one character between its code and a mark, "4E00:一;", so that a line read
    // back tells which character it was. 3000 keys a report: Qt 6.4 writes a broken text map for a
    // face of more than about 4000 glyphs, far more than a real report uses.
    static const QRegularExpression line(u"^\\s*([0-9A-F]+):(.*);\\s{2,}"_qs);
    // Prints the given characters as the serials of one report. It returns, from the layout text,
    // each hex code with what was read between its colon and its semicolon.
    const auto readBack = [&](const char32_t *codes, std::size_t count) {
        std::vector<OrderKey> printed(count);
        for (std::size_t i = 0; i < count; ++i) {
            const QString serial = QString::number(uint(codes[i]), 16).toUpper() + u':'
                + QString::fromUcs4(&codes[i], 1) + u';';
            printed[i].record.SerNo = serial.toStdString();
        }
        QHash<uint, QString> read;
        for (const QString &text :
            pdfText(production::reportPdf(order(), printed), true).split(u'\n')) {
            // A line counts only with at least two blanks after the semicolon; other lines are
            // ignored.
            const QRegularExpressionMatch m = line.match(text);
            if (m.hasMatch())
                read.insert(m.captured(1).toUInt(nullptr, 16), m.captured(2));
        }
        return read;
    };
    // What this reads back tells a character that comes out as another: ／ as ∕ (U+2215).
    const char32_t solidus = 0xFF0F;
    QCOMPARE(readBack(&solidus, 1).value(solidus), u"\u2215"_qs);

    const std::size_t chunk = 3000;
    // Works in chunks of 3000. For example, 40001 characters make 14 reports, the last holding
    // 1001.
    for (std::size_t first = 0; first < accepted.size(); first += chunk) {
        const std::size_t count = std::min(chunk, accepted.size() - first);
        const QHash<uint, QString> read = readBack(&accepted[first], count);
        for (std::size_t i = 0; i < count; ++i) {
            const char32_t c = accepted[first + i];
            // A character missing from the read-back gives an empty value, so it fails too.
            QVERIFY2(read.value(c) == QString::fromUcs4(&c, 1),
                qPrintable(QStringLiteral("U+%1 came out as \"%2\"")
                               .arg(uint(c), 4, 16, QLatin1Char('0'))
                               .arg(read.value(c))));
        }
    }
}

void tst_Report::radicalsMappedBackWithoutChangingTheDrawing()
{
#ifdef Q_OS_WIN
    QSKIP("poppler's tools that read the PDF back are Linux programs");
#endif
    const QString pdftoppm = popplerTool(u"pdftoppm"_qs);
    QVERIFY2(!pdftoppm.isEmpty(), "poppler-utils is missing");
    // Ten ideographs in a row that share the radicals' glyphs also make Qt write one run of
    // consecutive radicals.
    const QString words = u"一丨丶丿乙亅二亠人儿 客户 生产单号 工作站 第 1 页 SO-7"_qs;
    const QByteArray drawn = drawnPdf(words);
    // Before mapping, Qt's own output reads back a radical for the first character of that word.
    QVERIFY(pdfText(drawn).contains(u"⽣产"_qs)); // what Qt alone writes

    // The mapped file must keep a valid table. It must read back the words exactly, once per
    // weight, with a single form feed, and render to the same pixels as before.
    const QByteArray mapped = production::mapRadicalsToIdeographs(drawn);
    verifyCrossReferences(mapped);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(
        pdfText(mapped).split(u'\n', Qt::SkipEmptyParts), QStringList({words, words, u"\f"_qs}));
    // Renders at 60 dpi in greyscale to standard output, so equal bytes mean the drawing did not
    // change.
    const QStringList pixels{u"-r"_qs, u"60"_qs, u"-gray"_qs};
    QTemporaryDir dir;
    QFile before(dir.filePath(u"before.pdf"_qs));
    QFile after(dir.filePath(u"after.pdf"_qs));
    QVERIFY(before.open(QIODevice::WriteOnly) && before.write(drawn) == drawn.size());
    QVERIFY(after.open(QIODevice::WriteOnly) && after.write(mapped) == mapped.size());
    before.close();
    after.close();
    const QByteArray drawnPixels = runBytes(pdftoppm, pixels + QStringList{before.fileName()});
    QVERIFY(!drawnPixels.isEmpty());
    QCOMPARE(runBytes(pdftoppm, pixels + QStringList{after.fileName()}), drawnPixels);
}

// A PDF with no radical to map back, or one not laid out as Qt writes it, comes back byte for
// byte.
void tst_Report::pdfLeftAsItIs_data()
{
    QTest::addColumn<QByteArray>("pdf");
    const QByteArray drawn = drawnPdf(u"客户"_qs);
    // The offset of the last table, used below to cut the file before it or inside it.
    const qsizetype table = drawn.lastIndexOf("xref\n0 ");
    QTest::newRow("Latin only") << drawnPdf(u"SO-2026-117"_qs);
    QTest::newRow("no radical's glyph") << drawnPdf(u"泉城连锁超市"_qs);
    QTest::newRow("no PDF") << QByteArray("生产报告");
    QTest::newRow("cut before its table") << drawn.left(table);
    QTest::newRow("cut in its table") << drawn.left(table + 40);
    // An extra digit after startxref moves the stated offset past the end of the file.
    QTest::newRow("table past its end")
        << QByteArray(drawn).insert(drawn.lastIndexOf("startxref\n") + 10, '9');
}

void tst_Report::pdfLeftAsItIs()
{
    QFETCH(QByteArray, pdf);
    // Any input the mapping cannot handle comes back byte for byte and is not rewritten in part.
    QCOMPARE(production::mapRadicalsToIdeographs(pdf), pdf);
}

void tst_Report::summaryPdfTextIsTheTextDrawn_data()
{
    QTest::addColumn<QString>("words");
    QTest::newRow("title") << u"加密狗写入统计"_qs;
    QTest::newRow("period") << u"2026-11-01 至 2026-12-31"_qs;
    QTest::newRow("customer") << u"户县新生工贸页岩砖厂"_qs;
    QTest::newRow("no order") << u"（不属于生产单）"_qs;
    QTest::newRow("legend and heading") << u"成功，已校验"_qs;
    QTest::newRow("legend") << u"结果未知"_qs;
    QTest::newRow("month") << u"2026-12"_qs;
    // The four outcomes add up as 40 + 7 + 2 + 1 = 50.
    QTest::newRow("totals") << u"写入 50 个：成功，已校验 40，成功 7，校验失败 2，结果未知 1"_qs;
}

void tst_Report::summaryPdfTextIsTheTextDrawn()
{
#ifdef Q_OS_WIN
    QSKIP("poppler's tools that read the PDF back are Linux programs");
#endif
    QVERIFY2(!popplerTool(u"pdftotext"_qs).isEmpty(), "poppler-utils is missing");
    QFETCH(QString, words);
    const QByteArray pdf
        = production::summaryPdf(customerSummary(), monthSummary(), u"2026-11-01 至 2026-12-31"_qs);
    verifyCrossReferences(pdf);
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(words), qPrintable(text.left(400)));
    // As in the production report, no read-back character may fall in a radical block.
    for (const QChar c : text)
        QVERIFY2(!isRadical(c.unicode()), qPrintable(QString(c)));
    // The table's total row, its cells in the summary's order.
    QVERIFY2(QRegularExpression(u"合计\\s+50\\s+40\\s+7\\s+2\\s+0\\s+1\\s+0"_qs)
                 .match(pdfText(pdf, true))
                 .hasMatch(),
        qPrintable(pdfText(pdf, true)));
}

void tst_Report::footerCarriesTheCallersNote_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QString>("footer");
    const production::Order o = order();
    // A note given to reportPdf sits between the order number and the page number. Without a note,
    // the footer goes straight from the number to the page.
    QTest::newRow("production report") << production::reportPdf(o, keys(o), u"台账 128:3fa2c9"_qs)
                                       << u"SO-2026-117 · 台账 128:3fa2c9 · 第 2 页"_qs;
    QTest::newRow("production report, no note")
        << production::reportPdf(o, keys(o)) << u"SO-2026-117 · 第 2 页"_qs;
    // The summary's footer starts with its title and the period text it was given, then the note
    // and the page.
    QTest::newRow("summary") << production::summaryPdf(
        customerSummary(), monthSummary(), u"全部记录"_qs, u"台账 128:3fa2c9"_qs)
                             << u"加密狗写入统计 全部记录 · 台账 128:3fa2c9 · 第 1 页"_qs;
}

void tst_Report::footerCarriesTheCallersNote()
{
#ifdef Q_OS_WIN
    QSKIP("poppler's tools that read the PDF back are Linux programs");
#endif
    QVERIFY2(!popplerTool(u"pdftotext"_qs).isEmpty(), "poppler-utils is missing");
    QFETCH(QByteArray, pdf);
    QFETCH(QString, footer);
    const QString text = pdfText(pdf);
    // Only the end of the text is printed on failure, where the last footer stands.
    QVERIFY2(text.contains(footer), qPrintable(text.right(300)));
}

QTEST_MAIN(tst_Report)
#include "tst_report.moc"
