#include "programrun.h"
#include "records.h"

#include "keyaccess/backends/emulated/emulatedkey.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace keyaccess;
using reliability::imageOf;

namespace {

// How many times the writer is killed: a few in the ordinary suite, more from scripts/crashtest.
int killCount()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("LANYAO_CRASH_KILLS", &ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : 15;
}

} // namespace

class TestCrashConsistency final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void killedWriterLeavesWholeRecord();
    void concurrentWritersLeaveWholeRecord();

private:
    std::unique_ptr<QProcess> startWriter(const char *mode, int count, int pauseMs) const;
    QByteArray readImage() const;
    // True when bytes are record A's or record B's image, byte for byte.
    static bool isWholeRecord(const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_imagePath;
};

void TestCrashConsistency::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_imagePath = m_dir->filePath(QStringLiteral("key.img"));
    QFile image(m_imagePath);
    QVERIFY(image.open(QIODevice::WriteOnly));
    QCOMPARE(image.write(imageOf(reliability::recordA())), 100);
}

void TestCrashConsistency::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<QProcess> TestCrashConsistency::startWriter(
    const char *mode, int count, int pauseMs) const
{
    auto writer = std::make_unique<QProcess>();
    writer->start(QStringLiteral(KEYWRITER_PATH),
        {m_imagePath, QString::fromLatin1(mode), QString::number(count), QString::number(pauseMs)});
    return writer;
}

QByteArray TestCrashConsistency::readImage() const
{
    QFile image(m_imagePath);
    return image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray();
}

bool TestCrashConsistency::isWholeRecord(const QByteArray &bytes)
{
    return bytes == imageOf(reliability::recordA()) || bytes == imageOf(reliability::recordB());
}

void TestCrashConsistency::killedWriterLeavesWholeRecord()
{
    const int kills = killCount();
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("%d kills, random seed %u", kills, seed);

    for (int i = 0; i < kills; ++i) {
        const auto writer = startWriter("alternate", 0, 0);
        QVERIFY2(writer->waitForReadyRead(30000), writer->readAllStandardError().constData());
        // Anywhere in the next few write cycles: locking, reading, writing, syncing or renaming.
        QThread::usleep(random.bounded(20000));
        writer->kill();
        QVERIFY(writer->waitForFinished(30000));
        QVERIFY2(writer->exitStatus() == QProcess::CrashExit,
            qPrintable(QStringLiteral("kill %1: the writer ended by itself: %2")
                           .arg(i)
                           .arg(QString::fromUtf8(writer->readAllStandardError()))));
        QVERIFY2(isWholeRecord(readImage()), qPrintable(QStringLiteral("after kill %1").arg(i)));
    }

    // A writer killed between linking its temporary file and renaming it leaves that file behind;
    // it is synced before it is linked, so it too holds a whole record.
    const QStringList others
        = QDir(m_dir->path())
              .entryList(QDir::Files | QDir::Hidden)
              .filter(QRegularExpression(QStringLiteral("^key\\.img\\..{6}$")));
    for (const QString &name : others) {
        QFile leftover(m_dir->filePath(name));
        QVERIFY(leftover.open(QIODevice::ReadOnly));
        QVERIFY2(isWholeRecord(leftover.readAll()), qPrintable(name));
    }

    // The lock of the last killed writer is stale and taken over.
    emulated::EmulatedKey key(m_imagePath.toStdString(), {});
    key.put(Property::SerNo, std::string("之后"));
    key.WriteKey();
    emulated::EmulatedKey reader(m_imagePath.toStdString(), {});
    reader.ReadKey();
    QCOMPARE(reader.getText(Property::SerNo), std::string("之后"));
}

void TestCrashConsistency::concurrentWritersLeaveWholeRecord()
{
    const auto a = startWriter("a", 60, 3);
    const auto b = startWriter("b", 60, 3);
    QVERIFY(a->waitForStarted(30000));
    QVERIFY(b->waitForStarted(30000));

    // Whatever a reader finds while both write is one of the two records.
    int reads = 0;
    while (a->state() != QProcess::NotRunning || b->state() != QProcess::NotRunning) {
        QVERIFY2(isWholeRecord(readImage()), qPrintable(QStringLiteral("read %1").arg(reads)));
        ++reads;
        a->waitForFinished(1);
        b->waitForFinished(1);
    }

    for (QProcess *writer : {a.get(), b.get()}) {
        const testsupport::ProgramRun ran = testsupport::finishProgram(*writer, 30000);
        QVERIFY2(ran.exitCode == 0, testsupport::describe(ran).constData());
        const QString summary = QString::fromUtf8(ran.out);
        QVERIFY2(summary.contains(QStringLiteral("written 60 ")), qPrintable(summary));
    }
    QVERIFY(reads > 0);
    QVERIFY(isWholeRecord(readImage()));
}

QTEST_GUILESS_MAIN(TestCrashConsistency)
#include "tst_crashconsistency.moc"
