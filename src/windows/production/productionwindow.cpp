/*
 * Lets the operator pick or create a production order, run the engine over its keys and export a
 * report of them. The constructor opens the store through the given opener. Only when that
 * succeeds is an engine built, wired to the key list and to RunFinished, and the order list
 * loaded; otherwise every order control is disabled and the open error is kept for showEvent.
 * ShowOrder runs on each combo change, and it hands the chosen order to the engine only while no
 * run is going. m_orders and the combo box share their indexes, which CurrentOrder and SelectOrder
 * both rely on.
 */
#include "productionwindow.h"
#include "ui_productionwindow.h"

#include "neworderdialog.h"

#include "frame/appearance.h"
#include "frame/messageservice.h"
#include "frame/windowplace.h"

#include "ledger/chain.h"
#include "production/report.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

using production::Order;

ProductionWindow::ProductionWindow(const frame::Services &services, StoreOpener openStore,
    production::ProductionEngine::Identity identity, const QString &orderNumber, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::ProductionWindow>())
    , m_services(services)
    , m_operator(*services.messages, this)
    , m_keys(new KeyListModel(this))
    , m_requestedOrder(orderNumber)
{
    // Both shortcuts call the same slots as the buttons, so those slots guard themselves against
    // being called while their button would be disabled.
    m_ui->setupUi(this);
    // Keys act at once: a button's own shortcut clicks it only after a visible press, and Esc
    // must reach the run before the next key starts.
    connect(new QShortcut(Qt::Key_F8, this), &QShortcut::activated, this,
        &ProductionWindow::cmdStart_Click);
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, this,
        &ProductionWindow::cmdStop_Click);
    m_ui->cmdStop->setEnabled(false);
    m_ui->tblKeys->setModel(m_keys);
    // Columns fit the keys on screen when an order is shown and as keys are made; measuring the
    // contents of every key loaded (ResizeToContents) would measure hundreds of rows each time.
    m_ui->tblKeys->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_ui->tblKeys->horizontalHeader()->setStretchLastSection(true);

    connect(m_ui->cmdStart, &QPushButton::clicked, this, &ProductionWindow::cmdStart_Click);
    connect(m_ui->cmdStop, &QPushButton::clicked, this, &ProductionWindow::cmdStop_Click);
    connect(m_ui->cmdNewOrder, &QPushButton::clicked, this, &ProductionWindow::cmdNewOrder_Click);
    connect(m_ui->cmdReport, &QPushButton::clicked, this, &ProductionWindow::cmdReport_Click);
    connect(m_ui->cboOrder, &QComboBox::currentIndexChanged, this, &ProductionWindow::ShowOrder);

    // On failure the opener fills m_openError, which is shown in the status label now and again as
    // a message once the window is first shown.
    m_store = openStore(&m_openError);
    if (m_store) {
        // m_engine is declared after m_store and m_operator, so it is destroyed before the store
        // and the operator it holds references to.
        m_engine = std::make_unique<production::ProductionEngine>(
            *m_store, m_services.keys, m_operator, std::move(identity));
        connect(m_engine.get(), &production::ProductionEngine::progressChanged, this,
            &ProductionWindow::ShowProgress);
        // Each key is put in at the top of the list; the order is not read again.
        connect(m_engine.get(), &production::ProductionEngine::keyFinished, m_keys,
            &KeyListModel::keyFinished);
        // The first keys of an order fill a list that had none to measure.
        connect(m_engine.get(), &production::ProductionEngine::keyFinished, this,
            [this] { frame::fitColumns(*m_ui->tblKeys); });
        // The step crosses to RunFinished as an int and is cast back there.
        connect(m_engine.get(), &production::ProductionEngine::finished, this,
            [this](
                production::ProductionEngine::Step step) { RunFinished(static_cast<int>(step)); });
        // An empty orderNumber makes LoadOrders select the last order in the list.
        LoadOrders(orderNumber);
    } else {
        for (QWidget *w : std::initializer_list<QWidget *>{
                 m_ui->cmdNewOrder, m_ui->cmdStart, m_ui->cmdReport, m_ui->cboOrder})
            w->setEnabled(false);
        m_ui->lblStatus->setText(m_openError);
    }
    frame::restoreWindowPlace(*this, *frame::userSettings(), QStringLiteral("production"));
}

ProductionWindow::~ProductionWindow() = default;

void ProductionWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only a show made by the program does this work; a spontaneous show from the window system
    // returns here, so the message is given at most once.
    if (event->spontaneous())
        return;
    frame::fitColumns(*m_ui->tblKeys);
    // Told once the window is on screen, so that the message has a window to stand on.
    QString problem = m_openError;
    // A requested number that LoadOrders did not find leaves the combo at index -1, so
    // CurrentOrder is null and the operator is told.
    if (problem.isEmpty() && !m_requestedOrder.isEmpty() && !CurrentOrder())
        problem = QStringLiteral(u"没有找到生产单 %1。请从列表中选一个，或新建这个生产单。")
                      .arg(m_requestedOrder);
    // Cleared so that a later show does not repeat the message.
    m_openError.clear();
    m_requestedOrder.clear();
    // A zero timer runs after the show event has finished, once the window is on screen.
    if (!problem.isEmpty())
        QTimer::singleShot(
            0, this, [this, problem] { m_services.messages->inform(this, problem); });
}

