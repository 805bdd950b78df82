#pragma once

#include "desktop/HistoryStore.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <vector>

struct sqlite3;

/// What the record's store and its readers say to SQLite: the connection's making and the
/// queries, each on the connection of the thread that runs it (one connection a thread).
namespace desktop::historyQueries {

/// The codes a row's outcome, reason and start are kept as. Short words of text rather than
/// numbers: the file reads the same to a person with sqlite3, and a code does not hang on where
/// a value stands in its enum, so a value added anywhere changes no row already written. A code
/// once written is never changed; a new value gets a new code.
QString outcomeCode(refresh::Outcome outcome);
QString reasonCode(refresh::FailReason reason); ///< empty for None
QString howCode(bool automatic, refresh::RunReason rule);
/// The values of the codes into `row`; a code this version does not know is kept as the words
/// shown, unless the row has words of its own.
void fromCodes(
    HistoryStore::Row& row, const QString& outcome, const QString& reason, const QString& how);

/// A name for a connection no other has.
QString newConnectionName();
/// Opens `path` as connection `name`; the error's words when it cannot. `readOnly`: for a
/// reader, which never writes.
QString openConnection(const QString& name, const QString& path, bool readOnly = false);
void closeConnection(const QString& name);
/// The SQLite handle under a connection, for sqlite3_interrupt from another thread.
sqlite3* handleOf(const QSqlDatabase& db);
/// The SQLite error code of an interrupted statement.
bool interrupted(const QSqlError& error);

/// The greatest id written so far; 0 in an empty record.
qint64 newestId(QSqlDatabase& db);
/// Newest first: `limit` rows of the filter older than `beforeId` (0: from the newest on).
std::vector<HistoryStore::Row> rowsBefore(
    QSqlDatabase& db, const HistoryStore::Filter& filter, qint64 beforeId, int limit);
/// Newest first, from `offset` on.
std::vector<HistoryStore::Row> rowsAt(
    QSqlDatabase& db, const HistoryStore::Filter& filter, int offset, int limit);
/// Every row of the filter, newest first, in pieces of `piece` rows, in one pass; `take`
/// returns false to stop. False when the reading failed.
bool eachPiece(QSqlDatabase& db, const HistoryStore::Filter& filter, int piece,
    const std::function<bool(const std::vector<HistoryStore::Row>&)>& take);
HistoryStore::Totals totals(QSqlDatabase& db, const HistoryStore::Filter& filter);
std::vector<HistoryStore::Day> perDay(
    QSqlDatabase& db, const HistoryStore::Filter& filter, int days, qint64 nowUtcMs);
std::vector<HistoryStore::Site> sites(QSqlDatabase& db);
/// The automatic refreshes of `siteId` in [fromUtcMs, toUtcMs); rows without an id count by
/// `host` when it is not empty.
int automaticBetween(
    QSqlDatabase& db, const QString& siteId, const QString& host, qint64 fromUtcMs, qint64 toUtcMs);

/// Whether `row` is one the filter chooses.
bool matches(const HistoryStore::Filter& filter, const HistoryStore::Row& row);

} // namespace desktop::historyQueries
