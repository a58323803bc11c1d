#pragma once

#include "tool.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

// lanyao-ledger's order and report subcommands: orders for production and their reports. Each
// returns the exit code of the other subcommands.
namespace lanyaoledger {

// order without a known action: says which there are.
int runOrder(const Arguments &arguments);
int runOrderCreate(const Arguments &arguments);
int runOrderImport(const Arguments &arguments);
int runOrderList(const Arguments &arguments);
int runOrderShow(const Arguments &arguments);
int runReport(const Arguments &arguments);

// An option of order create per licence term of the property table: --NetUserCount N,
// --IsRemote 0|1 …
QList<Option> licenceOptions();

// The application object the tool runs in: report needs a GUI application (without a window)
// for the fonts of the PDF; every other subcommand a plain one.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv);

} // namespace lanyaoledger
