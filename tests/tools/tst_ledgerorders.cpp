#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// lanyao-ledger order and report, run as scripts run them, against a temporary SQLite ledger.
class tst_LedgerOrders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void createShowAndReport();
    void badImportIsRefusedWithItsLines();

private:
    struct Run
    {
        int status;
        QString out;
        QString err;
    };
    Run run(const QStringList &arguments);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LedgerOrders::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

tst_LedgerOrders::Run tst_LedgerOrders::run(const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LANYAO_LEDGER"_qs, m_dir->filePath(u"ledger.sqlite"_qs));
    env.insert(u"LANYAO_KEY"_qs, m_dir->filePath(u"key.img"_qs));
    env.insert(u"XDG_RUNTIME_DIR"_qs, m_dir->path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LANYAO_LEDGER_EXE), arguments);
    if (!p.waitForFinished(30000))
        return {-1, {}, {}};
    // A Windows console program ends its lines with CR LF.
    const auto text = [](const QByteArray &bytes) {
        return QString::fromUtf8(bytes).replace(u"\r\n"_qs, u"\n"_qs);
    };
    return {p.exitCode(), text(p.readAllStandardOutput()), text(p.readAllStandardError())};
}

void tst_LedgerOrders::createShowAndReport()
{
    Run r = run(
        {u"order"_qs, u"create"_qs, u"--order"_qs, u"SO-9"_qs, u"--customer"_qs, u"泉城超市"_qs,
            u"--quantity"_qs, u"3"_qs, u"--prefix"_qs, u"QC-"_qs, u"--NetUserCount"_qs, u"7"_qs});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, u"已新建生产单 SO-9：3 个加密狗，序列号 QC-0001 … QC-0003。\n"_qs);

    r = run({u"order"_qs, u"show"_qs, u"SO-9"_qs, u"--json"_qs});
    QCOMPARE(r.status, 0);
    const QJsonObject order = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(order[u"customer"_qs].toString(), u"泉城超市"_qs);
    QCOMPARE(order[u"quantity"_qs].toInt(), 3);
    QCOMPARE(order[u"keys"_qs].toArray().size(), 0);

    const QString csv = m_dir->filePath(u"SO-9.csv"_qs);
    r = run({u"report"_qs, u"SO-9"_qs, u"--csv"_qs, csv});
    QCOMPARE(r.status, 0);
    QVERIFY(QFile::exists(csv));

    r = run({u"order"_qs, u"create"_qs, u"--order"_qs, u"SO-9"_qs, u"--quantity"_qs, u"1"_qs});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains(u"生产单号 SO-9 已经有了"_qs));
    r = run({u"report"_qs, u"NOPE"_qs, u"--pdf"_qs, m_dir->filePath(u"x.pdf"_qs)});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains(u"没有生产单 NOPE"_qs));
}

void tst_LedgerOrders::badImportIsRefusedWithItsLines()
{
    const QString path = m_dir->filePath(u"order.csv"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SerNo,NetUserCount,NetUserCount_Server,NetUserCount_Pos,Version,RegisterTimeLimit,"
               "IsRegister,IsRemote,IsPrintBar,IsTillraDataTrans,VerMobile\n"
               "A-1,1,0,0,0,0,0,0,0,0,0\n"
               "A-2,1,0,0,0,0,0,0,0,0\n"
               "A-1,1,0,0,0,0,0,0,0,0,0\n");
    file.close();
    Run r = run({u"order"_qs, u"import"_qs, path, u"--order"_qs, u"IMP-1"_qs});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains(u"第 3 行：应有 11 个字段，实际有 10 个"_qs));
    QVERIFY(r.err.contains(u"第 4 行：SerNo “A-1”与第 2 行重复"_qs));
    r = run({u"order"_qs, u"list"_qs});
    QCOMPARE(r.status, 0);
    QVERIFY(!r.out.contains(u"IMP-1"_qs));
}

QTEST_MAIN(tst_LedgerOrders)
#include "tst_ledgerorders.moc"
