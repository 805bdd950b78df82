#pragma once

#include "site/SiteSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <vector>

namespace site {

/// What the program keeps between runs when the user asks it to resume the automatic refresh
/// after a restart: a small settings file in the user's configuration folder, readable by the
/// user only, written whole and safely at every change.
class KeptSites {
public:
    struct State {
        std::vector<SiteSettings> sites; ///< in the order of their tabs
        int current = 0; ///< the site shown
        bool operator==(const State&) const = default;
    };
    /// Version 1 kept one site; it is read as a list of one.
    static constexpr int kVersion = 2;
    static constexpr int kMaxSites = 20;

    /// `path` empty: dravik-resume-refresher/resume.conf in the user's configuration folder.
    explicit KeptSites(const QString& path = {});

    QString path() const { return m_path; }
    bool exists() const;
    /// The kept state; nothing when there is no file, or when it cannot be used (unreadable,
    /// corrupt, written by a newer version, no site in it), which is said in one line on stderr.
    /// Values out of range are brought into it. A site that cannot be used, and the sites beyond
    /// kMaxSites, are left out, which is said in one line on stderr; the file stays as it is.
    /// A site kept without an id (kept by an earlier version) gets a new one, and the file is
    /// written again with it, unless a site was left out: then the ids are written with the
    /// next change.
    std::optional<State> load() const;
    /// Every login the file names, of sites that can be used or not.
    QStringList loginsNamed() const;
    /// Writes the state; false (with a line on stderr) when it could not.
    bool save(const State& state) const;
    void remove() const;

private:
    QString m_path;
};

/// Writes the kept state as it changes, but only what changed, and not more than once every
/// kEvery: a page that changes its address sixty times a second does not wear out the disk.
/// What is still waiting is written by flush() and on destruction.
class KeptStateWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int kEvery = 1000; // ms

    explicit KeptStateWriter(KeptSites file, QObject* parent = nullptr);
    ~KeptStateWriter() override;

    void keep(const KeptSites::State& state);
    /// The file holds `state` already: keeping it again writes nothing.
    void written(const KeptSites::State& state) { m_written = state; }
    void flush();
    /// Nothing is kept any more: the file goes, and nothing waiting is written.
    void forget();
    /// How many times the file was written.
    int writes() const { return m_writes; }

private:
    KeptSites m_file;
    std::optional<KeptSites::State> m_written;
    std::optional<KeptSites::State> m_waiting;
    QElapsedTimer m_sinceWrite;
    QTimer m_timer;
    int m_writes = 0;
};

} // namespace site
