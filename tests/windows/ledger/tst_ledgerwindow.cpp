/*
 * Tests LedgerWindow against a real ledger kept in a fresh SQLite file in a temporary folder. init
 * records four writes through a recording key factory wrapped around a fake key. The first three
 * succeed; the fourth is recorded as a failure because the fake key is then set to fail WriteKey.
 * Each test opens the window from frame::Services holding the fake key, the fake messages and the
 * ledger. It then drives filters, tabs, keys and export, and reads back the table model, the
 * status label and the messages shown. cleanup drops the window before the ledger and deletes the
 * files and settings the test left, so each test starts from the same four entries.
 */
#include "controls.h"
#include "fakekey.h"
#include "fakemessages.h"
#include "fulldevice.h"

#include "keyaccess/keyerror.h"
#include "ledger/chain.h"
#include "ledger/ledger.h"
#include "ledger/recording.h"
#include "ledger/export.h"
#include "production/ledgerstore.h"
#include "windows/ledger/ledgerwindow.h"
#include "windows/ledger/monthchart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSqlQuery>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using keyaccess::Property;

class tst_LedgerWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsEntriesNewestFirst();
    void showsSourceAndEditionInOperatorsWords_data();
    void showsSourceAndEditionInOperatorsWords();
    void filtersNarrowTheTable_data();
    void filtersNarrowTheTable();
    void enterShowsTheFullRecord();
    void exportWritesCsvWithBom();
    void exportKeepsFormulasInert();
    void exportNeverDestroysData_data();
    void exportNeverDestroysData();
    void fetchesPagesOnDemand();
    void offLedgerSaysSo();
    void remembersItsPlace();
    void summaryCountsWhatTheFiltersLetThrough_data();
    void summaryCountsWhatTheFiltersLetThrough();

private:
    // Finds a child of the open window by object name, so open must have run first.
    template <typename T> T *get(const char *name) const { return control<T>(*m_window, name); }
    // Records one write with source "main" in the ledger, putting the serial, the count and
    // remote. It throws when the fake key is set to fail WriteKey.
    void write(const std::string &serial, std::int16_t count);
    void open();
    // Types into the serial filter, one character at a time as an operator would.
    void type(const QString &text);
    // Reads column c over the model's current rows only, which are the rows fetched so far.
    QStringList column(int c) const;
    // Whether the cell is as wide as its text wants, so that none of it is cut off.
    bool shownWhole(int row, int column) const;

    // Holds the ledger file, the exported files and the files that the export tests create.
    QTemporaryDir m_dir;
    // Holds the redirected user settings, kept apart from the ledger folder.
    QTemporaryDir m_settings;
    std::shared_ptr<ledger::Ledger> m_ledger;
    FakeKeyScript m_key;
    FakeMessages m_messages;
    // Declared last, so it is destroyed first, before the messages, key and ledger it was built
    // from.
    std::unique_ptr<LedgerWindow> m_window;
};

