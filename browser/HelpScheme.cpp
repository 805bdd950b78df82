#include "browser/HelpScheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace browser {

namespace {
    constexpr char kHost[] = "help";
    constexpr char kHelpPath[] = "/Ad/kelto.htm";
}

void registerAppScheme()
{
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl helpPageUrl()
{
    QUrl url;
    url.setScheme(kAppScheme);
    url.setHost(kHost);
    url.setPath(kHelpPath);
    return url;
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (url.host() != kHost || url.path() != kHelpPath) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QFile file(QStringLiteral(":/help/kelto.htm"));
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    job->reply("text/html;charset=utf-8", body);
}

} // namespace browser
