#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

#include "desktop/HistoryStore.h"
#include "refresh/History.h"
#include "refresh/Timestamp.h"
#include "site/SiteSession.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QAction;
class QStackedWidget;
class QTabBar;
class QTimer;
class QStatusBar;
class QSettings;
class QMessageBox;

namespace browser {
class Downloads;
class WebBrowser;
}

namespace site {
class KeptSites;
class KeptStateWriter;
class Profiles;
class SiteSession;
class Timer;
}

namespace desktop {
class Alerts;
class Autostart;
class Notifier;
}

namespace ui {
class AnchoredPanel;
class HistoryWindow;
class RecordWindow;
class MoreButton;
class TrayIcon;
class SpinEdit;
}

/// The program's one window: the browser below a tool panel with the address, the update
/// element's name or id and the refresh controls, and a status bar that reports each refresh.
/// The controls show the current site and act on it; every site refreshes on its own.
class TfrmZWebBrowse : public QMainWindow {
    Q_OBJECT
public:
    /// The recruitment site's home page, the address field's initial text.
    static inline const QString kDefaultSiteAddress = QStringLiteral("http://www.example.com");

    /// `clock` renders the refresh times; by default the system clock in the user's locale.
    explicit TfrmZWebBrowse(QWidget* parent = nullptr);
    TfrmZWebBrowse(refresh::Clock clock, QWidget* parent = nullptr);
    ~TfrmZWebBrowse() override;

    /// The site the controls show.
    site::SiteSession* currentSite() const { return m_current; }
    /// The sites, in the order of their tabs.
    int siteCount() const { return int(m_sites.size()); }
    site::SiteSession* siteAt(int index) const;

    /// True while a refresh of the current site waits for the page's answer.
    bool refreshPending() const;

    /// The text of status bar panel 0 (credit) or 1 (refresh outcome).
    QString statusPanelText(int panel) const;

    /// Restores the window if minimized, raises it and gives it the focus.
    void bringToFront();
    /// "下次自动刷新：HH:mm:ss", or that automatic refresh is off.
    QString nextRefreshText() const;
    const refresh::History& history() const;
    /// Opens the refresh history window, or brings it up to date and to the front.
    void showHistory();
    browser::Downloads* downloads() const;

    // The window's controls, owned by it. The browser and the timer are the current site's.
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
    site::Timer* Timer1;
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

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void orderTabs();
    void wireEvents();
    void FormCreate();
    void FormShow();
    void btnGoClick();
    void edtAddressKeyPress(int key);
    void btnHelpClick();
    void WebBrowser1BeforeNavigate2(const QUrl& url);
    void ShowHelpPage();
    void btnFreshClick();
    void RefreshResume();
    void chkStartClick();
    void divSecondChange();

    struct SiteTab;
    void createUnattendedParts();
    void createResumeOptions();
    void showElementOfKey();
    void keepState();
    void refreshEnded(site::SiteSession* site, bool success, refresh::Notice notice);
    desktop::HistoryStore::Row recordRow(
        site::SiteSession* site, const refresh::HistoryEntry& entry) const;
    static QString recordSiteName(site::SiteSession* site, const QUrl& address);
    QSettings& programOptions();
    void keepOption(const QString& key, const QVariant& value);
    void openRecord();
    bool viewShown(const SiteTab* tab) const;
    void takePendingPictures();
    static constexpr int kPictureLook = 250; // ms between looks at a view shown again
    static constexpr int kPictureLooks = 20;
    void createAlerts(QAction* action);
    void closeRecord();
    void updateTray();
    void createSiteActions();
    /// A tab for a site, at `at` (-1: at the end); its page is not loaded yet.
    SiteTab* addSite(const site::SiteSettings& settings, int at = -1);
    void attachView(SiteTab* tab);
    void addSiteRequested();
    /// Closes the site, asking first when it refreshes automatically and `ask` is set.
    void closeSite(SiteTab* tab, bool ask);
    void removeSite(SiteTab* tab);
    void showSiteOptions();
    void changeLogin(SiteTab* tab, const QString& login);
    void showSite(SiteTab* tab);
    void showHelpPage(SiteTab* tab);
    void showHelpWindow();
    bool anyAutomatic() const;
    void keepGeometry();
    // In the options file: what closing the window does without asking ("tray" or "quit"), and
    // where the window was.
    static const QString kCloseChoice;
    static const QString kWindowGeometry;
    void updateTab(SiteTab* tab);
    void updateSiteActions();
    SiteTab* tabOf(const site::SiteSession* site) const;
    int indexOf(const SiteTab* tab) const;
    QString topicOf(const SiteTab* tab) const;
    QString timestamp(const refresh::LocalDateTime& when) const;

    // The profiles outlive every site's page: they are made before the sites, and go after them.
    std::unique_ptr<site::Profiles> m_profiles;
    std::vector<std::unique_ptr<SiteTab>> m_sites;
    SiteTab* m_currentTab = nullptr;
    site::SiteSession* m_current = nullptr;
    QStackedWidget* m_pages = nullptr;
    QTabBar* m_siteTabs = nullptr;
    QAction* m_addSite = nullptr;
    QAction* m_closeSite = nullptr;
    QAction* m_siteOptions = nullptr;
    int m_nextSiteId = 0;
    QLabel* m_statusPanels[2];
    refresh::Clock m_clock;

    QString m_storageProblem;
    desktop::Notifier* m_notifier = nullptr;
    ui::HistoryWindow* m_historyWindow = nullptr;
    std::unique_ptr<QSettings> m_options;
    std::unique_ptr<desktop::HistoryStore> m_record; // the lasting record, when kept
    desktop::Alerts* m_alerts = nullptr;
    QPointer<ui::RecordWindow> m_recordWindow;
    QPointer<QMessageBox> m_closeQuestion;
    bool m_closeDecided = false; // the next close quits without asking
    QByteArray m_shownGeometry; // the window's place as last kept, or as it opened
    QPointer<browser::WebBrowser> m_helpWindow; // the help beside a site that refreshes itself
    ui::TrayIcon* m_tray = nullptr;
    std::unique_ptr<site::KeptSites> m_kept;
    site::KeptStateWriter* m_keptWriter = nullptr;
    std::unique_ptr<desktop::Autostart> m_autostart;
    bool m_keeping = false; // "启动时继续上次的自动更新" is ticked
    bool m_resumeOnShow = false; // the first showing goes to the kept pages, not the help page
};