void tst_LedgerWindow::initTestCase()
{
    // The window keeps its place in the user's settings: the test's own, never the user's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

void tst_LedgerWindow::init()
{
    // Each test gets a fresh ledger file; cleanup deletes it afterwards.
    m_ledger = std::make_shared<ledger::Ledger>(
        ledger::locationFrom(m_dir.filePath(QStringLiteral("ledger.sqlite")), {}));
    // Resetting drops any failure rule and any recorded messages left by a previous test.
    m_key = FakeKeyScript();
    m_messages = FakeMessages();
    write("HD2026-0001", 5);
    write("HD2026-0002", 6);
    write("门店-07", 7);
    // From here on, every WriteKey on this fake key fails with this error. The fourth write is
    // therefore recorded as a failure, and its exception is swallowed. Tests that need successful
    // writes replace m_key.
    m_key.failAt("WriteKey", keyaccess::KeyError(1001, "没有检测到加密狗"));
    try {
        write("HD2026-0003", 8);
    } catch (const keyaccess::KeyError &) { }
}

void tst_LedgerWindow::cleanup()
{
    // A test can stop at a failed check before unsetting these, so they are always unset here.
    qunsetenv("LANYAO_LEDGER");
    qunsetenv("LANYAO_KEY");
    QFile::remove(m_dir.filePath(QStringLiteral("used.sqlite")));
    QFile::remove(m_dir.filePath(QStringLiteral("key.img")));
    // The window may hold the ledger through its services. It is released first so that no owner
    // of the ledger is left when the ledger file is removed.
    m_window.reset();
    m_ledger.reset();
    QFile::remove(m_dir.filePath(QStringLiteral("ledger.sqlite")));
    // Removes the saved geometry, so that the place remembered in remembersItsPlace reaches no
    // later test.
    QFile::remove(m_settings.filePath(u"lanyao/lanyao.ini"_qs));
}

void tst_LedgerWindow::write(const std::string &serial, std::int16_t count)
{
    // Wraps the fake key's factory so that each WriteKey is also recorded in m_ledger, under the
    // source "main".
    const auto factory
        = ledger::recordingKeyFactory(m_key.factory(), m_ledger, QStringLiteral("main"));
    auto key = keyaccess::createKeyComponent(factory);
    key->put(Property::SerNo, serial);
    key->put(Property::NetUserCount, count);
    key->put(Property::IsRemote, true);
    key->WriteKey();
}

void tst_LedgerWindow::open()
{
    frame::Services services{m_key.factory(), &m_messages};
    services.ledger = m_ledger;
    m_window = std::make_unique<LedgerWindow>(services);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_LedgerWindow::type(const QString &text)
{
    auto *box = get<QLineEdit>("txtSerial");
    for (QChar c : text) {
        // QTest types only ASCII; other characters arrive as an input method would commit them.
        if (c.unicode() < 0x80)
            QTest::keyClick(box, c.toLatin1());
        else
            box->insert(QString(c));
    }
}

QStringList tst_LedgerWindow::column(int c) const
{
    QStringList texts;
    const QAbstractItemModel *model = get<QTableView>("tblEntries")->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, c).data().toString();
    return texts;
}

bool tst_LedgerWindow::shownWhole(int row, int column) const
{
    const auto *table = get<QTableView>("tblEntries");
    // Builds a view option from the table's own viewport, font and metrics, so the delegate's size
    // hint measures the text as the table shows it.
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.font = table->font();
    option.fontMetrics = table->fontMetrics();
    const int wanted
        = table->itemDelegate()->sizeHint(option, table->model()->index(row, column)).width();
    // A cell is whole only when its header section is at least as wide as the delegate's hint.
    return table->horizontalHeader()->sectionSize(column) >= wanted;
}

void tst_LedgerWindow::showsEntriesNewestFirst()
{
    open();
    QCOMPARE(m_window->windowTitle(), QStringLiteral(u"加密狗台账"));
    // init wrote 0001, 0002, 门店-07 and 0003 in that order, so the newest-first order reverses
    // them.
    QCOMPARE(column(1),
        QStringList({u"HD2026-0003"_qs, u"门店-07"_qs, u"HD2026-0002"_qs, u"HD2026-0001"_qs}));
    // Only the last write, made after the fake key was set to fail, is a failure.
    QCOMPARE(column(2), QStringList({u"失败"_qs, u"成功"_qs, u"成功"_qs, u"成功"_qs}));
    const QAbstractItemModel *model = get<QTableView>("tblEntries")->model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers.mid(0, 8),
        QStringList({u"时间"_qs, u"序列号"_qs, u"结果"_qs, u"工位"_qs, u"操作员"_qs, u"来源"_qs,
            u"生产单"_qs, u"站点数"_qs}));
    // Column 7 holds the counts that init put: 8, 7, 6 and 5, including the count of the failed
    // write.
    QCOMPARE(column(7), QStringList({u"8"_qs, u"7"_qs, u"6"_qs, u"5"_qs}));
    // Every write put IsRemote as true, which the table shows as 1.
    QCOMPARE(column(headers.indexOf(u"远程"_qs)), QStringList(4, u"1"_qs));
    QCOMPARE(column(headers.indexOf(u"版本"_qs)), QStringList(4, QString())); // never put
    // The newest entry is the failed one, and it carries the key error's text.
    QCOMPARE(column(headers.indexOf(u"错误说明"_qs)).first(), u"没有检测到加密狗"_qs);
    // Every write was recorded with source "main", which the table shows in the operator's words.
    QCOMPARE(column(5), QStringList(4, u"主窗口"_qs));
    // Shown in local time.
    const auto newest = m_ledger->entries({}, 1).value().first();
    QCOMPARE(column(0).first(),
        newest.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QVERIFY(get<QLabel>("lblStatus")->text().contains(u"共 4 条记录"_qs));
    // The event chain's head, to be written down.
    QVERIFY2(get<QLabel>("lblStatus")->text().endsWith(
                 u"。台账链头 "_qs + ledger::chainHead(*m_ledger).value().text()),
        qPrintable(get<QLabel>("lblStatus")->text()));
}

void tst_LedgerWindow::filtersNarrowTheTable_data()
{
    QTest::addColumn<QString>("serial");
    // The index of the outcome combo box; index 3 keeps only failed entries, as the "failed only"
    // row shows.
    QTest::addColumn<int>("outcome"); // combo index, 0 for all
    QTest::addColumn<int>("daysBack"); // -1: no date range
    QTest::addColumn<QStringList>("serials");

    // The serial filter matches by prefix, so "HD2026-000" keeps all three HD entries, newest
    // first.
    QTest::newRow("prefix as typed")
        << u"HD2026-000"_qs << 0 << -1
        << QStringList({u"HD2026-0003"_qs, u"HD2026-0002"_qs, u"HD2026-0001"_qs});
    QTest::newRow("Chinese prefix") << u"门"_qs << 0 << -1 << QStringList({u"门店-07"_qs});
    QTest::newRow("no such prefix") << u"X"_qs << 0 << -1 << QStringList();
    QTest::newRow("failed only") << QString() << 3 << -1 << QStringList({u"HD2026-0003"_qs});
    // Every entry was written during init, so a range from today to today keeps the matching
    // serial.
    QTest::newRow("today") << u"HD2026-0001"_qs << 0 << 0 << QStringList({u"HD2026-0001"_qs});
}

void tst_LedgerWindow::filtersNarrowTheTable()
{
    QFETCH(QString, serial);
    QFETCH(int, outcome);
    QFETCH(int, daysBack);
    QFETCH(QStringList, serials);

    open();
    // Typing an empty string leaves the filter empty.
    type(serial);
    get<QComboBox>("cmbOutcome")->setCurrentIndex(outcome);
    if (daysBack >= 0) {
        get<QCheckBox>("chkDates")->setChecked(true);
        get<QDateEdit>("dateFrom")->setDate(QDate::currentDate().addDays(-daysBack));
        get<QDateEdit>("dateUntil")->setDate(QDate::currentDate());
    }
    QCOMPARE(column(1), serials);
    if (daysBack >= 0) {
        // A range that ends before today finds nothing.
        get<QDateEdit>("dateFrom")->setDate(QDate::currentDate().addDays(-10));
        get<QDateEdit>("dateUntil")->setDate(QDate::currentDate().addDays(-1));
        QCOMPARE(column(1), QStringList());
    }
}

void tst_LedgerWindow::enterShowsTheFullRecord()
{
    open();
    auto *table = get<QTableView>("tblEntries");
    table->setFocus();
    // With newest first, row 3 is the oldest entry, HD2026-0001.
    table->selectRow(3);
    QTest::keyClick(table, Qt::Key_Return);
    // Return on a row shows exactly one message, holding the full record.
    QCOMPARE(m_messages.shown.size(), 1);
    const QString text = m_messages.shown[0].text;
    QCOMPARE(m_messages.shown[0].title, u"台账记录"_qs);
    // The record text includes the raw properties put in init: count 5 and remote 1.
    for (const QString &part : {u"序列号：HD2026-0001"_qs, u"结果：成功"_qs, u"来源：主窗口"_qs,
             u"SerNo = HD2026-0001"_qs, u"NetUserCount = 5"_qs, u"IsRemote = 1"_qs})
        QVERIFY2(text.contains(part), qPrintable(text));
}

void tst_LedgerWindow::exportWritesCsvWithBom()
{
    open();
    // This prefix leaves a single entry to export.
    type(u"门"_qs);
#ifdef Q_OS_WIN
    // Under wine, QSaveFile cannot replace a file whose name holds Chinese ("File not found");
    // the export itself is what this checks.
    const QString path = m_dir.filePath(QStringLiteral("ledger.csv"));
#else
    const QString path = m_dir.filePath(QStringLiteral(u"台账.csv"));
#endif
    QVERIFY2(m_window->ExportCsv(path),
        qPrintable(m_messages.shown.isEmpty() ? QString() : m_messages.shown.last().text));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file must start with the UTF-8 byte order mark.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // The lines are split on CRLF after the three mark bytes are skipped.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3); // header, one entry, the empty rest after the last line end
    QVERIFY(lines[0].startsWith(u"编号,时间,序列号,结果,工位,操作员,来源,生产单"_qs));
    QVERIFY2(lines[1].contains(u",门店-07,成功,"_qs), qPrintable(lines[1]));
    // A successful export reports how many records it wrote.
    QCOMPARE(m_messages.shown.size(), 1);
    QVERIFY(m_messages.shown[0].text.contains(u"已导出 1 条记录"_qs));

    // A path into a folder that does not exist fails the export and shows a second message.
    QVERIFY(!m_window->ExportCsv(m_dir.filePath(QStringLiteral("no/such/folder/x.csv"))));
    QCOMPARE(m_messages.shown.size(), 2);
    QVERIFY(m_messages.shown[1].text.contains(u"无法导出"_qs));
}

void tst_LedgerWindow::exportKeepsFormulasInert()
{
    // A fresh fake key lets these two writes succeed, alongside the four entries from init.
    m_key = FakeKeyScript();
    write("=HYPERLINK(\"http://x\",\"y\")", 1);
    write("-2+3", 2);
    open();
    const QString path = m_dir.filePath(QStringLiteral("formulas.csv"));
    QVERIFY(m_window->ExportCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // A serial starting with "=" gets a leading apostrophe. Because it holds quotes and commas, it
    // is also wrapped in quotes, with each inner quote doubled.
    QVERIFY2(
        text.contains(u",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",成功,"_qs), qPrintable(text));
    // A leading minus also gets the apostrophe, but with no comma or quote the field stays
    // unquoted.
    QVERIFY2(text.contains(u",'-2+3,成功,"_qs), qPrintable(text));
}

void tst_LedgerWindow::exportNeverDestroysData_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("saying");

    // Each row names a path that the export must refuse, together with the words its message must
    // contain.
    QTest::newRow("the window's ledger") << u"ledger.sqlite"_qs << u"是一个 SQLite 数据库"_qs;
    QTest::newRow("the ledger in use") << u"used.sqlite"_qs << u"是正在使用的台账文件"_qs;
    QTest::newRow("its shared memory") << u"used.sqlite-shm"_qs << u"是正在使用的台账文件"_qs;
    QTest::newRow("the key image") << u"key.img"_qs << u"是加密狗镜像文件"_qs;
#ifndef Q_OS_WIN
    // The full-disk row only runs off Windows.
    QTest::newRow("a full disk") << u"<full>"_qs << u"无法导出到 "_qs;
#endif
}

void tst_LedgerWindow::exportNeverDestroysData()
{
    QFETCH(QString, target);
    QFETCH(QString, saying);
    // Points these variables at two 100-byte files created below. The rows expect the export to
    // refuse them with the matching message.
    qputenv("LANYAO_LEDGER", m_dir.filePath(QStringLiteral("used.sqlite")).toLocal8Bit());
    qputenv("LANYAO_KEY", m_dir.filePath(QStringLiteral("key.img")).toLocal8Bit());
    for (const QString &name : {u"used.sqlite"_qs, u"key.img"_qs}) {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100, 'k'));
    }
    open();
    const QString path = target == u"<full>"_qs ? fullDevice(m_dir.path()) : m_dir.filePath(target);
    QByteArray before;
    // Keeps the target's bytes, so that the refused export can be checked to have left them
    // exactly as they were.
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    }
    const bool exported = m_window->ExportCsv(path);
    // Unset right after the export, before any check can stop the test.
    qunsetenv("LANYAO_LEDGER");
    qunsetenv("LANYAO_KEY");
    QVERIFY(!exported);
    QVERIFY2(
        m_messages.shown.last().text.contains(saying), qPrintable(m_messages.shown.last().text));
    QVERIFY(!m_messages.shown.last().text.contains(u"已导出"_qs));
    // A full disk must leave no partial file behind.
    if (target == u"<full>"_qs)
        QVERIFY(!QFileInfo(path).isFile());
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
    // Removes the file named full from the temporary folder after each row.
    QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("full")));
}

