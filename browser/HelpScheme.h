#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace browser {

/// The scheme under which the program serves its own pages (the help page).
inline constexpr char kAppScheme[] = "dravik";

/// Registers the program's scheme with the engine; must run before QApplication exists.
void registerAppScheme();

/// The built-in help page.
QUrl helpPageUrl();

/// The page shown in place of `page` when its render process kept ending: it says so and offers
/// to load `page` again.
QUrl endedPageUrl(const QUrl& page);
bool isEndedPage(const QUrl& url);
/// The page an ended page stands for.
QUrl endedPageOrigin(const QUrl& url);

/// Serves the pages built into the program from its resources.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace browser
