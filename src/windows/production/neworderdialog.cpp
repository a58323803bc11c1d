/*
 * Collects a new order's header and licence terms and hands them to the store in one of two ways.
 * cmdCreate_Click sends them with a serial pattern, and ImportOrder sends them with records parsed
 * from a CSV file. Both paths check the header before touching the store and report any problem
 * through the message service, which leaves the dialog open. A stored order goes through Created,
 * which emits orderCreated and reported and then accepts the dialog. The serial preview is
 * recomputed on every change to the prefix, first number, width or quantity.
 */
#include "neworderdialog.h"
#include "ui_neworderdialog.h"

#include "backgroundimport.h"

#include "frame/messageservice.h"

#include "production/csvimport.h"
#include "production/productionstore.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

using production::Order;

NewOrderDialog::NewOrderDialog(
    production::ProductionStore &store, frame::MessageService &messages, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::NewOrderDialog>())
    , m_store(store)
    , m_messages(messages)
{
    m_ui->setupUi(this);
    connect(m_ui->cmdCreate, &QPushButton::clicked, this, &NewOrderDialog::cmdCreate_Click);
    connect(m_ui->cmdImport, &QPushButton::clicked, this, &NewOrderDialog::cmdImport_Click);
    connect(m_ui->cmdClose, &QPushButton::clicked, this, &NewOrderDialog::reject);
    connect(m_ui->txtPrefix, &QLineEdit::textChanged, this, &NewOrderDialog::UpdateSerialPreview);
    connect(m_ui->spnFirst, &QSpinBox::valueChanged, this, &NewOrderDialog::UpdateSerialPreview);
    connect(m_ui->spnWidth, &QSpinBox::valueChanged, this, &NewOrderDialog::UpdateSerialPreview);
    connect(m_ui->spnQuantity, &QSpinBox::valueChanged, this, &NewOrderDialog::UpdateSerialPreview);
    // Run once, so the label shows a preview or a problem before any field is edited.
    UpdateSerialPreview();
}

NewOrderDialog::~NewOrderDialog() = default;

void NewOrderDialog::UpdateSerialPreview()
{
    const production::SerialPattern pattern{
        m_ui->txtPrefix->text(), m_ui->spnFirst->value(), m_ui->spnWidth->value()};
    // checkPattern returns an empty string when the pattern and quantity are acceptable, so an
    // empty result is the only case that shows serials.
    const QString problem = production::checkPattern(pattern, m_ui->spnQuantity->value());
    // The preview shows the first and last serial of the run: with first 1 and quantity 50, the
    // second is pattern.serial(50). Otherwise the problem text replaces the preview.
    m_ui->lblSerialPreview->setText(problem.isEmpty()
            ? QStringLiteral(u"序列号：%1 … %2")
                  .arg(pattern.serial(pattern.first),
                      pattern.serial(pattern.first + m_ui->spnQuantity->value() - 1))
            : problem);
}

void NewOrderDialog::Created(const QString &number, const QString &text)
{
    emit orderCreated(number);
    emit reported(text);
    accept();
}

void NewOrderDialog::cmdCreate_Click()
{
    // Text is taken in Unicode NFC, as it reads back from a report.
    Order order;
    order.number = m_ui->txtOrderNo->text().normalized(QString::NormalizationForm_C);
    order.customer = m_ui->txtCustomer->text().normalized(QString::NormalizationForm_C);
    order.quantity = m_ui->spnQuantity->value();
    order.pattern = production::SerialPattern{
        m_ui->txtPrefix->text().normalized(QString::NormalizationForm_C), m_ui->spnFirst->value(),
        m_ui->spnWidth->value()};
    // The pattern is checked only once the header passes, so one problem is reported at a time.
    QString problem = production::checkOrderHeader(order.number, order.quantity, order.customer);
    if (problem.isEmpty())
        problem = production::checkPattern(*order.pattern, order.quantity);
    if (!problem.isEmpty()) {
        m_messages.inform(this, problem);
        return;
    }
    // Each licence term has its box on the form, named after the property.
    for (const keyaccess::PropertyInfo &info : keyaccess::kProperties) {
        const QString name = QString::fromUtf8(info.name);
        // A term with a spin box is set as a 16-bit number and one with a check box as a flag,
        // with the spin box tried first; a property with neither box is not set here.
        if (const auto *spin = findChild<QSpinBox *>(QStringLiteral("spn") + name))
            order.licence.set(info.id, static_cast<std::int16_t>(spin->value()));
        else if (const auto *check = findChild<QCheckBox *>(QStringLiteral("chk") + name))
            order.licence.set(info.id, check->isChecked());
    }
    QString error;
    // The record list is empty on this path; ImportOrder passes its parsed records in the same
    // argument.
    if (!m_store.createOrder(order, {}, &error)) {
        m_messages.inform(this, error);
        return;
    }
    Created(order.number,
        QStringLiteral(u"已新建生产单 %1。插好第一个加密狗后点“开始生产”。").arg(order.number));
}

void NewOrderDialog::cmdImport_Click()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral(u"导入生产单"),
        QString(), QStringLiteral(u"CSV 文件 (*.csv);;所有文件 (*)"));
    // An empty path means the file dialog was dismissed, so nothing is imported.
    if (!path.isEmpty())
        ImportOrder(path);
}

bool NewOrderDialog::ImportOrder(const QString &csvPath)
{
    const QString number = m_ui->txtOrderNo->text().normalized(QString::NormalizationForm_C);
    const QString customer = m_ui->txtCustomer->text().normalized(QString::NormalizationForm_C);
    // The header is checked before the file is read, with quantity 1 because the record count is
    // not known yet; order.quantity is later set from the parsed records.
    if (const QString problem = production::checkOrderHeader(number, 1, customer);
        !problem.isEmpty()) {
        m_messages.inform(this, problem + QStringLiteral(u"导入的记录放在这个生产单下。"));
        return false;
    }
    // The file stays open only for this call, and importInBackground reads from it while it is
    // open.
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_messages.inform(
            this, QStringLiteral(u"打不开文件“%1”：%2。").arg(csvPath, file.errorString()));
        return false;
    }
    const production::CsvImport parsed = importInBackground(this, file);
    // A cancelled import only sends its first message to the status line and leaves the dialog
    // open; value(0) gives an empty string if there is none.
    if (parsed.cancelled) {
        emit reported(parsed.errors.value(0));
        return false;
    }
    if (!parsed.ok()) {
        // At most 15 errors are listed: with 40 errors, 15 are shown plus a line saying 25 more.
        QStringList shown = parsed.errors.mid(0, 15);
        if (parsed.errors.size() > shown.size())
            shown << QStringLiteral(u"……还有 %1 处错误。").arg(parsed.errors.size() - shown.size());
        m_messages.inform(this,
            QStringLiteral(u"没有导入任何记录，请改正这些错误后再导入：\n%1")
                .arg(shown.join(u'\n')));
        return false;
    }
    Order order;
    order.number = number;
    order.customer = customer;
    // The quantity is the number of records; on this path order.pattern is not set and the form's
    // licence boxes are not read.
    order.quantity = static_cast<int>(parsed.records.size());
    QString error;
    if (!m_store.createOrder(order, parsed.records, &error)) {
        m_messages.inform(this, error);
        return false;
    }
    Created(order.number,
        QStringLiteral(u"已从 %1 导入生产单 %2：%3 个加密狗。")
            .arg(QFileInfo(csvPath).fileName(), order.number)
            .arg(order.quantity));
    // True only when the order was stored and the dialog accepted.
    return true;
}
