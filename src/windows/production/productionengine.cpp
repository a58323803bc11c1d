/*
 * Drives production of one order, key by key. Each next call runs produceOne, which rereads
 * progress, prompts for a key and reads its serial to refuse a key already written. It then claims
 * the next serial from the store, and writeAndVerify writes the record, reads it back and saves
 * the outcome with finishKey. A step that continues reschedules next through a zero-delay timer,
 * so the event loop runs between keys and a stop takes effect at the next step. Halted, Finished
 * and Cancelled end the run with finished.
 */
#include "productionengine.h"

#include "frame/keycommand.h"
#include "frame/messageservice.h"

#include "keyaccess/keyerror.h"

#include <QTimer>

#include <algorithm>

using keyaccess::Property;
using production::KeyState;

namespace {

// Formats a key value for a mismatch message: text in quotes, a number in decimal, and any other
// value as a flag shown as 1 or 0.
QString valueText(const keyaccess::Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return QStringLiteral(u"“%1”").arg(QString::fromStdString(*text));
    if (const auto *number = std::get_if<std::int16_t>(&value))
        return QString::number(*number);
    return std::get<bool>(value) ? QStringLiteral("1") : QStringLiteral("0");
}

QString errorText(const keyaccess::KeyError &error)
{
    return QStringLiteral(u"错误 %1：%2")
        .arg(error.number())
        .arg(frame::fromKeyText(error.description()));
}

} // namespace

ProductionEngine::ProductionEngine(production::ProductionStore &store, keyaccess::KeyFactory keys,
    frame::MessageService &messages, Identity identity, QWidget *dialogParent)
    : m_store(store)
    , m_keys(std::move(keys))
    , m_messages(messages)
    , m_identity(std::move(identity))
    , m_parent(dialogParent)
{ }

void ProductionEngine::setOrder(const production::Order &order)
{
    m_order = order;
    // The remembered serial belongs to the previous order, so the swap guard forgets it.
    m_lastWritten.clear();
    // Only the first count comes from the order; the others stay zero until refreshProgress reads
    // the store.
    m_progress = {order.quantity, 0, 0, 0};
}

double ProductionEngine::keysPerMinute() const
{
    if (!m_sessionClock.isValid() || m_sessionProduced == 0)
        return 0.0;
    // Elapsed time has a floor of 1 ns, so the division never uses zero; 30 keys over 90 s gives
    // 30 / 1.5 = 20 keys per minute.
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
    if (!refreshProgress(&error)) {
        m_messages.inform(m_parent, error);
        return Step::Halted;
    }
    // Progress is read from the store before every key rather than counted locally, so the check
    // uses what the store holds.
    if (m_progress.produced >= m_order.quantity)
        return Step::Finished;
    // Positions are 1-based for the prompts: with 3 produced, the key being made is number 4.
    const int position = m_progress.produced + 1;

    // ask is false right after a Retry, because the key that failed is to be rewritten without a
    // new insert prompt.
    if (ask
        && !m_messages.confirm(m_parent,
            QStringLiteral(u"请插入第 %1/%2 个加密狗").arg(position).arg(m_order.quantity)))
        return Step::Cancelled;

    // The swap guard: a key that already carries this order's serial is never written again.
    QString onKey;
    if (const auto failure = frame::runKeyCommand([&] {
            const auto key = keyaccess::createKeyComponent(m_keys);
            frame::readKey(*key);
            onKey = frame::fromKeyText(key->getText(Property::SerNo));
        })) {
        // A key that cannot be read is refused rather than halting the run, so the operator can
        // insert another.
        m_messages.inform(m_parent, frame::fromKeyText(failure->description()));
        return Step::Refused;
    }
    // A key whose serial reads back empty skips the guard.
    if (!onKey.isEmpty()) {
        const auto ours = m_store.isOrderSerial(m_order, onKey, &error);
        if (!ours) {
            m_messages.inform(m_parent, error);
            return Step::Halted;
        }
        // The serial is refused when the store finds it in this order or when it equals the serial
        // this engine wrote last.
        if (*ours || onKey == m_lastWritten) {
            m_messages.inform(m_parent,
                QStringLiteral(u"这个加密狗已经写过（序列号 %1），请换一个。").arg(onKey));
            return Step::Refused;
        }
    }

    // A serial is claimed only after the key has passed the guard, so a refused key uses none.
    production::Claim claim
        = m_store.claimNext(m_order, m_identity.station, m_identity.operatorName);
    switch (claim.status) {
    case production::Claim::Status::Taken: break;
    // Progress is refreshed so listeners see the finished count; its error is ignored, since the
    // run ends either way.
    case production::Claim::Status::OrderComplete: refreshProgress(&error); return Step::Finished;
    case production::Claim::Status::NoSerialLeft:
    case production::Claim::Status::Error:
        m_messages.inform(m_parent, claim.error);
        return Step::Halted;
    }
    return writeAndVerify(claim.key, position);
}

