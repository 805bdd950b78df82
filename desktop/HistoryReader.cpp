#include "desktop/HistoryReader.h"

#include "desktop/HistoryQueries.h"

#include <QMutex>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <sqlite3.h>

namespace desktop {

namespace queries = historyQueries;

/// The reader's side on its own thread: one connection, one request at a time, each in a read
/// transaction of its own, so that what it answers is the record at one moment.
class HistoryReading : public QObject {
    Q_OBJECT
public:
    enum Kind { Rows, Summary, Sites, Export, Kinds };

    explicit HistoryReading(const QString& path)
        : m_path(path)
    {
    }

    /// From the caller's thread, before the request is sent: requests of its kind before it
    /// are not needed any more; the one being read is cut short.
    void asked(Kind kind, quint64 token)
    {
        m_latest[kind] = token;
        const QMutexLocker lock(&m_lock);
        if (m_handle && m_running == kind && kind != Export)
            sqlite3_interrupt(m_handle);
    }
    /// From the caller's thread: nothing more is wanted.
    void cutShort()
    {
        m_stopping = true;
        const QMutexLocker lock(&m_lock);
        if (m_handle && m_running != Kinds)
            sqlite3_interrupt(m_handle);
    }
    void stop()
    {
        {
            const QMutexLocker lock(&m_lock);
            m_handle = nullptr;
        }
        if (!m_connection.isEmpty())
            queries::closeConnection(m_connection);
    }

    void readRows(quint64 token, const HistoryStore::Filter& filter, qint64 beforeId, int limit)
    {
        HistoryReader::Page page;
        if (!begin(Rows, token))
            return;
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        page.newestId = queries::newestId(db);
        page.rows = queries::rowsBefore(db, filter, beforeId, limit);
        page.last = int(page.rows.size()) < limit;
        if (end(Rows, token))
            emit rowsRead(token, page);
    }
    void readSummary(quint64 token, const HistoryStore::Filter& filter, int days, qint64 now)
    {
        HistoryReader::Summary summary;
        if (!begin(Summary, token))
            return;
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        summary.newestId = queries::newestId(db);
        summary.totals = queries::totals(db, filter);
        if (!stale(Summary, token))
            summary.days = queries::perDay(db, filter, days, now);
        if (end(Summary, token))
            emit summaryRead(token, summary);
    }
    void readSites(quint64 token)
    {
        if (!begin(Sites, token))
            return;
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        const std::vector<HistoryStore::Site> sites = queries::sites(db);
        if (end(Sites, token))
            emit sitesRead(token, sites);
    }
    void exportCsv(quint64 token, const HistoryStore::Filter& filter, const QString& path)
    {
        qint64 count = 0;
        bool ok = begin(Export, token);
        if (ok) {
            // A piece at a time straight to the file: a year of five sites fits in no memory
            // twice.
            QSaveFile file(path);
            ok = file.open(QIODevice::WriteOnly) && file.write(HistoryStore::csvHeader()) >= 0;
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            ok = ok && queries::eachPiece(db, filter, 5000, [&](const auto& rows) {
                count += qint64(rows.size());
                return file.write(HistoryStore::csvLines(rows)) >= 0 && !m_stopping;
            });
            ok = ok && !m_stopping && file.commit();
            if (!ok)
                file.cancelWriting();
            end(Export, token);
        }
        emit exported(token, ok, ok ? count : 0, path);
    }

signals:
    void rowsRead(quint64 token, const desktop::HistoryReader::Page& page);
    void summaryRead(quint64 token, const desktop::HistoryReader::Summary& summary);
    void sitesRead(quint64 token, const std::vector<desktop::HistoryStore::Site>& sites);
    void exported(quint64 token, bool ok, qint64 rows, const QString& path);

private:
    bool stale(Kind kind, quint64 token) const
    {
        return m_stopping || (kind != Export && m_latest[kind].load() != token);
    }
    // Opens the connection the first time, and the read transaction: false when the request is
    // not wanted any more or the record cannot be read.
    bool begin(Kind kind, quint64 token)
    {
        if (stale(kind, token))
            return false;
        if (m_connection.isEmpty()) {
            m_connection = queries::newConnectionName();
            if (!queries::openConnection(m_connection, m_path, true).isEmpty())
                return false;
        }
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (!db.isOpen())
            return false;
        {
            const QMutexLocker lock(&m_lock);
            m_handle = queries::handleOf(db);
            m_running = kind;
        }
        if (QSqlQuery(db).exec(QStringLiteral("BEGIN")))
            return true;
        const QMutexLocker lock(&m_lock);
        m_running = Kinds;
        return false;
    }
    // Ends the read transaction: true when its answer is still wanted.
    bool end(Kind kind, quint64 token)
    {
        {
            const QMutexLocker lock(&m_lock);
            m_running = Kinds;
        }
        QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(QStringLiteral("COMMIT"));
        return !stale(kind, token);
    }

    QString m_path;
    QString m_connection;
    std::atomic<quint64> m_latest[Kinds] {};
    std::atomic<bool> m_stopping { false };
    QMutex m_lock; // the handle and what runs on it
    sqlite3* m_handle = nullptr;
    Kind m_running = Kinds;
};

HistoryReader::HistoryReader(const QString& path, QObject* parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_reading(new HistoryReading(path))
{
    m_thread->setObjectName(QStringLiteral("history reader"));
    m_reading->moveToThread(m_thread);
    connect(m_reading, &HistoryReading::rowsRead, this, &HistoryReader::rowsRead);
    connect(m_reading, &HistoryReading::summaryRead, this, &HistoryReader::summaryRead);
    connect(m_reading, &HistoryReading::sitesRead, this, &HistoryReader::sitesRead);
    connect(m_reading, &HistoryReading::exported, this, &HistoryReader::exported);
    m_thread->start();
}

HistoryReader::~HistoryReader()
{
    m_reading->cutShort();
    QMetaObject::invokeMethod(
        m_reading, [r = m_reading] { r->stop(); }, Qt::QueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_reading;
    delete m_thread;
}

// A request goes to the reading thread with a token of its own; an answer to an older request
// of the same kind is not wanted any more.
template <typename Read> quint64 HistoryReader::ask(int kind, Read read)
{
    const quint64 token = ++m_next;
    m_reading->asked(HistoryReading::Kind(kind), token);
    QMetaObject::invokeMethod(
        m_reading, [r = m_reading, token, read] { read(r, token); }, Qt::QueuedConnection);
    return token;
}

quint64 HistoryReader::readRows(const HistoryStore::Filter& filter, qint64 beforeId, int limit)
{
    return ask(HistoryReading::Rows, [filter, beforeId, limit](HistoryReading* r, quint64 token) {
        r->readRows(token, filter, beforeId, limit);
    });
}

quint64 HistoryReader::readSummary(const HistoryStore::Filter& filter, int days, qint64 nowUtcMs)
{
    return ask(HistoryReading::Summary, [filter, days, nowUtcMs](HistoryReading* r, quint64 token) {
        r->readSummary(token, filter, days, nowUtcMs);
    });
}

quint64 HistoryReader::readSites()
{
    return ask(
        HistoryReading::Sites, [](HistoryReading* r, quint64 token) { r->readSites(token); });
}

quint64 HistoryReader::exportCsv(const HistoryStore::Filter& filter, const QString& path)
{
    const quint64 token = ++m_next;
    QMetaObject::invokeMethod(
        m_reading, [r = m_reading, token, filter, path] { r->exportCsv(token, filter, path); },
        Qt::QueuedConnection);
    return token;
}

} // namespace desktop

#include "HistoryReader.moc"
