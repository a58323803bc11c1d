#pragma once

#include "productionstore.h"

#include <memory>

namespace ledger {
class Ledger;
struct RecordingContext;
} // namespace ledger

namespace production {

// Production's tables (src/production/migrations, versions in production_schema) are made or
// brought up to date whenever the ledger connects from now on.
void addProductionSchema(ledger::Ledger &ledger);

// The orders of a ledger, its schema created or brought up to date. Writes made through the
// store are recorded in the ledger under their order. nullptr and the operator's message when
// the ledger cannot be opened or is switched off.
std::unique_ptr<ProductionStore> openProductionStore(
    std::shared_ptr<ledger::Ledger> ledger, QString *error);
// The same where the key factory production is given already records in `ledger` through
// `recording` (as every window's does): each write is put under its order in that context
// instead of being recorded a second time.
std::unique_ptr<ProductionStore> openProductionStore(std::shared_ptr<ledger::Ledger> ledger,
    std::shared_ptr<ledger::RecordingContext> recording, QString *error);
// The same for the ledger this program is set up with (LANYAO_LEDGER, the settings file, or the
// SQLite file beside the key image).
std::unique_ptr<ProductionStore> openProductionStore(QString *error);

} // namespace production
