#include "browser/WebPage.h"

#include <QTimer>

namespace browser {

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
        [this](RenderProcessTerminationStatus status, int) {
            if (status == NormalTerminationStatus)
                return;
            // Reloading from inside the engine's notification is not safe; do it right after.
            QTimer::singleShot(0, this, [this] { triggerAction(Reload); });
        });
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    emit beforeNavigate(url, isMainFrame);
    return true;
}

} // namespace browser
