#include "recording.h"

#include "witness.h"

#include "keyaccess/keyerror.h"

#include <exception>
#include <utility>

namespace ledger {

namespace {

using keyaccess::KeyComponent;
using keyaccess::Property;
using keyaccess::Value;

class RecordingKey final : public KeyComponent
{
public:
    RecordingKey(std::unique_ptr<KeyComponent> inner, std::shared_ptr<Ledger> ledger,
        std::shared_ptr<RecordingContext> context)
        : m_inner(std::move(inner))
        , m_ledger(std::move(ledger))
        , m_context(std::move(context))
    { }

    Value get(Property p) override { return m_inner->get(p); }

    void put(Property p, const Value &v) override
    {
        m_inner->put(p, v);
        // What the component took is what WriteKey will write; a later put of the same
        // property replaces the earlier one, as in the component.
        for (auto &[property, value] : m_put)
            if (property == p) {
                value = v;
                return;
            }
        m_put.emplace_back(p, v);
    }

    void SetDataPath(const std::string &path) override { m_inner->SetDataPath(path); }

    void ReadKey() override { m_inner->ReadKey(); }

    void WriteKey() override
    {
        m_context->lastEntryId.reset();
        if (!m_context->witnessChecked) {
            m_context->witnessChecked = true;
            const Result<QString> problem = checkWitness(*m_ledger);
            if (problem.ok() && !problem.value().isEmpty() && m_context->notRecorded)
                m_context->notRecorded(problem.value());
        }
        const Result<qint64> id
            = m_ledger->addEntry({m_put, m_context->source, m_context->orderReference});
        if (!id.ok())
            throw keyaccess::KeyError(id.failure().number,
                QStringLiteral(
                    u"台账无法记录这次写入，所以没有写加密狗，窗口中的内容保持不变。\n%1")
                    .arg(id.failure().text)
                    .toStdString());
        m_context->lastEntryId = id.value();
        try {
            m_inner->WriteKey();
        } catch (const keyaccess::KeyError &error) {
            // A component whose process ended during WriteKey may or may not have written the
            // key: only reading it back (lanyao-ledger check) can tell. An unknown outcome
            // carries no error, on every store.
            if (error.number() == keyaccess::errc::ComponentProcessEnded)
                finish(id.value(), Outcome::Unknown, std::nullopt, QString());
            else
                finish(id.value(), Outcome::Failed, error.number(),
                    QString::fromStdString(error.description()));
            throw;
        } catch (const std::exception &error) {
            finish(id.value(), Outcome::Failed, 0, QString::fromLocal8Bit(error.what()));
            throw;
        }
        if (Status recorded = m_ledger->finish(id.value(), Outcome::Succeeded)) {
            m_ledger->settleLater(id.value(), Outcome::Unknown);
            if (m_context->notRecorded)
                m_context->notRecorded(
                    QStringLiteral(u"加密狗已经写好，但台账没能记下这次写入的结果，这条记录暂时是"
                                   u"“结果未知”。台账恢复后，请插着这个加密狗运行 "
                                   u"lanyao-ledger check 核对它。\n%1")
                        .arg(recorded->text));
        }
    }

private:
    void finish(qint64 id, Outcome outcome, std::optional<int> number, const QString &description)
    {
        // The operator already sees the write's own error; an outcome that cannot be committed
        // now is committed at the ledger's next change.
        if (m_ledger->finish(id, outcome, number, description))
            m_ledger->settleLater(id, outcome, number, description);
    }

    std::unique_ptr<KeyComponent> m_inner;
    std::shared_ptr<Ledger> m_ledger;
    std::shared_ptr<RecordingContext> m_context;
    std::vector<std::pair<Property, Value>> m_put;
};

} // namespace

keyaccess::KeyFactory recordingKeyFactory(keyaccess::KeyFactory inner,
    std::shared_ptr<Ledger> ledger, std::shared_ptr<RecordingContext> context)
{
    return [inner = std::move(inner), ledger = std::move(ledger), context = std::move(context)](
               std::string_view classId) -> std::unique_ptr<KeyComponent> {
        std::unique_ptr<KeyComponent> instance = inner ? inner(classId) : nullptr;
        // Where the ledger is, and whether it is off, is first looked up here, at the first
        // command, never at start-up.
        if (!instance || context->callerRecords || ledger->isOff())
            return instance;
        return std::make_unique<RecordingKey>(std::move(instance), ledger, context);
    };
}

keyaccess::KeyFactory recordingKeyFactory(keyaccess::KeyFactory inner,
    std::shared_ptr<Ledger> ledger, const QString &source, const QString &orderReference,
    std::function<void(const QString &message)> notRecorded)
{
    auto context = std::make_shared<RecordingContext>();
    context->source = source;
    context->orderReference = orderReference;
    context->notRecorded = std::move(notRecorded);
    return recordingKeyFactory(std::move(inner), std::move(ledger), std::move(context));
}

} // namespace ledger
