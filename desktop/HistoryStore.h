#pragma once

#include "refresh/FailReason.h"
#include "refresh/History.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

class QImage;
class QThread;

namespace desktop {

class HistoryWriter;

/// Every refresh of every site, kept in an SQLite database of its own (WAL mode, readable by the
/// user only) for a year or 200,000 rows a site, whichever is less. Rows are written on a thread
/// of their own, so that a refresh never waits on the disk, and the window's thread never waits
/// on the record: its checks, its retention and its counts run there too. A window reads it
/// through a HistoryReader, on a thread of the reader's own.
///
/// A database that cannot be used (no folder, locked by another program, corrupt, full, not
/// writable, an older table that cannot be brought up to date) is said once, by open() or by
/// failed(), and then left alone: nothing more is written.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeepDays = 365;
    static constexpr int kKeepRows = 200000; ///< a site
    static constexpr int kMaxAddress = 8192;

    /// The version of the table this program writes (PRAGMA user_version); an older table is
    /// brought to it in place, one written by a newer version is not used. 0: before sites had
    /// ids; 1: the outcome, the reason and the start kept in the words shown; 2: kept as codes.
    static constexpr int kSchema = 2;

    struct Row {
        qint64 utcMs = 0;
        QString localText; ///< the time as the program showed it
        QString site; ///< the host (and login), as the record named sites before they had ids
        QString siteId; ///< the site's own id; empty in rows written before sites had one
        QString siteName; ///< the site's name as its tab showed it
        refresh::Outcome outcome = refresh::Outcome::Success;
        refresh::FailReason reason = refresh::FailReason::None; ///< where the page showed it
        bool automatic = false; ///< started by a rule rather than by a person
        refresh::RunReason rule = refresh::RunReason::Period; ///< of an automatic one
        /// Words shown in place of the outcome's, the reason's or the start's: what a message to
        /// the phone met (as its reason), or an older record's words that no value says.
        QString outcomeWords;
        QString reasonWords;
        QString howWords;
        QString address;
        QString dialog; ///< the page's dialog after the click
        double latencyMs = -1; ///< from the request to the outcome; -1: not timed
        qint64 id = 0; ///< given when written; rows written later have greater ones
        bool operator==(const Row&) const = default;
    };
    struct Filter {
        QString siteId; ///< empty: every site
        QString site; ///< the host; empty: every host
        std::optional<refresh::Outcome> outcome; ///< none: any
        qint64 fromUtcMs = 0;
        qint64 toUtcMs = std::numeric_limits<qint64>::max();
    };

    struct Totals {
        qint64 successes = 0;
        qint64 failures = 0;
        bool operator==(const Totals&) const = default;
    };
    /// The successes and failures of a local day.
    struct Day {
        QString date; ///< yyyy-MM-dd, local
        qint64 successes = 0;
        qint64 failures = 0;
        bool operator==(const Day&) const = default;
    };
    /// A site the record has rows of: by its id, with the name of its newest row; rows without
    /// an id make a site of their host.
    struct Site {
        QString id;
        QString name;
        QString host;
        bool operator==(const Site&) const = default;
    };

    /// `path` empty: history.sqlite in the program's folder of the user's data.
    explicit HistoryStore(const QString& path = {}, QObject* parent = nullptr);
    /// Waits for the rows still to write; a check or a retention delete under way is cut short.
    ~HistoryStore() override;
    static QString defaultPath();
    QString path() const { return m_path; }