void tst_LedgerWindow::fetchesPagesOnDemand()
{
    m_key = FakeKeyScript();
    // Together with init's four entries, these 450 writes make 454 entries.
    for (int i = 0; i < 450; ++i)
        write("P-" + std::to_string(i), 1);
    open();
    auto *table = get<QTableView>("tblEntries");
    QAbstractItemModel *model = table->model();
    // The model loads in pages, so at first it holds fewer rows than the ledger, while the status
    // line already counts all of them.
    QVERIFY(model->rowCount() < 454);
    QVERIFY(get<QLabel>("lblStatus")->text().contains(u"共 454 条记录"_qs));
    // Fetches until nothing is left; the last row is then the oldest entry from init.
    while (model->canFetchMore({}))
        model->fetchMore({});
    QCOMPARE(model->rowCount(), 454);
    QCOMPARE(column(1).last(), u"HD2026-0001"_qs);
}

void tst_LedgerWindow::offLedgerSaysSo()
{
    // The location "off" opens a closed ledger, which the window shows as closed and empty, with
    // the table disabled.
    m_ledger = std::make_shared<ledger::Ledger>(ledger::locationFrom(QStringLiteral("off"), {}));
    open();
    QVERIFY(get<QLabel>("lblStatus")->text().contains(u"台账已关闭"_qs));
    QVERIFY(!get<QTableView>("tblEntries")->isEnabled());
    QCOMPARE(get<QTableView>("tblEntries")->model()->rowCount(), 0);
}

