#pragma once

#include <QString>

class QSqlDatabase;

namespace desktop {

/// Brings the record's table to HistoryStore::kSchema in one transaction: made whole when there
/// is none; a table of version 0 (before sites had ids) gains the columns, which old rows leave
/// empty; the words of a table of version 0 or 1 become codes. A table that cannot be brought up
/// to date is left as it was. The error's words, or nothing.
QString migrateRecord(QSqlDatabase& db);

} // namespace desktop
