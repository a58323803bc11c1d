#pragma once


// lanyao-ledger summary: keys written and how they ended, per customer, edition, month, station
// or operator, as a table, CSV, JSON or a PDF with a chart of the months.
namespace lanyaoledger {

struct Arguments;

int runSummary(const Arguments &arguments);

} // namespace lanyaoledger
