#include "app/Program.h"

#include "app/Application.h"
#include "app/CrashHandler.h"
#include "app/Outcomes.h"
#include "app/SitesKeeper.h"
#include "app/TerminationSignals.h"
#include "desktop/Secrets.h"
#include "desktop/SingleInstance.h"
#include "desktop/SleepWatcher.h"
#include "site/Sites.h"
#include "ui/LocaleClock.h"
#include "ui/Questions.h"
#include "ui/SiteTabs.h"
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

std::unique_ptr<TfrmZWebBrowse> makeWindow() { return makeWindow(ui::localeClock()); }

site::Passwords keyring(QObject* owner)
{
    auto* secrets = new desktop::Secrets(owner);
    site::Passwords passwords;
    passwords.read = [secrets](const QString& id, site::Passwords::Read done) {
        secrets->read(id, std::move(done));
    };
    passwords.store
        = [secrets](const QString& id, const QString& password, site::Passwords::Done done) {
              secrets->store(id, password, std::move(done));
          };
    passwords.remove = [secrets](const QString& id, site::Passwords::Done done) {
        secrets->remove(id, std::move(done));
    };
    passwords.probe = [secrets](site::Passwords::Done done) { secrets->probe(std::move(done)); };
    return passwords;
}

std::unique_ptr<TfrmZWebBrowse> makeWindow(refresh::Clock clock)
{
    // The sites run by themselves; what is made beside them goes with them.
    auto sites = std::make_unique<site::Sites>(clock);
    site::Sites* all = sites.get();
    all->setPasswords(keyring(all));
    auto* kept = new SitesKeeper(all, all);
    const bool restored = kept->restore();
    // Made before the window: a refresh's row is in the record before the window hears of it.
    auto* outcomes = new Outcomes(all, clock, all);
    // No automatic refresh while the computer sleeps; each site takes up its schedule on waking.
    auto* sleep = new desktop::SleepWatcher(all);
    QObject::connect(sleep, &desktop::SleepWatcher::sleeping, all, &site::Sites::sleep);
    QObject::connect(sleep, &desktop::SleepWatcher::woke, all, &site::Sites::wake);
    QObject::connect(sleep, &desktop::SleepWatcher::clockChanged, all, &site::Sites::clockChanged);

    auto window = std::make_unique<TfrmZWebBrowse>(std::move(sites), outcomes->alerts());
    TfrmZWebBrowse* shown = window.get();
    ui::SiteTabs* tabs = window->siteTabs();
    outcomes->setPictureTaker([tabs](site::SiteSession* site, auto taken, auto wanted) {
        tabs->takePicture(site, std::move(taken), std::move(wanted));
    });
    QObject::connect(outcomes, &Outcomes::recordChanged, shown, &TfrmZWebBrowse::setRecord);
    QObject::connect(outcomes, &Outcomes::recordUnusable, shown,
        [shown](const QString& path, const QString& reason) {
            ui::sayRecordUnusable(shown, path, reason);
        });
    QObject::connect(outcomes, &Outcomes::noticeClicked, shown, [shown](site::SiteSession* site) {
        if (site)
            shown->siteTabs()->setCurrentSite(site);
        shown->bringToFront();
    });
    QObject::connect(shown, &TfrmZWebBrowse::keepRecordRequested, outcomes, &Outcomes::keepRecord);
    QObject::connect(shown, &TfrmZWebBrowse::alertsEdited, outcomes, &Outcomes::keepAlerts);
    QObject::connect(shown, &TfrmZWebBrowse::keepingToggled, kept, &SitesKeeper::setKeeping);
    QObject::connect(shown, &TfrmZWebBrowse::keptChanged, kept, &SitesKeeper::keep);
    if (restored)
        window->resumeKept(kept->current(), kept->automatic());
    outcomes->start();
    if (restored) {
        outcomes->countRunsToday();
        kept->keepFromNow();
    }
    kept->removeUnusedLogins();
    return window;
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
    const std::unique_ptr<TfrmZWebBrowse> frmZWebBrowse = makeWindow();
    QObject::connect(&instance, &desktop::SingleInstance::activationRequested, frmZWebBrowse.get(),
        &TfrmZWebBrowse::bringToFront);
    // After the engine has started with the window, so that no handler of its own replaces ours.
    quitOnTerminationSignals(frmZWebBrowse.get());
    if (created)
        created(*frmZWebBrowse);
    frmZWebBrowse->show();
    return application->exec();
}

} // namespace app
