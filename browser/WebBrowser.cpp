#include "browser/WebBrowser.h"

#include "browser/WebPage.h"

namespace browser {

WebBrowser::WebBrowser(QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent)
    , m_page(new WebPage(profile, this))
{
    setPage(m_page);
    connect(m_page, &WebPage::beforeNavigate, this, [this](const QUrl& url, bool isMainFrame) {
        if (isMainFrame && url == m_announcedByNavigate) {
            m_announcedByNavigate.clear();
            return;
        }
        emit BeforeNavigate2(url);
    });
}

WebBrowser::~WebBrowser()
{
    // The page goes before the view, and so before the profile it belongs to.
    delete m_page;
}

QUrl WebBrowser::urlForAddress(const QString& address)
{
    if (address.trimmed().isEmpty())
        return QUrl(QStringLiteral("about:blank"));
    return QUrl::fromUserInput(address);
}

void WebBrowser::Navigate(const QString& address)
{
    // The engine announces a navigation only once it has started, after this returns. Callers
    // count on the announcement coming before Navigate returns (so that what they write
    // afterwards stands), so it is made here and the engine's own is passed over.
    const QUrl url = urlForAddress(address);
    m_announcedByNavigate = url;
    emit BeforeNavigate2(url);
    load(url);
}

} // namespace browser
