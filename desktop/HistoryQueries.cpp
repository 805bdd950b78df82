/*
 * Stores and reads the refreshes table. Outcome, fail-reason and start-rule values are turned into
 * short text codes and back, and named SQLite connections are opened and closed. The queries page,
 * stream, count and group rows under a HistoryStore::Filter. whereOf and bindFilter must add the
 * same conditions in the same order, and each query appends its own placeholders after them. rowOf
 * reads columns by position, so it depends on the order in kSelect. A code no table here knows
 * becomes Other, None or Period, with the stored text kept in the row's words fields.
 */
#include "desktop/HistoryQueries.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <utility>

namespace desktop::historyQueries {

namespace {
    // Shared by every thread; each newConnectionName call takes the next number, so two
    // connections made in one run never get the same name in Qt's connection registry.
    std::atomic<int> connections { 0 };

    // rowOf reads these by index (0 is utc_ms, 14 is id), so reordering them means changing rowOf
    // too.
    constexpr char kSelect[] = "utc_ms, local_text, site, outcome, reason, how, address, dialog, "
                               "latency_ms, site_id, site_name, outcome_words, reason_words, "
                               "how_words, id";

    using refresh::FailReason;
    using refresh::Outcome;
    using refresh::RunReason;
    // The stored outcome codes; changing a string makes existing rows read back as Other, with the
    // old code shown as their words.
    constexpr std::pair<Outcome, const char*> kOutcomes[]
        = { { Outcome::Success, "success" }, { Outcome::Failure, "failure" },
              { Outcome::Missed, "missed" }, { Outcome::MissedWaiting, "missed-login" },
              { Outcome::Undelivered, "undelivered" }, { Outcome::Other, "other" } };
    // None is stored as "", so rows without a reason hold an empty string, which valueOf maps back
    // to None.
    constexpr std::pair<FailReason, const char*> kReasons[] = { { FailReason::None, "" },
        { FailReason::NotFound, "not-found" }, { FailReason::NoAnswer, "no-answer" },
        { FailReason::NoEffect, "no-effect" }, { FailReason::LoggedOut, "logged-out" },
        { FailReason::Covered, "covered" }, { FailReason::StillLoading, "still-loading" } };
    // Automatic starts store their rule's code; manual starts store kManual instead, so the how
    // column holds one or the other.
    constexpr std::pair<RunReason, const char*> kRules[]
        = { { RunReason::Period, "period" }, { RunReason::DailyTime, "daily" },
              { RunReason::CatchUp, "catch-up" }, { RunReason::Relogin, "relogin" } };
    constexpr char kManual[] = "manual";

    // Linear search; a value missing from the table gives a null QString, while the "" code gives
    // an empty non-null one, so binding it stores '' rather than SQL NULL.
    template <typename Value, std::size_t N>
    QString codeOf(const std::pair<Value, const char*> (&codes)[N], Value value)
    {
        for (const auto& [each, code] : codes)
            if (each == value)
                return *code ? QString(QLatin1String(code)) : QStringLiteral(""); // never null
        return QString();
    }
    // The reverse lookup; "" matches only FailReason::None, and any code not listed gives nullopt.
    template <typename Value, std::size_t N>
    std::optional<Value> valueOf(
        const std::pair<Value, const char*> (&codes)[N], const QString& code)
    {
        for (const auto& [each, known] : codes)
            if (code == QLatin1String(known))
                return each;
        return std::nullopt;
    }

    HistoryStore::Row rowOf(const QSqlQuery& query)
    {
        HistoryStore::Row row;
        row.utcMs = query.value(0).toLongLong();
        row.localText = query.value(1).toString();
        row.site = query.value(2).toString();
        row.address = query.value(6).toString();
        row.dialog = query.value(7).toString();
        // A NULL latency becomes -1.
        row.latencyMs = query.value(8).isNull() ? -1 : query.value(8).toDouble();
        row.siteId = query.value(9).toString();
        row.siteName = query.value(10).toString();
        row.outcomeWords = query.value(11).toString();
        row.reasonWords = query.value(12).toString();
        row.howWords = query.value(13).toString();
        row.id = query.value(14).toLongLong();
        // The words fields are filled first, so fromCodes keeps any words already stored and only
        // falls back to the raw code when they are empty.
        fromCodes(
            row, query.value(3).toString(), query.value(4).toString(), query.value(5).toString());
        return row;
    }

