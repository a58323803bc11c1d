// The main window on its own: Form1 in the application's fonts and frame style, without the
// program around it (the window set, the ledger, the other windows). lanyao-bench starts it beside
// lanyao: against the Chinese line it shows what the window itself costs, against lanyao what the
// program adds to it.

#include "frame/application.h"
#include "frame/messageservice.h"
#include "frame/services.h"
#include "windows/main/form1.h"

int main(int argc, char **argv)
{
    frame::DialogMessageService messages;
    frame::Application app(argc, argv, messages);
    // No command runs before the first frame, so the window needs no key component.
    const frame::Services services{{}, &messages};
    Form1 window(services);
    window.show();
    return app.exec();
}
