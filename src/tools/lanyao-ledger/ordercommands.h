#pragma once

#include <QCoreApplication>
#include <QStringList>

#include <memory>

// lanyao-ledger's order and report subcommands: orders for production and their reports. Each
// takes the words after its name and returns the exit code of the other subcommands.
namespace lanyaoledger {

int runOrder(const QStringList &arguments);
int runReport(const QStringList &arguments);

// The application object the tool runs in: report needs a GUI application (without a window)
// for the fonts of the PDF; every other subcommand a plain one.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv);

} // namespace lanyaoledger