    // "WHERE …" for the filter, its values bound in order by bindFilter.
    QString whereOf(const HistoryStore::Filter& filter)
    {
        // The time bounds are always present and both inclusive, so the clause is never empty and
        // callers can append " AND …".
        QStringList parts { QStringLiteral("utc_ms >= ? AND utc_ms <= ?") };
        if (!filter.siteId.isEmpty())
            parts << QStringLiteral("site_id = ?");
        if (!filter.site.isEmpty())
            parts << QStringLiteral("site = ?");
        if (filter.outcome)
            parts << QStringLiteral("outcome = ?");
        return QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    }
    // Must bind in exactly whereOf's order, or values land in the wrong placeholders.
    void bindFilter(QSqlQuery& query, const HistoryStore::Filter& filter)
    {
        query.addBindValue(filter.fromUtcMs);
        query.addBindValue(filter.toUtcMs);
        if (!filter.siteId.isEmpty())
            query.addBindValue(filter.siteId);
        if (!filter.site.isEmpty())
            query.addBindValue(filter.site);
        if (filter.outcome)
            query.addBindValue(outcomeCode(*filter.outcome));
    }

    // A failed exec gives an empty vector, the same as no matching rows.
    std::vector<HistoryStore::Row> rowsOf(QSqlQuery& query)
    {
        std::vector<HistoryStore::Row> rows;
        if (query.exec())
            while (query.next())
                rows.push_back(rowOf(query));
        return rows;
    }
}

QString outcomeCode(refresh::Outcome outcome) { return codeOf(kOutcomes, outcome); }

QString reasonCode(refresh::FailReason reason) { return codeOf(kReasons, reason); }

QString howCode(bool automatic, refresh::RunReason rule)
{
    return automatic ? codeOf(kRules, rule) : QLatin1String(kManual);
}

// An unknown outcome "odd" with empty outcomeWords gives Other and outcomeWords "odd"; how
// "manual" gives automatic false and rule Period with howWords untouched; an unknown how gives
// automatic true, rule Period, and keeps the code as its words.
void fromCodes(
    HistoryStore::Row& row, const QString& outcome, const QString& reason, const QString& how)
{
    const auto keep = [](QString& words, const QString& code) {
        if (words.isEmpty())
            words = code;
    };
    if (const auto value = valueOf(kOutcomes, outcome)) {
        row.outcome = *value;
    } else {
        row.outcome = Outcome::Other;
        keep(row.outcomeWords, outcome);
    }
    if (const auto value = valueOf(kReasons, reason)) {
        row.reason = *value;
    } else {
        row.reason = FailReason::None;
        keep(row.reasonWords, reason);
    }
    // Any how other than the manual code counts as automatic, including codes no table lists.
    row.automatic = how != QLatin1String(kManual);
    if (const auto value = valueOf(kRules, how)) {
        row.rule = *value;
    } else {
        row.rule = RunReason::Period;
        if (row.automatic)
            keep(row.howWords, how);
    }
}

QString newConnectionName() { return QStringLiteral("history-%1").arg(++connections); }

QString openConnection(const QString& name, const QString& path, bool readOnly)
{
    // The connection is registered under `name` even if opening fails, so closeConnection is still
    // needed afterwards.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // Another program holding the database is waited for a moment, not forever.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000")
        + (readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    if (!db.open())
        return db.lastError().text();
    QSqlQuery query(db);
    // Writable connections only; a read-only one leaves SQLite's default syncing.
    if (!readOnly && !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return query.lastError().text();
    return QString();
}

// The inner scope destroys the QSqlDatabase copy before removeDatabase, which Qt requires so the
// connection is not still in use when removed.
void closeConnection(const QString& name)
{
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The driver's handle comes as a QVariant; its type name is checked so another driver's handle is
// never read as a sqlite3 pointer. Gives null when there is no SQLite handle.
sqlite3* handleOf(const QSqlDatabase& db)
{
    if (!db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// True when SQLite reported SQLITE_INTERRUPT, which is what an operation stopped by
// sqlite3_interrupt returns.
bool interrupted(const QSqlError& error)
{
    return error.nativeErrorCode() == QString::number(SQLITE_INTERRUPT);
}

// Gives 0 for an empty table (max is NULL) and when the query fails.
qint64 newestId(QSqlDatabase& db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT max(id) FROM refreshes")) && query.next()
        ? query.value(0).toLongLong()
        : 0;
}

// Keyset paging: a beforeId of 0 or less starts from the newest row. If the last page ended at id
// 120, the next one takes ids below 120, newest first.
std::vector<HistoryStore::Row> rowsBefore(
    QSqlDatabase& db, const HistoryStore::Filter& filter, qint64 beforeId, int limit)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Along the ids from where the last page ended: a page far down costs what the first does.
    query.prepare(QStringLiteral("SELECT %1 FROM refreshes").arg(QLatin1String(kSelect))
        + whereOf(filter) + QStringLiteral(" AND id < ? ORDER BY id DESC LIMIT ?"));
    bindFilter(query, filter);
    query.addBindValue(beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max());
    query.addBindValue(limit);
    return rowsOf(query);
}

// Offset paging: SQLite still steps over the skipped rows, so later pages cost more.
std::vector<HistoryStore::Row> rowsAt(
    QSqlDatabase& db, const HistoryStore::Filter& filter, int offset, int limit)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM refreshes").arg(QLatin1String(kSelect))
        + whereOf(filter) + QStringLiteral(" ORDER BY id DESC LIMIT ? OFFSET ?"));
    bindFilter(query, filter);
    query.addBindValue(limit);
    query.addBindValue(offset);
    return rowsOf(query);
}

// Hands the rows to `take` in pieces of `piece`, newest first; `take` returning false stops early
// and still counts as success. With piece 0 or less, no size ever matches, so every row arrives in
// one call at the end. Gives false only when the query fails.
bool eachPiece(QSqlDatabase& db, const HistoryStore::Filter& filter, int piece,
    const std::function<bool(const std::vector<HistoryStore::Row>&)>& take)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM refreshes").arg(QLatin1String(kSelect))
        + whereOf(filter) + QStringLiteral(" ORDER BY id DESC"));
    bindFilter(query, filter);
    if (!query.exec())
        return false;
    std::vector<HistoryStore::Row> rows;
    while (query.next()) {
        rows.push_back(rowOf(query));
        if (int(rows.size()) == piece) {
            if (!take(rows))
                return true;
            rows.clear();
        }
    }
    // next() returns false both at the end and on an error; lastError tells them apart.
    if (query.lastError().isValid())
        return false;
    // The last short piece is handed over, and its return value no longer matters.
    if (!rows.empty())
        take(rows);
    return true;
}

// Only successes and failures are counted; other outcomes are grouped but left out.
HistoryStore::Totals totals(QSqlDatabase& db, const HistoryStore::Filter& filter)
{
    HistoryStore::Totals totals;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT outcome, count(*) FROM refreshes") + whereOf(filter)
        + QStringLiteral(" GROUP BY outcome"));
    bindFilter(query, filter);
    if (query.exec())
        while (query.next()) {
            if (query.value(0).toString() == outcomeCode(Outcome::Success))
                totals.successes = query.value(1).toLongLong();
            else if (query.value(0).toString() == outcomeCode(Outcome::Failure))
                totals.failures = query.value(1).toLongLong();
        }
    return totals;
}

