#include "app/Program.h"

#include "app/Application.h"
#include "app/CrashHandler.h"
#include "app/TerminationSignals.h"
#include "desktop/SingleInstance.h"
#include "ui/Startup.h"
#include "ui/fmMain.h"

#include <QStandardPaths>
#include <cstdio>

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

    // One program per user: two would write the same browser profile and could lose the login.
    desktop::SingleInstance instance(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    switch (instance.claim()) {
    case desktop::SingleInstance::Claim::First:
        break;
    case desktop::SingleInstance::Claim::Activated:
        std::fprintf(stderr, "%s is running already; its window was brought to the front.\n",
            qPrintable(QCoreApplication::applicationName()));
        return 0;
    case desktop::SingleInstance::Claim::NoAnswer:
        std::fprintf(stderr, "%s is running already but does not answer.\n",
            qPrintable(QCoreApplication::applicationName()));
        return 0;
    case desktop::SingleInstance::Claim::Unguarded:
        // The window tells the person what is wrong with the data folder.
        std::fprintf(stderr, "%s: %s; running without the check for a second start.\n",
            qPrintable(QCoreApplication::applicationName()), qPrintable(instance.problem()));
        break;
    }

    // The window, its pages and its browser profile are gone before the application object.
    TfrmZWebBrowse frmZWebBrowse;
    QObject::connect(&instance, &desktop::SingleInstance::activationRequested, &frmZWebBrowse,
        &TfrmZWebBrowse::bringToFront);
    // After the engine has started with the window, so that no handler of its own replaces ours.
    quitOnTerminationSignals(&frmZWebBrowse);
    if (created)
        created(frmZWebBrowse);
    frmZWebBrowse.show();
    return application->exec();
}

} // namespace app
