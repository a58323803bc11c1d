// Reads order files of the sizes an operator might pick by mistake, or on purpose, and prints how
// long each took and the process's peak memory after it: a 50 MB file with one 52 MB serial, a
// 30 MB single line, 1,000,000 rows, and the largest order (100,000 records) in UTF-8 and in
// GB18030.
//
//   lanyao-importbench
//
// The files are made in a scratch folder under $TMPDIR.

#include "production/csvimport.h"
#include "production/order.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

const QByteArray kHeader = "SerNo,NetUserCount,NetUserCount_Server,NetUserCount_Pos,Version,"
                           "RegisterTimeLimit,IsRegister,IsRemote,IsPrintBar,IsTillraDataTrans,"
                           "VerMobile\n";

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void measure(const QString &path, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("%-34s cannot open %s\n", what, qPrintable(path));
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const production::CsvImport result = production::parseOrderCsv(file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-34s %6.2f s  peak %4ld MB  %s\n", what, took.count(), peakMegabytes(),
        result.ok() ? qPrintable(QStringLiteral("%1 records").arg(result.records.size()))
                    : qPrintable(result.errors.value(0).left(40)));
}

// The header, then `body` `repeat` times, then `tail`; written piece by piece, so that making the
// file adds nothing to the peak memory measured.
QString write(const QTemporaryDir &dir, const char *name, const QByteArray &body, int repeat = 1,
    const QByteArray &tail = {})
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) && file.write(kHeader) == kHeader.size();
    for (int i = 0; ok && i < repeat; ++i)
        ok = file.write(body) == body.size();
    if (!ok || file.write(tail) != tail.size())
        std::printf("cannot write %s\n", qPrintable(path));
    return path;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("peak before any file: %ld MB\n", peakMegabytes());

    const QByteArray megabyte(1024 * 1024, 'X');
    QString path = write(dir, "serial52.csv", megabyte, 52, ",1,0,0,0,0,0,0,0,0,0\n");
    measure(path, "50 MB file, one 52 MB serial");
    QFile::remove(path);

    path = write(dir, "line30.csv", megabyte, 30, ",1,0,0,0,0,0,0,0,0,0\n");
    measure(path, "30 MB file, one line");
    QFile::remove(path);

    // One serial used again and again: the import stops listing after 100 faults.
    path = write(dir, "repeated.csv", "W-1,1,0,0,0,0,0,0,0,0,0\n", 1000000);
    measure(path, "1,000,000 rows, one serial");
    QFile::remove(path);

    path = dir.filePath(QStringLiteral("million.csv"));
    {
        QFile file(path);
        bool ok = file.open(QIODevice::WriteOnly) && file.write(kHeader) == kHeader.size();
        for (int block = 0; ok && block < 100; ++block) {
            QByteArray rows;
            for (int i = block * 10000; i < (block + 1) * 10000; ++i)
                rows += "W" + QByteArray::number(i) + ",1,0,0,0,0,0,0,0,0,0\n";
            ok = file.write(rows) == rows.size();
        }
    }
    measure(path, "1,000,000 rows");
    QFile::remove(path);

    QString text;
    for (int i = 0; i < production::kMaxQuantity; ++i)
        text
            += QStringLiteral(u"济南总店-%1,1,0,0,0,0,0,0,0,0,0\n").arg(i, 6, 10, QLatin1Char('0'));
    measure(write(dir, "order-utf8.csv", text.toUtf8()), "100,000 records, UTF-8");
    QStringEncoder gb18030("GB18030");
    measure(write(dir, "order-gb18030.csv", gb18030.encode(text)), "100,000 records, GB18030");
    return 0;
}
