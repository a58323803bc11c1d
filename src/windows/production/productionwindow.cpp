#include "productionwindow.h"
#include "ui_productionwindow.h"

#include "backgroundimport.h"

#include "frame/appearance.h"
#include "frame/messageservice.h"

#include "production/csvimport.h"
#include "production/report.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
    m_ui->setupUi(this);
    // Keys act at once: a button's own shortcut clicks it only after a visible press, and Esc
    // must reach the run before the next key starts.
    connect(new QShortcut(Qt::Key_F8, this), &QShortcut::activated, this,
        &ProductionWindow::cmdStart_Click);
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, this,
        &ProductionWindow::cmdStop_Click);
    m_ui->cmdStop->setEnabled(false);
    m_ui->tblKeys->setModel(m_keys);
    m_ui->tblKeys->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_ui->tblKeys->horizontalHeader()->setStretchLastSection(true);

    connect(m_ui->cmdStart, &QPushButton::clicked, this, &ProductionWindow::cmdStart_Click);
    connect(m_ui->cmdStop, &QPushButton::clicked, this, &ProductionWindow::cmdStop_Click);
    connect(m_ui->cmdCreate, &QPushButton::clicked, this, &ProductionWindow::cmdCreate_Click);
    connect(m_ui->cmdImport, &QPushButton::clicked, this, &ProductionWindow::cmdImport_Click);
    connect(m_ui->cmdReport, &QPushButton::clicked, this, &ProductionWindow::cmdReport_Click);
    connect(m_ui->cboOrder, &QComboBox::currentIndexChanged, this, &ProductionWindow::ShowOrder);
    connect(m_ui->txtPrefix, &QLineEdit::textChanged, this, &ProductionWindow::UpdateSerialPreview);
    connect(m_ui->spnFirst, &QSpinBox::valueChanged, this, &ProductionWindow::UpdateSerialPreview);
    connect(m_ui->spnWidth, &QSpinBox::valueChanged, this, &ProductionWindow::UpdateSerialPreview);
    connect(
        m_ui->spnQuantity, &QSpinBox::valueChanged, this, &ProductionWindow::UpdateSerialPreview);

    m_store = openStore(&m_openError);
    if (m_store) {
        m_engine = std::make_unique<production::ProductionEngine>(
            *m_store, m_services.keys, m_operator, std::move(identity));
        connect(m_engine.get(), &production::ProductionEngine::progressChanged, this,
            &ProductionWindow::ShowProgress);
        // Each key is put in at the top of the list; the order is not read again.
        connect(m_engine.get(), &production::ProductionEngine::keyFinished, m_keys,
            &KeyListModel::keyFinished);
        connect(m_engine.get(), &production::ProductionEngine::finished, this,
            [this](
                production::ProductionEngine::Step step) { RunFinished(static_cast<int>(step)); });
        LoadOrders(orderNumber);
    } else {
        for (QWidget *w : std::initializer_list<QWidget *>{
                 m_ui->grpNewOrder, m_ui->cmdStart, m_ui->cmdReport, m_ui->cboOrder})
            w->setEnabled(false);
        m_ui->lblStatus->setText(m_openError);
    }
    UpdateSerialPreview();
    frame::centreOnScreen(this);
}

ProductionWindow::~ProductionWindow() = default;

void ProductionWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Told once the window is on screen, so that the message has a window to stand on.
    QString problem = m_openError;
    if (problem.isEmpty() && !m_requestedOrder.isEmpty() && !CurrentOrder())
        problem = QStringLiteral(u"没有找到生产单 %1。请从列表中选一个，或新建这个生产单。")
                      .arg(m_requestedOrder);
    m_openError.clear();
    m_requestedOrder.clear();
    if (!problem.isEmpty())
        QTimer::singleShot(
            0, this, [this, problem] { m_services.messages->inform(this, problem); });
}

void ProductionWindow::LoadOrders(const QString &select)
{
    QString error;
    auto orders = m_store->orders(&error);
    if (!orders) {
        m_services.messages->inform(this, error);
        return;
    }
    m_orders = std::move(*orders);
    const QSignalBlocker blocker(m_ui->cboOrder);
    m_ui->cboOrder->clear();
    int index = -1;
    for (const Order &order : m_orders) {
        m_ui->cboOrder->addItem(QStringLiteral(u"%1　%2（%3 个）")
                                    .arg(order.number, order.customer)
                                    .arg(order.quantity));
        if (order.number == select)
            index = m_ui->cboOrder->count() - 1;
    }
    if (select.isEmpty() && !m_orders.empty())
        index = m_ui->cboOrder->count() - 1;
    m_ui->cboOrder->setCurrentIndex(index);
    ShowOrder();
}

