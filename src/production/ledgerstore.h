#pragma once

#include "productionstore.h"

#include "ledger/failure.h"
#include "ledger/summary.h"

#include <memory>

namespace ledger {
class Ledger;
struct RecordingContext;
} // namespace ledger

namespace production {

// Production's tables (src/production/migrations, versions in production_schema) are made or
// brought up to date whenever the ledger connects from now on.
void addProductionSchema(ledger::Ledger &ledger);

// Each order's customer, for the ledger's summary by customer; production's tables are made or
// brought up to date first, as for a store.
ledger::Result<ledger::Customers> orderCustomers(ledger::Ledger &ledger);

// The orders of a ledger, its schema created or brought up to date. Each key claimed for a write
// begins its ledger entry under the order (claimForWrite). nullptr and the operator's message when
// the ledger cannot be opened or is switched off.
std::unique_ptr<ProductionStore> openProductionStore(
    std::shared_ptr<ledger::Ledger> ledger, QString *error);
// The same where the key factory production is given already records in `ledger` through
// `recording` (as every window's does): that factory then passes production's writes through,
// so that each is recorded once, by production.
std::unique_ptr<ProductionStore> openProductionStore(std::shared_ptr<ledger::Ledger> ledger,
    std::shared_ptr<ledger::RecordingContext> recording, QString *error);
// The same for the ledger this program is set up with (LANYAO_LEDGER, the settings file, or the
// SQLite file beside the key image).
std::unique_ptr<ProductionStore> openProductionStore(QString *error);

} // namespace production
