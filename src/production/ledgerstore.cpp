#include "ledgerstore.h"

#include "sqlproductionstore.h"

#include "ledger/ledger.h"
#include "ledger/session.h"

namespace production {

void addProductionSchema(ledger::Ledger &ledger)
{
    ledger.session().addMigrations(
        {QStringLiteral(u"生产单"), QStringLiteral(":/production/migrations"),
            QStringLiteral("production_schema"), ledger::Area::Production});
}

std::unique_ptr<ProductionStore> openProductionStore(
    std::shared_ptr<ledger::Ledger> ledger, QString *error)
{
    return openProductionStore(std::move(ledger), nullptr, error);
}

std::unique_ptr<ProductionStore> openProductionStore(std::shared_ptr<ledger::Ledger> ledger,
    std::shared_ptr<ledger::RecordingContext> recording, QString *error)
{
    if (!ledger)
        ledger = std::make_shared<ledger::Ledger>();
    if (ledger->isOff()) {
        *error = QStringLiteral(u"台账已关闭（LANYAO_LEDGER=off）。批量写狗要靠台账分配序列号、"
                                u"记录每个加密狗，请去掉 LANYAO_LEDGER=off 后再打开。");
        return nullptr;
    }
    addProductionSchema(*ledger);
    if (const ledger::Status failure = ledger->open()) {
        *error = failure->text;
        return nullptr;
    }
    LedgerLink link;
    if (recording) {
        link.recordedWrites = [recording](const keyaccess::KeyFactory &inner, const Order &order,
                                  std::function<ledger::Status()> beforeWrite) {
            recording->source = QStringLiteral("production");
            recording->orderReference = order.number;
            recording->lastEntryId.reset();
            recording->beforeWrite = std::move(beforeWrite);
            recording->outcomeWithReadBack = true;
            return RecordedWrites{inner, [recording] { return recording->lastEntryId; }};
        };
    } else {
        link.recordedWrites = [ledger](const keyaccess::KeyFactory &inner, const Order &order,
                                  std::function<ledger::Status()> beforeWrite) {
            auto context = std::make_shared<ledger::RecordingContext>();
            context->source = QStringLiteral("production");
            context->orderReference = order.number;
            context->beforeWrite = std::move(beforeWrite);
            context->outcomeWithReadBack = true;
            return RecordedWrites{ledger::recordingKeyFactory(inner, ledger, context),
                [context] { return context->lastEntryId; }};
        };
    }
    link.setVerification = [ledger](std::int64_t entryId, bool ok, const QString &differences,
                               QString *error) {
        if (const ledger::Status failure = ledger->setVerification(entryId, ok, differences)) {
            *error = failure->text;
            return false;
        }
        return true;
    };
    link.resolve = [ledger](std::int64_t entryId, bool succeeded, const QString &differences,
                       QString *error) {
        if (const ledger::Status failure = ledger->resolve(entryId,
                succeeded ? ledger::Outcome::Succeeded : ledger::Outcome::Failed, differences)) {
            *error = failure->text;
            return false;
        }
        return true;
    };
    return std::make_unique<SqlProductionStore>(ledger->session(), std::move(link));
}

std::unique_ptr<ProductionStore> openProductionStore(QString *error)
{
    return openProductionStore(std::make_shared<ledger::Ledger>(), error);
}

} // namespace production