// One entry per day, oldest first and today last, each dated with Qt's ISO "yyyy-MM-dd", which
// matches SQLite's date(). With days 3 there are entries for two days ago, yesterday and today;
// days of 0 or less give none.
std::vector<HistoryStore::Day> perDay(
    QSqlDatabase& db, const HistoryStore::Filter& chosen, int days, qint64 nowUtcMs)
{
    std::vector<HistoryStore::Day> result;
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowUtcMs).date();
    for (int i = days - 1; i >= 0; --i)
        result.push_back({ today.addDays(-i).toString(Qt::ISODate), 0, 0 });
    if (result.empty())
        return result;
    HistoryStore::Filter filter = chosen;
    // The chosen filter's time bounds are replaced: from local midnight of the first day, with no
    // upper bound. Rows on a local date outside the list match no entry and are dropped.
    filter.toUtcMs = std::numeric_limits<qint64>::max();
    filter.fromUtcMs = QDateTime(today.addDays(-(days - 1)), QTime(0, 0)).toMSecsSinceEpoch();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT date(utc_ms / 1000, 'unixepoch', 'localtime') AS day, "
                                 "outcome, count(*) FROM refreshes")
        + whereOf(filter) + QStringLiteral(" GROUP BY day, outcome"));
    bindFilter(query, filter);
    if (query.exec())
        while (query.next()) {
            const QString day = query.value(0).toString();
            for (HistoryStore::Day& d : result)
                if (d.date == day) {
                    if (query.value(1).toString() == outcomeCode(Outcome::Success))
                        d.successes += query.value(2).toLongLong();
                    else if (query.value(1).toString() == outcomeCode(Outcome::Failure))
                        d.failures += query.value(2).toLongLong();
                }
        }
    return result;
}

