#pragma once

#include "desktop/HistoryStore.h"

#include <QObject>
#include <QString>
#include <vector>

class QThread;

namespace desktop {

class HistoryReading;

/// Reads the lasting record for a window, on a thread of its own with a connection of its own,
/// so that however long a read takes, the window's thread goes on. Each request returns a
/// token, and its answer comes back by a signal with that token: an answer to a request that a
/// newer one of its kind has replaced is of no use to the caller, and one still waiting when
/// the newer comes is not even read.
class HistoryReader : public QObject {
    Q_OBJECT
public:
    /// Everything read at one moment of the record.
    struct Summary {
        HistoryStore::Totals totals;
        std::vector<HistoryStore::Day> days; ///< oldest first
        qint64 newestId = 0; ///< the newest row there was: later rows are not counted in it
    };
    struct Page {
        std::vector<HistoryStore::Row> rows; ///< newest first
        qint64 newestId = 0; ///< the newest row there was when the page was read
        bool last = false; ///< no more rows of the filter below these
    };

    /// Reads the record at `path`, which a HistoryStore has made ready.
    explicit HistoryReader(const QString& path, QObject* parent = nullptr);
    /// Cuts short what is being read, and ends the thread.
    ~HistoryReader() override;

    /// `limit` rows of the filter older than `beforeId` (0: the newest), newest first.
    quint64 readRows(const HistoryStore::Filter& filter, qint64 beforeId, int limit);
    /// The totals of the filter and the successes and failures a day of the last `days` days
    /// up to `nowUtcMs` of the filter's site and outcome.
    quint64 readSummary(const HistoryStore::Filter& filter, int days, qint64 nowUtcMs);
    /// The sites with rows.
    quint64 readSites();
    /// Every row of the filter, as CSV, into `path` (written whole, or not at all).
    quint64 exportCsv(const HistoryStore::Filter& filter, const QString& path);

signals:
    void rowsRead(quint64 token, const desktop::HistoryReader::Page& page);
    void summaryRead(quint64 token, const desktop::HistoryReader::Summary& summary);
    void sitesRead(quint64 token, const std::vector<desktop::HistoryStore::Site>& sites);
    /// `rows` written to `path`; `ok` false when it could not be written.
    void exported(quint64 token, bool ok, qint64 rows, const QString& path);

private:
    template <typename Read> quint64 ask(int kind, Read read);

    QThread* m_thread;
    HistoryReading* m_reading;
    quint64 m_next = 0;
};

} // namespace desktop

Q_DECLARE_METATYPE(desktop::HistoryReader::Page)
Q_DECLARE_METATYPE(desktop::HistoryReader::Summary)
