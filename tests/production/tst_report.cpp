#include "production/report.h"

#include <QProcess>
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
        key.state = i == 7 ? KeyState::Failed : KeyState::Verified;
        key.detail = i == 7 ? u"错误 1005：磁盘已满"_qs : QString();
        key.time = o.created.addSecs(i * 20);
        key.station = u"产线一号"_qs;
        key.operatorName = u"王师傅"_qs;
        key.entryId = 100 + i;
        result.push_back(key);
    }
    return result;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class tst_Report : public QObject
{
    Q_OBJECT

private slots:
    void csvHoldsEveryKey();
    void pdfOpensWithEverySerial();
};

void tst_Report::csvHoldsEveryKey()
{
    const production::Order o = order();
    const QByteArray csv = production::reportCsv(o, keys(o));
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(u"\r\n"_qs, Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 61);
    QVERIFY(lines[0].startsWith(u"生产单号,序号,SerNo,NetUserCount,"_qs));
    QVERIFY(lines[1].startsWith(u"SO-2026-117,1,HD2026-0001,5,"_qs));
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

    // Qt maps a few ideographs shared with the Kangxi radicals (生, 一, 工…) to the radicals'
    // code points in the copied text; compatibility normalisation reads them as the ideographs.
    const QString text
        = run(pdftotext, {u"-layout"_qs, path, u"-"_qs}).normalized(QString::NormalizationForm_KC);
    QVERIFY(text.contains(u"SO-2026-117"_qs));
    QVERIFY(text.contains(u"生产报告"_qs));
    QVERIFY(text.contains(u"泉城连锁超市"_qs));
    QVERIFY(text.contains(u"王师傅"_qs));
    for (int i = 1; i <= 60; ++i)
        QVERIFY2(text.contains(o.pattern->serial(i)), qPrintable(o.pattern->serial(i)));
    QCOMPARE(text.count(u'\f'), 2); // two pages

    // Every font the report uses travels inside it.
    const QStringList fonts = run(pdffonts, {path}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    QVERIFY(!fonts.isEmpty());
    for (const QString &line : fonts) {
        const QStringList columns = line.split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(columns.size() >= 5 && columns[columns.size() - 5] == u"yes", qPrintable(line));
    }
}

QTEST_MAIN(tst_Report)
#include "tst_report.moc"
