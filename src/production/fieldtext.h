#pragma once

#include "ledger/textrule.h"

// Production checks its serials, order numbers and customers with the ledger's one text rule.
namespace production {

using ledger::checkText;
using ledger::shortened;

} // namespace production
