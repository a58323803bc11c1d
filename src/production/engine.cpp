#include "engine.h"

#include "keyaccess/keycommand.h"
#include "keyaccess/keyerror.h"
#include "ledger/entry.h"

#include <QTimer>

#include <algorithm>
#include <functional>
#include <variant>

namespace production {

using keyaccess::Property;
using keyaccess::readKey;
using keyaccess::runKeyCommand;

namespace {

QString fromKeyText(const std::string &text)
{
    return QString::fromStdString(text);
}

// A value read back as the operator compares it: text in quotes, so that blanks show.
QString shownValue(const keyaccess::Value &value)
{
    const QString text = ledger::valueText(value);
    return std::holds_alternative<std::string>(value) ? QStringLiteral(u"“%1”").arg(text) : text;
}

// What a read-back differs in from what was written, one "name：写入 a，读出 b" a property.
QString differencesFrom(
    const keyaccess::LicenceRecord &written, const keyaccess::LicenceRecord &read)
{
    QStringList differences;
    for (Property p : writtenProperties())
        if (read.get(p) != written.get(p))
            differences << QStringLiteral(u"%1：写入 %2，读出 %3")
                               .arg(QString::fromUtf8(keyaccess::propertyName(p)),
                                   shownValue(written.get(p)), shownValue(read.get(p)));
    return differences.join(QStringLiteral(u"；"));
}

QString errorText(const keyaccess::KeyError &error)
{
    return QStringLiteral(u"错误 %1：%2").arg(error.number()).arg(fromKeyText(error.description()));
}

} // namespace

QString replacementNote(const WrittenLicence &replaced)
{
    if (replaced.orderNumber.isEmpty())
        return QStringLiteral(u"替换了序列号 %1（%2写入）").arg(replaced.serial, replaced.source);
    if (replaced.customer.isEmpty())
        return QStringLiteral(u"替换了序列号 %1（生产单 %2）")
            .arg(replaced.serial, replaced.orderNumber);
    return QStringLiteral(u"替换了序列号 %1（生产单 %2，客户 %3）")
        .arg(replaced.serial, replaced.orderNumber, replaced.customer);
}

ProductionEngine::ProductionEngine(
    ProductionStore &store, keyaccess::KeyFactory keys, Operator &person, Identity identity)
    : m_store(store)
    , m_keys(std::move(keys))
    , m_operator(person)
    , m_identity(std::move(identity))
{ }

void ProductionEngine::setOrder(const Order &order)
{
    m_order = order;
    m_lastWritten.clear();
    m_progress = {order.quantity, 0, 0, 0};
}

double ProductionEngine::keysPerMinute() const
{
    if (!m_sessionClock.isValid() || m_sessionProduced == 0)
        return 0.0;
    const double minutes
        = static_cast<double>(std::max<qint64>(m_sessionClock.nsecsElapsed(), 1)) / 60e9;
    return m_sessionProduced / minutes;
}

bool ProductionEngine::refreshProgress(QString *error)
{
    const auto progress = m_store.progress(m_order, error);
    if (!progress)
        return false;
    m_progress = *progress;
    emit progressChanged();
    return true;
}

ProductionEngine::Step ProductionEngine::produceOne(bool ask)
{
    QString error;
    if (!recordUnsaved(&error) || !refreshProgress(&error)) {
        m_operator.stopped(error);
        return Step::Halted;
    }
    if (m_progress.produced >= m_order.quantity)
        return Step::Finished;
    const int position = m_progress.produced + 1;

    if (ask && !m_operator.insertKey(position, m_order.quantity))
        return Step::Cancelled;

    QString replaced;
    if (const std::optional<Step> refused = guardKey(&replaced))
        return *refused;

    Claim claim = m_store.claimForWrite(m_order, m_identity.station, m_identity.operatorName);
    switch (claim.status) {
    case Claim::Status::Taken: break;
    case Claim::Status::OrderComplete: refreshProgress(&error); return Step::Finished;
    case Claim::Status::InFlight: m_operator.stopped(claim.error); return Step::InFlight;
    case Claim::Status::NoSerialLeft:
    case Claim::Status::Error: m_operator.stopped(claim.error); return Step::Halted;
    }
    return writeAndVerify(claim.key, position, replaced);
}

bool ProductionEngine::recordUnsaved(QString *error)
{
    // A key verified while the ledger was away is recorded before anything else: its entry stays
    // "写入中" under this running program, and nobody else may settle it.
    if (!m_unsaved)
        return true;
    if (m_store.finishKey(m_unsaved->key, error)) {
        emit keyFinished(m_unsaved->key);
    } else {
        // A check may have settled it meanwhile, by reading the key back. A claim that never
        // reached the ledger (a full disk) took no serial: there is nothing to record, and the
        // serial may be someone else's now.
        QString lookup;
        const auto now = m_store.findOrderKey(
            m_unsaved->order, QString::fromStdString(m_unsaved->key.record.SerNo), &lookup);
        const bool ours = now && now->id == m_unsaved->key.id;
        if (ours ? now->state == KeyState::Claimed : !lookup.isEmpty())
            return false;
        if (ours)
            emit keyFinished(*now);
    }
    m_unsaved.reset();
    return true;
}

std::optional<ProductionEngine::Step> ProductionEngine::guardKey(QString *replaced)
{
    // The swap guard: a key that already carries this order's serial is never written again.
    QString onKey;
    if (const auto failure = runKeyCommand([&] {
            const auto key = keyaccess::createKeyComponent(m_keys);
            readKey(*key);
            onKey = fromKeyText(key->getText(Property::SerNo));
        })) {
        m_operator.keyUnreadable(fromKeyText(failure->description()));
        return Step::Refused;
    }
    if (onKey.isEmpty())
        return std::nullopt;
    QString error;
    std::optional<OrderKey> ours = m_store.findOrderKey(m_order, onKey, &error);
    // A serial still being written may be one whose writer ended here: settle those first.
    if (ours && ours->state == KeyState::Claimed && m_store.settleInterrupted(m_order, &error))
        ours = m_store.findOrderKey(m_order, onKey, &error);
    if (!error.isEmpty()) {
        m_operator.stopped(error);
        return Step::Halted;
    }
    if (ours && ours->state == KeyState::Interrupted)
        return settleByReadBack(*ours);
    if (ours || onKey == m_lastWritten) {
        m_operator.keyAlreadyWritten(onKey);
        return Step::Refused;
    }
    // A licence written in another order or a window is someone's key: overwriting it voids
    // that licence, so only the operator's explicit answer does it, and the ledger says so.
    const auto written = m_store.writtenLicence(onKey, &error);
    if (!written && !error.isEmpty()) {
        m_operator.stopped(error);
        return Step::Halted;
    }
    if (written) {
        if (!m_operator.overwriteWrittenKey(*written))
            return Step::Refused;
        *replaced = replacementNote(*written);
    }
    return std::nullopt;
}

ProductionEngine::Step ProductionEngine::writeAndVerify(
    OrderKey &orderKey, int position, const QString &replaced)
{
    // The claim began the write's ledger entry with exactly this record.
    const QString serial = QString::fromStdString(orderKey.record.SerNo);
    const auto failure = runKeyCommand([&] {
        const auto key = keyaccess::createKeyComponent(m_keys);
        for (Property p : writtenProperties())
            key->put(p, orderKey.record.get(p));
        key->WriteKey();
    });
    QString error;

    // A component whose process ended during WriteKey may or may not have written the key: its
    // entry is unknown, without an error, and only a read-back can tell.
    const bool cutOff = failure && failure->number() == keyaccess::errc::ComponentProcessEnded;
    if (failure)
        m_store.writeFailed(orderKey, cutOff ? std::nullopt : std::optional<int>(failure->number()),
            cutOff ? QString() : fromKeyText(failure->description()));
    if (cutOff && orderKey.entryId)
        return writeCutOff(serial, position);
    if (failure) {
        // The serial stays taken: it may have reached WriteKey, and a serial that did is never
        // handed out again.
        orderKey.state = KeyState::Failed;
        orderKey.detail = errorText(*failure);
        if (!m_store.finishKey(orderKey, &error)) {
            // Recorded before the next key, as a key whose outcome was not saved is.
            m_unsaved = Unsaved{m_order, orderKey};
            m_operator.stopped(error);
            return Step::Halted;
        }
        refreshProgress(&error);
        emit keyFinished(orderKey);
        return m_operator.retryAfterFailure(position, serial, fromKeyText(failure->description()))
            ? Step::Retry
            : Step::Failed;
    }
    m_lastWritten = serial;

    const std::optional<QString> differences = readBackDifferences(orderKey.record);
    const bool same = differences && differences->isEmpty();
    orderKey.state = same ? KeyState::Verified : KeyState::Mismatch;
    const QString differenceText = differences.value_or(QString());
    // The replaced licence is kept with the key and, through the verification, its ledger entry.
    orderKey.detail = replaced.isEmpty() || differenceText.isEmpty()
        ? replaced + differenceText
        : replaced + QStringLiteral(u"；") + differenceText;
    if (!m_store.finishKey(orderKey, &error)) {
        m_unsaved = Unsaved{m_order, orderKey};
        m_operator.notSaved(position, serial, error);
        return Step::Halted;
    }
    refreshProgress(&error);
    emit keyFinished(orderKey);
    if (!same) {
        m_operator.verificationFailed(position, serial, differenceText);
        return Step::Halted;
    }
    ++m_sessionProduced;
    return Step::Produced;
}

ProductionEngine::Step ProductionEngine::writeCutOff(const QString &serial, int position)
{
    // The component's process ended inside WriteKey: the key may hold the licence, whole or in
    // part, and its ledger entry is "结果未知". The key is in flight no more, its serial burnt;
    // production stops so that the key still in the slot is read back first when it goes on.
    QString error;
    if (!m_store.settleInterrupted(m_order, &error)) {
        m_operator.stopped(error);
        return Step::Halted;
    }
    if (const auto settled = m_store.findOrderKey(m_order, serial, &error))
        emit keyFinished(*settled);
    refreshProgress(&error);
    m_operator.stopped(
        QStringLiteral(u"写第 %1 个加密狗（序列号 %2）时，加密狗部件的进程意外结束了，写入结果"
                       u"未知，生产已停止。请不要拔下这个加密狗，直接点“开始生产”：会先读回它，"
                       u"核对后记下结果，再接着生产。")
            .arg(position)
            .arg(serial));
    return Step::Halted;
}

ProductionEngine::Step ProductionEngine::settleByReadBack(OrderKey key)
{
    // The key in hand carries a serial whose write was cut off: reading it back tells whether
    // the write reached it whole, and the ledger and the order record what it says.
    const QString serial = QString::fromStdString(key.record.SerNo);
    keyaccess::LicenceRecord read;
    if (const auto failure = readBack(&read)) {
        // Without a read-back nothing is settled: the key stays interrupted, its serial burnt.
        m_operator.keyUnreadable(fromKeyText(failure->description()));
        return Step::Refused;
    }
    const QString differences = differencesFrom(key.record, read);
    QString error;
    if (!m_store.settleKey(key, read, &error)) {
        m_operator.stopped(error);
        return Step::Halted;
    }
    refreshProgress(&error);
    emit keyFinished(key);
    m_operator.interruptedKeySettled(serial, differences);
    if (key.state != KeyState::Verified)
        return Step::Refused;
    m_lastWritten = serial;
    ++m_sessionProduced;
    return Step::Produced;
}

std::optional<keyaccess::KeyError> ProductionEngine::readBack(keyaccess::LicenceRecord *read)
{
    return runKeyCommand([&] {
        const auto key = keyaccess::createKeyComponent(m_keys);
        readKey(*key);
        for (Property p : writtenProperties())
            read->set(p, key->get(p));
    });
}

std::optional<QString> ProductionEngine::readBackDifferences(
    const keyaccess::LicenceRecord &written)
{
    keyaccess::LicenceRecord read;
    if (const auto failure = readBack(&read))
        return QStringLiteral(u"读回失败，%1").arg(errorText(*failure));
    return differencesFrom(written, read);
}

void ProductionEngine::start()
{
    if (m_running)
        return;
    m_backupNote.clear();
    // Checked before each run, not once at start-up: the ledger may have been replaced since.
    if (QString refused; !m_store.readyToRun(&refused)) {
        m_operator.stopped(refused);
        emit finished(Step::Halted);
        return;
    }
    m_running = true;
    m_stopRequested = false;
    m_retry = false;
    m_sessionProduced = 0;
    m_sessionClock.start();
    QTimer::singleShot(0, this, &ProductionEngine::next);
}

void ProductionEngine::stop()
{
    m_stopRequested = true;
}

void ProductionEngine::next()
{
    if (m_stopRequested) {
        m_running = false;
        if (m_sessionProduced > 0)
            m_backupNote = m_store.runEnded();
        emit finished(Step::Cancelled);
        return;
    }
    const Step step = produceOne(!m_retry);
    m_retry = step == Step::Retry;
    switch (step) {
    case Step::Produced:
    case Step::Failed:
    case Step::Retry:
    case Step::Refused: QTimer::singleShot(0, this, &ProductionEngine::next); return;
    case Step::Cancelled:
    case Step::Finished:
    case Step::InFlight:
    case Step::Halted:
        m_running = false;
        // After the run, off every write's path; a failed backup is only said.
        if (m_sessionProduced > 0)
            m_backupNote = m_store.runEnded();
        emit finished(step);
        return;
    }
}

} // namespace production
