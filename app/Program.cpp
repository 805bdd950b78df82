#include "app/Program.h"

#include "app/Application.h"
#include "app/CrashHandler.h"
#include "ui/Startup.h"
#include "ui/fmMain.h"

namespace app {

std::unique_ptr<Application> startApplication(int& argc, char** argv)
{
    ui::prepareBeforeApplication();
    auto application = std::make_unique<Application>(argc, argv);
    ui::prepareApplication();
    return application;
}

int runProgram(int argc, char** argv, const std::function<void(TfrmZWebBrowse&)>& created)
{
    installCrashHandler(defaultCrashReportDir());
    const std::unique_ptr<Application> application = startApplication(argc, argv);

    // The window, its pages and its browser profile are gone before the application object.
    TfrmZWebBrowse frmZWebBrowse;
    if (created)
        created(frmZWebBrowse);
    frmZWebBrowse.show();
    return application->exec();
}

} // namespace app