const Order *ProductionWindow::CurrentOrder() const
{
    const int index = m_ui->cboOrder->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_orders.size()))
        return nullptr;
    return &m_orders[static_cast<std::size_t>(index)];
}

bool ProductionWindow::SelectOrder(const QString &number)
{
    for (std::size_t i = 0; i < m_orders.size(); ++i)
        if (m_orders[i].number == number) {
            m_ui->cboOrder->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    return false;
}

void ProductionWindow::ShowOrder()
{
    const Order *order = CurrentOrder();
    m_ui->cmdStart->setEnabled(order && m_engine && !m_engine->isRunning());
    m_ui->cmdReport->setEnabled(order != nullptr);
    if (!order) {
        m_ui->lblOrderInfo->setText(
            QStringLiteral(u"还没有选中生产单：请从列表中选一个，或在下面新建一个。"));
        m_ui->barProgress->setRange(0, 1);
        m_ui->barProgress->setValue(0);
        m_ui->lblCounts->clear();
        m_keys->clear();
        return;
    }
    m_ui->lblOrderInfo->setText(QStringLiteral(u"客户：%1\n序列号：%2\n授权：%3")
                                    .arg(order->customer, production::describeSerials(*order),
                                        production::describeLicence(*order)));
    if (!m_engine->isRunning())
        m_engine->setOrder(*order);
    QString error;
    if (!m_engine->refreshProgress(&error))
        m_ui->lblStatus->setText(error);
    ShowKeys();
}

void ProductionWindow::ShowProgress()
{
    const production::Progress p = m_engine->progress();
    m_ui->barProgress->setRange(0, std::max(1, p.quantity));
    m_ui->barProgress->setValue(std::min(p.produced, p.quantity));
    QString counts = QStringLiteral(u"已完成 %1　失败 %2　剩余 %3")
                         .arg(p.produced)
                         .arg(p.failed)
                         .arg(p.remaining());
    if (m_engine->isRunning())
        counts += QStringLiteral(u"　每分钟 %1 个").arg(m_engine->keysPerMinute(), 0, 'f', 1);
    m_ui->lblCounts->setText(counts);
}

void ProductionWindow::ShowKeys()
{
    QString error;
    if (!m_keys->setOrder(m_store.get(), m_engine->order(), &error))
        m_ui->lblStatus->setText(error);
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
    m_engine->setOrder(*order);
    m_ui->cmdStart->setEnabled(false);
    m_ui->cmdStop->setEnabled(true);
    m_ui->cboOrder->setEnabled(false);
    m_ui->grpNewOrder->setEnabled(false);
    m_ui->lblStatus->setText(QStringLiteral(u"正在生产……"));
    m_engine->start();
}

void ProductionWindow::cmdStop_Click()
{
    if (!m_engine || !m_engine->isRunning())
        return;
    m_engine->stop();
    m_ui->cmdStop->setEnabled(false);
    m_ui->lblStatus->setText(QStringLiteral(u"写完当前这个加密狗后停止。"));
}

void ProductionWindow::RunFinished(int step)
{
    m_ui->cmdStart->setEnabled(true);
    m_ui->cmdStop->setEnabled(false);
    m_ui->cboOrder->setEnabled(true);
    m_ui->grpNewOrder->setEnabled(true);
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
    default:
        m_ui->lblStatus->setText(
            QStringLiteral(u"已停止。点“开始生产”从下一个序列号继续，在任何一台电脑上都可以。"));
        break;
    }
}

void ProductionWindow::UpdateSerialPreview()
{
    const production::SerialPattern pattern{
        m_ui->txtPrefix->text(), m_ui->spnFirst->value(), m_ui->spnWidth->value()};
    const QString problem = production::checkPattern(pattern, m_ui->spnQuantity->value());
    m_ui->lblSerialPreview->setText(problem.isEmpty()
            ? QStringLiteral(u"序列号：%1 … %2")
                  .arg(pattern.serial(pattern.first),
                      pattern.serial(pattern.first + m_ui->spnQuantity->value() - 1))
            : problem);
}

