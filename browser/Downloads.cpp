#include "browser/Downloads.h"

#include "browser/WebPage.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <cstdio>
#include <utility>

namespace browser {

Downloads::Downloads(QWebEngineProfile* profile, const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                                : folder)
{
    connect(profile, &QWebEngineProfile::downloadRequested, this, &Downloads::start);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    connect(&m_settle, &QTimer::timeout, this,
        [this] { emit allFinished(std::exchange(m_saved, {}), std::exchange(m_failed, {})); });
}

QString Downloads::freeName(const QString& folder, const QString& suggested)
{
    // Only a plain name: a suggestion never picks the folder.
    QString name = QFileInfo(suggested).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("download");
    const QDir dir(folder);
    if (!dir.exists(name))
        return name;
    const QFileInfo info(name);
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
        ? QString()
        : QLatin1Char('.') + info.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (!dir.exists(candidate))
            return candidate;
    }
}

void Downloads::start(QWebEngineDownloadRequest* download)
{
    // The page that asked, or the page whose stand-in for a new window did.
    QObject* from = download->page();
    auto* page = qobject_cast<WebPage*>(from);
    if (!page && from)
        page = qobject_cast<WebPage*>(from->parent());
    if (!page || !page->mayDownload(download->url()) || m_running >= kAtOnce) {
        std::fprintf(stderr,
            "dravik-resume-refresher: a download nobody asked for was refused: %s\n",
            qPrintable(QFileInfo(download->suggestedFileName()).fileName()));
        download->cancel();
        return;
    }
    page->downloadStarted();
    ++m_running;
    m_settle.stop();
    QDir().mkpath(m_folder);
    const QString name = freeName(m_folder, download->suggestedFileName());
    download->setDownloadDirectory(m_folder);
    download->setDownloadFileName(name);
    // Hold the name while the download runs, so a second one never picks it too.
    QFile placeholder(QDir(m_folder).filePath(name));
    placeholder.open(QIODevice::WriteOnly);
    const QString path = QDir(m_folder).filePath(name);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, path] {
        if (!download->isFinished())
            return;
        const bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
        if (!ok)
            QFile::remove(path);
        (ok ? m_saved : m_failed).append(path);
        emit finished(path, ok);
        // Files that came together are told of together: the next of them may start only
        // once the first has ended.
        if (--m_running == 0)
            m_settle.start();
    });
    download->accept();
}

} // namespace browser
