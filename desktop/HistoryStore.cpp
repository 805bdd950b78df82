#include "desktop/HistoryStore.h"

#include "desktop/HistoryMigration.h"
#include "desktop/HistoryQueries.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop {

namespace queries = historyQueries;

namespace {
    constexpr char kColumns[] = "utc_ms, local_text, site, outcome, reason, how, address, "
                                "dialog, latency_ms, site_id, site_name, outcome_words, "
                                "reason_words, how_words";

    // A site's rows beyond the number kept: a site is its id, or its host for the rows of
    // before the ids.
    QString pruneSql()
    {
        return QStringLiteral(
            "DELETE FROM refreshes WHERE utc_ms < ? OR id IN (SELECT id FROM (SELECT id, "
            "row_number() OVER (PARTITION BY site_id, CASE WHEN site_id = '' THEN site END ORDER "
            "BY id DESC) AS n FROM refreshes) WHERE n > ?)");
    }
    qint64 keepFrom(qint64 nowUtcMs)
    {
        return nowUtcMs - qint64(HistoryStore::kKeepDays) * 24 * 3600 * 1000;
    }

}

/// Writes the rows on the store's thread, with a connection of its own; opens, checks and
/// prunes the database there too, so that the window's thread never waits for it.
class HistoryWriter : public QObject {
    Q_OBJECT
public:
    explicit HistoryWriter(int keepRows)
        : m_keepRows(keepRows)
    {
    }
    void start(const QString& path)
    {
        m_connection = queries::newConnectionName();
        m_path = path;
        QString error = queries::openConnection(m_connection, path);
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery query(db);
        const auto run = [&](const QString& sql) {
            if (error.isEmpty() && !query.exec(sql))
                error = query.lastError().text();
            query.finish();
        };
        if (error.isEmpty())
            error = migrateRecord(db);
        // Once the table is as this version writes it: a file that could not be brought up to
        // date stays as it was, byte for byte.
        run(QStringLiteral("PRAGMA journal_mode=WAL"));
        // Another program that holds the database for good is found now, not at the first row.
        run(QStringLiteral("BEGIN IMMEDIATE"));
        run(QStringLiteral("COMMIT"));
        if (!error.isEmpty()) {
            fail(error);
            return;
        }
        if (!writable())
            return;
        {
            const QMutexLocker lock(&m_handleLock);
            m_handle = queries::handleOf(db);
        }
        emit ready();
        // The long work after what was asked for meanwhile (the day's counts).
        QMetaObject::invokeMethod(this, &HistoryWriter::check, Qt::QueuedConnection);
    }
    void stop()
    {
        {
            const QMutexLocker lock(&m_handleLock);
            m_handle = nullptr;
        }
        queries::closeConnection(m_connection);
    }
    /// From another thread: a check or a prune under way ends now, and none starts any more.
    void cutShort()
    {
        m_stopping = true;
        const QMutexLocker lock(&m_handleLock);
        if (m_handle && m_long)
            sqlite3_interrupt(m_handle);
    }
    void write(HistoryStore::Row row)
    {
        if (!m_error.isEmpty() || m_connection.isEmpty())
            return;
        // Deleted or put in place by someone else, the file this connection writes is not the
        // one the person sees: said, rather than written into a file that is gone.
        struct stat now { };
        if (::stat(QFile::encodeName(m_path).constData(), &now) != 0
            || (m_inode != 0 && now.st_ino != m_inode)) {
            fail(QStringLiteral("数据库文件已被删除或替换"));
            return;
        }
        m_inode = now.st_ino;
        if (!writable())
            return;
        if (row.utcMs - m_lastPrune >= 24LL * 3600 * 1000)
            prune(row.utcMs);
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral(
            "INSERT INTO refreshes (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                          .arg(QLatin1String(kColumns)));
        // A text column is never NULL: a null string goes in as an empty one.
        const auto text
            = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
        query.addBindValue(row.utcMs);
        query.addBindValue(text(row.localText));
        query.addBindValue(text(row.site));
        query.addBindValue(text(queries::outcomeCode(row.outcome)));
        query.addBindValue(text(queries::reasonCode(row.reason)));
        query.addBindValue(text(queries::howCode(row.automatic, row.rule)));
        query.addBindValue(text(row.address.left(HistoryStore::kMaxAddress)));
        query.addBindValue(text(row.dialog.left(HistoryStore::kMaxAddress)));
        query.addBindValue(row.latencyMs < 0 ? QVariant() : QVariant(row.latencyMs));
        query.addBindValue(text(row.siteId));
        query.addBindValue(text(row.siteName.left(HistoryStore::kMaxAddress)));
        query.addBindValue(text(row.outcomeWords.left(HistoryStore::kMaxAddress)));
        query.addBindValue(text(row.reasonWords.left(HistoryStore::kMaxAddress)));
        query.addBindValue(text(row.howWords.left(HistoryStore::kMaxAddress)));
        if (!query.exec()) {
            fail(query.lastError().text());
            return;
        }
        row.id = query.lastInsertId().toLongLong();
        row.address = row.address.left(HistoryStore::kMaxAddress);
        row.dialog = row.dialog.left(HistoryStore::kMaxAddress);
        emit written(row);
    }
    void count(
        quint64 token, const QString& siteId, const QString& host, qint64 fromUtcMs, qint64 toUtcMs)
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        emit counted(token,
            m_connection.isEmpty() || !db.isOpen()
                ? 0
                : queries::automaticBetween(db, siteId, host, fromUtcMs, toUtcMs));
    }
    void setDialog(const QString& site, qint64 utcMs, const QString& dialog)
    {
        if (!m_error.isEmpty())
            return;
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("UPDATE refreshes SET dialog = ? WHERE id = (SELECT max(id) "
                                     "FROM refreshes WHERE site = ?) AND utc_ms = ?"));
        query.addBindValue(dialog.left(HistoryStore::kMaxAddress));
        query.addBindValue(site);
        query.addBindValue(utcMs);
        if (!query.exec())
            fail(query.lastError().text());
        else if (query.numRowsAffected() > 0)
            emit dialogSet(site, utcMs, dialog.left(HistoryStore::kMaxAddress));
    }
    void savePicture(const QString& folder, const QString& file, QImage picture)
    {
        if (!QDir().mkpath(folder))
            return;
        if (picture.width() > HistoryStore::kPictureWidth)
            picture = picture.scaledToWidth(HistoryStore::kPictureWidth, Qt::SmoothTransformation);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        picture.save(QDir(folder).filePath(file), "PNG");
        QFile::setPermissions(QDir(folder).filePath(file), QFile::ReadOwner | QFile::WriteOwner);
        // The last few a site: the names sort by time.
        QStringList all
            = QDir(folder).entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
        while (all.size() > HistoryStore::kKeepPictures)
            QFile::remove(QDir(folder).filePath(all.takeFirst()));
    }
    void prune(qint64 nowUtcMs)
    {
        if (!m_error.isEmpty() || m_connection.isEmpty() || m_stopping)
            return;
        m_lastPrune = nowUtcMs;
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(pruneSql());
        query.addBindValue(keepFrom(nowUtcMs));
        query.addBindValue(m_keepRows);
        if (!runLong(query))
            fail(query.lastError().text());
    }

