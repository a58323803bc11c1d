/*
 * Builds the window for browsing the ledger. The filter widgets feed currentFilter, and the same
 * filter reaches the entry table, the summary tab and the CSV export, so all three cover the same
 * entries. Requery refreshes the table and the status line and marks the summary stale. The
 * summary is recounted only while its tab is visible, or when the tab is next shown. When the
 * ledger is off, the filters, table, export and summary tab are disabled and no query runs. The
 * window's place is restored at construction and saved on close under "ledger".
 */
#include "ledgerwindow.h"
#include "ui_ledgerwindow.h"

#include "entrymodel.h"

#include "frame/appearance.h"
#include "frame/messageservice.h"
#include "frame/windowplace.h"
#include "ledger/backup.h"
#include "ledger/chain.h"
#include "ledger/export.h"
#include "ledger/ledger.h"
#include "ledger/outputfile.h"
#include "ledger/summary.h"
#include "production/summaryreport.h"

#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QSettings>
#include <QShowEvent>
#include <QStandardPaths>

LedgerWindow::LedgerWindow(const frame::Services &services, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::LedgerWindow>())
    , m_services(services)
    , m_ledger(services.ledger ? services.ledger : std::make_shared<ledger::Ledger>())
{
    m_ui->setupUi(this);
    m_model = new EntryModel(m_ledger, this);
    m_ui->tblEntries->setModel(m_model);
    m_ui->tblEntries->verticalHeader()->hide();
    m_ui->tblEntries->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_ui->tblEntries->horizontalHeader()->setStretchLastSection(true);

    // Index 0 is the "all outcomes" item and carries no data. currentFilter sets an outcome only
    // for indexes above 0.
    m_ui->cmbOutcome->addItem(QStringLiteral(u"全部"));
    for (ledger::Outcome outcome : ledger::allOutcomes())
        m_ui->cmbOutcome->addItem(ledger::outcomeText(outcome), static_cast<int>(outcome));
    const QDate today = QDate::currentDate();
    // The range defaults to the last 30 days but only applies while chkDates is checked.
    m_ui->dateFrom->setDate(today.addDays(-30));
    m_ui->dateUntil->setDate(today);

    // Every filter change requeries at once, including each key typed into the serial box.
    connect(m_ui->txtSerial, &QLineEdit::textChanged, this, &LedgerWindow::Requery);
    connect(m_ui->chkDates, &QCheckBox::toggled, this, [this](bool on) {
        m_ui->dateFrom->setEnabled(on);
        m_ui->dateUntil->setEnabled(on);
        Requery();
    });
    connect(m_ui->dateFrom, &QDateEdit::dateChanged, this, &LedgerWindow::Requery);
    connect(m_ui->dateUntil, &QDateEdit::dateChanged, this, &LedgerWindow::Requery);
    connect(m_ui->cmbOutcome, &QComboBox::currentIndexChanged, this, &LedgerWindow::Requery);
    connect(m_ui->cmdExport, &QPushButton::clicked, this, &LedgerWindow::cmdExport_Click);
    for (ledger::Grouping grouping : ledger::allGroupings())
        m_ui->cmbGrouping->addItem(ledger::groupingText(grouping), static_cast<int>(grouping));
    // Month is selected before currentIndexChanged is connected, so no summary is counted during
    // construction.
    m_ui->cmbGrouping->setCurrentIndex(
        m_ui->cmbGrouping->findData(static_cast<int>(ledger::Grouping::Month)));
    m_ui->tblSummary->verticalHeader()->hide();
    connect(
        m_ui->cmbGrouping, &QComboBox::currentIndexChanged, this, &LedgerWindow::RefreshSummary);
    // Switching to the summary tab recounts only when a Requery has happened since the last
    // successful count.
    connect(m_ui->tabViews, &QTabWidget::currentChanged, this, [this] {
        if (m_summaryStale && m_ui->tabViews->currentWidget() == m_ui->tabSummary)
            RefreshSummary();
    });
    // Enter and double-click both activate a row.
    connect(m_ui->tblEntries, &QTableView::activated, this,
        [this](const QModelIndex &index) { ShowEntry(index.row()); });

    // A ledger that is off gets no queries. The status line explains why the controls are
    // disabled.
    if (m_ledger->isOff()) {
        for (QWidget *w : std::initializer_list<QWidget *>{m_ui->txtSerial, m_ui->chkDates,
                 m_ui->cmbOutcome, m_ui->cmdExport, m_ui->tblEntries, m_ui->tabSummary})
            w->setEnabled(false);
        m_ui->lblStatus->setText(QStringLiteral(
            u"台账已关闭（LANYAO_LEDGER=off）：写加密狗时不做记录。要记录，请去掉这个设置。"));
    } else {
        Requery();
    }
    frame::restoreWindowPlace(*this, *frame::userSettings(), QStringLiteral("ledger"));
}