    /// Makes the folder and the file if need be and starts the store's thread, which opens the
    /// database, brings its table up to date (ready()), then checks it and drops what is kept
    /// no longer. Returns at once: false, with error() saying why, only when the folder or the
    /// file cannot be made; what the thread finds is said by failed().
    bool open();
    bool isOpen() const { return m_open; }
    /// The table is there as this version writes it: readers may read.
    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }

    /// Adds a row, written soon on the store's thread; written() tells when.
    void add(const Row& row);
    /// The page's dialog that came after the row of `site` at `utcMs` was added (the page
    /// answered its click late): kept with that row, if it is still the site's last.
    void setDialog(const QString& site, qint64 utcMs, const QString& dialog);
    /// Blocks until every row added so far is written, and the checks before them are done:
    /// for tests, tools and the end, never for a window that must keep answering.
    void flush();
    /// Drops, on the store's thread, the rows older than kKeepDays before `nowUtcMs` and a
    /// site's beyond kKeepRows, in one statement; the store does it by itself once a day.
    /// Returns at once.
    void prune(qint64 nowUtcMs);

    /// The automatic refreshes of the site `siteId` from `fromUtcMs` up to now (a missed time
    /// is none), counted on the store's thread and given to `done` on the caller's thread,
    /// unless `context` is gone by then. Rows written before sites had ids count when their
    /// host is `host`; give `host` only where no other site has it.
    void automaticSince(const QString& siteId, const QString& host, qint64 fromUtcMs,
        QObject* context, std::function<void(int)> done);

    /// Blocking reads on the caller's thread, with a connection of its own, once the table is
    /// ready: for tests and tools. A window reads through a HistoryReader.
    /// Newest first.
    std::vector<Row> rows(const Filter& filter, int offset, int limit) const;
    /// Every row of the filter, newest first, in pieces of `piece` rows, in one pass.
    void eachPiece(const Filter& filter, int piece,
        const std::function<void(const std::vector<Row>&)>& take) const;
    Totals totals(const Filter& filter) const;
    /// The sites with rows, by name.
    std::vector<Site> sites() const;
    /// The successes and failures a day of the last `days` local days up to `nowUtcMs`, oldest
    /// first, of the filter's site and outcome (its dates aside).
    std::vector<Day> perDay(const Filter& filter, int days, qint64 nowUtcMs) const;

    /// A row's outcome, reason and start as the record window and the CSV show them.
    static QString outcomeText(const Row& row);
    static QString reasonText(const Row& row);
    static QString howText(const Row& row);

    /// The rows as CSV for spreadsheet programs: UTF-8 with a byte-order mark, a header line,
    /// quoted where needed; a cell that a spreadsheet would take for a formula (=, +, -, @) is
    /// given a leading apostrophe.
    static QByteArray csv(const std::vector<Row>& rows);
    /// The same in parts: the byte-order mark and the header line, then the rows' lines.
    static QByteArray csvHeader();
    static QByteArray csvLines(const std::vector<Row>& rows);

    /// A picture of the page at a failure, kept for the last kKeepPictures failures of a site;
    /// saved on the store's thread.
    static constexpr int kKeepPictures = 50;
    static constexpr int kPictureWidth = 800; ///< at most
    void addPicture(const QString& site, qint64 utcMs, const QImage& picture);
    /// The picture of the row of `site` at `utcMs`; empty when there is none.
    QString pictureOf(const QString& site, qint64 utcMs) const;
    QString picturesFolder() const;
    static QString pictureOf(const QString& path, const QString& site, qint64 utcMs);

    /// For tests: how many rows a site keeps.
    void setKeepRows(int rows) { m_keepRows = rows; }

    /// Closes the database and deletes its files.
    bool remove();

signals:
    /// Writing failed, for `reason`: nothing more is written.
    void failed(const QString& reason);
    /// The table is there as this version writes it.
    void ready();
    /// A row was written; its id is set.
    void written(const desktop::HistoryStore::Row& row);
    /// The row of `site` at `utcMs` got the page's dialog that came late.
    void dialogSet(const QString& site, qint64 utcMs, const QString& dialog);

private:
    void close();
    QString readConnection() const;

    QString m_path;
    mutable QString m_connection; // for the blocking reads, on the caller's thread
    QString m_error;
    int m_keepRows = kKeepRows;
    bool m_open = false;
    bool m_ready = false;
    QThread* m_thread = nullptr;
    HistoryWriter* m_writer = nullptr;
    quint64 m_nextCount = 0;
    struct Counting {
        QPointer<QObject> context;
        std::function<void(int)> done;
    };
    std::map<quint64, Counting> m_counting;
};

} // namespace desktop

Q_DECLARE_METATYPE(desktop::HistoryStore::Row)
