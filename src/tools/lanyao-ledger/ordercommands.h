#pragma once

#include <QStringList>

namespace production {
class ProductionStore;
}

// lanyao-ledger's order and report subcommands. Each takes the arguments after its name and
// returns the exit status: 0 done, 1 failed, 2 a wrong command line.
namespace ledgertool {

// The help text of both subcommands, for lanyao-ledger --help.
QString orderCommandsHelp();

int orderCommand(production::ProductionStore &store, const QStringList &arguments);
int reportCommand(production::ProductionStore &store, const QStringList &arguments);

} // namespace ledgertool