void tst_LedgerWindow::showsSourceAndEditionInOperatorsWords_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("sourceShown");
    QTest::addColumn<QString>("versionShown");
    // Each row gives a source code and a version, and how the table must show them. An unknown
    // source is shown as it is, and version 7 is shown bare.
    QTest::newRow("main") << u"main"_qs << 0 << u"主窗口"_qs << u"0（甲版）"_qs;
    QTest::newRow("extended") << u"extended"_qs << 150 << u"扩展窗口"_qs << u"150（丁版）"_qs;
    QTest::newRow("production") << u"production"_qs << 100 << u"批量写狗"_qs << u"100（乙版）"_qs;
    QTest::newRow("no label") << u"ledgerwriter"_qs << 7 << u"ledgerwriter"_qs << u"7"_qs;
}

void tst_LedgerWindow::showsSourceAndEditionInOperatorsWords()
{
    QFETCH(QString, source);
    QFETCH(int, version);
    QFETCH(QString, sourceShown);
    QFETCH(QString, versionShown);
    // A production write is always the write of a serial its operator took from an order, and
    // of exactly the licence the order gives it.
    QString orderNumber;
    keyaccess::LicenceRecord record;
    // Creates an order of one record with serial ED-1 and the row's version. It then claims that
    // record at a station, so the write that follows belongs to a taken claim.
    if (source == u"production"_qs) {
        QString error;
        const auto store = production::openProductionStore(m_ledger, &error);
        QVERIFY2(store, qPrintable(error));
        production::Order order;
        order.number = orderNumber = u"SO-2026-济南-0117"_qs;
        order.quantity = 1;
        record.SerNo = "ED-1";
        record.Version = static_cast<std::int16_t>(version);
        QVERIFY2(store->createOrder(order, {record}, &error), qPrintable(error));
        QCOMPARE(store->claimNext(order, u"站一"_qs, {}).status, production::Claim::Status::Taken);
    }
    // A key of its own: the suite's key was left failing its writes.
    FakeKeyScript blank;
    auto key = keyaccess::createKeyComponent(
        ledger::recordingKeyFactory(blank.factory(), m_ledger, source, orderNumber));
    key->put(Property::SerNo, std::string("ED-1"));
    key->put(Property::Version, static_cast<std::int16_t>(version));
    // For a production write, every property the order writes is put from the record, so the key
    // receives exactly the order's licence.
    if (!orderNumber.isEmpty())
        for (Property p : production::writtenProperties())
            key->put(p, record.get(p));
    key->WriteKey();
    open();
    const QAbstractItemModel *model = get<QTableView>("tblEntries")->model();
    int versionColumn = -1;
    // Finds the version column by its header instead of by a fixed index.
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == u"版本"_qs)
            versionColumn = c;
    QCOMPARE(column(1).first(), u"ED-1"_qs);
    QCOMPARE(column(5).first(), sourceShown);
    QCOMPARE(column(versionColumn).first(), versionShown);
    // Whole, not cut to "100（…" or "SO-20…".
    for (int c : {5, 6, versionColumn})
        QVERIFY2(shownWhole(0, c), qPrintable(model->headerData(c, Qt::Horizontal).toString()));
    // What is stored, and so what CSV and scripts see, stays the code and the number.
    const auto stored = m_ledger->newestForSerial(u"ED-1"_qs).value();
    // The stored entry keeps the raw source code, and its CSV line shows that code between commas.
    QCOMPARE(stored->source, source);
    QVERIFY(ledger::csvLine(*stored).contains(u',' + source + u','));
}