LedgerWindow::~LedgerWindow() = default;

void LedgerWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Columns are refitted only when the program shows the window, not when the window system
    // re-exposes it.
    if (!event->spontaneous())
        frame::fitColumns(*m_ui->tblEntries);
}

void LedgerWindow::closeEvent(QCloseEvent *event)
{
    frame::saveWindowPlace(*this, *frame::userSettings(), QStringLiteral("ledger"));
    QWidget::closeEvent(event);
}

ledger::Filter LedgerWindow::currentFilter() const
{
    ledger::Filter filter;
    filter.serialPrefix = m_ui->txtSerial->text().trimmed();
    if (m_ui->chkDates->isChecked()) {
        // The bounds are local midnights converted to UTC. until is midnight after dateUntil, so
        // picking the same day for both covers that whole local day.
        filter.since = m_ui->dateFrom->date().startOfDay().toUTC();
        filter.until = m_ui->dateUntil->date().addDays(1).startOfDay().toUTC();
    }
    if (m_ui->cmbOutcome->currentIndex() > 0)
        filter.outcome = static_cast<ledger::Outcome>(m_ui->cmbOutcome->currentData().toInt());
    return filter;
}

void LedgerWindow::Requery()
{
    if (m_ledger->isOff())
        return;
    // setFilter resets the table. On failure, the status line shows the model's problem in red
    // instead of the totals.
    const bool ok = m_model->setFilter(currentFilter());
    m_ui->lblStatus->setStyleSheet(ok ? QString() : QStringLiteral("color: #c00000"));
    // The chain's head, for the operator to write down: a later verify against it proves that
    // nothing before it was changed.
    const QString head = ok ? ledger::chainHeadText(*m_ledger) : QString();
    // The station's last automatic backup, or why it failed (backup= in lanyao.ini).
    const QString backup = ok ? ledger::lastBackupText(m_ledger->location()) : QString();
    // Shows the total, the ledger's location, then the chain head and backup text, each after a
    // full-width full stop and only when non-empty.
    m_ui->lblStatus->setText(ok ? QStringLiteral(u"共 %1 条记录。台账：%2%3%4")
                                      .arg(m_model->total())
                                      .arg(ledger::describe(m_ledger->location()),
                                          head.isEmpty() ? QString() : u'。' + head,
                                          backup.isEmpty() ? QString() : u'。' + backup)
                                : m_model->problem());
    frame::fitColumns(*m_ui->tblEntries);
    // The summary is marked stale even when the filter failed, so it is tried again when next
    // shown.
    m_summaryStale = true;
    if (m_ui->tabViews->currentWidget() == m_ui->tabSummary)
        RefreshSummary();
}

void LedgerWindow::RefreshSummary()
{
    if (m_ledger->isOff())
        return;
    const auto grouping = static_cast<ledger::Grouping>(m_ui->cmbGrouping->currentData().toInt());
    const ledger::Filter filter = currentFilter();
    auto table = production::summarize(*m_ledger, filter, grouping);
    // When the grouping is already Month, that same result feeds the chart and the ledger is
    // counted only once.
    auto months = grouping == ledger::Grouping::Month
        ? table
        : production::summarize(*m_ledger, filter, ledger::Grouping::Month);
    // The grouping's failure is reported before the monthly one. Either failure clears the table
    // and the chart and leaves m_summaryStale set, so the next showing retries.
    const ledger::Failure *failure = !table.ok() ? &table.failure()
        : !months.ok()                           ? &months.failure()
                                                 : nullptr;
    m_ui->lblSummary->setStyleSheet(failure ? QStringLiteral("color: #c00000") : QString());
    if (failure) {
        m_ui->lblSummary->setText(failure->text);
        m_ui->tblSummary->setRowCount(0);
        m_ui->chartMonths->setMonths({});
        return;
    }
    m_summaryStale = false;
    const ledger::Summary &summary = table.value();
    m_ui->lblSummary->setText(production::describeCounts(summary.total));
    const QStringList header = production::summaryHeader(summary);
    m_ui->tblSummary->setColumnCount(static_cast<int>(header.size()));
    m_ui->tblSummary->setHorizontalHeaderLabels(header);
    // One row per group plus a final bold total row.
    m_ui->tblSummary->setRowCount(static_cast<int>(summary.groups.size()) + 1);
    // The group name is left-aligned and the counts right-aligned. setItem gives each new item to
    // the table.
    const auto fill = [&](int row, const QStringList &cells, bool bold) {
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
            QFont font = item->font();
            font.setBold(bold);
            item->setFont(font);
            m_ui->tblSummary->setItem(row, c, item);
        }
    };
    for (int row = 0; row < summary.groups.size(); ++row)
        fill(row, production::summaryRow(summary.groups[row].label, summary.groups[row].counts),
            false);
    fill(static_cast<int>(summary.groups.size()),
        production::summaryRow(QStringLiteral(u"合计"), summary.total), true);
    m_ui->tblSummary->resizeColumnsToContents();
    // The group's name takes the room the counts leave.
    m_ui->tblSummary->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The monthly result is moved into the chart last, after summary, which refers to table, has
    // been read.
    m_ui->chartMonths->setMonths(std::move(months.value()));
}

