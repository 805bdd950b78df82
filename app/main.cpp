/*
 * Starts the program with a crash handler and the application object, then shows one plain window
 * and returns the event loop's status.
 */
#include "app/Application.h"
#include "app/CrashHandler.h"
#include "ui/Startup.h"
#include "ui/fmMain.h"

int main(int argc, char** argv)
{
    app::installCrashHandler(app::defaultCrashReportDir());
    ui::prepareBeforeApplication();
    app::Application application(argc, argv);
    ui::prepareApplication();

    int status;
    {
        // The inner scope destroys the window before the application object.
        TfrmZWebBrowse frmZWebBrowse;
        frmZWebBrowse.show();
        status = application.exec();
    }
    return status;
}
