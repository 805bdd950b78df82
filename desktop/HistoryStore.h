#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <vector>

class QImage;
class QThread;

namespace desktop {

class HistoryWriter;

/// Every refresh of every site, kept in an SQLite database of its own (WAL mode, readable by the
/// user only) for a year or 200,000 rows a site, whichever is less. Rows are written on a thread
/// of their own, so that a refresh never waits on the disk; they are read on the caller's.
///
/// A database that cannot be used (no folder, locked by another program, corrupt, full) is said
/// once, by open() or by failed(), and then left alone: nothing more is written.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeepDays = 365;
    static constexpr int kKeepRows = 200000; ///< a site
    static constexpr int kMaxAddress = 8192;

    struct Row {
        qint64 utcMs = 0;
        QString localText; ///< the time as the program showed it
        QString site;
        QString outcome; ///< "成功", "失败" or "错过（电脑睡眠中）"
        QString reason; ///< why it failed, where the page showed it
        QString how; ///< manual, or the rule that started it
        QString address;
        QString dialog; ///< the page's dialog after the click
        double latencyMs = -1; ///< from the request to the outcome; -1: not timed
        bool operator==(const Row&) const = default;
    };
    struct Filter {
        QString site; ///< empty: every site
        QString outcome; ///< empty: any
        qint64 fromUtcMs = 0;
        qint64 toUtcMs = std::numeric_limits<qint64>::max();
    };

    /// `path` empty: history.sqlite in the program's folder of the user's data.
    explicit HistoryStore(const QString& path = {}, QObject* parent = nullptr);
    ~HistoryStore() override;
    static QString defaultPath();
    QString path() const { return m_path; }

    /// Opens the database, making it if need be; false, with error() saying why, when it
    /// cannot be used.
    bool open();
    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }

    /// Adds a row, written soon on the store's thread.
    void add(const Row& row);
    /// The page's dialog that came after the row of `site` at `utcMs` was added (the page
    /// answered its click late): kept with that row, if it is still the site's last.
    void setDialog(const QString& site, qint64 utcMs, const QString& dialog);
    /// Returns once every row added so far is written.
    void flush();
    /// Drops the rows older than kKeepDays before `nowUtcMs`, and a site's beyond kKeepRows, in
    /// one statement; the store does it by itself once a day.
    void prune(qint64 nowUtcMs);

    /// Newest first.
    std::vector<Row> rows(const Filter& filter, int offset, int limit) const;
    /// Every row of the filter, newest first, in pieces of `piece` rows, in one pass.
    void eachPiece(const Filter& filter, int piece,
        const std::function<void(const std::vector<Row>&)>& take) const;
    struct Totals {
        qint64 successes = 0;
        qint64 failures = 0;
    };
    Totals totals(const Filter& filter) const;
    /// The automatic refreshes of `site` since `fromUtcMs` (a missed time is none).
    int automaticSince(const QString& site, qint64 fromUtcMs) const;
    /// The sites with rows, by name.
    QStringList sites() const;
    /// The successes and failures a day of the last `days` local days up to `nowUtcMs`, oldest
    /// first.
    struct Day {
        QString date; ///< yyyy-MM-dd, local
        qint64 successes = 0;
        qint64 failures = 0;
    };
    std::vector<Day> perDay(const QString& site, int days, qint64 nowUtcMs) const;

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

    /// For tests: how many rows a site keeps.
    void setKeepRows(int rows) { m_keepRows = rows; }

    /// Closes the database and deletes its files.
    bool remove();

signals:
    /// Writing failed, for `reason`: nothing more is written.
    void failed(const QString& reason);

private:
    void close();

    QString m_path;
    QString m_connection; // for reading, on the caller's thread
    QString m_error;
    int m_keepRows = kKeepRows;
    bool m_open = false;
    QThread* m_thread = nullptr;
    HistoryWriter* m_writer = nullptr;
};

} // namespace desktop
