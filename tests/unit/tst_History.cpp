// The refresh history: what it keeps, its totals, and which outcomes are worth telling the user.
#include "refresh/History.h"

#include <QTest>

using namespace refresh;

namespace {
HistoryEntry entry(bool success, int second = 0)
{
    HistoryEntry e;
    // Only `when.second` is read back, so the count is split into minute and second fields: 1199
    // gives minute 19, second 59, and the hour stays fixed.
    e.when = { 2026, 12, 12, 10, second / 60 % 60, second % 60, 0 };
    e.success = success;
    return e;
}
}

class tst_History : public QObject {
    Q_OBJECT

private slots:
    // One refresh every `period` seconds: "s" a success, "f" a failure; "F" marks a failure notice
    // due, "R" a recovery notice. A failure is news once it held for two refreshes in a row and a
    // minute, whichever is later.
    void noticesOnlyOnChanges_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QString>("notices");
        QTest::newRow("successes only") << 10 << "ssss"
                                        << "....";
        QTest::newRow("one failure is no news") << 600 << "sfss"
                                                << "....";
        QTest::newRow("two in a row, a long period") << 600 << "ffff"
                                                     << ".F..";
        // Failures start at time 0 with ten seconds between them, so the minute is reached at
        // index 6 (60 seconds), well after the second failure in a row at index 1.
        QTest::newRow("two in a row, not yet a minute") << 10 << "ffffffff"
                                                        << "......F.";
        QTest::newRow("fails after successes, recovers") << 600 << "ssffs"
                                                         << "...FR";
        // A success always falls between two failures, so no failure ever runs twice in a row,
        // however long the run.
        QTest::newRow("alternating: never news") << 2 << "fsfsfsfsfsfsfsfsfsfsfsfsfsfsfsfsfsfs"
                                                 << "....................................";
        // Each success restarts the count, so each later pair of failures earns its own failure
        // notice.
        QTest::newRow("flapping slowly") << 600 << "ffsffsff"
                                         << ".FR.FR.F";
        QTest::newRow("no recovery notice without a failure notice") << 600 << "fsss"
                                                                     << "....";
    }
    void noticesOnlyOnChanges()
    {
        QFETCH(int, period);
        QFETCH(QString, outcomes);
        QFETCH(QString, notices);
        History history;
        QString got;
        int tick = 0;
        for (QChar c : outcomes) {
            HistoryEntry e = entry(c == QLatin1Char('s'));
            // The minute rule is measured on `steady`, not on `when`, which stays at second 0 for
            // every entry here.
            e.steady = std::chrono::seconds(period * tick++);
            const Notice n = history.add(e);
            // Any notice other than the two named ones is shown as '.', so the expected strings
            // match the outcomes one for one.
            got += n == Notice::Failing ? 'F' : n == Notice::Recovered ? 'R' : '.';
        }
        QCOMPARE(got, notices);
    }

    void addressIsCutToItsLimit()
    {
        History history;
        HistoryEntry e = entry(true);
        // A prefix plus 1,500,000 letters is far past the limit, so the test sees the cut and not
        // merely a stored value.
        e.address = u"http://example.com/?" + std::u16string(1500000, u'a');
        history.add(e);
        QCOMPARE(history.at(0).address.size(), kMaxAddressLength);
        // The cut keeps the head of the address, so the prefix and its first letter survive.
        QVERIFY(history.at(0).address.starts_with(u"http://example.com/?a"));
    }

    void keepsTheLastThousandNewestFirst()
    {
        History history;
        QVERIFY(!history.lastOutcome());
        QVERIFY(!history.lastSuccess());
        // 1,200 refreshes: the first 300 succeed, then every third fails.
        for (int i = 0; i < 1200; ++i)
            history.add(entry(i < 300 || i % 3 != 0, i));
        QCOMPARE(history.size(), History::kCapacity);
        // Index 0 is the newest entry (1199), and index 999 is the oldest one kept (200).
        QCOMPARE(history.at(0).when.second, 1199 % 60);
        QCOMPARE(history.at(999).when.second, 200 % 60);
        // Of the kept 200..1199: 200..299 all succeed (100), 300..1199 two of three (600).
        QCOMPARE(history.successes(), std::size_t(700));
        // Of the 900 refreshes 300..1199, every third one fails, which gives 300.
        QCOMPARE(history.failures(), std::size_t(300));
        QCOMPARE(*history.lastOutcome(), true);
        QCOMPARE(history.lastSuccess()->second, 1199 % 60);
        history.add(entry(false, 1200));
        QCOMPARE(*history.lastOutcome(), false);
        // A new failure changes the last outcome but leaves the last success time as it was.
        QCOMPARE(history.lastSuccess()->second, 1199 % 60);
    }

    void lastSuccessOutlivesItsEntry()
    {
        History history;
        history.add(entry(true, 7));
        // Exactly `kCapacity` failures push the single success out of the kept entries.
        for (std::size_t i = 0; i < History::kCapacity; ++i)
            history.add(entry(false));
        QCOMPARE(history.successes(), std::size_t(0));
        QVERIFY(history.lastSuccess());
        QCOMPARE(history.lastSuccess()->second, 7);
    }

    void dialogMessageGoesToTheNewest()
    {
        History history;
        // With no entries this call must do nothing, and the message must not be held for a later
        // entry, as index 1 below shows.
        history.attachDialogMessage(u"nothing to attach to");
        history.add(entry(true, 1));
        history.add(entry(true, 2));
        history.attachDialogMessage(u"刷新成功");
        QCOMPARE(
            QString::fromStdU16String(history.at(0).dialogMessage), QStringLiteral("刷新成功"));
        QVERIFY(history.at(1).dialogMessage.empty());
    }
};

// Runs the slots without creating an application object, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_History)
#include "tst_History.moc"
