#include "desktop/HistoryMigration.h"

#include "desktop/HistoryQueries.h"
#include "desktop/HistoryStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace desktop {

namespace queries = historyQueries;

namespace {
    // The words that tables of versions 0 and 1 kept, as those versions wrote them (never the
    // words shown today, which may change), with the values they stood for.
    using refresh::FailReason;
    using refresh::Outcome;
    using refresh::RunReason;
    const std::pair<const char16_t*, Outcome> kOldOutcomes[]
        = { { u"成功", Outcome::Success }, { u"失败", Outcome::Failure },
              { u"错过（电脑睡眠中）", Outcome::Missed }, { u"通知未送达", Outcome::Undelivered } };
    const std::pair<const char16_t*, FailReason> kOldReasons[] = { { u"网页上没有找到要点击的按钮",
                                                                       FailReason::NotFound },
        { u"网页没有回应", FailReason::NoAnswer }, { u"点击后网页没有反应", FailReason::NoEffect },
        { u"需要重新登录", FailReason::LoggedOut },
        { u"按钮被网页上的其他内容挡住", FailReason::Covered },
        { u"网页一直没有加载完，按钮还没有出现", FailReason::StillLoading } };
    const std::pair<const char16_t*, RunReason> kOldRules[]
        = { { u"自动", RunReason::Period }, { u"自动（每天定时）", RunReason::DailyTime },
              { u"自动（睡眠后补刷）", RunReason::CatchUp } };
    constexpr char16_t kOldManual[] = u"手动";

    QString quoted(const QString& text)
    {
        return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''"))
            + QLatin1Char('\'');
    }
    // " WHEN column = word THEN code" for each word.
    template <typename Words, typename Code>
    QString whenThen(const QString& column, const Words& words, Code code)
    {
        QString sql;
        for (const auto& [word, value] : words)
            sql += QStringLiteral(" WHEN %1 = %2 THEN %3")
                       .arg(column, quoted(QString::fromUtf16(word)), quoted(code(value)));
        return sql;
    }
    template <typename Words> QString oneOf(const Words& words)
    {
        QStringList each;
        for (const auto& word : words)
            each << quoted(QString::fromUtf16(word.first));
        return each.join(QLatin1Char(','));
    }

    // The rows of a table of version 0 or 1 from words to codes, in one statement (each
    // expression of an UPDATE reads the row as it was). A word no version wrote is kept as it
    // was, beside a code that counts as the word counted: an outcome as "other" (neither a
    // success nor a failure); a start as automatic when its words begin with "自动", as the day's
    // cap counted them, else as manual; a reason with no code.
    QString wordsToCodes()
    {
        const QString manual = quoted(queries::howCode(false, RunReason::Period));
        const QString byHand = quoted(QString::fromUtf16(kOldManual));
        const auto rule = [](RunReason rule) { return queries::howCode(true, rule); };
        QString sql = QStringLiteral("UPDATE refreshes SET outcome = CASE")
            + whenThen(QStringLiteral("outcome"), kOldOutcomes, queries::outcomeCode);
        sql += QStringLiteral(" ELSE %1 END, outcome_words = CASE WHEN outcome IN (%2) THEN '' "
                              "ELSE outcome END")
                   .arg(quoted(queries::outcomeCode(Outcome::Other)), oneOf(kOldOutcomes));
        sql += QStringLiteral(", reason = CASE")
            + whenThen(QStringLiteral("reason"), kOldReasons, queries::reasonCode)
            + QStringLiteral(" ELSE '' END");
        sql += QStringLiteral(
            ", reason_words = CASE WHEN reason IN ('', %1) THEN '' ELSE reason END")
                   .arg(oneOf(kOldReasons));
        sql += QStringLiteral(", how = CASE WHEN how = %1 THEN %2").arg(byHand, manual)
            + whenThen(QStringLiteral("how"), kOldRules, rule)
            + QStringLiteral(" WHEN how LIKE '自动%' THEN %1 ELSE %2 END")
                  .arg(quoted(rule(RunReason::Period)), manual);
        sql += QStringLiteral(", how_words = CASE WHEN how IN (%1, %2) THEN '' ELSE how END")
                   .arg(byHand, oneOf(kOldRules));
        return sql;
    }

} // namespace

// The table brought to kSchema in one transaction: made whole when there is none; a table
// of version 0 (before sites had ids) gains the columns, which old rows leave empty; the
// words of a table of version 0 or 1 become codes. A table that cannot be brought up to
// date is left as it was. The error's words, or nothing.
QString migrateRecord(QSqlDatabase& db)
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
    if (version > HistoryStore::kSchema)
        return QStringLiteral("数据库由较新的版本写入（版本 %1）").arg(version);
    if (version == HistoryStore::kSchema)
        return QString();
    run(QStringLiteral("BEGIN IMMEDIATE"));
    run(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS refreshes (id INTEGER PRIMARY KEY, utc_ms INTEGER NOT "
        "NULL, local_text TEXT NOT NULL, site TEXT NOT NULL, outcome TEXT NOT NULL, reason "
        "TEXT NOT NULL, how TEXT NOT NULL, address TEXT NOT NULL, dialog TEXT NOT NULL, "
        "latency_ms REAL, site_id TEXT NOT NULL DEFAULT '', site_name TEXT NOT NULL DEFAULT "
        "'', outcome_words TEXT NOT NULL DEFAULT '', reason_words TEXT NOT NULL DEFAULT '', "
        "how_words TEXT NOT NULL DEFAULT '')"));
    QStringList columns;
    if (run(QStringLiteral("PRAGMA table_info(refreshes)")))
        while (query.next())
            columns << query.value(1).toString();
    query.finish();
    for (const char* column :
        { "site_id", "site_name", "outcome_words", "reason_words", "how_words" })
        if (!columns.contains(QLatin1String(column)))
            run(QStringLiteral("ALTER TABLE refreshes ADD COLUMN %1 TEXT NOT NULL DEFAULT ''")
                    .arg(QLatin1String(column)));
    if (error.isEmpty() && !query.exec(wordsToCodes()))
        error = QStringLiteral("无法把旧版本的记录转换为新的格式（%1）")
                    .arg(query.lastError().text());
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS by_site ON refreshes (site, id)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS by_site_id ON refreshes (site_id, utc_ms)"));
    run(QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::kSchema));
    if (!run(QStringLiteral("COMMIT")))
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return error;
}

} // namespace desktop