void ProductionWindow::cmdCreate_Click()
{
    Order order;
    order.number = m_ui->txtOrderNo->text();
    order.customer = m_ui->txtCustomer->text();
    order.quantity = m_ui->spnQuantity->value();
    order.pattern = production::SerialPattern{
        m_ui->txtPrefix->text(), m_ui->spnFirst->value(), m_ui->spnWidth->value()};
    QString problem = production::checkOrderHeader(order.number, order.quantity, order.customer);
    if (problem.isEmpty())
        problem = production::checkPattern(*order.pattern, order.quantity);
    if (!problem.isEmpty()) {
        m_services.messages->inform(this, problem);
        return;
    }
    keyaccess::LicenceRecord &l = order.licence;
    l.NetUserCount = static_cast<std::int16_t>(m_ui->spnNetUserCount->value());
    l.NetUserCount_Server = static_cast<std::int16_t>(m_ui->spnNetUserCount_Server->value());
    l.NetUserCount_Pos = static_cast<std::int16_t>(m_ui->spnNetUserCount_Pos->value());
    l.Version = static_cast<std::int16_t>(m_ui->spnVersion->value());
    l.RegisterTimeLimit = static_cast<std::int16_t>(m_ui->spnRegisterTimeLimit->value());
    l.IsRegister = static_cast<std::int16_t>(m_ui->spnIsRegister->value());
    l.IsRemote = m_ui->chkIsRemote->isChecked();
    l.IsPrintBar = m_ui->chkIsPrintBar->isChecked();
    l.IsTillraDataTrans = m_ui->chkIsTillraDataTrans->isChecked();
    l.VerMobile = m_ui->chkVerMobile->isChecked();
    QString error;
    if (!m_store->createOrder(order, {}, &error)) {
        m_services.messages->inform(this, error);
        return;
    }
    LoadOrders(order.number);
    m_ui->lblStatus->setText(
        QStringLiteral(u"已新建生产单 %1。插好第一个加密狗后点“开始生产”。").arg(order.number));
}

void ProductionWindow::cmdImport_Click()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral(u"导入生产单"),
        QString(), QStringLiteral(u"CSV 文件 (*.csv);;所有文件 (*)"));
    if (!path.isEmpty())
        ImportOrder(path);
}

bool ProductionWindow::ImportOrder(const QString &csvPath)
{
    const QString number = m_ui->txtOrderNo->text();
    const QString customer = m_ui->txtCustomer->text();
    if (const QString problem = production::checkOrderHeader(number, 1, customer);
        !problem.isEmpty()) {
        m_services.messages->inform(
            this, problem + QStringLiteral(u"导入的记录放在这个生产单下。"));
        return false;
    }
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_services.messages->inform(
            this, QStringLiteral(u"打不开文件“%1”：%2。").arg(csvPath, file.errorString()));
        return false;
    }
    const production::CsvImport parsed = importInBackground(this, file);
    if (parsed.cancelled) {
        m_ui->lblStatus->setText(parsed.errors.value(0));
        return false;
    }
    if (!parsed.ok()) {
        QStringList shown = parsed.errors.mid(0, 15);
        if (parsed.errors.size() > shown.size())
            shown << QStringLiteral(u"……还有 %1 处错误。").arg(parsed.errors.size() - shown.size());
        m_services.messages->inform(this,
            QStringLiteral(u"没有导入任何记录，请改正这些错误后再导入：\n%1")
                .arg(shown.join(u'\n')));
        return false;
    }
    Order order;
    order.number = number;
    order.customer = customer;
    order.quantity = static_cast<int>(parsed.records.size());
    QString error;
    if (!m_store->createOrder(order, parsed.records, &error)) {
        m_services.messages->inform(this, error);
        return false;
    }
    LoadOrders(order.number);
    m_ui->lblStatus->setText(QStringLiteral(u"已从 %1 导入生产单 %2：%3 个加密狗。")
                                 .arg(QFileInfo(csvPath).fileName(), order.number)
                                 .arg(order.quantity));
    return true;
}

void ProductionWindow::cmdReport_Click()
{
    const Order *order = CurrentOrder();
    if (!order)
        return;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral(u"导出报告"),
        QStringLiteral(u"%1.pdf").arg(order->number),
        QStringLiteral(u"PDF 报告 (*.pdf);;CSV 表格 (*.csv)"));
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
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    const QByteArray content
        = csv ? production::reportCsv(*order, *keys) : production::reportPdf(*order, *keys);
    if (!production::saveReport(path, content, &error)) {
        m_services.messages->inform(this, error);
        return false;
    }
    m_ui->lblStatus->setText(QStringLiteral(u"报告已保存到 %1。").arg(path));
    return true;
}
