#include "ledgertest.h"
#include "textcases.h"

#include "production/fieldtext.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

// The server's copy of the rule for every text the ledger stores (ledger_text_problem,
// ledger_check_text) against the cases the program's check is tested with: the same message for
// every text.
class TestLedgerText final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void serverGivesTheProgramsMessage_data();
    void serverGivesTheProgramsMessage();

private:
    // The text as UTF-8 hex, decoded by the server, so that it gets exactly the program's bytes.
    QSqlQuery call(const QString &function, const QString &label, const QString &text);

    std::unique_ptr<TestStore> m_store;
};

void TestLedgerText::initTestCase()
{
    if (!TestStore::postgres())
        QSKIP("needs the suite's PostgreSQL server (LANYAO_TEST_POSTGRES)");
    // One database for all cases: the functions read nothing that a case could change.
    m_store = std::make_unique<TestStore>();
    const ledger::Status opened = m_store->open()->open();
    QVERIFY2(!opened, qPrintable(opened ? opened->text : QString()));
}

void TestLedgerText::cleanupTestCase()
{
    m_store.reset();
}

QSqlQuery TestLedgerText::call(const QString &function, const QString &label, const QString &text)
{
    QSqlQuery q(m_store->side());
    q.prepare(QStringLiteral("SELECT %1(?, convert_from(decode(?, 'hex'), 'UTF8'))").arg(function));
    q.addBindValue(label);
    q.addBindValue(QString::fromLatin1(text.toUtf8().toHex()));
    q.exec();
    return q;
}

void TestLedgerText::serverGivesTheProgramsMessage_data()
{
    textcases::addTextCases();
    // The length limit, in UTF-8 bytes: a Chinese character is three.
    const QString tooLong = u"%1太长（2049 个字节），最多 2048 个字节，请缩短。"_qs;
    QTest::newRow("2048 bytes") << u"工作站"_qs << QString(2048, u'A') << QString();
    QTest::newRow("2049 bytes") << u"工作站"_qs << QString(2049, u'A') << tooLong.arg(u"工作站"_qs);
    QTest::newRow("2049 bytes of Chinese")
        << u"说明"_qs << QString(683, u'汉') << tooLong.arg(u"说明"_qs);
    QTest::newRow("100,000 characters with an override")
        << u"说明"_qs << u"\u202E"_qs + QString(100000, u'A')
        << u"说明太长（100003 个字节），最多 2048 个字节，请缩短。"_qs;
}

void TestLedgerText::serverGivesTheProgramsMessage()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(production::checkText(label, text), message);

    QSqlQuery problem = call(QStringLiteral("ledger_text_problem"), label, text);
    if (text.contains(QChar(0))) {
        // A PostgreSQL text cannot hold U+0000 at all: the server refuses it before any function.
        QVERIFY(!problem.isActive());
        QCOMPARE(problem.lastError().nativeErrorCode(), u"22021"_qs);
        return;
    }
    QVERIFY2(problem.next(), qPrintable(problem.lastError().text()));
    QCOMPARE(problem.isNull(0), message.isEmpty());
    QCOMPARE(problem.value(0).toString(), message);

    QSqlQuery check = call(QStringLiteral("ledger_check_text"), label, text);
    QCOMPARE(check.isActive(), message.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(check.lastError().nativeErrorCode(), u"LY005"_qs);
        // The first line of the server's text is "ERROR:  " and the message.
        const QString first = check.lastError().databaseText().section(u'\n', 0, 0);
        QCOMPARE(first.section(QStringLiteral(":  "), 1), message);
    }
}

QTEST_MAIN(TestLedgerText)
#include "tst_ledgertext.moc"