void tst_LedgerWindow::remembersItsPlace()
{
    open();
    // Moves and resizes the window; closing it saves its place in the redirected settings.
    m_window->resize(700, 450);
    m_window->move(40, 30);
    // The position is read back because the window system may adjust the requested one.
    const QPoint position = m_window->pos();
    QVERIFY(m_window->close());
    frame::Services services{m_key.factory(), &m_messages};
    services.ledger = m_ledger;
    // A new window, not yet shown, must come up at the saved size and position.
    m_window = std::make_unique<LedgerWindow>(services);
    QCOMPARE(m_window->size(), QSize(700, 450));
    QCOMPARE(m_window->pos(), position);
}

void tst_LedgerWindow::summaryCountsWhatTheFiltersLetThrough_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("grouping");
    QTest::addColumn<QString>("total");
    // Columns: 合计, 写入, 成功，已校验, 成功, 校验失败, 失败, 结果未知, 写入中.
    QTest::newRow("every entry by month")
        << QString() << u"全部"_qs << u"月份"_qs << u"合计 4 0 3 0 1 0 0"_qs;
    QTest::newRow("a serial's start")
        << u"HD"_qs << u"全部"_qs << u"工作站"_qs << u"合计 3 0 2 0 1 0 0"_qs;
    QTest::newRow("one outcome") << QString() << u"失败"_qs << u"客户"_qs
                                 << u"合计 1 0 0 0 1 0 0"_qs;
}

