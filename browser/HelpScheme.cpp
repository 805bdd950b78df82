/*
 * Serves the program's own URL scheme under host "help": a help page read from a Qt resource, and
 * an error page for a page whose process ended repeatedly. endedPageUrl packs the failed page's
 * address into a Base64 query parameter. endedPageOrigin unpacks it, and requestStarted uses it to
 * build the error page, which links back only to http and https addresses. As Qt WebEngine
 * requires for custom schemes, registerAppScheme must run before the application object is
 * created.
 */
#include "browser/HelpScheme.h"

#include <QBuffer>
#include <QFile>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace browser {

namespace {
    constexpr char kHost[] = "help";
    constexpr char kHelpPath[] = "/Ad/kelto.htm";
    constexpr char kEndedPath[] = "/ended";
    constexpr char kPageQuery[] = "page";
    // URL-safe Base64 without padding keeps the encoded address free of characters that need
    // escaping in a query.
    constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

    QByteArray endedPage(const QUrl& page)
    {
        // Only a web address becomes a link; anything else is shown as text.
        const bool linkable = page.isValid()
            && (page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https"));
        // The address is HTML-escaped once and used both as shown text and as the href.
        const QString address = page.toString().toHtmlEscaped();
        const QString again = linkable
            ? QStringLiteral("<p><a id=\"again\" href=\"%1\">重新加载此网页</a></p>").arg(address)
            : QString();
        // arg(address, again) fills %1 and %2 in one pass, so a "%2" inside the address is left as
        // it is.
        return QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>网页已停止运行</title>"
            "<style>body{font:14px sans-serif;margin:2em}</style></head><body>"
            "<h3>网页已停止运行</"
            "h3><p>此网页的进程在短时间内多次意外结束，程序不再自动重新加载它。</p>"
            "<p>%1</p>%2</body></html>")
            .arg(address, again)
            .toUtf8();
    }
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

QUrl endedPageUrl(const QUrl& page)
{
    // Reuses the help URL for its scheme and host, then replaces the path with the ended path.
    QUrl url = helpPageUrl();
    url.setPath(kEndedPath);
    QUrlQuery query;
    query.addQueryItem(kPageQuery, QString::fromLatin1(page.toEncoded().toBase64(kBase64)));
    url.setQuery(query);
    return url;
}

bool isEndedPage(const QUrl& url)
{
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kHost)
        && url.path() == QLatin1String(kEndedPath);
}

QUrl endedPageOrigin(const QUrl& url)
{
    // Any URL that is not the ended page yields an empty QUrl.
    if (!isEndedPage(url))
        return {};
    const QString page = QUrlQuery(url).queryItemValue(kPageQuery);
    return QUrl::fromEncoded(QByteArray::fromBase64(page.toLatin1(), kBase64));
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (url.host() == kHost && url.path() == kEndedPath) {
        // The buffer is parented to the job, so it is freed together with the job.
        auto* body = new QBuffer(job);
        body->setData(endedPage(endedPageOrigin(url)));
        job->reply("text/html;charset=utf-8", body);
        return;
    }
    // Any other host or path fails with UrlNotFound.
    if (url.host() != kHost || url.path() != kHelpPath) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The help page comes from a compiled-in Qt resource; if it cannot be opened, the request
    // fails with RequestFailed.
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