void LedgerWindow::ShowEntry(int row)
{
    // Guards against rows that are no longer loaded, for example after a Requery.
    if (row < 0 || row >= m_model->rowCount())
        return;
    const ledger::Entry &e = m_model->entryAt(row);
    // The time is shown in local time, and optional fields are added only when present.
    QStringList lines{QStringLiteral(u"编号：%1").arg(e.id),
        QStringLiteral(u"时间：%1")
            .arg(e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
        QStringLiteral(u"序列号：%1").arg(e.serial),
        QStringLiteral(u"结果：%1").arg(ledger::outcomeText(e.outcome)),
        QStringLiteral(u"工位：%1").arg(e.station),
        QStringLiteral(u"操作员：%1").arg(e.operatorName),
        QStringLiteral(u"来源：%1").arg(ledger::sourceText(e.source))};
    if (!e.orderReference.isEmpty())
        lines << QStringLiteral(u"生产单：%1").arg(e.orderReference);
    if (e.errorNumber)
        lines << QStringLiteral(u"错误：%1 %2").arg(*e.errorNumber).arg(e.errorDescription);
    if (!e.differences.isEmpty())
        lines << QStringLiteral(u"差异：\n%1").arg(e.differences);
    lines << QStringLiteral(u"写入的内容：");
    // Lists every stored property by its name, not only those that have table columns.
    for (const auto &[property, value] : e.properties)
        lines << QStringLiteral(u"  %1 = %2")
                     .arg(QString::fromUtf8(keyaccess::propertyName(property)),
                         ledger::valueText(value));
    m_services.messages->show(this,
        {lines.join(u'\n'), QStringLiteral(u"台账记录"), frame::MessageIcon::Information,
            frame::MessageButtons::Ok});
}

void LedgerWindow::cmdExport_Click()
{
    // Suggests a file in the documents folder, named with today's date as yyyyMMdd.
    const QString suggested
        = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
              .filePath(QStringLiteral(u"加密狗台账-%1.csv")
                            .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral(u"导出台账"), suggested, QStringLiteral(u"CSV 文件 (*.csv)"));
    // A cancelled dialog returns an empty path, and nothing is exported.
    if (!path.isEmpty())
        ExportCsv(path);
}

bool LedgerWindow::ExportCsv(const QString &path)
{
    ledger::OutputFile file(path);
    // Every failure goes through refuse, which calls cancel on the output file, tells the operator
    // the path and the reason, and returns false.
    auto refuse = [&](const QString &why) {
        file.cancel();
        m_services.messages->inform(this,
            QStringLiteral(u"无法导出到 %1：%2\n请换一个位置再试。")
                .arg(QDir::toNativeSeparators(path), why));
        return false;
    };
    if (!file.open())
        return refuse(file.error());
    // The BOM and the header line are written before any entry.
    if (!file.write(ledger::csvBom() + ledger::csvHeader().toUtf8()))
        return refuse(file.error());
    qint64 after = 0;
    qint64 written = 0;
    ledger::LocalTimes times;
    // Reads the ledger in pages of 2000 with the model's current filter, so the export does not
    // depend on how many rows the table has fetched. A short page ends the loop. If the count is
    // an exact multiple of 2000, one more empty page ends it. The single times object is shared by
    // every line.
    for (;;) {
        const auto page = m_ledger->entries(m_model->filter(), 2000, after);
        if (!page.ok())
            return refuse(page.failure().text);
        QByteArray chunk;
        for (const ledger::Entry &e : page.value())
            chunk += ledger::csvLine(e, times).toUtf8();
        if (!file.write(chunk))
            return refuse(file.error());
        written += page.value().size();
        if (page.value().size() < 2000)
            break;
        after = page.value().last().id;
    }
    // The success message is shown only after commit succeeds. written counts the entries from
    // every page.
    if (!file.commit())
        return refuse(file.error());
    m_services.messages->inform(this,
        QStringLiteral(u"已导出 %1 条记录到 %2。")
            .arg(written)
            .arg(QDir::toNativeSeparators(path)));
    return true;
}
