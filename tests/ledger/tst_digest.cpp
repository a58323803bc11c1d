#include "ledger/chain.h"
#include "ledger/digest.h"
#include "ledger/ledger.h"
#include "ledger/location.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

// The event chain's SHA-256 from libcrypto: the standard's test vectors whole and fed in pieces,
// Qt's digest over the block and padding edges, the same digests where libcrypto has no SHA-256,
// and a ledger sealed before the chain hashed with libcrypto still verifies.
class TestDigest final : public QObject
{
    Q_OBJECT

private slots:
    void libcryptoInUse();
    void knownDigests_data();
    void knownDigests();
    void equalsQtsDigest_data();
    void equalsQtsDigest();
    void sameDigestsWithoutLibcrypto();
    void earlierLedgerVerifies();
};

namespace {

// Set in the copy of this test that runs with an OpenSSL configuration that has no SHA-256.
const char kNoLibcrypto[] = "LANYAO_TEST_NO_LIBCRYPTO_SHA256";

QByteArray digest(const QByteArray &text, qsizetype piece)
{
    ledger::Sha256 hash;
    for (qsizetype at = 0; at < text.size(); at += piece)
        hash.add(text.mid(at, piece));
    return hash.result();
}

} // namespace

void TestDigest::libcryptoInUse()
{
    QCOMPARE(ledger::Sha256::fromLibcrypto(), !qEnvironmentVariableIsSet(kNoLibcrypto));
}

void TestDigest::knownDigests_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const QByteArray million(1'000'000, 'a');
    QTest::newRow("empty")
        << QByteArray() << 1
        << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc") << 3
                         << QByteArray(
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("two blocks, whole")
        << two << 56
        << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("two blocks, byte by byte")
        << two << 1
        << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("a million a, in pieces of 999")
        << million << 999
        << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestDigest::knownDigests()
{
    QFETCH(QByteArray, text);
    QFETCH(int, piece);
    QFETCH(QByteArray, expected);
    QCOMPARE(digest(text, piece).toHex(), expected);
}

void TestDigest::equalsQtsDigest_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("piece");
    // 55 and 56 bytes: the last length that pads within its block and the first that needs one
    // more; 64 and its neighbours: whole blocks. Pieces of 1 and 63 bytes cross the blocks.
    for (const int length : {55, 56, 63, 64, 65, 119, 120, 100'000})
        for (const int piece : std::set<int>{1, 63, length})
            QTest::addRow("%d bytes in pieces of %d", length, piece) << length << piece;
}

void TestDigest::equalsQtsDigest()
{
    QFETCH(int, length);
    QFETCH(int, piece);
    QByteArray text(length, Qt::Uninitialized);
    QRandomGenerator random(static_cast<quint32>(length));
    for (char &byte : text)
        byte = static_cast<char>(random.bounded(256));
    QCOMPARE(digest(text, piece).toHex(),
        QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

void TestDigest::sameDigestsWithoutLibcrypto()
{
    if (qEnvironmentVariableIsSet(kNoLibcrypto))
        QSKIP("this is the run without libcrypto's SHA-256");
    // An openssl.cnf that loads only the base provider, which has no digests.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString config = scratch.filePath(QStringLiteral("openssl.cnf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("openssl_conf = init\n[init]\nproviders = providers\n"
               "[providers]\nbase = base\n[base]\nactivate = 1\n");
    file.close();

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENSSL_CONF"), config);
    env.insert(QString::fromLatin1(kNoLibcrypto), QStringLiteral("1"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("libcryptoInUse"), QStringLiteral("knownDigests"),
            QStringLiteral("equalsQtsDigest")});
    QVERIFY(run.waitForFinished(120000));
    QVERIFY2(
        run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, run.readAll().constData());
}

void TestDigest::earlierLedgerVerifies()
{
    // A ledger whose chain was sealed by lanyao 1.0.0, with its head as that version's verify
    // printed it: the chain still holds, up to and including that head.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("ledger.sqlite"));
    QVERIFY(QFile::copy(QStringLiteral(LEDGER_FIXTURES "/ledger-v8-chained.sqlite"), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QFile headFile(QStringLiteral(LEDGER_FIXTURES "/ledger-v8-chained.head"));
    QVERIFY(headFile.open(QIODevice::ReadOnly));
    const std::optional<ledger::ChainHead> head
        = ledger::parseHead(QString::fromLatin1(headFile.readAll().trimmed()));
    QVERIFY(head);
    QVERIFY(head->count > 0);

    ledger::Ledger book(ledger::locationFrom(path, QStringLiteral("LANYAO_LEDGER")));
    const auto check = ledger::verifyChain(book, head);
    QVERIFY2(check.ok(), check.ok() ? "" : qPrintable(check.failure().text));
    QVERIFY2(check.value().problem.isEmpty(), qPrintable(check.value().problem));
    QVERIFY(check.value().head.count >= head->count);
}

QTEST_GUILESS_MAIN(TestDigest)
#include "tst_digest.moc"
