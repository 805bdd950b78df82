#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <memory>

#include "refresh/History.h"
#include "refresh/Timestamp.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QWebEngineProfile;

namespace browser {
class Downloads;
class WebBrowser;
class WebPageAutomation;
}

namespace refresh {
class RefreshAction;
}

namespace desktop {
class Autostart;
class KeptSettings;
class KeptStateWriter;
class Notifier;
}

namespace ui {
class AnchoredPanel;
class HistoryWindow;
class MoreButton;
class TrayIcon;
class SpinEdit;
class Timer;
}

/// The program's one window: the browser below a tool panel with the address, the update
/// element's name or id and the refresh controls, and a status bar that reports each refresh.
class TfrmZWebBrowse : public QMainWindow {
    Q_OBJECT
public:
    /// The recruitment site's home page, the address field's initial text.
    static inline const QString kDefaultSiteAddress = QStringLiteral("http://www.example.com");

    /// `clock` renders the refresh times; by default the system clock in the user's locale.
    explicit TfrmZWebBrowse(QWidget* parent = nullptr);
    TfrmZWebBrowse(refresh::Clock clock, QWidget* parent = nullptr);
    ~TfrmZWebBrowse() override;

    /// True while a refresh waits for the page's answer.
    bool refreshPending() const;

    /// The text of status bar panel 0 (credit) or 1 (refresh outcome).
    QString statusPanelText(int panel) const;

    /// Restores the window if minimized, raises it and gives it the focus.
    void bringToFront();
    /// "下次自动刷新：HH:mm:ss", or that automatic refresh is off.
    QString nextRefreshText() const;
    const refresh::History& history() const { return m_history; }
    /// Opens the refresh history window, or brings it up to date and to the front.
    void showHistory();
    browser::Downloads* downloads() const { return m_downloads; }

    // The window's controls, owned by it.
    browser::WebBrowser* WebBrowser1;
    QStatusBar* StatusBar1;
    ui::AnchoredPanel* Panel1;
    QLineEdit* edtAddress;
    QPushButton* btnGo;
    QLabel* Label1;
    QLineEdit* edtBtnName;
    QLabel* Label3;
    ui::SpinEdit* divSecond;
    QCheckBox* chkStart;
    ui::Timer* Timer1;
    QLabel* Label4;
    QPushButton* btnFresh;
    QPushButton* btnHelp;

    /// Beyond the fourteen: the "更多" menu button at the right end of the status bar.
    ui::MoreButton* btnMore;

signals:
    /// A refresh wrote its outcome into status panel 1.
    void refreshReported(const QString& text);
    /// A refresh ended; `success` is what panel 1 ends with.
    void refreshFinished(bool success);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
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
    void Timer1Timer();

    void createUnattendedParts();
    void createResumeOptions();
    void showElementOfKey();
    void keepState();
    void refreshEnded(bool success);
    void retryFailedLoad();
    void updateTray();
    QString timestamp(const refresh::LocalDateTime& when) const;

    QWebEngineProfile* m_profile;
    browser::WebPageAutomation* m_automation = nullptr;
    std::unique_ptr<refresh::RefreshAction> m_refresh;
    QLabel* m_statusPanels[2];
    refresh::Clock m_clock;

    refresh::History m_history;
    bool m_automaticRun = false; // the refresh under way was started by the timer
    QString m_dialogDuringRun; // the page's dialog while a refresh was still under way
    QString m_dialogTip; // the page's last answered dialog, for panel 1's tooltip
    QString m_storageProblem;
    desktop::Notifier* m_notifier = nullptr;
    browser::Downloads* m_downloads = nullptr;
    ui::HistoryWindow* m_historyWindow = nullptr;
    ui::TrayIcon* m_tray = nullptr;
    std::unique_ptr<desktop::KeptSettings> m_kept;
    desktop::KeptStateWriter* m_keptWriter = nullptr;
    std::unique_ptr<desktop::Autostart> m_autostart;
    bool m_keeping = false; // "启动时继续上次的自动更新" is ticked
    QString m_resumeAddress; // the site's page last shown, kept while keeping
    bool m_resumeOnShow = false; // the first showing goes there instead of the help page
    bool m_resumeAutomatic = false; // switch automatic refresh on once that page has loaded
    // A page that did not load (the site down, no network yet) while automatic refresh is on is
    // loaded again, with growing pauses up to the period.
    QUrl m_failedLoad; // what the page shows an error for; empty while it shows a page
    int m_loadRetries = 0;
    QTimer* m_loadRetry = nullptr;
};
