#pragma once

#include "services.h"

#include <QString>

#include <functional>
#include <memory>
#include <span>

class QWidget;

namespace frame {

struct WindowEntry
{
    QString name;
    std::function<std::unique_ptr<QWidget>(const Services &)> create;
    // For a window that reports an outcome: the program ends as soon as the window hides
    // itself, with the status this returns.
    std::function<int(QWidget &)> exitStatus = {};
};

// Starts the program: parses the command line, shows the chosen window (the first entry unless
// --window names another) and runs the event loop until the last window closes, or until a
// window with an exit status hides itself.
int run(int argc, char **argv, std::span<const WindowEntry> windows);

} // namespace frame
