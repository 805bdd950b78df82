#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineView>

class QWebEngineProfile;

namespace browser {

class WebPage;

/// The embedded browser: shows pages of the given profile and announces each navigation. It has
/// the keys people expect of a browser: Alt+Left/Right and the mouse's back and forward buttons,
/// F5, and zoom with Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+wheel.
class WebBrowser : public QWebEngineView {
    Q_OBJECT
public:
    /// A view with a page of its own, of `profile`.
    WebBrowser(QWebEngineProfile* profile, QWidget* parent = nullptr);
    /// A view of `page`, which stays its owner's: the view must go before the page does.
    WebBrowser(WebPage* page, QWidget* parent = nullptr);
    ~WebBrowser() override;
    /// The built-in help page in a window of its own (`helpWindow`), titled `title`, of
    /// `parent`'s, with a page of `profile`; it deletes itself when closed.
    static WebBrowser* helpWindow(
        QWebEngineProfile* profile, const QString& title, QWidget* parent);

    /// Starts loading an address as a user typed it: an address without a scheme is completed
    /// the way a browser's address bar does it ("example.com" opens http://example.com), and an
    /// empty one shows a blank page. The navigation is announced before this returns.
    void Navigate(const QString& address);

    /// The URL that Navigate loads for this text.
    static QUrl urlForAddress(const QString& address);

    WebPage* webPage() const { return m_page; }

    /// Zoom one step in (+1) or out (-1) along the usual browser steps, or back to 100 % (0).
    void zoomStep(int direction);

signals:
    /// Before every navigation the page starts, frames included.
    void BeforeNavigate2(const QUrl& url);
    /// The user chose "设为刷新按钮" in the page's context menu at `at` (page coordinates).
    void pickRequested(QPointF at);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addShortcuts();

    WebPage* m_page;
    bool m_ownsPage = false;
    QUrl m_announcedByNavigate;
};

} // namespace browser
