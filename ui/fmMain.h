#pragma once

#include "desktop/Alerts.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QAction;
class QStatusBar;
class QMessageBox;

namespace browser {
class WebBrowser;
}

namespace site {
class SiteSession;
class Sites;
}

namespace desktop {
class Autostart;
class HistoryStore;
class Options;
}

namespace ui {
class AnchoredPanel;
class HistoryWindow;
class RecordWindow;
class MoreButton;
class SiteTabs;
class TrayIcon;
class SpinEdit;
}

/// The program's one window: the browser below a tool panel with the address, the update
/// element's name or id and the refresh controls, and a status bar that reports each refresh.
/// It is a view of the sites, which run without it: the controls show the current site and pass
/// the person's changes to it; every site refreshes on its own.
class TfrmZWebBrowse : public QMainWindow {
    Q_OBJECT
public:
    /// The recruitment site's home page, the address field's initial text.
    static inline const QString kDefaultSiteAddress = QStringLiteral("http://www.example.com");

    /// Shows `sites`, which it keeps until it goes (there is at least one); `alerts` are edited
    /// in "通知到手机…".
    TfrmZWebBrowse(
        std::unique_ptr<site::Sites> sites, desktop::Alerts* alerts, QWidget* parent = nullptr);
    ~TfrmZWebBrowse() override;

    site::Sites* sites() const { return m_sites.get(); }
    ui::SiteTabs* siteTabs() const { return m_tabs; }
    /// The site the controls show.
    site::SiteSession* currentSite() const;
    /// The text of status bar panel 0 (credit) or 1 (refresh outcome).
    QString statusPanelText(int panel) const;
    /// Restores the window if minimized, raises it and gives it the focus.
    void bringToFront();
    /// Opens the refresh history window, or brings it up to date and to the front.
    void showHistory();
    /// The lasting record the history shows, or none.
    void setRecord(desktop::HistoryStore* record);
    /// The sites were brought back as they were kept: `current` is shown, and the first showing
    /// goes to their pages, with `automatic` refreshing once its page has loaded.
    void resumeKept(int current, const std::vector<site::SiteSession*>& automatic);

    // The window's controls, owned by it. The browser is the current site's.
    browser::WebBrowser* WebBrowser1 = nullptr;
    QStatusBar* StatusBar1;
    ui::AnchoredPanel* Panel1;
    QLineEdit* edtAddress;
    QPushButton* btnGo;
    QLabel* Label1;
    QLineEdit* edtBtnName;
    QLabel* Label3;
    ui::SpinEdit* divSecond;
    QCheckBox* chkStart;
    QLabel* Label4;
    QPushButton* btnFresh;
    QPushButton* btnHelp;

    /// Beyond the fourteen: the "更多" menu button at the right end of the status bar.
    ui::MoreButton* btnMore;

signals:
    /// A refresh of the current site wrote its outcome into status panel 1.
    void refreshReported(const QString& text);
    /// A refresh of the current site ended; `success` is what panel 1 ends with.
    void refreshFinished(bool success);
    /// "保存刷新记录" was switched; `removeOld`: the person also wants the old record deleted.
    void keepRecordRequested(bool on, bool removeOld);
    void alertsEdited(const desktop::Alerts::Settings& settings);
    /// "启动时继续上次的自动更新" was switched.
    void keepingToggled(bool on);
    /// Something kept of the sites changed, or the site shown.
    void keptChanged(int current);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createMenus();
    void FormCreate();
    void FormShow();
    void btnGoClick();
    void edtAddressKeyPress(int key);
    void btnHelpClick();
    void WebBrowser1BeforeNavigate2(const QUrl& url);
    /// The help page in the current site's view, or in `site`'s.
    void ShowHelpPage(site::SiteSession* site = nullptr);
    void btnFreshClick();
    void RefreshResume();
    void chkStartClick();
    void divSecondChange();

    void showSite(site::SiteSession* site);
    /// Closes the site, asking first when it refreshes automatically and `ask` is set.
    void closeSite(site::SiteSession* site, bool ask);
    void keepGeometry();

    // The window keeps the sites (and with them what follows their refreshes) until it goes,
    // letting its views of them go first: a view must not outlive its page.
    std::unique_ptr<site::Sites> m_sites;
    ui::SiteTabs* m_tabs = nullptr;
    site::SiteSession* m_shown = nullptr; // the site the controls show
    QAction* m_addSite = nullptr;
    QAction* m_closeSite = nullptr;
    QAction* m_siteOptions = nullptr;
    QAction* m_resume = nullptr;
    QLabel* m_statusPanels[2];

    std::unique_ptr<desktop::Options> m_options;
    desktop::Alerts* m_alerts;
    desktop::HistoryStore* m_record = nullptr;
    ui::HistoryWindow* m_historyWindow = nullptr;
    QPointer<ui::RecordWindow> m_recordWindow;
    QPointer<QMessageBox> m_closeQuestion;
    bool m_closeDecided = false; // the next close quits without asking
    QByteArray m_shownGeometry; // the window's place as last kept, or as it opened
    QPointer<browser::WebBrowser> m_helpWindow; // the help beside a site that refreshes itself
    ui::TrayIcon* m_tray = nullptr;
    std::unique_ptr<desktop::Autostart> m_autostart;
    QString m_storageProblem;
    bool m_formShown = false;
    bool m_resumeOnShow = false; // the first showing goes to the kept pages, not the help page
    std::vector<QPointer<site::SiteSession>> m_resumeAutomatic;
};
