#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>

class QWebEngineProfile;
class QWebEngineDownloadRequest;

namespace browser {

/// Saves what pages offer for download (a resume as PDF) in one folder without asking, under the
/// name the site suggests, never over an existing file: "cv.pdf", then "cv (1).pdf", and so on.
/// Only downloads that the person or the program's click asked for, and a few at a time: a page
/// that starts them on its own gets none.
class Downloads : public QObject {
    Q_OBJECT
public:
    /// `folder` empty: the user's download folder.
    Downloads(QWebEngineProfile* profile, const QString& folder = {}, QObject* parent = nullptr);

    QString folder() const { return m_folder; }
    void setFolder(const QString& folder) { m_folder = folder; }
    static constexpr int kAtOnce = 3;
    /// How long after the last download ended another may still join it in one notice.
    static constexpr std::chrono::milliseconds kSettle { 1000 };

    /// The name a file called `suggested` gets in `folder`: the first that is free.
    static QString freeName(const QString& folder, const QString& suggested);

signals:
    /// A download ended: `path` is where it went; `ok` false when it failed or was cancelled.
    void finished(const QString& path, bool ok);
    /// The downloads under way ended and no other followed within kSettle: what was saved and
    /// what failed since the last time.
    void allFinished(const QStringList& saved, const QStringList& failed);

private:
    void start(QWebEngineDownloadRequest* download);

    QString m_folder;
    int m_running = 0;
    QTimer m_settle;
    QStringList m_saved, m_failed;
};

} // namespace browser
