// The program's own start-up, with a few test hooks read from the environment:
// HELPER_URL: once the help page has loaded, go to this address; "loaded <title>" is printed when
//   a page has loaded. HELPER_MINIMIZE: minimize the window once shown and print "restored" when
//   it is no longer minimized. "shown" is printed once the window is on screen.
// HELPER_RESUME=1 ticks "启动时继续上次的自动更新" at the start; HELPER_SECONDS=N types N into the
//   seconds field once HELPER_URL has loaded; after each load "fields <key> <seconds> <on|off>".
// "dialog <name>" is printed when a message box shows; at "shown", "actions <Back>|<Reload>|<Save
//   page>" gives the page's context-menu words as the program shows them.
// "sites …" lists every site's key, seconds and box, at "shown" and when a box changes.
// HELPER_LOOK: for screenshots, once the page at HELPER_URL has loaded: refresh twice (the second
//   with a key that finds nothing), then open the history ("history"), the site's options
//   ("options"), the messages to the phone ("alerts"), a second site with the focus on the
//   sites' tabs ("tabs") or the 更多 menu ("menu"); with HELPER_RECORD_FAILURE=1 the record
//   window chooses its newest failure once it has read.
// HELPER_TRAY_QUIT=1: a second after "shown" the window goes to the tray (hidden), and a second
//   later the tray's "退出" is chosen.
#include "app/Program.h"
#include "browser/WebBrowser.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "ui/MoreButton.h"
#include "ui/RecordWindow.h"
#include "ui/TrayIcon.h"
#include "ui/fmMain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <cstdio>
#include <memory>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Message boxes anywhere in the program, as they show.
class WatchDialogs : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
            say(QStringLiteral("dialog ") + watched->objectName());
        return false;
    }
};

class WatchState : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            auto* window = static_cast<QWidget*>(watched);
            if (m_minimized && !window->isMinimized())
                say(QStringLiteral("restored"));
            m_minimized = window->isMinimized();
        }
        return false;
    }

private:
    bool m_minimized = false;
};

void look(TfrmZWebBrowse& window)
{
    auto* fresh = window.findChild<QPushButton*>(QStringLiteral("btnFresh"));
    auto* key = window.findChild<QLineEdit*>(QStringLiteral("edtBtnName"));
    fresh->click();
    QTimer::singleShot(1500, &window, [&window, fresh, key] {
        key->setText(QStringLiteral("Update9"));
        fresh->click();
        QTimer::singleShot(1500, &window, [&window, key] {
            key->setText(QStringLiteral("Update2"));
            window.findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(true);
            const QString look = qEnvironmentVariable("HELPER_LOOK");
            if (look == QLatin1String("history")) {
                window.showHistory();
                // HELPER_RECORD_FAILURE=1: once read, the newest failure is chosen (its picture).
                auto* record = window.findChild<ui::RecordWindow*>();
                if (record && qEnvironmentVariableIsSet("HELPER_RECORD_FAILURE"))
                    QObject::connect(record, &ui::RecordWindow::loaded, record, [record] {
                        auto* table
                            = record->findChild<QTableWidget*>(QStringLiteral("recordTable"));
                        for (int row = 0; row < table->rowCount(); ++row)
                            if (table->item(row, 2)->text() == QStringLiteral("失败")) {
                                table->setCurrentCell(row, 0);
                                break;
                            }
                    });
            } else if (look == QLatin1String("options"))
                window.findChild<QAction*>(QStringLiteral("actSiteOptions"))->trigger();
            else if (look == QLatin1String("alerts"))
                window.findChild<QAction*>(QStringLiteral("actAlerts"))->trigger();
            else if (look == QLatin1String("channel")) {
                // The alerts' dialog, and a new channel of e-mail in it.
                window.findChild<QAction*>(QStringLiteral("actAlerts"))->trigger();
                QTimer::singleShot(1500, &window, [&window] {
                    auto* alerts = window.findChild<QDialog*>(QStringLiteral("alertsDialog"));
                    QTimer::singleShot(1000, &window, [&window] {
                        if (auto* kind
                            = window.findChild<QComboBox*>(QStringLiteral("channelKind")))
                            kind->setCurrentIndex(kind->count() - 1);
                    });
                    if (auto* add = alerts
                            ? alerts->findChild<QPushButton*>(QStringLiteral("btnChannelAdd"))
                            : nullptr)
                        add->click();
                });
            } else if (look == QLatin1String("tabs")) {
                // A second site, and the keyboard's focus on the sites' tabs.
                window.findChild<QAction*>(QStringLiteral("actAddSite"))->trigger();
                QTimer::singleShot(1500, &window, [&window] {
                    if (auto* tabs = window.findChild<QWidget*>(QStringLiteral("siteTabs")))
                        tabs->setFocus(Qt::TabFocusReason);
                });
            } else
                window.btnMore->showMenu();
        });
    });
}