signals:
    void failed(const QString& reason);
    void ready();
    void written(const desktop::HistoryStore::Row& row);
    void dialogSet(const QString& site, qint64 utcMs, const QString& dialog);
    void counted(quint64 token, int runs);

private:
    // Once the table is ready: a database damaged inside is found (the whole check of a big
    // record takes seconds, which nobody waits for here), then what is kept no longer goes.
    void check()
    {
        if (!m_error.isEmpty() || m_stopping)
            return;
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(QStringLiteral("PRAGMA quick_check"));
        if (!runLong(query))
            fail(query.lastError().text());
        else if (query.next() && query.value(0).toString() != QLatin1String("ok"))
            fail(QStringLiteral("数据库已损坏（%1）").arg(query.value(0).toString()));
        query.finish();
        prune(QDateTime::currentMSecsSinceEpoch());
    }
    // Runs a statement that may take long, which cutShort() may end: true when it ran, or was
    // cut short.
    bool runLong(QSqlQuery& query)
    {
        {
            const QMutexLocker lock(&m_handleLock);
            m_long = true;
        }
        const bool ran = query.exec();
        {
            const QMutexLocker lock(&m_handleLock);
            m_long = false;
        }
        return ran || queries::interrupted(query.lastError());
    }
    // A file that cannot be written (made immutable, read-only, on a file system mounted
    // read-only) is said, once: SQLite would open it for reading only, and writes into the WAL
    // while the file is open go on unseen but can never reach the file.
    bool writable()
    {
        if (::access(QFile::encodeName(m_path).constData(), W_OK) == 0)
            return true;
        fail(QStringLiteral("数据库文件不能写入（%1）")
                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    void fail(const QString& reason)
    {
        if (!m_error.isEmpty())
            return; // said once
        m_error = reason;
        emit failed(reason);
    }

    QString m_connection;
    QString m_path;
    ino_t m_inode = 0;
    QString m_error;
    int m_keepRows;
    qint64 m_lastPrune = 0;
    std::atomic<bool> m_stopping { false };
    QMutex m_handleLock; // the handle and whether a long statement runs on it
    sqlite3* m_handle = nullptr;
    bool m_long = false;
};

HistoryStore::HistoryStore(const QString& path, QObject* parent)
    : QObject(parent)
    , m_path(path.isEmpty() ? defaultPath() : path)
{
}

HistoryStore::~HistoryStore() { close(); }

// The writer ends once every row queued is written; a check or a prune under way is cut short.
// Then the reading connection goes.
void HistoryStore::close()
{
    if (m_thread) {
        m_writer->cutShort();
        QMetaObject::invokeMethod(
            m_writer, [w = m_writer] { w->stop(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete std::exchange(m_writer, nullptr);
        delete std::exchange(m_thread, nullptr);
    }
    if (!m_connection.isEmpty())
        queries::closeConnection(std::exchange(m_connection, QString()));
    m_open = false;
    m_ready = false;
    m_counting.clear();
}

QString HistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/dravik-resume-refresher/history.sqlite");
}

bool HistoryStore::open()
{
    if (m_open)
        return true;
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        m_error = QStringLiteral("无法建立文件夹 %1").arg(info.absolutePath());
        return false;
    }
    // Made readable by the user only before anything is in it; SQLite's journal files take the
    // database's mode.
    if (!info.exists()) {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly)) {
            m_error = file.errorString();
            return false;
        }
    }
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("history"));
    m_writer = new HistoryWriter(m_keepRows);
    m_writer->moveToThread(m_thread);
    connect(m_writer, &HistoryWriter::failed, this, [this](const QString& reason) {
        m_error = reason;
        emit failed(reason);
    });
    connect(m_writer, &HistoryWriter::ready, this, [this] {
        m_ready = true;
        emit ready();
    });
    connect(m_writer, &HistoryWriter::written, this, &HistoryStore::written);
    connect(m_writer, &HistoryWriter::dialogSet, this, &HistoryStore::dialogSet);
    connect(m_writer, &HistoryWriter::counted, this, [this](quint64 token, int runs) {
        const auto it = m_counting.find(token);
        if (it == m_counting.end())
            return;
        const Counting counting = it->second;
        m_counting.erase(it);
        if (counting.context)
            counting.done(runs);
    });
    m_thread->start();
    QMetaObject::invokeMethod(
        m_writer, [w = m_writer, path = m_path] { w->start(path); }, Qt::QueuedConnection);
    m_open = true;
    return true;
}

