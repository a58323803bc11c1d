/*
 * Drives a ProductionWindow through its widgets, keyboard shortcuts and dialogs to check order
 * creation, production runs, CSV import, report export, error reporting and the window's
 * remembered size and place. Before each test, init() prepares a fresh FakeKeyScript, a
 * SwappingMessages service and an in-memory store. open() hands that store to the window through a
 * factory that moves it out, so m_store stays a plain pointer into the store the window owns.
 * SwappingMessages plays the operator: it records each message, answers with the default, swaps
 * the key's record when the next key is asked for, and can press Esc. KeyListModel is also tested
 * on its own against a local MemoryStore.
 */
#include "windows/production/productionwindow.h"

#include "controls.h"
#include "fakekey.h"
#include "memorystore.h"

#include "frame/messageservice.h"
#include "windows/production/keylistmodel.h"
#include "windows/production/neworderdialog.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Answers every question as Enter does, with its default button; takes the old key out and puts
// a blank one (or `inserted`) in whenever the window asks for the next key, and can press Esc
// while a question is open.
class SwappingMessages final : public frame::MessageService
{
public:
    // Records every message first, so tests can look at `shown` afterwards. A text that starts
    // with the insert-a-key prompt counts as a key question: the fake key's record is replaced at
    // once, so the window reads a different key after answering. `asked` is incremented before it
    // is compared with `stopAt`, so a `stopAt` of 0 never matches and no Esc is sent. With
    // `stopAt` 3, the third key question sends Esc while that question is still open.
    frame::MessageAnswer show(QWidget *, const frame::Message &m) override
    {
        shown << m;
        if (m.text.startsWith(u"请插入"_qs)) {
            // With `inserted` empty, each swap puts in a default-constructed LicenceRecord; with
            // it set, the same record goes in every time.
            key->key = inserted.value_or(keyaccess::LicenceRecord());
            if (++asked == stopAt)
                QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        }
        // Returning the default answer is what makes every question behave as if Enter were
        // pressed, including the Cancel default of the overwrite question.
        return m.defaultAnswer;
    }

    std::optional<keyaccess::LicenceRecord> inserted;
    // Must point at the test's FakeKeyScript before any key question arrives; init sets it after
    // resetting the whole object.
    FakeKeyScript *key = nullptr;
    // Set by open; it is only used when `stopAt` is reached, to send the Esc to the window.
    QWidget *window = nullptr;
    // Counts key questions over the whole test, not per run.
    int asked = 0;
    int stopAt = 0;
    // Every message shown, in order; tests read the last one or search it for a particular
    // question.
    QList<frame::Message> shown;
};

} // namespace

// QtTest runs each private slot as a test, calling init before it and cleanup after it;
// initTestCase runs once for the whole class.
class tst_ProductionWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createsAnOrderAndProducesIt();
    void badPatternCreatesNothing();
    void escStopsAfterTheCurrentKey();
    void keyOfAnotherOrderIsKeptOnEnter();
    void importRefusesABadFile();
    void importsAGoodFile();
    void badTextCreatesNothing_data();
    void badTextCreatesNothing();
    void importCanBeCancelled();
    void unknownOrderIsReported();
    void unreachableStoreIsReported();
    void exportsTheReport();
    void keyListPagesAndAppends();
    void keyListKeepsTheNewestOnTop();
    void keyListFillsTheWindow();
    void remembersItsPlace();

private:
    // Finds a control of the open window by its object name through the control helper, so open
    // must have run first.
    template <typename T> T *get(const char *name) const { return control<T>(*m_window, name); }
    // An empty order opens the window with no order chosen; a number that is not in the store is
    // reported, as unknownOrderIsReported checks.
    void open(const QString &order = {});
    // Opens 新建生产单 as its button does.
    NewOrderDialog *newOrder();
    // An import file in the test's folder: the header row, then the rows given.
    QString writeCsv(const QString &name, const QByteArray &rows);
    // Fills the dialog with order SO-7, prefix QC-, width 3 and 8 net users, then presses Create;
    // the serials come out as QC-001 upward, so a quantity of 10 ends at QC-010.
    void createOrder(int quantity);

    FakeKeyScript m_key;
    SwappingMessages m_messages;
    // Stays valid after m_pending is moved into the window, because the window keeps the store
    // until cleanup destroys it.
    MemoryStore *m_store = nullptr;
    // Owned here until the window's store factory moves it out; after that it is null until a test
    // refills it.
    std::unique_ptr<MemoryStore> m_pending;
    std::unique_ptr<ProductionWindow> m_window;
    // Holds the CSV files written for import and the exported reports.
    QTemporaryDir m_dir;
    QTemporaryDir m_settings;
};

