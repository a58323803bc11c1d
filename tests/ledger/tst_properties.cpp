/*
 * Checks that the licence property table stays the one source for everything derived from it. That
 * covers the record header, the SQL column list, a SQLite round trip of a LicenceRecord, the
 * hand-written column lists in the bundled migration scripts, and the value ranges the PostgreSQL
 * checks enforce. The migration tests read the scripts from Qt resources and match them with
 * regular expressions, so they depend on the scripts' spelling as well as their meaning.
 */
#include "ledger/properties.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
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
    void migrationsHoldTheTablesColumns_data();
    void migrationsHoldTheTablesColumns();
    void serverHoldsValuesToTheTablesRanges();
};

void tst_Properties::coversEveryWritablePropertyButTheSerial()
{
    QStringList expected;
    for (const auto &info : keyaccess::kProperties)
        if (info.writable)
            expected << QString::fromUtf8(info.name);
    // Only writable entries of kProperties enter the header, comma-joined in table order, so
    // reordering the table changes the expected header.
    QCOMPARE(ledger::recordHeader(), expected.join(u','));
    // Each column carries the given prefix once, so counting "r." counts the columns. A column
    // name that itself contained "r." would throw the count off.
    QCOMPARE(ledger::licenceColumns(QStringLiteral("r.")).count(QStringLiteral("r.")),
        qsizetype(ledger::kLicenceProperties.size()));
    QCOMPARE(ledger::propertyLabel(Property::IsTillraDataTrans), QStringLiteral(u"实时"));
}

void tst_Properties::recordSurvivesItsSqlColumns()
{
    // Edge values: a negative count, the largest signed 16-bit value, and booleans both ways, so
    // any truncation or sign loss in licenceValues or readLicence breaks the equality below.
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

    // A named connection keeps the default connection untouched; it is removed at the end of the
    // test.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("p"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
    {
        // The query lives in an inner scope so it is destroyed before the connection is closed and
        // removed.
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
        // The leading 0 puts the licence columns at index 1, which checks that readLicence honours
        // its start column.
        QVERIFY(q.exec(QStringLiteral("SELECT 0, %1 FROM t").arg(ledger::licenceColumns())));
        QVERIFY(q.next());
        keyaccess::LicenceRecord read;
        ledger::readLicence(q, 1, read);
        QVERIFY(read == record);
    }
    db.close();
    // The last handle must be dropped before removeDatabase, or Qt reports the connection as still
    // in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("p"));
}

void tst_Properties::migrationsHoldTheTablesColumns_data()
{
    QTest::addColumn<QString>("migration");
    QTest::addColumn<int>("lists"); // tables, parameter lists and statements that name them all
    QTest::newRow("SQLite tables") << QStringLiteral("sqlite/0001-orders.sql") << 2;
    QTest::newRow("PostgreSQL tables") << QStringLiteral("postgresql/0001-orders.sql") << 2;
    QTest::newRow("PostgreSQL write functions")
        << QStringLiteral("postgresql/0002-write-functions.sql") << 6;
    QTest::newRow("PostgreSQL checks") << QStringLiteral("postgresql/0003-state-machine.sql") << 10;
}

// The migrations are history and are never generated: each list of the record's columns in them,
// as columns or as p_ parameters, names every column of the property table in the table's order.
void tst_Properties::migrationsHoldTheTablesColumns()
{
    QFETCH(QString, migration);
    QFETCH(int, lists);
    QFile file(QStringLiteral(":/production/migrations/") + migration);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QString sql = QString::fromUtf8(file.readAll());
    // SQL line comments are stripped first, so a column mentioned in a comment is not taken as
    // part of a list.
    sql.remove(QRegularExpression(QStringLiteral("--[^\\n]*")));

    QStringList columns;
    for (const ledger::LicenceProperty &p : ledger::kLicenceProperties)
        columns << QString::fromLatin1(p.column);
    // The identifiers that are a column or its parameter, in the order the file names them.
    QStringList named;
    // Only words made of lowercase letters and underscores are tried; any other word can never
    // match a column.
    const QRegularExpression identifier(QStringLiteral("\\b[a-z_]+\\b"));
    for (const QRegularExpressionMatch &m : identifier.globalMatch(sql)) {
        const QString word = m.captured();
        if (columns.contains(word) || (word.startsWith(u"p_") && columns.contains(word.mid(2))))
            named << word;
    }
    int found = 0;
    // Every occurrence of the first column opens a list, and the names that follow must be all
    // columns in table order. For example, with columns a, b, c the names a b c p_a p_b p_c give
    // two lists, while a stray a elsewhere fails the comparison.
    for (qsizetype i = 0; i < named.size(); ++i) {
        const bool parameter = named[i].startsWith(u"p_");
        if ((parameter ? named[i].mid(2) : named[i]) != columns.first())
            continue;
        ++found;
        QStringList expected = columns;
        if (parameter)
            for (QString &c : expected)
                c.prepend(u"p_");
        QCOMPARE(named.mid(i, expected.size()), expected);
    }
    // The count catches a list that was dropped from or added to the script.
    QCOMPARE(found, lists);
}

// The server's functions refuse a licence value out of its range as the program does: the ranges
// that production's step 3 checks on PostgreSQL are the property table's.
void tst_Properties::serverHoldsValuesToTheTablesRanges()
{
    QFile file(QStringLiteral(":/production/migrations/postgresql/0003-state-machine.sql"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sql = QString::fromUtf8(file.readAll());
    QHash<QString, std::pair<int, int>> ranges;
    // Each check names a list of properties with either a BETWEEN range or IN (0, 1); the IN form
    // is read as the range 0 to 1.
    const QRegularExpression check(
        QStringLiteral("IF p_name IN \\(([^)]*)\\)\\s+AND p_value NOT (?:BETWEEN (-?\\d+) AND "
                       "(-?\\d+)|IN \\(0, 1\\))"));
    for (const QRegularExpressionMatch &m : check.globalMatch(sql)) {
        const bool flags = m.captured(2).isEmpty();
        const std::pair<int, int> range{
            flags ? 0 : m.captured(2).toInt(), flags ? 1 : m.captured(3).toInt()};
        // Names are trimmed and unquoted, so 'A', 'B' yields A and B. A later check on the same
        // name overwrites the earlier one in the hash.
        for (QString name : m.captured(1).split(u','))
            ranges.insert(name.trimmed().remove(u'\''), range);
    }
    // Equal sizes together with the per-name lookups below mean the checks cover exactly the
    // licence properties, no more and no fewer.
    QCOMPARE(ranges.size(), qsizetype(ledger::kLicenceProperties.size()));
    for (const ledger::LicenceProperty &p : ledger::kLicenceProperties) {
        const keyaccess::PropertyInfo &info = keyaccess::propertyInfo(p.property);
        const QString name = QString::fromUtf8(info.name);
        QVERIFY2(ranges.contains(name), qPrintable(name));
        QCOMPARE(ranges.value(name), std::make_pair(int(info.minimum), int(info.maximum)));
    }
}

QTEST_GUILESS_MAIN(tst_Properties)
#include "tst_properties.moc"