void HistoryStore::add(const Row& row)
{
    if (m_writer)
        QMetaObject::invokeMethod(
            m_writer, [w = m_writer, row] { w->write(row); }, Qt::QueuedConnection);
}

void HistoryStore::setDialog(const QString& site, qint64 utcMs, const QString& dialog)
{
    if (m_writer)
        QMetaObject::invokeMethod(
            m_writer, [w = m_writer, site, utcMs, dialog] { w->setDialog(site, utcMs, dialog); },
            Qt::QueuedConnection);
}

void HistoryStore::flush()
{
    // Twice: the start queues its checks behind what was asked for meanwhile; the second wait
    // is behind them.
    for (int i = 0; i < 2 && m_writer; ++i)
        QMetaObject::invokeMethod(
            m_writer, [] {}, Qt::BlockingQueuedConnection);
}

void HistoryStore::prune(qint64 nowUtcMs)
{
    if (m_writer)
        QMetaObject::invokeMethod(
            m_writer, [w = m_writer, nowUtcMs] { w->prune(nowUtcMs); }, Qt::QueuedConnection);
}

void HistoryStore::automaticSince(const QString& siteId, const QString& host, qint64 fromUtcMs,
    QObject* context, std::function<void(int)> done)
{
    if (!m_writer)
        return;
    const quint64 token = ++m_nextCount;
    m_counting[token] = { context, std::move(done) };
    // Up to now: the rows of this run, written later, are counted by the site itself.
    const qint64 toUtcMs = QDateTime::currentMSecsSinceEpoch();
    QMetaObject::invokeMethod(
        m_writer,
        [w = m_writer, token, siteId, host, fromUtcMs, toUtcMs] {
            w->count(token, siteId, host, fromUtcMs, toUtcMs);
        },
        Qt::QueuedConnection);
}

// The connection of the blocking reads, made once the writer has the table ready.
QString HistoryStore::readConnection() const
{
    if (!m_connection.isEmpty() || !m_writer)
        return m_connection;
    const_cast<HistoryStore*>(this)->flush();
    const QString name = queries::newConnectionName();
    if (queries::openConnection(name, m_path, true).isEmpty())
        m_connection = name;
    else
        queries::closeConnection(name);
    return m_connection;
}

