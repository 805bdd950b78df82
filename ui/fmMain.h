#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <memory>

#include "refresh/Timestamp.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QWebEngineProfile;

namespace browser {
class WebBrowser;
class WebPageAutomation;
}

namespace refresh {
class RefreshAction;
}

namespace ui {
class AnchoredPanel;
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

signals:
    /// A refresh wrote its outcome into status panel 1.
    void refreshReported(const QString& text);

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

    QWebEngineProfile* m_profile;
    browser::WebPageAutomation* m_automation = nullptr;
    std::unique_ptr<refresh::RefreshAction> m_refresh;
    QLabel* m_statusPanels[2];
    refresh::Clock m_clock;
};
