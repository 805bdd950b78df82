#include "desktop/HistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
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
#include <sys/stat.h>
#include <unistd.h>

namespace desktop {

namespace {
    std::atomic<int> connections { 0 };

    QString newConnectionName() { return QStringLiteral("history-%1").arg(++connections); }

    // Opens `path` as connection `name`; the error's words when it cannot.
    QString openConnection(const QString& name, const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Another program holding the database is waited for a moment, not forever.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
        if (!db.open())
            return db.lastError().text();
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
            return query.lastError().text();
        return QString();
    }

    void closeConnection(const QString& name)
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    constexpr char kColumns[] = "utc_ms, local_text, site, outcome, reason, how, address, "
                                "dialog, latency_ms, site_id, site_name";
    constexpr char kSelect[] = "utc_ms, local_text, site, outcome, reason, how, address, dialog, "
                               "latency_ms, site_id, site_name, id";

    HistoryStore::Row rowOf(const QSqlQuery& query)
    {
        HistoryStore::Row row;
        row.utcMs = query.value(0).toLongLong();
        row.localText = query.value(1).toString();
        row.site = query.value(2).toString();
        row.outcome = query.value(3).toString();
        row.reason = query.value(4).toString();
        row.how = query.value(5).toString();
        row.address = query.value(6).toString();
        row.dialog = query.value(7).toString();
        row.latencyMs = query.value(8).isNull() ? -1 : query.value(8).toDouble();
        row.siteId = query.value(9).toString();
        row.siteName = query.value(10).toString();
        row.id = query.value(11).toLongLong();
        return row;
    }

    // "WHERE …" for the filter, its values bound in order by bindFilter.
    QString whereOf(const HistoryStore::Filter& filter)
    {
        QStringList parts { QStringLiteral("utc_ms >= ? AND utc_ms <= ?") };
        if (!filter.siteId.isEmpty())
            parts << QStringLiteral("site_id = ?");
        if (!filter.site.isEmpty())
            parts << QStringLiteral("site = ?");
        if (!filter.outcome.isEmpty())
            parts << QStringLiteral("outcome = ?");
        return QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    }
    void bindFilter(QSqlQuery& query, const HistoryStore::Filter& filter)
    {
        query.addBindValue(filter.fromUtcMs);
        query.addBindValue(filter.toUtcMs);
        if (!filter.siteId.isEmpty())
            query.addBindValue(filter.siteId);
        if (!filter.site.isEmpty())
            query.addBindValue(filter.site);
        if (!filter.outcome.isEmpty())
            query.addBindValue(filter.outcome);
    }