void tst_LedgerWindow::summaryCountsWhatTheFiltersLetThrough()
{
    QFETCH(QString, serial);
    QFETCH(QString, outcome);
    QFETCH(QString, grouping);
    QFETCH(QString, total);
    open();
    const QString status = get<QLabel>("lblStatus")->text();
    auto *tabs = get<QTabWidget>("tabViews");
    // Switches to the summary tab before the filters change.
    tabs->setCurrentWidget(get<QWidget>("tabSummary"));
    type(serial);
    auto *outcomes = get<QComboBox>("cmbOutcome");
    outcomes->setCurrentIndex(outcomes->findText(outcome));
    auto *groupings = get<QComboBox>("cmbGrouping");
    groupings->setCurrentIndex(groupings->findText(grouping));

    const auto *table = get<QTableWidget>("tblSummary");
    // The first header names the chosen grouping.
    QCOMPARE(table->horizontalHeaderItem(0)->text(), grouping);
    QStringList last;
    for (int c = 0; c < table->columnCount(); ++c)
        last << table->item(table->rowCount() - 1, c)->text();
    QCOMPARE(last.join(u' '), total);
    // The chart counts the same entries, by month.
    const ledger::Summary &months = get<MonthChart>("chartMonths")->months();
    QCOMPARE(months.grouping, ledger::Grouping::Month);
    // The chart always groups by month, whatever grouping is chosen. Its written count equals the
    // first two fields of the total row, for example "合计 4".
    QCOMPARE(u"合计 "_qs + QString::number(months.total.written()), total.section(u' ', 0, 1));
    QVERIFY(get<QLabel>("lblSummary")->text().startsWith(u"写入 "_qs + total.section(u' ', 1, 1)));
    // The list keeps its rows, and the status line its words, while the view is shown.
    tabs->setCurrentWidget(get<QWidget>("tabEntries"));
    // The entries list shows as many rows as the summary counted.
    QCOMPARE(get<QTableView>("tblEntries")->model()->rowCount(), total.section(u' ', 1, 1).toInt());
    // Only with no filter must the status line be unchanged, since a filter changes the count it
    // reports.
    if (serial.isEmpty() && outcome == u"全部")
        QCOMPARE(get<QLabel>("lblStatus")->text(), status);
}

QTEST_MAIN(tst_LedgerWindow)
#include "tst_ledgerwindow.moc"
