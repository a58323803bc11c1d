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
};

// Starts the program: parses the command line, shows the chosen window (the first entry unless
// --window names another) and runs the event loop until the last window closes.
int run(int argc, char **argv, std::span<const WindowEntry> windows);

} // namespace frame