    QString pruneSql()
    {
        return QStringLiteral(
            "DELETE FROM refreshes WHERE utc_ms < ? OR id IN (SELECT id FROM (SELECT id, "
            "row_number() OVER (PARTITION BY site ORDER BY id DESC) AS n FROM refreshes) "
            "WHERE n > ?)");
    }
    qint64 keepFrom(qint64 nowUtcMs)
    {
        return nowUtcMs - qint64(HistoryStore::kKeepDays) * 24 * 3600 * 1000;
    }
}

/// Writes the rows on the store's thread, with a connection of its own.
class HistoryWriter : public QObject {
    Q_OBJECT
public:
    explicit HistoryWriter(int keepRows)
        : m_keepRows(keepRows)
    {
    }
    void start(const QString& path)
    {
        m_connection = newConnectionName();
        m_path = path;
        const QString error = openConnection(m_connection, path);
        if (!error.isEmpty())
            fail(error);
        else if (writable())
            prune(QDateTime::currentMSecsSinceEpoch());
    }
    void stop() { closeConnection(m_connection); }
    void write(const HistoryStore::Row& row)
    {
        if (!m_error.isEmpty())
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
        query.prepare(
            QStringLiteral("INSERT INTO refreshes (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(QLatin1String(kColumns)));
        // A text column is never NULL: a null string goes in as an empty one.
        const auto text
            = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
        query.addBindValue(row.utcMs);
        query.addBindValue(text(row.localText));
        query.addBindValue(text(row.site));
        query.addBindValue(text(row.outcome));
        query.addBindValue(text(row.reason));
        query.addBindValue(text(row.how));
        query.addBindValue(text(row.address.left(HistoryStore::kMaxAddress)));
        query.addBindValue(text(row.dialog.left(HistoryStore::kMaxAddress)));
        query.addBindValue(row.latencyMs < 0 ? QVariant() : QVariant(row.latencyMs));
        query.addBindValue(text(row.siteId));
        query.addBindValue(text(row.siteName.left(HistoryStore::kMaxAddress)));
        if (!query.exec())
            fail(query.lastError().text());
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
        if (!m_error.isEmpty())
            return;
        m_lastPrune = nowUtcMs;
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.prepare(pruneSql());
        query.addBindValue(keepFrom(nowUtcMs));
        query.addBindValue(m_keepRows);
        if (!query.exec())
            fail(query.lastError().text());
    }

signals:
    void failed(const QString& reason);

private:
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
};

HistoryStore::HistoryStore(const QString& path, QObject* parent)
    : QObject(parent)
    , m_path(path.isEmpty() ? defaultPath() : path)
{
}

HistoryStore::~HistoryStore() { close(); }

// The writer ends once every row queued is written; then the reading connection goes.
void HistoryStore::close()
{
    if (m_thread) {
        QMetaObject::invokeMethod(
            m_writer, [w = m_writer] { w->stop(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete std::exchange(m_writer, nullptr);
        delete std::exchange(m_thread, nullptr);
    }
    if (!m_connection.isEmpty())
        closeConnection(std::exchange(m_connection, QString()));
    m_open = false;
}

QString HistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/dravik-resume-refresher/history.sqlite");
}

// The table brought to kSchema in one transaction: made whole when there is none; a table of
// version 0 (before sites had ids) gains the columns, which old rows leave empty. The error's
// words, or nothing.
QString HistoryStore::migrate(QSqlDatabase& db)
{
    QSqlQuery query(db);
    QString error;
    const auto run = [&](const QString& sql) {
        if (error.isEmpty() && !query.exec(sql))
            error = query.lastError().text();
        return error.isEmpty();
    };
    if (!run(QStringLiteral("PRAGMA user_version")) || !query.next())
        return error.isEmpty() ? QStringLiteral("无法读取数据库的版本") : error;
    const int version = query.value(0).toInt();
    query.finish();
    if (version > kSchema)
        return QStringLiteral("数据库由较新的版本写入（版本 %1）").arg(version);
    if (version == kSchema)
        return QString();
    run(QStringLiteral("BEGIN IMMEDIATE"));
    run(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS refreshes (id INTEGER PRIMARY KEY, utc_ms INTEGER NOT NULL, "
        "local_text TEXT NOT NULL, site TEXT NOT NULL, outcome TEXT NOT NULL, reason TEXT NOT "
        "NULL, how TEXT NOT NULL, address TEXT NOT NULL, dialog TEXT NOT NULL, latency_ms REAL, "
        "site_id TEXT NOT NULL DEFAULT '', site_name TEXT NOT NULL DEFAULT '')"));
    QStringList columns;
    if (run(QStringLiteral("PRAGMA table_info(refreshes)")))
        while (query.next())
            columns << query.value(1).toString();
    for (const char* column : { "site_id", "site_name" })
        if (!columns.contains(QLatin1String(column)))
            run(QStringLiteral("ALTER TABLE refreshes ADD COLUMN %1 TEXT NOT NULL DEFAULT ''")
                    .arg(QLatin1String(column)));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS by_site ON refreshes (site, id)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS by_site_id ON refreshes (site_id, utc_ms)"));
    run(QStringLiteral("PRAGMA user_version = %1").arg(kSchema));
    if (!run(QStringLiteral("COMMIT")))
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return error;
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

    m_connection = newConnectionName();
    m_error = openConnection(m_connection, m_path);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    const auto run = [&](const QString& sql) {
        if (!m_error.isEmpty())
            return false;
        if (!query.exec(sql))
            m_error = query.lastError().text();
        return m_error.isEmpty();
    };
    if (run(QStringLiteral("PRAGMA quick_check")) && query.next()
        && query.value(0).toString() != QLatin1String("ok"))
        m_error = QStringLiteral("数据库已损坏（%1）").arg(query.value(0).toString());
    query.finish();
    run(QStringLiteral("PRAGMA journal_mode=WAL"));
    query.finish(); // its answer's row: no statement may be under way at a COMMIT
    if (m_error.isEmpty())
        m_error = migrate(db);
    // Another program that holds the database for good is found now, not at the first refresh.
    run(QStringLiteral("BEGIN IMMEDIATE"));
    run(QStringLiteral("COMMIT"));
    if (!m_error.isEmpty()) {
        closeConnection(std::exchange(m_connection, QString()));
        return false;
    }

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("history"));
    m_writer = new HistoryWriter(m_keepRows);
    m_writer->moveToThread(m_thread);
    connect(m_writer, &HistoryWriter::failed, this, [this](const QString& reason) {
        m_error = reason;
        emit failed(reason);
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

void HistoryStore::flush()
{
    if (m_writer)
        QMetaObject::invokeMethod(
            m_writer, [] {}, Qt::BlockingQueuedConnection);
}

void HistoryStore::prune(qint64 nowUtcMs)
{
    if (m_writer)
        QMetaObject::invokeMethod(
            m_writer, [w = m_writer, nowUtcMs] { w->prune(nowUtcMs); },
            Qt::BlockingQueuedConnection);
}

std::vector<HistoryStore::Row> HistoryStore::rows(const Filter& filter, int offset, int limit) const
{
    std::vector<Row> rows;
    if (m_connection.isEmpty())
        return rows;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM refreshes").arg(QLatin1String(kSelect))
        + whereOf(filter) + QStringLiteral(" ORDER BY id DESC LIMIT ? OFFSET ?"));
    bindFilter(query, filter);
    query.addBindValue(limit);
    query.addBindValue(offset);
    if (query.exec())
        while (query.next())
            rows.push_back(rowOf(query));
    return rows;
}

void HistoryStore::eachPiece(
    const Filter& filter, int piece, const std::function<void(const std::vector<Row>&)>& take) const
{
    if (m_connection.isEmpty())
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM refreshes").arg(QLatin1String(kSelect))
        + whereOf(filter) + QStringLiteral(" ORDER BY id DESC"));
    bindFilter(query, filter);
    if (!query.exec())
        return;
    std::vector<Row> rows;
    while (query.next()) {
        rows.push_back(rowOf(query));
        if (int(rows.size()) == piece) {
            take(rows);
            rows.clear();
        }
    }
    if (!rows.empty())
        take(rows);
}

HistoryStore::Totals HistoryStore::totals(const Filter& filter) const
{
    Totals totals;
    if (m_connection.isEmpty())
        return totals;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT outcome, count(*) FROM refreshes") + whereOf(filter)
        + QStringLiteral(" GROUP BY outcome"));
    bindFilter(query, filter);
    if (query.exec())
        while (query.next()) {
            if (query.value(0).toString() == QStringLiteral("成功"))
                totals.successes = query.value(1).toLongLong();
            else if (query.value(0).toString() == QStringLiteral("失败"))
                totals.failures = query.value(1).toLongLong();
        }
    return totals;
}

int HistoryStore::automaticSince(const QString& siteId, const QString& host, qint64 fromUtcMs) const
{
    if (m_connection.isEmpty())
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Two counts, each along the index of ids and times; rows without an id have the id ''.
    query.prepare(QStringLiteral(
        "SELECT (SELECT count(*) FROM refreshes WHERE site_id = ? AND utc_ms >= ? AND how LIKE "
        "'自动%' AND outcome IN ('成功', '失败')) + (SELECT count(*) FROM refreshes WHERE "
        "site_id = '' AND ? <> '' AND utc_ms >= ? AND site = ? AND how LIKE '自动%' AND outcome "
        "IN ('成功', '失败'))"));
    query.addBindValue(siteId.isEmpty() ? QStringLiteral("-") : siteId);
    query.addBindValue(fromUtcMs);
    query.addBindValue(host.isNull() ? QStringLiteral("") : host);
    query.addBindValue(fromUtcMs);
    query.addBindValue(host.isNull() ? QStringLiteral("") : host);
    return query.exec() && query.next() ? query.value(0).toInt() : 0;
}

std::vector<HistoryStore::Site> HistoryStore::sites() const
{
    std::vector<Site> sites;
    if (m_connection.isEmpty())
        return sites;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // A site's name is that of its newest row; rows without an id are their host's.
    if (query.exec(QStringLiteral(
            "SELECT site_id, site_name, site FROM refreshes WHERE id IN (SELECT max(id) FROM "
            "refreshes GROUP BY site_id, CASE WHEN site_id = '' THEN site END)")))
        while (query.next())
            sites.push_back({ query.value(0).toString(), query.value(1).toString(),
                query.value(2).toString() });
    const auto shown = [](const Site& s) { return s.name.isEmpty() ? s.host : s.name; };
    std::sort(sites.begin(), sites.end(), [&](const Site& a, const Site& b) {
        return std::pair(shown(a), a.id) < std::pair(shown(b), b.id);
    });
    return sites;
}

std::vector<HistoryStore::Day> HistoryStore::perDay(
    const Filter& chosen, int days, qint64 nowUtcMs) const
{
    std::vector<Day> result;
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowUtcMs).date();
    for (int i = days - 1; i >= 0; --i)
        result.push_back({ today.addDays(-i).toString(Qt::ISODate), 0, 0 });
    if (m_connection.isEmpty() || result.empty())
        return result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    Filter filter = chosen;
    filter.toUtcMs = std::numeric_limits<qint64>::max();
    filter.fromUtcMs = QDateTime(today.addDays(-(days - 1)), QTime(0, 0)).toMSecsSinceEpoch();
    query.prepare(QStringLiteral("SELECT date(utc_ms / 1000, 'unixepoch', 'localtime') AS day, "
                                 "outcome, count(*) FROM refreshes")
        + whereOf(filter) + QStringLiteral(" GROUP BY day, outcome"));
    bindFilter(query, filter);
    if (query.exec())
        while (query.next()) {
            const QString day = query.value(0).toString();
            for (Day& d : result)
                if (d.date == day) {
                    if (query.value(1).toString() == QStringLiteral("成功"))
                        d.successes += query.value(2).toLongLong();
                    else if (query.value(1).toString() == QStringLiteral("失败"))
                        d.failures += query.value(2).toLongLong();
                }
        }
    return result;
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
    const QString path = folderOf(picturesFolder(), site) + QLatin1Char('/') + fileOf(utcMs);
    return QFileInfo::exists(path) ? path : QString();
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
        const QStringList cells { row.localText, row.site, row.outcome, row.reason, row.how,
            row.address, row.dialog,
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
