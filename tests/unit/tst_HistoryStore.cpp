// The lasting record: rows of two sites written, and read back by another store as after a
// restart; kept for a year and a number of rows a site; a database that cannot be used said
// once; CSV that spreadsheet programs and Python's csv module read as written.
#include "desktop/HistoryStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <iterator>
#include <tuple>

using desktop::HistoryStore;

namespace {
constexpr qint64 kDay = 24LL * 3600 * 1000;

HistoryStore::Row row(qint64 utcMs, const QString& site, bool success)
{
    HistoryStore::Row r;
    r.utcMs = utcMs;
    r.localText = QDateTime::fromMSecsSinceEpoch(utcMs).toString(Qt::ISODate);
    r.site = site;
    r.outcome = success ? refresh::Outcome::Success : refresh::Outcome::Failure;
    r.reason = success ? refresh::FailReason::None : refresh::FailReason::LoggedOut;
    r.automatic = true;
    r.address = QStringLiteral("https://%1/resume").arg(site);
    r.latencyMs = 2.5;
    return r;
}
}

class tst_HistoryStore : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("data/history.sqlite")); }

private slots:
    void cleanup()
    {
        for (const char* suffix : { "", "-wal", "-shm" })
            QFile::remove(path() + QLatin1String(suffix));
    }

    void rowsComeBackAfterARestart()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::vector<HistoryStore::Row> written;
        {
            HistoryStore store(path());
            QVERIFY2(store.open(), qPrintable(store.error()));
            for (int i = 0; i < 10; ++i) {
                written.push_back(row(now - (10 - i) * 60000,
                    i % 2 ? QStringLiteral("a.example") : QStringLiteral("b.example"), i % 3 != 0));
                store.add(written.back());
            }
            store.flush();
        }
        // Readable by the user only.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther;
        QCOMPARE(QFile::permissions(path()) & others, QFile::Permissions());
        HistoryStore again(path());
        QVERIFY(again.open());
        const auto all = again.rows({}, 0, 100);
        QCOMPARE(int(all.size()), 10);
        HistoryStore::Row newest = all.front();
        QVERIFY(newest.id > all.back().id); // ids grow as rows are written
        newest.id = 0;
        QCOMPARE(newest, written.back()); // newest first, every field
        QCOMPARE(again.sites(),
            (std::vector<HistoryStore::Site> {
                { QString(), QString(), QStringLiteral("a.example") },
                { QString(), QString(), QStringLiteral("b.example") } }));
        HistoryStore::Filter onlyA;
        onlyA.site = QStringLiteral("a.example");
        QCOMPARE(int(again.rows(onlyA, 0, 100).size()), 5);
        onlyA.outcome = refresh::Outcome::Failure;
        QCOMPARE(int(again.rows(onlyA, 0, 100).size()), 2); // i = 3, 9
        HistoryStore::Filter recent;
        recent.fromUtcMs = now - 3 * 60000 - 1;
        QCOMPARE(int(again.rows(recent, 0, 100).size()), 3);
        QCOMPARE(int(again.rows({}, 8, 100).size()), 2); // a page further on
        // In pieces, in one pass, as the export takes them.
        std::vector<HistoryStore::Row> pieces;
        QList<int> sizes;
        again.eachPiece({}, 3, [&](const std::vector<HistoryStore::Row>& piece) {
            sizes << int(piece.size());
            pieces.insert(pieces.end(), piece.begin(), piece.end());
        });
        QCOMPARE(sizes, (QList<int> { 3, 3, 3, 1 }));
        QVERIFY(pieces == all);
        const auto totals = again.totals({});
        QCOMPARE(totals.successes + totals.failures, 10);
        const auto days = again.perDay({}, 30, now);
        QCOMPARE(int(days.size()), 30);
        qint64 counted = 0;
        for (const auto& d : days)
            counted += d.successes + d.failures;
        QCOMPARE(counted, 10 - std::count_if(written.begin(), written.end(), [&](const auto& r) {
            return QDateTime::fromMSecsSinceEpoch(r.utcMs).date()
                < QDateTime::fromMSecsSinceEpoch(now).date().addDays(-29);
        }));
        QCOMPARE(days.back().successes, totals.successes);
    }

    // A record of before sites had ids is brought up to date in place: its rows stay, without
    // an id, beside the new rows that have one.
    void anOldRecordGainsSiteIds()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "old");
            old.setDatabaseName(path());
            QVERIFY(old.open());
            QSqlQuery query(old);
            QVERIFY(query.exec(QStringLiteral(
                "CREATE TABLE refreshes (id INTEGER PRIMARY KEY, utc_ms INTEGER NOT NULL, "
                "local_text TEXT NOT NULL, site TEXT NOT NULL, outcome TEXT NOT NULL, reason "
                "TEXT NOT NULL, how TEXT NOT NULL, address TEXT NOT NULL, dialog TEXT NOT NULL, "
                "latency_ms REAL)")));
            QVERIFY(query.exec(QStringLiteral("CREATE INDEX by_site ON refreshes (site, id)")));
            QVERIFY(query.exec(QStringLiteral(
                "INSERT INTO refreshes (utc_ms, local_text, site, outcome, reason, how, address, "
                "dialog, latency_ms) VALUES (%1, 'then', 'a.example', '成功', '', '自动', '', '', "
                "NULL)")
                                   .arg(now - 1000)));
            old.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        HistoryStore store(path());
        QVERIFY2(store.open(), qPrintable(store.error()));
        HistoryStore::Row mine = row(now, QStringLiteral("a.example"), true);
        mine.siteId = QStringLiteral("id-1");
        mine.siteName = QStringLiteral("智联招聘");
        store.add(mine);
        store.flush();
        const auto rows = store.rows({}, 0, 10);
        QCOMPARE(int(rows.size()), 2);
        QCOMPARE(rows[0].siteId, QStringLiteral("id-1"));
        QCOMPARE(rows[0].siteName, QStringLiteral("智联招聘"));
        QCOMPARE(rows[1].siteId, QString());
        QCOMPARE(rows[1].localText, QStringLiteral("then"));
        // Its words are codes now.
        QCOMPARE(rows[1].outcome, refresh::Outcome::Success);
        QVERIFY(rows[1].automatic);
        QCOMPARE(HistoryStore::howText(rows[1]), QStringLiteral("自动"));
        QCOMPARE(store.totals({}).successes, 2);
        QCOMPARE(store.sites(),
            (std::vector<HistoryStore::Site> {
                { QString(), QString(), QStringLiteral("a.example") },
                { QStringLiteral("id-1"), QStringLiteral("智联招聘"),
                    QStringLiteral("a.example") } }));
        HistoryStore::Filter byId;
        byId.siteId = QStringLiteral("id-1");
        QCOMPARE(int(store.rows(byId, 0, 10).size()), 1);
        // Once only: a second start finds the table as it left it.
        store.flush();
        HistoryStore again(path());
        QVERIFY2(again.open(), qPrintable(again.error()));
        QCOMPARE(int(again.rows({}, 0, 10).size()), 2);
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        check.setDatabaseName(path());
        QVERIFY(check.open());
        QSqlQuery version(check);
        QVERIFY(version.exec(QStringLiteral("PRAGMA user_version")) && version.next());
        QCOMPARE(version.value(0).toInt(), HistoryStore::kSchema);
        check.close();
        check = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    // A record of version 1 kept the words the window showed; opened, it keeps codes, and reads,
    // counts and exports as it did. tests/unit/fixtures/record-v1.sqlite was written by the
    // program of version 1 (HistoryStore::add, the rows made as the window made them: each kind
    // of outcome, start and reason, a message to the phone that did not get through, a row
    // without a site id, and words no version wrote), its WAL then checkpointed into the file;
    // record-v1.csv is that program's export of it.
    void aRecordOfVersion1IsBroughtUpToDate()
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(FIXTURES "/record-v1.sqlite"), path()));
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        // Its rows moved to an hour ago, which the year kept holds whenever the test runs.
        const qint64 from = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "shift");
            db.setDatabaseName(path());
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("UPDATE refreshes SET utc_ms = utc_ms - (SELECT min(utc_ms) FROM "
                               "refreshes) + %1")
                    .arg(from)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("shift"));

        using refresh::FailReason;
        using refresh::Outcome;
        using refresh::RunReason;
        struct Expected {
            Outcome outcome;
            FailReason reason;
            bool automatic;
            RunReason rule;
            const char* siteId;
            QString outcomeWords {};
            QString reasonWords {};
            QString howWords {};
        };
        const bool manual = false, automatic = true;
        const Expected expected[] = {
            { Outcome::Success, FailReason::None, manual, RunReason::Period, "id-a" },
            { Outcome::Failure, FailReason::NotFound, manual, RunReason::Period, "id-a" },
            { Outcome::Failure, FailReason::NoAnswer, automatic, RunReason::Period, "id-a" },
            { Outcome::Failure, FailReason::NoEffect, automatic, RunReason::Period, "id-a" },
            { Outcome::Failure, FailReason::LoggedOut, automatic, RunReason::Period, "id-a" },
            { Outcome::Failure, FailReason::Covered, automatic, RunReason::Period, "id-a" },
            { Outcome::Failure, FailReason::StillLoading, automatic, RunReason::Period, "id-a" },
            { Outcome::Success, FailReason::None, automatic, RunReason::Period, "id-a" },
            { Outcome::Success, FailReason::None, automatic, RunReason::DailyTime, "id-a" },
            { Outcome::Success, FailReason::None, automatic, RunReason::CatchUp, "id-a" },
            { Outcome::Missed, FailReason::None, automatic, RunReason::DailyTime, "id-a" },
            { Outcome::Success, FailReason::None, automatic, RunReason::Period, "id-a" },
            { Outcome::Success, FailReason::None, automatic, RunReason::Period, "" },
            { Outcome::Success, FailReason::None, automatic, RunReason::DailyTime, "id-b" },
            { Outcome::Undelivered, FailReason::None, automatic, RunReason::Period, "", {},
                QStringLiteral("刷新失败 · www.example.com：HTTP 500") },
            { Outcome::Success, FailReason::None, automatic, RunReason::Period, "id-a", {}, {},
                QStringLiteral("自动（每隔 60 秒）") },
            { Outcome::Other, FailReason::None, manual, RunReason::Period, "id-a",
                QStringLiteral("已取消"), QStringLiteral("网络断开"), QStringLiteral("=手工") },
        };
        const auto check = [&](HistoryStore& store) {
            std::vector<HistoryStore::Row> rows = store.rows({}, 0, 100);
            QCOMPARE(rows.size(), std::size(expected));
            std::reverse(rows.begin(), rows.end());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const HistoryStore::Row& row = rows[i];
                const Expected& e = expected[i];
                const QByteArray which = QByteArray::number(row.id);
                QVERIFY2(row.outcome == e.outcome, which.constData());
                QVERIFY2(row.reason == e.reason, which.constData());
                QVERIFY2(row.automatic == e.automatic, which.constData());
                QVERIFY2(row.rule == e.rule, which.constData());
                QCOMPARE(row.siteId, QLatin1String(e.siteId));
                QCOMPARE(row.outcomeWords, e.outcomeWords);
                QCOMPARE(row.reasonWords, e.reasonWords);
                QCOMPARE(row.howWords, e.howWords);
            }
            // Every cell the person sees, as the program of version 1 exported it.
            QFile csv(QStringLiteral(FIXTURES "/record-v1.csv"));
            QVERIFY(csv.open(QIODevice::ReadOnly));
            QCOMPARE(HistoryStore::csv(store.rows({}, 0, 100)), csv.readAll());
            QCOMPARE(store.totals({}), (HistoryStore::Totals { 8, 6 }));
            HistoryStore::Filter failures;
            failures.outcome = Outcome::Failure;
            QCOMPARE(int(store.rows(failures, 0, 100).size()), 6);
            // The day's cap counts what it counted: a site's automatic successes and failures,
            // the rows without an id by their host where it is given.
            const std::tuple<QString, QString, int> counts[]
                = { { "id-a", {}, 10 }, { "id-a", "www.example.com", 11 }, { "id-b", {}, 1 } };
            for (const auto& [siteId, host, count] : counts) {
                QObject context;
                int counted = -1;
                store.automaticSince(siteId, host, from, &context, [&](int n) { counted = n; });
                QTRY_COMPARE(counted, count);
            }
        };
        {
            HistoryStore store(path());
            QSignalSpy failed(&store, &HistoryStore::failed);
            QVERIFY2(store.open(), qPrintable(store.error()));
            check(store);
            QCOMPARE(failed.size(), 0);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "version");
            db.setDatabaseName(path());
            QVERIFY(db.open());
            QSqlQuery version(db);
            QVERIFY(version.exec(QStringLiteral("PRAGMA user_version")) && version.next());
            QCOMPARE(version.value(0).toInt(), HistoryStore::kSchema);
            version = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("version"));
        // Once only: the next start reads the codes as they are.
        HistoryStore again(path());
        QVERIFY(again.open());
        check(again);
    }

    // A record of an older version that cannot be brought up to date, or of a newer one, is
    // said as a corrupt one is, and left as it was, byte for byte.
    void aRecordThatCannotBeBroughtUpToDateIsLeftAsItWas_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("damagedFrom");
        QTest::newRow("a column missing") << "ALTER TABLE refreshes DROP COLUMN how" << -1;
        QTest::newRow("damaged past its first page") << QString() << 4096;
        QTest::newRow("of a newer version") << "PRAGMA user_version = 99" << -1;
    }
    void aRecordThatCannotBeBroughtUpToDateIsLeftAsItWas()
    {
        QFETCH(QString, sql);
        QFETCH(int, damagedFrom);
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(FIXTURES "/record-v1.sqlite"), path()));
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        if (!sql.isEmpty()) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "spoil");
                db.setDatabaseName(path());
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(sql));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("spoil"));
        }
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damagedFrom >= 0) {
            file.seek(damagedFrom);
            file.write(QByteArray(int(file.size()) - damagedFrom, 'x'));
        }
        file.seek(0);
        const QByteArray was = file.readAll();
        file.close();
        {
            HistoryStore store(path());
            QSignalSpy failed(&store, &HistoryStore::failed);
            QVERIFY(store.open());
            QTRY_COMPARE(failed.size(), 1);
            QVERIFY(!store.error().isEmpty());
            QVERIFY(!store.isReady());
            store.add(row(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("a.example"), true));
            store.flush();
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == was);
    }

    // The day's cap after a restart counts the site's own automatic refreshes of today: not
    // another site's on the same host, not a person's, not a missed time, not yesterday's. Rows
    // of before the ids count by their host only where the caller gives it (no other site has
    // that host).
    void theDaysCountIsTheSitesOwn_data()
    {
        QTest::addColumn<QString>("siteId");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("count");
        QTest::newRow("a, its host shared") << "id-a" << QString() << 2;
        QTest::newRow("b, its host shared") << "id-b" << QString() << 1;
        QTest::newRow("a, alone on its host") << "id-a"
                                              << "a.example" << 3;
        QTest::newRow("a site with no rows") << "id-c" << QString() << 0;
    }
    void theDaysCountIsTheSitesOwn()
    {
        QFETCH(QString, siteId);
        QFETCH(QString, host);
        QFETCH(int, count);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 midnight = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
        const qint64 today = std::max(midnight, now - 3600 * 1000);
        HistoryStore store(path());
        QVERIFY(store.open());
        using refresh::Outcome;
        const auto add = [&](const QString& id, qint64 when, bool automatic,
                             Outcome outcome = Outcome::Success) {
            HistoryStore::Row r = row(when, QStringLiteral("a.example"), true);
            r.siteId = id;
            r.automatic = automatic;
            r.outcome = outcome;
            store.add(r);
        };
        const bool automatic = true;
        add(QStringLiteral("id-a"), today, automatic);
        add(QStringLiteral("id-a"), today + 1, automatic, Outcome::Failure);
        add(QStringLiteral("id-a"), today + 2, !automatic);
        add(QStringLiteral("id-a"), today + 3, automatic, Outcome::Missed);
        add(QStringLiteral("id-a"), midnight - 1000, automatic);
        add(QStringLiteral("id-b"), today + 4, automatic);
        add(QString(), today + 5, automatic); // before the ids
        store.flush();
        // Counted on the store's thread, answered on this one.
        QObject context;
        int counted = -1;
        store.automaticSince(siteId, host, midnight, &context, [&](int n) { counted = n; });
        QTRY_COMPARE(counted, count);
        // No answer to a caller that is gone.
        auto gone = std::make_unique<QObject>();
        bool answered = false;
        store.automaticSince(siteId, host, midnight, gone.get(), [&](int) { answered = true; });
        gone.reset();
        store.flush();
        QTest::qWait(50);
        QVERIFY(!answered);
    }

    // A year, and a number of rows a site, whichever is less: in one statement.
    void keepsAYearAndSoManyRowsASite()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        HistoryStore store(path());
        store.setKeepRows(5);
        QVERIFY(store.open());
        store.flush(); // the start's own retention, before the rows
        store.add(row(now - 400 * kDay, QStringLiteral("a.example"), true)); // too old
        store.add(row(now - 300 * kDay, QStringLiteral("a.example"), true));
        for (int i = 7; i >= 0; --i)
            store.add(row(now - i * 1000, QStringLiteral("b.example"), true));
        store.flush();
        QCOMPARE(int(store.rows({}, 0, 100).size()), 10);
        store.prune(now); // on the store's thread
        store.flush();
        HistoryStore::Filter a, b;
        a.site = QStringLiteral("a.example");
        b.site = QStringLiteral("b.example");
        QCOMPARE(int(store.rows(a, 0, 100).size()), 1);
        const auto kept = store.rows(b, 0, 100);
        QCOMPARE(int(kept.size()), 5);
        QCOMPARE(kept.front().utcMs, now); // the newest are kept
    }

    void aDatabaseThatCannotBeUsedIsSaid_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "corrupt";
        QTest::newRow("no folder can be made") << "folder";
        QTest::newRow("held by another program") << "locked";
    }
    void aDatabaseThatCannotBeUsedIsSaid()
    {
        QFETCH(QString, kind);
        QString where = path();
        QDir().mkpath(QFileInfo(where).absolutePath());
        QSqlDatabase holder;
        if (kind == QLatin1String("corrupt")) {
            QFile file(where);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        } else if (kind == QLatin1String("folder")) {
            QFile file(dir.filePath(QStringLiteral("plain")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            where = file.fileName() + QStringLiteral("/history.sqlite");
        } else {
            {
                HistoryStore first(where);
                QVERIFY(first.open());
            }
            holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(where);
            QVERIFY(holder.open());
            QVERIFY(QSqlQuery(holder).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }
        HistoryStore store(where);
        QSignalSpy failed(&store, &HistoryStore::failed);
        QElapsedTimer clock;
        clock.start();
        // Said once: by open() where the file cannot be made, else by the store's thread.
        if (store.open())
            QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!store.error().isEmpty());
        QVERIFY(clock.elapsed() < 5000); // waited a moment, not for good
        QVERIFY(!store.isReady());
        store.add(row(0, QStringLiteral("a"), true)); // nothing, and no harm
        store.flush();
        QTest::qWait(50);
        QVERIFY(failed.size() <= 1);
        QVERIFY(store.rows({}, 0, 10).empty());
        if (holder.isOpen()) {
            holder.close();
            holder = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        }
    }

    // The file deleted, or another put in its place, while the program runs: said, not written
    // into a file nobody sees.
    void aDatabaseTakenAwayIsSaid_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("deleted") << false;
        QTest::newRow("replaced") << true;
    }
    void aDatabaseTakenAwayIsSaid()
    {
        QFETCH(bool, replaced);
        HistoryStore store(path());
        QVERIFY(store.open());
        QSignalSpy failed(&store, &HistoryStore::failed);
        store.add(row(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("a"), true));
        store.flush();
        QVERIFY(failed.isEmpty());
        QVERIFY(QFile::remove(path()));
        if (replaced) {
            QFile other(path());
            QVERIFY(other.open(QIODevice::WriteOnly));
        }
        store.add(row(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("a"), true));
        store.flush();
        QTRY_COMPARE(failed.size(), 1);
    }

    // A file that cannot be written (chattr +i: not even root may write it) is said once,
    // whether it was so before the start or became so while the program runs; what it holds
    // can still be read, and rows added after are dropped without harm.
    void anUnwritableFileIsSaidOnce_data()
    {
        QTest::addColumn<bool>("whileOpen");
        QTest::newRow("before the start") << false;
        QTest::newRow("while open") << true;
    }
    void anUnwritableFileIsSaidOnce()
    {
        QFETCH(bool, whileOpen);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            HistoryStore first(path());
            QVERIFY(first.open());
            first.add(row(now - 60000, QStringLiteral("a.example"), true));
            first.flush();
        }
        const auto immutable = [this](bool on) {
            return QProcess::execute(QStringLiteral("chattr"),
                       { on ? QStringLiteral("+i") : QStringLiteral("-i"), path() })
                == 0;
        };
        const auto undo = qScopeGuard([&] { immutable(false); });
        HistoryStore store(path());
        QSignalSpy failed(&store, &HistoryStore::failed);
        if (!whileOpen && !immutable(true))
            QSKIP("chattr +i does not work on this file system");
        const bool opened = store.open();
        if (whileOpen) {
            QVERIFY(opened);
            store.add(row(now - 30000, QStringLiteral("a.example"), true));
            store.flush();
            QTest::qWait(100);
            QVERIFY(failed.isEmpty());
            if (!immutable(true))
                QSKIP("chattr +i does not work on this file system");
        }
        for (int i = 0; i < 5; ++i)
            store.add(row(now + i, QStringLiteral("a.example"), false));
        store.flush();
        if (opened)
            QTRY_COMPARE(failed.size(), 1);
        else
            QVERIFY(!store.error().isEmpty());
        QTest::qWait(200);
        QCOMPARE(failed.size(), opened ? 1 : 0); // once
        QVERIFY2(!store.error().isEmpty(), "the store knows it cannot write");
        QVERIFY(immutable(false));
        // Nothing of what came after is in the file, and what was there stays.
        HistoryStore again(path());
        QVERIFY(again.open());
        again.flush();
        QCOMPARE(int(again.rows({}, 0, 100).size()), whileOpen ? 2 : 1);
    }

    // Hostile cells, read back by Python's csv module as they were written.
    void csvReadsBackAsWritten()
    {
        std::vector<HistoryStore::Row> rows;
        const QStringList hostile { QStringLiteral("=cmd|' /C calc'!A0"), QStringLiteral("+1"),
            QStringLiteral("-2"), QStringLiteral("@SUM(A1)"), QStringLiteral("引号\"和,逗号"),
            QStringLiteral("两行\n文字"), QStringLiteral(" 空格 "), QStringLiteral("\t=1+1"),
            QStringLiteral("\r=1+1"), QStringLiteral("普通") };
        for (const QString& text : hostile) {
            HistoryStore::Row r = row(0, text, false);
            r.dialog = text;
            rows.push_back(r);
        }
        const QByteArray csv = HistoryStore::csv(rows);
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        const QString file = dir.filePath(QStringLiteral("out.csv"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(csv);
        out.close();
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import csv, json, sys\n"
                               "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                               "    print(json.dumps([r[1] for r in csv.reader(f)][1:]))\n"),
                file });
        QVERIFY(python.waitForFinished(20000));
        QCOMPARE(python.exitCode(), 0);
        const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        QStringList got;
        for (const QJsonValue& v : read)
            got << v.toString();
        QStringList expected;
        for (const QString& text : hostile)
            expected << (QStringLiteral("=+-@\t\r").contains(text.front())
                    ? QLatin1Char('\'') + text
                    : text);
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(tst_HistoryStore)
#include "tst_HistoryStore.moc"
