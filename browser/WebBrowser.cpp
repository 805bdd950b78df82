#include "browser/WebBrowser.h"

#include "browser/WebPage.h"

namespace browser {

WebBrowser::WebBrowser(QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent)
    , m_page(new WebPage(profile, this))
{
    setPage(m_page);
    connect(m_page, &WebPage::beforeNavigate, this, &WebBrowser::BeforeNavigate2);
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

void WebBrowser::Navigate(const QString& address) { load(urlForAddress(address)); }

} // namespace browser