void ProductionWindow::closeEvent(QCloseEvent *event)
{
    frame::saveWindowPlace(*this, *frame::userSettings(), QStringLiteral("production"));
    QWidget::closeEvent(event);
}

// Also the slot for NewOrderDialog::orderCreated, so that a newly made order is loaded and
// selected by its number.
void ProductionWindow::LoadOrders(const QString &select)
{
    QString error;
    auto orders = m_store->orders(&error);
    // On a store error the previous list and selection stay as they were.
    if (!orders) {
        m_services.messages->inform(this, error);
        return;
    }
    m_orders = std::move(*orders);
    // currentIndexChanged is blocked while the combo is refilled, so ShowOrder runs once, at the
    // end, instead of once per item.
    const QSignalBlocker blocker(m_ui->cboOrder);
    m_ui->cboOrder->clear();
    int index = -1;
    for (const Order &order : m_orders) {
        m_ui->cboOrder->addItem(QStringLiteral(u"%1　%2（%3 个）")
                                    .arg(order.number, order.customer)
                                    .arg(order.quantity));
        // If two orders share the number, the later one wins.
        if (order.number == select)
            index = m_ui->cboOrder->count() - 1;
    }
    // With no number given, the last order is chosen; with a number that is not found, index stays
    // -1 and nothing is selected.
    if (select.isEmpty() && !m_orders.empty())
        index = m_ui->cboOrder->count() - 1;
    m_ui->cboOrder->setCurrentIndex(index);
    ShowOrder();
}

const Order *ProductionWindow::CurrentOrder() const
{
    const int index = m_ui->cboOrder->currentIndex();
    // The pointer stays valid only until LoadOrders replaces m_orders.
    if (index < 0 || index >= static_cast<int>(m_orders.size()))
        return nullptr;
    return &m_orders[static_cast<std::size_t>(index)];
}