void tst_ProductionWindow::initTestCase()
{
    // The window keeps its place in the user's settings: the test's own, never the user's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

// Each test starts from a blank key, an empty message log and an empty store. Assigning a new
// SwappingMessages also clears `asked`, `stopAt` and `inserted`, which is why `key` has to be
// pointed at m_key again.
void tst_ProductionWindow::init()
{
    m_key = FakeKeyScript();
    m_messages = SwappingMessages();
    m_messages.key = &m_key;
    m_pending = std::make_unique<MemoryStore>();
    m_store = m_pending.get();
}

// The window is destroyed before its settings file is removed, so the place one test saves does
// not carry over into the next test. The file path is relative to the folder set in initTestCase.
void tst_ProductionWindow::cleanup()
{
    m_window.reset();
    QFile::remove(m_settings.filePath(u"lanyao/lanyao.ini"_qs));
}

QString tst_ProductionWindow::writeCsv(const QString &name, const QByteArray &rows)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("SerNo,NetUserCount,NetUserCount_Server,NetUserCount_Pos,Version,RegisterTimeLimit,"
               "IsRegister,IsRemote,IsPrintBar,IsTillraDataTrans,VerMobile\n"
        + rows);
    return path;
}

void tst_ProductionWindow::open(const QString &order)
{
    // The factory moves m_pending out, so it can hand the store over only once; m_store still
    // points at that store.
    m_window = std::make_unique<ProductionWindow>(
        frame::Services{m_key.factory(), &m_messages},
        [this](QString *) -> std::unique_ptr<production::ProductionStore> {
            return std::move(m_pending);
        },
        production::ProductionEngine::Identity{u"站一"_qs, u"小王"_qs}, order);
    // Set before any key question can arrive, so an Esc has a window to go to.
    m_messages.window = m_window.get();
    m_window->show();
    m_window->activateWindow();
    // Waiting for activation makes the F8 key clicks in the tests reach the window.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// An already visible dialog is returned as it is. This lets badPatternCreatesNothing set 起始 before
// createOrder, which calls newOrder again and keeps the typed value instead of opening a fresh
// dialog.
NewOrderDialog *tst_ProductionWindow::newOrder()
{
    auto *dialog = m_window->findChild<NewOrderDialog *>();
    if (dialog && dialog->isVisible())
        return dialog;
    QTest::mouseClick(get<QPushButton>("cmdNewOrder"), Qt::LeftButton);
    dialog = m_window->findChild<NewOrderDialog *>();
    if (!dialog || !dialog->isVisible())
        qFatal("新建生产单 did not open");
    return dialog;
}

void tst_ProductionWindow::createOrder(int quantity)
{
    newOrder();
    QTest::keyClicks(get<QLineEdit>("txtOrderNo"), u"SO-7"_qs);
    get<QLineEdit>("txtCustomer")->setText(u"泉城超市"_qs);
    get<QSpinBox>("spnQuantity")->setValue(quantity);
    QTest::keyClicks(get<QLineEdit>("txtPrefix"), u"QC-"_qs);
    get<QSpinBox>("spnWidth")->setValue(3);
    get<QSpinBox>("spnNetUserCount")->setValue(8);
    QTest::mouseClick(get<QPushButton>("cmdCreate"), Qt::LeftButton);
}

// Creates a 10-key order and runs it with F8, with every key question answered by a blank key. The
// list shows the newest key first: QC-010 in row 0 and QC-001 in row 9.
void tst_ProductionWindow::createsAnOrderAndProducesIt()
{
    open();
    QCOMPARE(m_window->windowTitle(), u"批量写狗"_qs);
    createOrder(10);
    QCOMPARE(m_store->orderList.size(), std::size_t(1));
    QVERIFY(!m_window->findChild<NewOrderDialog *>()->isVisible());
    QCOMPARE(get<QLabel>("lblStatus")->text(),
        u"已新建生产单 SO-7。插好第一个加密狗后点“开始生产”。"_qs);
    QCOMPARE(get<QComboBox>("cboOrder")->currentText(), u"SO-7　泉城超市（10 个）"_qs);
    QVERIFY(get<QLabel>("lblOrderInfo")->text().contains(u"QC-001"_qs));

    // The spy is made before F8 is pressed so that the finished signal cannot be missed.
    QSignalSpy finished(m_window->engine(), &production::ProductionEngine::finished);
    QVERIFY(finished.isValid());
    const int readsBefore = m_store->pageReads;
    QTest::keyClick(m_window->windowHandle(), Qt::Key_F8);
    // QTRY_COMPARE keeps the event loop running while it polls, which lets the run go on until it
    // emits finished.
    QTRY_COMPARE(finished.size(), 1);
    // Each key was put in the list as it was made; only the end of the run read a page.
    QCOMPARE(m_store->pageReads - readsBefore, 1);
    QCOMPARE(get<QProgressBar>("barProgress")->value(), 10);
    QCOMPARE(get<QProgressBar>("barProgress")->maximum(), 10);
    QVERIFY(get<QLabel>("lblCounts")->text().startsWith(u"已完成 10　失败 0　剩余 0"_qs));
    QCOMPARE(m_messages.shown.last().text, u"生产单 SO-7 已完成：10 个加密狗都已写好并校验。"_qs);
    const QAbstractItemModel *table = get<QTableView>("tblKeys")->model();
    QCOMPARE(table->rowCount(), 10);
    QCOMPARE(table->index(0, 0).data().toString(), u"QC-010"_qs);
    QCOMPARE(table->index(9, 0).data().toString(), u"QC-001"_qs);
    QCOMPARE(table->index(0, 4).data().toString(), u"成功，已校验"_qs);
    QCOMPARE(table->headerData(2, Qt::Horizontal).toString(), u"工作站"_qs);
    // The fake key keeps the last record written to it, which carries the 8 net users typed into
    // the dialog.
    QCOMPARE(m_key.key.NetUserCount, 8);
}

// Starting at 995 with 10 keys would reach 1004, which has four digits and does not fit a width of
// 3. The order is refused and the dialog stays open with the values typed in.
void tst_ProductionWindow::badPatternCreatesNothing()
{
    open();
    newOrder();
    // Set on the dialog opened just above; createOrder reuses that dialog, so this value survives.
    get<QSpinBox>("spnFirst")->setValue(995);
    createOrder(10);
    QVERIFY(m_store->orderList.empty());
    // Left open with what was typed, to be put right.
    QVERIFY(newOrder()->isVisible());
    QCOMPARE(get<QSpinBox>("spnFirst")->value(), 995);
    QVERIFY(m_messages.shown.last().text.startsWith(u"从 995 起的 10 个序号超出了 3 位数"_qs));
}

// With `stopAt` 3, Esc is pressed at the third key question. The run then finishes with 3 keys
// done and 7 remaining out of 10.
void tst_ProductionWindow::escStopsAfterTheCurrentKey()
{
    open();
    createOrder(10);
    m_messages.stopAt = 3;
    QSignalSpy finished(m_window->engine(), &production::ProductionEngine::finished);
    QVERIFY(finished.isValid());
    QTest::mouseClick(get<QPushButton>("cmdStart"), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(get<QProgressBar>("barProgress")->value(), 3);
    QVERIFY(get<QLabel>("lblCounts")->text().startsWith(u"已完成 3　失败 0　剩余 7"_qs));
}

// Seeds the store with order OA and one verified key, then makes every key the operator puts in
// carry OA's record. The window asks whether to overwrite with OK and Cancel, defaulting to
// Cancel. Answering Cancel leaves OA-0001 and its 50 users on the key and adds no key to the
// store. `stopAt` 2 ends the run at the second key question.
void tst_ProductionWindow::keyOfAnotherOrderIsKeptOnEnter()
{
    production::Order other;
    other.number = u"OA"_qs;
    other.customer = u"青岛总店"_qs;
    other.quantity = 1;
    other.pattern = production::SerialPattern{u"OA-"_qs, 1, 4};
    other.licence.NetUserCount = 50;
    QString error;
    QVERIFY(m_store->createOrder(other, {}, &error));
    // Claims OA's only key as another workstation would, so that the store holds a finished key
    // from a different order.
    production::Claim taken = m_store->claimNext(other, u"站二"_qs, u"小李"_qs);
    taken.key.state = production::KeyState::Verified;
    QVERIFY(m_store->finishKey(taken.key, &error));
    // The operator keeps putting in OA's key, and stops at the second question for a key.
    m_messages.inserted = taken.key.record;
    m_messages.stopAt = 2;
    open();
    createOrder(10);
    QVERIFY(get<QComboBox>("cboOrder")->currentText().startsWith(u"SO-7"_qs));

    QSignalSpy finished(m_window->engine(), &production::ProductionEngine::finished);
    QVERIFY(finished.isValid());
    QTest::keyClick(m_window->windowHandle(), Qt::Key_F8);
    QTRY_COMPARE(finished.size(), 1);
    const auto question = std::find_if(m_messages.shown.cbegin(), m_messages.shown.cend(),
        [](const frame::Message &m) { return m.okText == u"覆盖"_qs; });
    QVERIFY(question != m_messages.shown.cend());
    QCOMPARE(question->text,
        u"这个加密狗里已有生产单 OA（客户：青岛总店）的序列号 OA-0001，是已写好的授权。"
        u"确定要覆盖它吗？覆盖后原来的授权将作废。"_qs);
    QCOMPARE(question->buttons, frame::MessageButtons::OkCancel);
    QCOMPARE(question->defaultAnswer, frame::MessageAnswer::Cancel);
    QCOMPARE(m_key.key.SerNo, std::string("OA-0001"));
    QCOMPARE(m_key.key.NetUserCount, 50);
    QCOMPARE(m_store->keys.size(), std::size_t(1));
}

void tst_ProductionWindow::importRefusesABadFile()
{
    open();
    const QString path = writeCsv(u"bad.csv"_qs,
        "A-1,1,0,0,0,0,0,0,0,0,0\n"
        "A-2,1,0,0,0,0,0,2,0,0,0\n");
    NewOrderDialog *dialog = newOrder();
    QTest::keyClicks(get<QLineEdit>("txtOrderNo"), u"IMP-1"_qs);
    // ImportOrder takes the file path directly; false means no order was stored.
    QVERIFY(!dialog->ImportOrder(path));
    QVERIFY(m_store->orderList.empty());
    QCOMPARE(m_messages.shown.last().text,
        u"没有导入任何记录，请改正这些错误后再导入：\n第 3 行：IsRemote 的值“2”不是 0 或 1。"_qs);
}

// Two valid rows become an imported order of quantity 2. Producing it writes the rows in order, so
// the key ends up holding B-9 with IsRemote set from its 1.
void tst_ProductionWindow::importsAGoodFile()
{
    open();
    const QString path = writeCsv(u"good.csv"_qs,
        "A-1,1,0,0,0,0,0,0,0,0,0\n"
        "B-9,2,0,0,0,0,0,1,0,0,0\n");
    NewOrderDialog *dialog = newOrder();
    QTest::keyClicks(get<QLineEdit>("txtOrderNo"), u"IMP-2"_qs);
    QVERIFY(dialog->ImportOrder(path));
    QCOMPARE(m_store->orderList.size(), std::size_t(1));
    QCOMPARE(m_store->orderList[0].quantity, 2);
    QVERIFY(m_store->orderList[0].imported());
    // The dialog has closed; F8 goes to the window once it is active again.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    QSignalSpy finished(m_window->engine(), &production::ProductionEngine::finished);
    QVERIFY(finished.isValid());
    QTest::keyClick(m_window->windowHandle(), Qt::Key_F8);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(get<QProgressBar>("barProgress")->value(), 2);
    QCOMPARE(m_key.key.SerNo, std::string("B-9"));
    QVERIFY(m_key.key.IsRemote);
}

// Three rows test text typed into the dialog and sent with Create; two test a CSV import. The
// order number and customer are set in both kinds of row. `message` holds only the start of the
// expected text.
void tst_ProductionWindow::badTextCreatesNothing_data()
{
    QTest::addColumn<bool>("import");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("message"); // how the message starts

    QTest::newRow("customer ends in a full-width blank")
        << false << u"SO-7"_qs << u"泉城超市\u3000"_qs
        << u"客户末尾有全角空格（U+3000），请删去。"_qs;
    QTest::newRow("customer with a word joiner") << false << u"SO-7"_qs << u"泉城\u2060超市"_qs
                                                 << u"客户含有零宽不换行符（U+2060），请删去。"_qs;
    QTest::newRow("order number with zero width") << false << u"SO\u200B7"_qs << u"泉城超市"_qs
                                                  << u"生产单号含有零宽空格（U+200B），请删去。"_qs;
    QTest::newRow("import: customer with a blank before it")
        << true << u"IMP-3"_qs << u" 泉城超市"_qs << u"客户开头有空格（U+0020），请删去。"_qs;
    QTest::newRow("import: serial with ESC")
        << true << u"IMP-3"_qs << u"泉城超市"_qs
        << u"没有导入任何记录，请改正这些错误后再导入：\n第 3 行：SerNo 序列号含有退出符（ESC）（U+001B），请删去。"_qs;
}

void tst_ProductionWindow::badTextCreatesNothing()
{
    QFETCH(bool, import);
    QFETCH(QString, number);
    QFETCH(QString, customer);
    QFETCH(QString, message);

    open();
    NewOrderDialog *dialog = newOrder();
    if (import) {
        get<QLineEdit>("txtOrderNo")->setText(number);
        get<QLineEdit>("txtCustomer")->setText(customer);
        // The literal is split after "\x1b" because a C++ hex escape takes every hex digit that
        // follows it; written as one literal, the escape would swallow the 2.
        QVERIFY(!dialog->ImportOrder(writeCsv(u"text.csv"_qs,
            "A-1,1,0,0,0,0,0,0,0,0,0\n"
            "A-\x1b"
            "2,1,0,0,0,0,0,0,0,0,0\n")));
    } else {
        get<QLineEdit>("txtOrderNo")->setText(number);
        get<QLineEdit>("txtCustomer")->setText(customer);
        QTest::mouseClick(get<QPushButton>("cmdCreate"), Qt::LeftButton);
    }
    QVERIFY(m_store->orderList.empty());
    // On failure, the actual message is printed so the difference can be seen.
    QVERIFY2(
        m_messages.shown.last().text.startsWith(message), qPrintable(m_messages.shown.last().text));
}

// Builds an import of 20000 rows and cancels it from its progress dialog. Afterwards, no order
// exists and the status line says the import was cancelled.
void tst_ProductionWindow::importCanBeCancelled()
{
    open();
    QByteArray rows;
    // The row count is kept large so the reading is still under way when the zero timer fires
    // inside ImportOrder's wait.
    for (int i = 0; i < 20000; ++i)
        rows += "C-" + QByteArray::number(i) + ",1,0,0,0,0,0,0,0,0,0\n";
    const QString path = writeCsv(u"large.csv"_qs, rows);
    NewOrderDialog *dialog = newOrder();
    get<QLineEdit>("txtOrderNo")->setText(u"IMP-4"_qs);
    // Runs once the window waits for the reading, which goes on off the interface thread.
    bool clicked = false;
    // The timer uses the window as its context, so it runs only while the window exists. A QVERIFY
    // failure inside the lambda returns from the lambda only, which is why `clicked` is checked
    // afterwards.
    QTimer::singleShot(0, m_window.get(), [&] {
        auto *dialog = m_window->findChild<QProgressDialog *>();
        QVERIFY(dialog);
        for (auto *button : dialog->findChildren<QPushButton *>())
            if (button->text() == u"取消"_qs) {
                button->click();
                clicked = true;
            }
    });
    QVERIFY(!dialog->ImportOrder(path));
    QVERIFY(clicked);
    QVERIFY(m_store->orderList.empty());
    QCOMPARE(get<QLabel>("lblStatus")->text(), u"导入已取消，没有导入任何记录。"_qs);
}

// The order named when opening is not in the empty store, so exactly one message reports it.
void tst_ProductionWindow::unknownOrderIsReported()
{
    open(u"NOPE-1"_qs);
    QTRY_COMPARE(m_messages.shown.size(), 1);
    QCOMPARE(m_messages.shown[0].text,
        u"没有找到生产单 NOPE-1。请从列表中选一个，或新建这个生产单。"_qs);
}

// The factory writes an error and returns no store. The window shows that text as it is, disables
// Start and has no engine, and F8 never reaches the key. open is not used here, so the message
// service's `window` stays null; this is harmless because `stopAt` is 0.
void tst_ProductionWindow::unreachableStoreIsReported()
{
    m_window = std::make_unique<ProductionWindow>(
        frame::Services{m_key.factory(), &m_messages},
        [](QString *error) -> std::unique_ptr<production::ProductionStore> {
            *error = u"台账数据库打不开。"_qs;
            return nullptr;
        },
        production::ProductionEngine::Identity{u"站一"_qs, u"小王"_qs});
    m_window->show();
    QTRY_COMPARE(m_messages.shown.size(), 1);
    QCOMPARE(m_messages.shown[0].text, u"台账数据库打不开。"_qs);
    QVERIFY(!get<QPushButton>("cmdStart")->isEnabled());
    QVERIFY(!m_window->engine());
    QTest::keyClick(m_window->windowHandle(), Qt::Key_F8);
    QVERIFY(m_key.calls.empty());
}

// After a two-key run, each exported row starts with the order, the key's sequence number, its
// serial and its net user count.
void tst_ProductionWindow::exportsTheReport()
{
    open();
    createOrder(2);
    QSignalSpy finished(m_window->engine(), &production::ProductionEngine::finished);
    QVERIFY(finished.isValid());
    QTest::keyClick(m_window->windowHandle(), Qt::Key_F8);
    QTRY_COMPARE(finished.size(), 1);
    const QString path = m_dir.filePath(u"SO-7.csv"_qs);
    QVERIFY(m_window->ExportReport(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    QVERIFY(csv.contains("SO-7,1,QC-001,8,"));
    QVERIFY(csv.contains("SO-7,2,QC-002,8,"));
}

// With a page size of 4 and 10 keys, the first page holds 4 rows and two more fetches add 4 and
// then the last 2. That makes 3 page reads, with P-10 at the top and P-01 at row 9.
void tst_ProductionWindow::keyListPagesAndAppends()
{
    MemoryStore store;
    production::Order order;
    order.number = u"SO-P"_qs;
    order.quantity = 10;
    order.pattern = production::SerialPattern{u"P-"_qs, 1, 2};
    QString error;
    QVERIFY(store.createOrder(order, {}, &error));
    for (int i = 0; i < 10; ++i) {
        const production::Claim claim = store.claimNext(order, u"站一"_qs, u"小王"_qs);
        QCOMPARE(claim.status, production::Claim::Status::Taken);
    }
    KeyListModel keys(nullptr, 4);
    QVERIFY(keys.setOrder(&store, order, &error));
    QCOMPARE(keys.rowCount(), 4);
    QCOMPARE(keys.index(0, 0).data().toString(), u"P-10"_qs);
    QVERIFY(keys.canFetchMore({}));
    keys.fetchMore({});
    keys.fetchMore({});
    QCOMPARE(keys.rowCount(), 10);
    QCOMPARE(keys.index(9, 0).data().toString(), u"P-01"_qs);
    QVERIFY(!keys.canFetchMore({}));
    QCOMPARE(store.pageReads, 3);

    // A key made now goes on top, an update of a shown key stays in its row; no page is read.
    production::OrderKey settled = store.keys.back();
    settled.state = production::KeyState::Verified;
    keys.keyFinished(settled);
    QCOMPARE(keys.rowCount(), 10);
    QCOMPARE(keys.index(0, 4).data().toString(), u"成功，已校验"_qs);
    production::OrderKey next = settled;
    next.id += 1;
    next.record.SerNo = "P-11";
    keys.keyFinished(next);
    QCOMPARE(keys.rowCount(), 11);
    QCOMPARE(keys.index(0, 0).data().toString(), u"P-11"_qs);
    QCOMPARE(keys.index(1, 0).data().toString(), u"P-10"_qs);
    QCOMPARE(store.pageReads, 3);
}

// With a page size of 20 and 30 keys, row r shows N-(30−r): rows 0 to 19 hold N-30 down to N-11.
void tst_ProductionWindow::keyListKeepsTheNewestOnTop()
{
    MemoryStore store;
    production::Order order;
    order.number = u"SO-N"_qs;
    order.quantity = 30;
    order.pattern = production::SerialPattern{u"N-"_qs, 1, 2};
    QString error;
    QVERIFY(store.createOrder(order, {}, &error));
    for (int i = 0; i < 30; ++i)
        QCOMPARE(store.claimNext(order, u"站一"_qs, u"小王"_qs).status,
            production::Claim::Status::Taken);
    KeyListModel keys(nullptr, 20);
    QVERIFY(keys.setOrder(&store, order, &error));
    QCOMPARE(keys.index(0, 0).data().toString(), u"N-30"_qs);
    QCOMPARE(keys.index(19, 0).data().toString(), u"N-11"_qs);

    // A key settled long after it was taken (an interrupted one, far down the list) stays in its
    // row; it is not the newest.
    production::OrderKey settled = store.keys[14]; // N-15, row 15
    settled.state = production::KeyState::Verified;
    keys.keyFinished(settled);
    QCOMPARE(keys.rowCount(), 20);
    QCOMPARE(keys.index(0, 0).data().toString(), u"N-30"_qs);
    QCOMPARE(keys.index(15, 0).data().toString(), u"N-15"_qs);
    QCOMPARE(keys.index(15, 4).data().toString(), u"成功，已校验"_qs);
    // One older than every row shown comes with its page, not on top and not twice.
    production::OrderKey older = store.keys[2]; // N-03
    older.state = production::KeyState::Failed;
    keys.keyFinished(older);
    QCOMPARE(keys.rowCount(), 20);
    QCOMPARE(keys.index(0, 0).data().toString(), u"N-30"_qs);
    keys.fetchMore({});
    QCOMPARE(keys.rowCount(), 30);
    QCOMPARE(keys.index(27, 0).data().toString(), u"N-03"_qs);
    QCOMPARE(keys.index(29, 0).data().toString(), u"N-01"_qs);
}

// The window opens at 760 by 640. Column widths are checked against the top row after each
// finished key and once more at the end; the last column is not checked. A column must be strictly
// wider than its text, because equal widths also count as cut.
void tst_ProductionWindow::keyListFillsTheWindow()
{
    open();
    QCOMPARE(m_window->size(), QSize(760, 640));
    createOrder(12);
    auto *table = get<QTableView>("tblKeys");
    // Every column as wide as its header and the keys on screen, from the first key made on.
    QStringList cut;
    auto checkColumns = [&] {
        QHeaderView *header = table->horizontalHeader();
        const QFontMetrics metrics(table->font());
        for (int c = 0; c < header->count() - 1; ++c) {
            const QString text = table->model()->index(0, c).data().toString();
            if (header->sectionSize(c) <= metrics.horizontalAdvance(text))
                cut << text;
        }
    };
    QSignalSpy finished(m_window->engine(), &production::ProductionEngine::finished);
    QVERIFY(finished.isValid());
    // Connecting to keyFinished checks the columns during the run, not just after it.
    connect(m_window->engine(), &production::ProductionEngine::keyFinished, this, checkColumns);
    QTest::keyClick(m_window->windowHandle(), Qt::Key_F8);
    QTRY_COMPARE(finished.size(), 1);
    checkColumns();
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u", "_qs)));
    // At the window's own size, ten keys at least, the newest at the top.
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    // The viewport must have room for at least ten rows of the default row height.
    QVERIFY2(table->viewport()->height() >= 10 * rowHeight,
        qPrintable(u"%1 px for rows of %2 px"_qs.arg(table->viewport()->height()).arg(rowHeight)));
    QCOMPARE(table->rowAt(0), 0);
    QCOMPARE(table->model()->index(0, 0).data().toString(), u"QC-012"_qs);
}

// A window that was resized and moved, then closed, is replaced by a new one built without being
// shown. The new window must come back with the same size and position.
void tst_ProductionWindow::remembersItsPlace()
{
    open();
    m_window->resize(700, 500);
    m_window->move(40, 30);
    // Compares against the position the window actually took, which can differ from the one
    // requested.
    const QPoint position = m_window->pos();
    QVERIFY(m_window->close());
    // The first store was moved into the first window, so the second window's factory needs a
    // fresh one.
    m_pending = std::make_unique<MemoryStore>();
    m_window = std::make_unique<ProductionWindow>(
        frame::Services{m_key.factory(), &m_messages},
        [this](QString *) -> std::unique_ptr<production::ProductionStore> {
            return std::move(m_pending);
        },
        production::ProductionEngine::Identity{u"站一"_qs, u"小王"_qs});
    QCOMPARE(m_window->size(), QSize(700, 500));
    QCOMPARE(m_window->pos(), position);
}

QTEST_MAIN(tst_ProductionWindow)
#include "tst_productionwindow.moc"