// Gives one entry per site id, named from its newest row, then one per host of rows without an id,
// with empty id and name. All are sorted by the name shown (the host when there is no name), then
// by id.
std::vector<HistoryStore::Site> sites(QSqlDatabase& db)
{
    std::vector<HistoryStore::Site> sites;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // A site's name is that of its newest row; rows without an id are their host's. The ids
    // along their index, one step a site rather than a row.
    if (query.exec(QStringLiteral(
            "WITH RECURSIVE ids(id) AS (SELECT min(site_id) FROM refreshes WHERE site_id > '' "
            "UNION ALL SELECT (SELECT min(site_id) FROM refreshes WHERE site_id > ids.id) FROM ids "
            "WHERE ids.id IS NOT NULL) SELECT id FROM ids WHERE id IS NOT NULL"))) {
        QStringList ids;
        while (query.next())
            ids << query.value(0).toString();
        for (const QString& id : ids) {
            QSqlQuery newest(db);
            newest.prepare(QStringLiteral("SELECT site_name, site FROM refreshes WHERE site_id = "
                                          "? ORDER BY utc_ms DESC LIMIT 1"));
            newest.addBindValue(id);
            if (newest.exec() && newest.next())
                sites.push_back({ id, newest.value(0).toString(), newest.value(1).toString() });
        }
    }
    // Reuses `query`; the hosts come from rows whose site_id is ''.
    if (query.exec(
            QStringLiteral("SELECT DISTINCT site FROM refreshes WHERE site_id = '' ORDER BY site")))
        while (query.next())
            sites.push_back({ QString(), QString(), query.value(0).toString() });
    const auto shown
        = [](const HistoryStore::Site& s) { return s.name.isEmpty() ? s.host : s.name; };
    std::sort(sites.begin(), sites.end(), [&](const auto& a, const auto& b) {
        return std::pair(shown(a), a.id) < std::pair(shown(b), b.id);
    });
    return sites;
}

// Counts successes and failures not started by hand within [fromUtcMs, toUtcMs), half-open unlike
// the filter. It adds rows of the site id and rows without an id that carry `host`.
int automaticBetween(
    QSqlDatabase& db, const QString& siteId, const QString& host, qint64 fromUtcMs, qint64 toUtcMs)
{
    QSqlQuery query(db);
    // Two counts, each along the index of ids and times; rows without an id have the id ''. A
    // refresh is a success or a failure; an automatic one any start but the manual.
    query.prepare(QStringLiteral(
        "SELECT (SELECT count(*) FROM refreshes WHERE site_id = ? AND utc_ms >= ? AND utc_ms < ? "
        "AND how <> ? AND outcome IN (?, ?)) + (SELECT count(*) FROM refreshes WHERE site_id = '' "
        "AND ? <> '' AND utc_ms >= ? AND utc_ms < ? AND site = ? AND how <> ? AND outcome IN (?, "
        "?))"));
    // A null host is bound as "", so the "? <> ''" test turns the second count off.
    const QString anyHost = host.isNull() ? QStringLiteral("") : host;
    const auto automaticRefreshes = [&] {
        query.addBindValue(QLatin1String(kManual));
        query.addBindValue(outcomeCode(Outcome::Success));
        query.addBindValue(outcomeCode(Outcome::Failure));
    };
    // An empty siteId is bound as "-" so the first count does not take the rows without an id,
    // which the second count covers. Binding follows the placeholders: id, from, to, manual,
    // success, failure, then host, from, to, host, manual, success, failure.
    query.addBindValue(siteId.isEmpty() ? QStringLiteral("-") : siteId);
    query.addBindValue(fromUtcMs);
    query.addBindValue(toUtcMs);
    automaticRefreshes();
    query.addBindValue(anyHost);
    query.addBindValue(fromUtcMs);
    query.addBindValue(toUtcMs);
    query.addBindValue(anyHost);
    automaticRefreshes();
    return query.exec() && query.next() ? query.value(0).toInt() : 0;
}

// The same test as whereOf, done in memory on one row, with both time bounds inclusive.
bool matches(const HistoryStore::Filter& filter, const HistoryStore::Row& row)
{
    return row.utcMs >= filter.fromUtcMs && row.utcMs <= filter.toUtcMs
        && (filter.siteId.isEmpty() || row.siteId == filter.siteId)
        && (filter.site.isEmpty() || row.site == filter.site)
        && (!filter.outcome || row.outcome == *filter.outcome);
}

} // namespace desktop::historyQueries