bool ProductionWindow::SelectOrder(const QString &number)
{
    for (std::size_t i = 0; i < m_orders.size(); ++i)
        if (m_orders[i].number == number) {
            // Setting the index emits currentIndexChanged, which runs ShowOrder.
            m_ui->cboOrder->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    return false;
}

void ProductionWindow::ShowOrder()
{
    const Order *order = CurrentOrder();
    // Start needs an order, an engine and no run in progress.
    m_ui->cmdStart->setEnabled(order && m_engine && !m_engine->isRunning());
    m_ui->cmdReport->setEnabled(order != nullptr);
    if (!order) {
        m_ui->lblOrderInfo->setText(
            QStringLiteral(u"还没有选中生产单：请从列表中选一个，或点“新建生产单…”新建一个。"));
        m_ui->barProgress->setRange(0, 1);
        m_ui->barProgress->setValue(0);
        m_ui->lblCounts->clear();
        m_keys->clear();
        return;
    }
    m_ui->lblOrderInfo->setText(QStringLiteral(u"客户：%1\n序列号：%2\n授权：%3")
                                    .arg(order->customer, production::describeSerials(*order),
                                        production::describeLicence(*order)));
    // During a run the engine keeps the order it started with.
    if (!m_engine->isRunning())
        m_engine->setOrder(*order);
    QString error;
    // A store failure is shown in the status label, and the keys are still shown below.
    if (!m_engine->refreshProgress(&error))
        m_ui->lblStatus->setText(error);
    ShowKeys();
}

void ProductionWindow::ShowProgress()
{
    const production::Progress p = m_engine->progress();
    // max keeps the range non-empty for an order of zero keys; min caps the bar, so quantity 10
    // with 12 produced shows 10 of 10.
    m_ui->barProgress->setRange(0, std::max(1, p.quantity));
    m_ui->barProgress->setValue(std::min(p.produced, p.quantity));
    QString counts = QStringLiteral(u"已完成 %1　失败 %2　剩余 %3")
                         .arg(p.produced)
                         .arg(p.failed)
                         .arg(p.remaining());
    // The rate is shown only during a run, when the session clock is counting.
    if (m_engine->isRunning())
        counts += QStringLiteral(u"　每分钟 %1 个").arg(m_engine->keysPerMinute(), 0, 'f', 1);
    m_ui->lblCounts->setText(counts);
}

void ProductionWindow::ShowKeys()
{
    QString error;
    // The keys are read for the engine's order, which during a run can differ from the combo's.
    if (!m_keys->setOrder(m_store.get(), m_engine->order(), &error))
        m_ui->lblStatus->setText(error);
    frame::fitColumns(*m_ui->tblKeys);
}

void ProductionWindow::cmdStart_Click()
{
    if (!m_engine || m_engine->isRunning())
        return;
    const Order *order = CurrentOrder();
    if (!order) {
        m_services.messages->inform(this, QStringLiteral(u"请先选择或新建一个生产单。"));
        return;
    }
    // The engine is given the order on screen again right before starting.
    m_engine->setOrder(*order);
    m_ui->cmdStart->setEnabled(false);
    m_ui->cmdStop->setEnabled(true);
    // The order and new-order controls are locked so the run's order cannot change underneath it;
    // RunFinished unlocks them.
    m_ui->cboOrder->setEnabled(false);
    m_ui->cmdNewOrder->setEnabled(false);
    m_ui->lblStatus->setText(QStringLiteral(u"正在生产……"));
    m_engine->start();
}

void ProductionWindow::cmdStop_Click()
{
    if (!m_engine || !m_engine->isRunning())
        return;
    // The engine stops only after the current key, so only Stop is disabled here and the rest
    // waits for RunFinished.
    m_engine->stop();
    m_ui->cmdStop->setEnabled(false);
    m_ui->lblStatus->setText(QStringLiteral(u"写完当前这个加密狗后停止。"));
}

void ProductionWindow::RunFinished(int step)
{
    m_ui->cmdStart->setEnabled(true);
    m_ui->cmdStop->setEnabled(false);
    m_ui->cboOrder->setEnabled(true);
    m_ui->cmdNewOrder->setEnabled(true);
    // Counts and keys are read again from the store once the run has ended.
    ShowProgress();
    ShowKeys();
    const Order &order = m_engine->order();
    switch (static_cast<production::ProductionEngine::Step>(step)) {
    case production::ProductionEngine::Step::Finished:
        m_ui->lblStatus->setText(QStringLiteral(u"生产单已完成。"));
        m_services.messages->inform(this,
            QStringLiteral(u"生产单 %1 已完成：%2 个加密狗都已写好并校验。")
                .arg(order.number)
                .arg(m_engine->progress().produced));
        break;
    case production::ProductionEngine::Step::Halted:
        m_ui->lblStatus->setText(QStringLiteral(u"生产已停止，排除问题后点“开始生产”继续。"));
        break;
    case production::ProductionEngine::Step::InFlight:
        m_ui->lblStatus->setText(
            QStringLiteral(u"剩下的加密狗正在写入，都写好并校验后生产单才算完成。"));
        break;
    // Any other step ends here, with the note that production can go on from the next serial.
    default:
        m_ui->lblStatus->setText(
            QStringLiteral(u"已停止。点“开始生产”从下一个序列号继续，在任何一台电脑上都可以。"));
        break;
    }
    // The engine's backup note, when it has one, is appended to whichever status was just set.
    if (!m_engine->backupNote().isEmpty())
        m_ui->lblStatus->setText(m_ui->lblStatus->text() + u' ' + m_engine->backupNote());
}

void ProductionWindow::cmdNewOrder_Click()
{
    if (!m_store || (m_engine && m_engine->isRunning()))
        return;
    // The dialog is made once and reused for every later click.
    if (!m_newOrder) {
        m_newOrder = new NewOrderDialog(*m_store, *m_services.messages, this);
        connect(m_newOrder, &NewOrderDialog::orderCreated, this, &ProductionWindow::LoadOrders);
        connect(m_newOrder, &NewOrderDialog::reported, m_ui->lblStatus, &QLabel::setText);
        // Back to the window, where F8 starts the order just made.
        connect(m_newOrder, &QDialog::finished, this, [this] { activateWindow(); });
    }
    // open() shows the dialog window-modal and returns at once.
    m_newOrder->open();
}

void ProductionWindow::cmdReport_Click()
{
    const Order *order = CurrentOrder();
    if (!order)
        return;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral(u"导出报告"),
        QStringLiteral(u"%1.pdf").arg(order->number),
        QStringLiteral(u"PDF 报告 (*.pdf);;CSV 表格 (*.csv)"));
    // An empty path means the operator cancelled the file dialog.
    if (!path.isEmpty())
        ExportReport(path);
}

bool ProductionWindow::ExportReport(const QString &path)
{
    const Order *order = CurrentOrder();
    if (!order)
        return false;
    QString error;
    const auto keys = m_store->orderKeys(*order, &error);
    if (!keys) {
        m_services.messages->inform(this, error);
        return false;
    }
    // The format follows the extension: anything not ending in .csv, in any case, becomes a PDF.
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // The ledger's head on every page: the paper proves later that the ledger was not changed.
    const QByteArray content = csv
        ? production::reportCsv(*order, *keys)
        : production::reportPdf(*order, *keys,
            m_services.ledger ? ledger::chainHeadText(*m_services.ledger) : QString());
    // Every failure is reported as a message and returns false, leaving the status label
    // unchanged.
    if (!production::saveReport(path, content, &error)) {
        m_services.messages->inform(this, error);
        return false;
    }
    m_ui->lblStatus->setText(QStringLiteral(u"报告已保存到 %1。").arg(path));
    return true;
}
