#include "app/Program.h"

#include "app/Application.h"
#include "app/CrashHandler.h"
#include "ui/Startup.h"
#include "ui/fmMain.h"

namespace app {

int runProgram(int argc, char** argv, const std::function<void(TfrmZWebBrowse&)>& created)
{
    installCrashHandler(defaultCrashReportDir());
    ui::prepareBeforeApplication();
    Application application(argc, argv);
    ui::prepareApplication();

    // The window, its pages and its browser profile are gone before the application object.
    TfrmZWebBrowse frmZWebBrowse;
    if (created)
        created(frmZWebBrowse);
    frmZWebBrowse.show();
    return application.exec();
}

} // namespace app