// "sites <key>/<seconds>/<on|off> ... current <n>": every site, as it stands.
void saySites(TfrmZWebBrowse& window)
{
    QStringList sites;
    int current = 0;
    for (int i = 0; i < window.sites()->count(); ++i) {
        const site::SiteSession* site = window.sites()->at(i);
        sites << QStringLiteral("%1/%2/%3")
                     .arg(site->key())
                     .arg(site->seconds())
                     .arg(site->automatic() ? QStringLiteral("on") : QStringLiteral("off"));
        if (site == window.currentSite())
            current = i;
    }
    say(QStringLiteral("sites %1 current %2").arg(sites.join(QLatin1Char(' '))).arg(current));
}

} // namespace

int main(int argc, char** argv)
{
    return app::runProgram(argc, argv, [](TfrmZWebBrowse& window) {
        QWebEnginePage* page = window.WebBrowser1->page();
        const QString url = qEnvironmentVariable("HELPER_URL");
        auto navigated = std::make_shared<bool>(false);
        QObject::connect(
            page, &QWebEnginePage::loadFinished, &window, [&window, page, url, navigated](bool) {
                say(QStringLiteral("loaded ") + page->title());
                if (!url.isEmpty() && !*navigated) {
                    *navigated = true;
                    window.WebBrowser1->Navigate(url);
                } else if (*navigated && qEnvironmentVariableIsSet("HELPER_LOOK")) {
                    look(window);
                } else if (*navigated && qEnvironmentVariableIsSet("HELPER_SECONDS")) {
                    window.findChild<QSpinBox*>(QStringLiteral("divSecond"))
                        ->setValue(qEnvironmentVariableIntValue("HELPER_SECONDS"));
                }
                QTimer::singleShot(0, &window, [&window] {
                    auto* key = window.findChild<QLineEdit*>(QStringLiteral("edtBtnName"));
                    auto* seconds = window.findChild<QSpinBox*>(QStringLiteral("divSecond"));
                    auto* on = window.findChild<QCheckBox*>(QStringLiteral("chkStart"));
                    say(QStringLiteral("fields %1 %2 %3")
                            .arg(key->text())
                            .arg(seconds->value())
                            .arg(on->isChecked() ? QStringLiteral("on") : QStringLiteral("off")));
                });
            });
        if (qEnvironmentVariableIsSet("HELPER_MINIMIZE"))
            window.installEventFilter(new WatchState(&window));
        QCoreApplication::instance()->installEventFilter(new WatchDialogs(&window));
        if (qEnvironmentVariableIsSet("HELPER_RESUME"))
            window.findChild<QAction*>(QStringLiteral("actResume"))->setChecked(true);
        for (int i = 0; i < window.sites()->count(); ++i)
            QObject::connect(window.sites()->at(i), &site::SiteSession::automaticChanged, &window,
                [&window] { saySites(window); });
        QTimer::singleShot(0, &window, [&window] {
            saySites(window);
            if (qEnvironmentVariableIsSet("HELPER_MINIMIZE"))
                window.showMinimized();
            say(QStringLiteral("shown"));
            if (qEnvironmentVariableIsSet("HELPER_TRAY_QUIT"))
                QTimer::singleShot(1000, &window, [&window] {
                    window.hide();
                    say(QStringLiteral("in the tray"));
                    QTimer::singleShot(1000, &window,
                        [&window] { emit window.findChild<ui::TrayIcon*>()->quitRequested(); });
                });
            QWebEnginePage* page = window.WebBrowser1->page();
            say(QStringLiteral("actions %1|%2|%3")
                    .arg(page->action(QWebEnginePage::Back)->text(),
                        page->action(QWebEnginePage::Reload)->text(),
                        page->action(QWebEnginePage::SavePage)->text()));
        });
    });
}
