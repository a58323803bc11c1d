/*
 * Gives frame::run the program's windows by name, together with argc and argv. Each entry pairs a
 * name with a factory that builds the window from the shared frame::Services. The login entry also
 * carries a function that turns the closed window into the process's exit status. The production
 * entry builds its window from more than the services: a function that opens the store, the
 * engine's identity, and the services' order.
 */
#include "frame/windowset.h"
#include "ledger/ledger.h"
#include "production/ledgerstore.h"
#include "windows/extended/fulldog.h"
#include "windows/ledger/ledgerwindow.h"
#include "windows/login/frmlogin.h"
#include "windows/main/form1.h"
#include "windows/production/productionwindow.h"
#include "windows/viewer/readdog.h"

#include <array>

int main(int argc, char **argv)
{
    // The window set; the first one opens unless --window names another.
    const std::array windows{
        frame::WindowEntry{QStringLiteral("main"),
            [](const frame::Services &s) { return std::make_unique<Form1>(s); }},
        frame::WindowEntry{QStringLiteral("extended"),
            [](const frame::Services &s) { return std::make_unique<FullDog>(s); }},
        frame::WindowEntry{QStringLiteral("viewer"),
            [](const frame::Services &s) { return std::make_unique<ReadDog>(s); }},
        // A gate for scripts: the status is 0 only after the right password.
        frame::WindowEntry{QStringLiteral("login"),
            [](const frame::Services &s) { return std::make_unique<frmLogin>(s); },
            [](QWidget &w) { return static_cast<frmLogin &>(w).IsOk() ? 0 : 1; }},
        // The history of every recorded write.
        frame::WindowEntry{QStringLiteral("ledger"),
            [](const frame::Services &s) { return std::make_unique<LedgerWindow>(s); }},
        frame::WindowEntry{QStringLiteral("production"),
            [](const frame::Services &s) {
                // The window gets a function that opens the store, not an open store, so opening
                // happens only when the window calls it.
                return std::make_unique<ProductionWindow>(
                    s,
                    [s](QString *error) {
                        // The lambda holds its own copy of s, so s.ledger and s.recording are read
                        // from that copy whenever the store is opened.
                        return production::openProductionStore(s.ledger, s.recording, error);
                    },
                    production::ProductionEngine::Identity{
                        ledger::stationName(), ledger::operatorName()},
                    s.order);
            }},
    };
    return frame::run(argc, argv, windows);
}
