#include "frame/windowset.h"
#include "windows/main/form1.h"

#include <array>

int main(int argc, char **argv)
{
    // The window set; the first one opens unless --window names another.
    const std::array windows{
        frame::WindowEntry{QStringLiteral("main"),
            [](const frame::Services &s) { return std::make_unique<Form1>(s); }},
    };
    return frame::run(argc, argv, windows);
}