ProductionEngine::Step ProductionEngine::writeAndVerify(
    production::OrderKey &orderKey, int position)
{
    const QString serial = QString::fromStdString(orderKey.record.SerNo);
    // The key is created from writes.factory rather than m_keys; writes.lastEntry, when set,
    // supplies the entry id stored with the key.
    const production::RecordedWrites writes = m_store.recordedWrites(m_keys, m_order);
    const auto failure = frame::runKeyCommand([&] {
        const auto key = keyaccess::createKeyComponent(writes.factory);
        // Only writtenProperties are put, the same list readBackDifferences compares.
        for (Property p : production::writtenProperties())
            key->put(p, orderKey.record.get(p));
        key->WriteKey();
    });
    orderKey.entryId = writes.lastEntry ? writes.lastEntry() : std::nullopt;
    QString error;

    if (failure) {
        // The serial stays taken: it may have reached WriteKey, and a serial that did is never
        // handed out again.
        orderKey.state = KeyState::Failed;
        orderKey.detail = errorText(*failure);
        if (!m_store.finishKey(orderKey, &error)) {
            m_messages.inform(m_parent, error);
            return Step::Halted;
        }
        refreshProgress(&error);
        emit keyFinished(orderKey);
        const bool retry = m_messages.confirm(m_parent,
            QStringLiteral(u"第 %1 个加密狗没有写成（序列号 %2）：\n%3\n\n"
                           u"按“确定”用新的序列号重写这个加密狗；按“取消”跳过它，换下一个加密狗。")
                .arg(position)
                .arg(serial, frame::fromKeyText(failure->description())));
        // Retry makes next call produceOne without the insert prompt; Failed moves on to the next
        // key with the prompt.
        return retry ? Step::Retry : Step::Failed;
    }
    // Set before verification, so even a key that then mismatches is refused if it is inserted
    // again.
    m_lastWritten = serial;

    const std::optional<QString> differences = readBackDifferences(orderKey.record);
    // readBackDifferences always returns a text, so a failed read-back is non-empty and marks the
    // key Mismatch, with that text as its detail.
    const bool same = differences && differences->isEmpty();
    orderKey.state = same ? KeyState::Verified : KeyState::Mismatch;
    orderKey.detail = differences.value_or(QString());
    // The key has already been written, so a failed save halts the run rather than writing more
    // keys while this one is unrecorded.
    if (!m_store.finishKey(orderKey, &error)) {
        m_messages.inform(m_parent,
            QStringLiteral(u"第 %1 个加密狗已写入（序列号 %2），但生产记录没能保存：%3\n"
                           u"生产已停止，请排除问题后再继续。")
                .arg(position)
                .arg(serial, error));
        return Step::Halted;
    }
    refreshProgress(&error);
    emit keyFinished(orderKey);
    if (!same) {
        m_messages.inform(m_parent,
            QStringLiteral(u"第 %1 个加密狗校验失败（序列号 %2）：\n%3\n"
                           u"生产已停止。请把这个加密狗放到一边，检查后再点“开始生产”继续。")
                .arg(position)
                .arg(serial, orderKey.detail));
        return Step::Halted;
    }
    // Only verified keys count towards keysPerMinute.
    ++m_sessionProduced;
    return Step::Produced;
}

std::optional<QString> ProductionEngine::readBackDifferences(
    const keyaccess::LicenceRecord &written)
{
    QStringList differences;
    const auto failure = frame::runKeyCommand([&] {
        const auto key = keyaccess::createKeyComponent(m_keys);
        frame::readKey(*key);
        for (Property p : production::writtenProperties()) {
            const keyaccess::Value read = key->get(p);
            const keyaccess::Value expected = written.get(p);
            // Values are compared as variants, so a value of a different type also counts as a
            // difference.
            if (read != expected)
                differences << QStringLiteral(u"%1：写入 %2，读出 %3")
                                   .arg(QString::fromUtf8(keyaccess::propertyName(p)),
                                       valueText(expected), valueText(read));
        }
    });
    if (failure)
        return QStringLiteral(u"读回失败，%1").arg(errorText(*failure));
    // Empty only when every written property read back equal.
    return differences.join(QStringLiteral(u"；"));
}

void ProductionEngine::start()
{
    // A second start while running is ignored, so only one chain of next calls runs.
    if (m_running)
        return;
    m_running = true;
    m_stopRequested = false;
    m_retry = false;
    m_sessionProduced = 0;
    m_sessionClock.start();
    // Deferred, so start returns before the first prompt appears.
    QTimer::singleShot(0, this, &ProductionEngine::next);
}

void ProductionEngine::stop()
{
    m_stopRequested = true;
}

void ProductionEngine::next()
{
    // stop only sets a flag: the key in progress finishes, and the chain ends here on the
    // following call.
    if (m_stopRequested) {
        m_running = false;
        emit finished(Step::Cancelled);
        return;
    }
    const Step step = produceOne(!m_retry);
    // A Retry is remembered only for the very next step.
    m_retry = step == Step::Retry;
    switch (step) {
    case Step::Produced:
    case Step::Failed:
    case Step::Retry:
    // Continuing steps queue the next call instead of looping, so the event loop runs between keys
    // and stop can take effect.
    case Step::Refused: QTimer::singleShot(0, this, &ProductionEngine::next); return;
    case Step::Cancelled:
    case Step::Finished:
    case Step::Halted:
        m_running = false;
        emit finished(step);
        return;
    }
}
