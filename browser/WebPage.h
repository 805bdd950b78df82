#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace browser {

/// A page that announces every navigation before it starts (main frame, frames, redirects, form
/// submissions) and never refuses one. When its render process dies it loads the page again.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit WebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

signals:
    void beforeNavigate(const QUrl& url, bool isMainFrame);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

} // namespace browser