std::vector<HistoryStore::Row> HistoryStore::rows(const Filter& filter, int offset, int limit) const
{
    if (readConnection().isEmpty())
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    return queries::rowsAt(db, filter, offset, limit);
}

void HistoryStore::eachPiece(
    const Filter& filter, int piece, const std::function<void(const std::vector<Row>&)>& take) const
{
    if (readConnection().isEmpty())
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    queries::eachPiece(db, filter, piece, [&](const std::vector<Row>& rows) {
        take(rows);
        return true;
    });
}

HistoryStore::Totals HistoryStore::totals(const Filter& filter) const
{
    if (readConnection().isEmpty())
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    return queries::totals(db, filter);
}

std::vector<HistoryStore::Site> HistoryStore::sites() const
{
    if (readConnection().isEmpty())
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    return queries::sites(db);
}

std::vector<HistoryStore::Day> HistoryStore::perDay(
    const Filter& filter, int days, qint64 nowUtcMs) const
{
    if (readConnection().isEmpty()) {
        std::vector<Day> result;
        const QDate today = QDateTime::fromMSecsSinceEpoch(nowUtcMs).date();
        for (int i = days - 1; i >= 0; --i)
            result.push_back({ today.addDays(-i).toString(Qt::ISODate), 0, 0 });
        return result;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    return queries::perDay(db, filter, days, nowUtcMs);
}

QString HistoryStore::picturesFolder() const
{
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/failures");
}

namespace {
    QString folderOf(const QString& root, const QString& site)
    {
        return root + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(site));
    }
    QString fileOf(qint64 utcMs)
    {
        return QStringLiteral("%1.png").arg(utcMs, 15, 10, QLatin1Char('0'));
    }
}

void HistoryStore::addPicture(const QString& site, qint64 utcMs, const QImage& picture)
{
    if (!m_writer || picture.isNull())
        return;
    QMetaObject::invokeMethod(
        m_writer,
        [w = m_writer, folder = folderOf(picturesFolder(), site), file = fileOf(utcMs), picture] {
            w->savePicture(folder, file, picture);
        },
        Qt::QueuedConnection);
}

QString HistoryStore::pictureOf(const QString& site, qint64 utcMs) const
{
    return pictureOf(m_path, site, utcMs);
}

QString HistoryStore::pictureOf(const QString& path, const QString& site, qint64 utcMs)
{
    const QString picture
        = folderOf(QFileInfo(path).absolutePath() + QStringLiteral("/failures"), site)
        + QLatin1Char('/') + fileOf(utcMs);
    return QFileInfo::exists(picture) ? picture : QString();
}

namespace {
    QString words(std::u16string_view text)
    {
        return QString::fromStdU16String(std::u16string(text));
    }
}

QString HistoryStore::outcomeText(const Row& row)
{
    return row.outcomeWords.isEmpty() ? words(refresh::outcomeText(row.outcome)) : row.outcomeWords;
}

QString HistoryStore::reasonText(const Row& row)
{
    return row.reasonWords.isEmpty() ? words(refresh::failReasonText(row.reason)) : row.reasonWords;
}

QString HistoryStore::howText(const Row& row)
{
    return row.howWords.isEmpty() ? words(refresh::startText(row.automatic, row.rule))
                                  : row.howWords;
}

QByteArray HistoryStore::csvHeader()
{
    return QByteArray("\xEF\xBB\xBF")
        + QStringLiteral("时间,网站,结果,失败原因,方式,网页地址,网页提示,用时（毫秒）,网站名称\r\n")
              .toUtf8();
}

QByteArray HistoryStore::csvLines(const std::vector<Row>& rows)
{
    const auto cell = [](QString text) {
        if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
            text.prepend(QLatin1Char('\''));
        if (text.contains(QLatin1Char('"')) || text.contains(QLatin1Char(','))
            || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))
            || text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' ')))
            text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\""))
                + QLatin1Char('"');
        return text;
    };
    QString out;
    for (const Row& row : rows) {
        const QStringList cells { row.localText, row.site, outcomeText(row), reasonText(row),
            howText(row), row.address, row.dialog,
            row.latencyMs < 0 ? QString() : QString::number(row.latencyMs, 'f', 1), row.siteName };
        QStringList quoted;
        for (const QString& c : cells)
            quoted << cell(c);
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

QByteArray HistoryStore::csv(const std::vector<Row>& rows) { return csvHeader() + csvLines(rows); }

bool HistoryStore::remove()
{
    close();
    bool removed = QFile::remove(m_path) || !QFileInfo::exists(m_path);
    QDir(picturesFolder()).removeRecursively();
    for (const char* suffix : { "-wal", "-shm" })
        QFile::remove(m_path + QLatin1String(suffix));
    return removed;
}

} // namespace desktop

#include "HistoryStore.moc"
