#pragma once

#include "productionstore.h"

#include <memory>

namespace production {

// The orders of the ledger this program is set up with (LANYAO_LEDGER, the settings file, or
// the SQLite file in the user's data folder), its schema created or brought up to date. Writes
// made through it are recorded in the ledger under their order. nullptr and the operator's
// message when the ledger cannot be opened or is switched off.
std::unique_ptr<ProductionStore> openProductionStore(QString *error);

// The station and the operator that production records: the host name and the system user.
QString stationName();
QString operatorName();

} // namespace production
