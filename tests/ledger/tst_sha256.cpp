#include "ledger/sha256.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

// The chain's SHA-256 on both of its engines against Qt's, over lengths at and around the block
// and padding edges, whole and fed in pieces.
class TestSha256 final : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void equalsQtsDigest_data();
    void equalsQtsDigest();
};

namespace {

using Engine = ledger::Sha256::Engine;

const std::pair<Engine, const char *> kEngines[]{
    {Engine::Fastest, "fastest"}, {Engine::Portable, "portable"}};

QByteArray digest(Engine engine, const QByteArray &text, qsizetype piece)
{
    ledger::Sha256 hash(engine);
    for (qsizetype at = 0; at < text.size(); at += piece)
        hash.add(text.mid(at, piece));
    return hash.result();
}

} // namespace

void TestSha256::knownDigests_data()
{
    QTest::addColumn<Engine>("engine");
    for (const auto &[engine, label] : kEngines)
        QTest::newRow(label) << engine;
}

void TestSha256::knownDigests()
{
    QFETCH(Engine, engine);
    if (engine == Engine::Fastest && !ledger::Sha256::hasShaInstructions())
        qInfo("this processor has no SHA instructions: the fastest engine is the portable one");
    QCOMPARE(digest(engine, {}, 1).toHex(),
        QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QCOMPARE(digest(engine, "abc", 3).toHex(),
        QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QCOMPARE(digest(engine, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56).toHex(),
        QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
}

void TestSha256::equalsQtsDigest_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("piece");
    // 55 and 56 bytes: the last length that pads within its block and the first that needs one
    // more; 64 and its neighbours: whole blocks. Pieces of 1 and 63 bytes cross the buffer.
    for (const int length : {55, 56, 63, 64, 65, 119, 120, 100'000})
        for (const int piece : {1, 63, length})
            for (const auto &[engine, label] : kEngines)
                QTest::addRow("%d bytes in pieces of %d, %s", length, piece, label)
                    << engine << length << piece;
}

void TestSha256::equalsQtsDigest()
{
    QFETCH(Engine, engine);
    QFETCH(int, length);
    QFETCH(int, piece);
    QByteArray text(length, Qt::Uninitialized);
    QRandomGenerator random(static_cast<quint32>(length));
    for (char &byte : text)
        byte = static_cast<char>(random.bounded(256));
    QCOMPARE(digest(engine, text, piece).toHex(),
        QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QTEST_APPLESS_MAIN(TestSha256)
#include "tst_sha256.moc"
