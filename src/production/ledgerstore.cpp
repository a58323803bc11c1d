/*
 * Opens the production store on a ledger: it registers production's migrations with the ledger's
 * session, refuses a ledger that is switched off, opens the ledger, and wraps it in a
 * SqlProductionStore. The overloads differ only in where the ledger comes from and whether a
 * recording context is told that production records its own writes.
 */
#include "ledgerstore.h"

#include "sqlproductionstore.h"

#include "ledger/ledger.h"
#include "ledger/recording.h"
#include "ledger/session.h"

namespace production {

void addProductionSchema(ledger::Ledger &ledger)
{
    // Gives the display name, the resource directory of the migrations, the table that keeps their
    // versions and the ledger area they belong to.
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
    // A null ledger becomes a default-constructed one, the same ledger the overload without
    // arguments opens.
    if (!ledger)
        ledger = std::make_shared<ledger::Ledger>();
    if (ledger->isOff()) {
        *error = QStringLiteral(u"台账已关闭（LANYAO_LEDGER=off）。批量写狗要靠台账分配序列号、"
                                u"记录每个加密狗，请去掉 LANYAO_LEDGER=off 后再打开。");
        return nullptr;
    }
    // Registered before open() so that the connection it makes creates or updates production's
    // tables.
    addProductionSchema(*ledger);
    // A Status that tests true carries the failure, whose text goes to the operator unchanged.
    if (const ledger::Status failure = ledger->open()) {
        *error = failure->text;
        return nullptr;
    }
    // The window's factory records its writes through `recording`; production records its own,
    // as one unit of work with each serial, so the factory passes them through.
    if (recording)
        recording->callerRecords = true;
    return std::make_unique<SqlProductionStore>(std::move(ledger));
}

std::unique_ptr<ProductionStore> openProductionStore(QString *error)
{
    return openProductionStore(std::make_shared<ledger::Ledger>(), error);
}

} // namespace production
