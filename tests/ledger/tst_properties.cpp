#include "ledger/properties.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using keyaccess::Property;

// The one table of licence properties, and what is derived from it.
class tst_Properties final : public QObject
{
    Q_OBJECT

private slots:
    void coversEveryWritablePropertyButTheSerial();
    void recordSurvivesItsSqlColumns();
};

void tst_Properties::coversEveryWritablePropertyButTheSerial()
{
    QStringList expected;
    for (const auto &info : keyaccess::kProperties)
        if (info.writable)
            expected << QString::fromUtf8(info.name);
    QCOMPARE(ledger::recordHeader(), expected.join(u','));
    QCOMPARE(ledger::licenceColumns(QStringLiteral("r.")).count(QStringLiteral("r.")),
        qsizetype(ledger::kLicenceProperties.size()));
    QCOMPARE(ledger::propertyLabel(Property::IsTillraDataTrans), QStringLiteral(u"实时"));
}

void tst_Properties::recordSurvivesItsSqlColumns()
{
    keyaccess::LicenceRecord record;
    record.NetUserCount = 12;
    record.NetUserCount_Server = -3;
    record.NetUserCount_Pos = 32767;
    record.Version = 150;
    record.RegisterTimeLimit = 90;
    record.IsRegister = 2;
    record.IsRemote = true;
    record.IsPrintBar = false;
    record.IsTillraDataTrans = true;
    record.VerMobile = true;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("p"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
    {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (%1)").arg(ledger::licenceColumns())));
        const QVariantList values = ledger::licenceValues(record);
        QCOMPARE(values.size(), qsizetype(ledger::kLicenceProperties.size()));
        QStringList marks;
        for (qsizetype i = 0; i < values.size(); ++i)
            marks << QStringLiteral("?");
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (%1)").arg(marks.join(u','))));
        for (const QVariant &v : values)
            q.addBindValue(v);
        QVERIFY(q.exec());
        QVERIFY(q.exec(QStringLiteral("SELECT 0, %1 FROM t").arg(ledger::licenceColumns())));
        QVERIFY(q.next());
        keyaccess::LicenceRecord read;
        ledger::readLicence(q, 1, read);
        QVERIFY(read == record);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("p"));
}

QTEST_GUILESS_MAIN(tst_Properties)
#include "tst_properties.moc"
