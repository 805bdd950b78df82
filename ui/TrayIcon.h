#pragma once

#include <QIcon>
#include <QObject>

class QAction;
class QSystemTrayIcon;

namespace site {
class SiteSession;
class Sites;
}

namespace ui {
class SiteTabs;
}

namespace ui {

/// The icon in the desktop's tray, where there is one: the program's icon, marked red when the
/// last refresh failed and amber while a site waits for the person to log in, its tooltip the last
/// outcome and the next refresh, and a menu of the usual commands. Where the desktop has no tray,
/// none of it exists.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);

    bool shown() const { return m_tray != nullptr; }
    void setState(bool failed, bool waitingForLogin);
    void setToolTip(const QString& text);
    /// Kept checked as the automatic refresh box is.
    void setAutomatic(bool on);
    /// The site the refresh entries act on, named in them; with several sites, "全部刷新" too.
    void setSite(const QString& name, int sites);
    /// Shows how the sites go: marked while any site's last refresh failed; the tooltip the
    /// outcome and next refresh of one site, or a line a site of several.
    void showSites(const site::Sites& sites, const site::SiteSession* current);
    /// Shows the sites as they go from now on, `tabs`' current one first; both must outlive it.
    void follow(const site::Sites* sites, const SiteTabs* tabs);

signals:
    void showWindowRequested();
    void refreshRequested();
    void refreshAllRequested();
    void automaticToggled();
    void historyRequested();
    void quitRequested();

private:
    QSystemTrayIcon* m_tray = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_refreshAll = nullptr;
    QAction* m_automatic = nullptr;
    QIcon m_normal;
    QIcon m_failed;
    QIcon m_waiting;
};

} // namespace ui
