// The refresh action against a scripted page: key handling, the two attempts, what is reported
// and when, with the clock pinned.
#include "refresh/ElementKey.h"
#include "refresh/RefreshAction.h"

#include <QTest>
#include <deque>

using namespace refresh;

Q_DECLARE_METATYPE(std::u16string)

namespace {

/// A page whose answers the test decides; answers can be given at once or held back.
class FakePage : public PageAutomation {
public:
    // One request the action made of the page: which attempt, and the key it passed. Tests join
    // the letters in order and compare them with "A" or "AB".
    struct Call {
        char attempt; // 'A' (through all elements) or 'B' (by id)
        std::u16string key;
    };
    std::vector<Call> calls;
    std::deque<ClickOutcome> answers; // given at once, in order; when empty the answer is held
    // Done callbacks of requests that got no queued answer, in arrival order. A test calls one
    // later to finish that attempt, so it can look at the action while an attempt is still open.
    std::vector<Done> held;

    // Both attempts go through call(), differing only in the letter recorded.
    void clickThroughAll(const std::u16string& key, Done done) override { call('A', key, done); }
    void clickById(const std::u16string& key, Done done) override { call('B', key, done); }

private:
    // The call is recorded before any answer is given. With answers queued, done runs inside the
    // click method itself, so a whole refresh can finish within run(), and tests can check reports
    // right after it returns.
    void call(char attempt, const std::u16string& key, Done& done)
    {
        calls.push_back({ attempt, key });
        if (answers.empty()) {
            held.push_back(std::move(done));
            return;
        }
        // The answer is popped before done is called because done may start attempt B, which comes
        // back into call() and must take the next queued answer. Popping afterwards would hand B
        // the same answer as A, so "A misses, B clicks" would get two misses.
        ClickOutcome outcome = answers.front();
        answers.pop_front();
        done(outcome);
    }
};

// Gives the last two decimal digits of v, zero-padded. For example 2012 gives "12", 2012 / 100 =
// 20 gives "20", and 8 gives "08".
std::u16string two(int v) { return { char16_t(u'0' + v / 10 % 10), char16_t(u'0' + v % 10) }; }

/// A clock that advances one second each time it is read, so that every message carries a
/// timestamp of its own.
struct SteppingClock {
    // The next instant to hand out. Only the second is advanced, so 14:03:05 is followed by
    // 14:03:06.
    LocalDateTime next { 2012, 8, 29, 14, 3, 5, 0 };
    // Counts reads, so a test can show that an early exit never took a timestamp.
    int reads = 0;

    // The three functions capture this. The Clock is only valid while this SteppingClock object
    // lives, which the fixture member ensures, since init() assigns to it rather than moving it.
    Clock clock()
    {
        return Clock {
            [this] {
                ++reads;
                LocalDateTime now = next;
                next.second += 1;
                return now;
            },
            [](const LocalDateTime& t) {
                // The year is written as two halves: 2012 becomes "20" + "12".
                return two(t.year / 100) + two(t.year) + u"-" + two(t.month) + u"-" + two(t.day);
            },
            [](const LocalDateTime& t) {
                return two(t.hour) + u":" + two(t.minute) + u":" + two(t.second);
            },
        };
    }
};

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

} // namespace

class tst_RefreshAction : public QObject {
    Q_OBJECT

    FakePage page;
    SteppingClock clock;
    std::u16string keyText;
    QStringList reports;
    std::unique_ptr<RefreshAction> action;

private slots:
    // Qt Test runs init() before every test function, so each starts with no calls, no answers,
    // the key "Update2" and no reports. The action holds the page by reference and gets lambdas
    // over this, so it reads keyText and appends to reports live; tests change keyText after
    // construction.
    void init()
    {
        page = FakePage();
        clock = SteppingClock();
        keyText = u"Update2";
        reports.clear();
        action = std::make_unique<RefreshAction>(
            page, [this] { return keyText; },
            [this](const std::u16string& text) { reports << q(text); }, clock.clock());
    }

    // Each row shows that characters up to U+0020 are cut from both ends: spaces, tab, CR, LF,
    // U+0001 and U+001F. Inner spaces, U+3000 and U+00A0 stay.
    void trimsControlCharactersOnly_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Update2"
                               << "Update2";
        QTest::newRow("spaces around") << "  Update2  "
                                       << "Update2";
        QTest::newRow("tabs and newlines") << "\t\r\nUpdate2\n"
                                           << "Update2";
        QTest::newRow("control characters")
            << QString(QChar(1)) + "Update2" + QChar(31) << "Update2";
        QTest::newRow("inner space kept") << " a b "
                                          << "a b";
        QTest::newRow("ideographic space kept")
            << QString(QChar(0x3000)) + "Update2" << QString(QChar(0x3000)) + "Update2";
        QTest::newRow("no-break space kept") << QString(QChar(0xA0)) << QString(QChar(0xA0));
        // A string made only of such characters becomes empty.
        QTest::newRow("all blank") << " \t \x01 "
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void trimsControlCharactersOnly()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(q(trimElementKey(input.toStdU16String())), expected);
    }

    void blankKeyDoesNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("tab") << "\t";
    }
    // A blank key must stop run() before anything else: false is returned, the page is never
    // asked, nothing is reported and the clock is not read even once.
    void blankKeyDoesNothing()
    {
        QFETCH(QString, key);
        keyText = key.toStdU16String();
        QVERIFY(!action->run());
        QVERIFY(page.calls.empty());
        QVERIFY(reports.isEmpty());
        QCOMPARE(clock.reads, 0);
    }

    // The three outcomes and the messages each leaves behind, each message with its own time.
    void outcomes_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("attempts");
        QTest::addColumn<QStringList>("expected");
        const auto clicked = int(ClickOutcome::Clicked);
        const auto missed = int(ClickOutcome::NotClicked);
        const auto silent = int(ClickOutcome::NoAnswer);
        // A click on the first attempt ends the refresh with one message, stamped with the first
        // clock read.
        QTest::newRow("A clicks") << QList<int> { clicked } << "A"
                                  << QStringList { "简历刷新成功！刷新时间：2012-08-29 14:03:05" };
        // A miss on A reports a failure and then tries B. Each attempt leaves its own message, so
        // B's success carries the next second, 14:03:06.
        QTest::newRow("A misses, B clicks")
            << QList<int> { missed, clicked } << "AB"
            << QStringList { "简历刷新失败！刷新时间：2012-08-29 14:03:05",
                   "简历刷新成功！刷新时间：2012-08-29 14:03:06" };
        QTest::newRow("both miss") << QList<int> { missed, missed } << "AB"
                                   << QStringList { "简历刷新失败！刷新时间：2012-08-29 14:03:05",
                                          "简历刷新失败！刷新时间：2012-08-29 14:03:06" };
        // NoAnswer from A still reports a failure but does not go on to B.
        QTest::newRow("A unanswered: no B, it may have clicked")
            << QList<int> { silent } << "A"
            << QStringList { "简历刷新失败！刷新时间：2012-08-29 14:03:05" };
        QTest::newRow("A misses, B unanswered")
            << QList<int> { missed, silent } << "AB"
            << QStringList { "简历刷新失败！刷新时间：2012-08-29 14:03:05",
                   "简历刷新失败！刷新时间：2012-08-29 14:03:06" };
    }
    // Every answer is queued before run(), so the whole refresh completes synchronously inside it.
    void outcomes()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QString, attempts);
        QFETCH(QStringList, expected);
        for (int a : answers)
            page.answers.push_back(ClickOutcome(a));
        QList<bool> finished;
        action->onFinished([&](bool success) { finished << success; });
        QVERIFY(action->run());
        QString made;
        for (auto& call : page.calls) {
            made += QChar(call.attempt);
            // Every attempt gets the trimmed key.
            QCOMPARE(q(call.key), QStringLiteral("Update2"));
        }
        QCOMPARE(made, attempts);
        QCOMPARE(reports, expected);
        QVERIFY(!action->pending());
        // Told once, with what the status bar ends with.
        QCOMPARE(
            finished, QList<bool> { expected.last().startsWith(QStringLiteral("简历刷新成功")) });
    }

    // No answer is queued, so A stays held. The key is changed before A is answered with a miss.
    // B's key "second" shows that the key is read and trimmed again for B, not kept from A.
    void keyIsTrimmedAndReadAgainForEachAttempt()
    {
        keyText = u"  first \t";
        QVERIFY(action->run());
        QCOMPARE(page.calls.size(), 1u);
        QCOMPARE(q(page.calls[0].key), QStringLiteral("first"));
        keyText = u" second ";
        // Calling the held Done starts B synchronously, so calls grows to two at once.
        page.held.front()(ClickOutcome::NotClicked);
        QCOMPARE(page.calls.size(), 2u);
        QCOMPARE(q(page.calls[1].key), QStringLiteral("second"));
    }

    // A refresh at exactly 00:00:00 is stamped with the date alone; milliseconds do not count. One
    // second later the time is shown again.
    void midnightShowsTheDateAlone_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("millisecond");
        QTest::addColumn<QString>("expected");
        QTest::newRow("midnight") << 0 << 0 << 0 << 0 << "简历刷新成功！刷新时间：2012-08-29";
        QTest::newRow("midnight, milliseconds ignored")
            << 0 << 0 << 0 << 999 << "简历刷新成功！刷新时间：2012-08-29";
        QTest::newRow("one second past")
            << 0 << 0 << 1 << 0 << "简历刷新成功！刷新时间：2012-08-29 00:00:01";
        QTest::newRow("noon") << 12 << 0 << 0 << 0 << "简历刷新成功！刷新时间：2012-08-29 12:00:00";
    }
    void midnightShowsTheDateAlone()
    {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(int, millisecond);
        QFETCH(QString, expected);
        // Sets the instant the first read will return.
        clock.next = { 2012, 8, 29, hour, minute, second, millisecond };
        page.answers = { ClickOutcome::Clicked };
        action->run();
        QCOMPARE(reports, QStringList { expected });
    }

    // While A is held the action is pending. A second run() returns false and makes no call, so it
    // is dropped and not queued. Once A is answered, the action is free again, and a queued answer
    // lets the next run finish at once.
    void requestWhilePendingIsDropped()
    {
        QVERIFY(action->run());
        QVERIFY(action->pending());
        QVERIFY(!action->run()); // dropped, not queued
        QCOMPARE(page.calls.size(), 1u);
        page.held.front()(ClickOutcome::Clicked);
        QCOMPARE(reports.size(), 1);
        QVERIFY(!action->pending());
        page.answers = { ClickOutcome::Clicked };
        QVERIFY(action->run()); // and the next one runs
        QCOMPARE(page.calls.size(), 2u);
        QCOMPARE(reports.size(), 2);
    }

    // done is a copy of the held callback, so it can be called twice. The second answer is a miss,
    // which on a first answer would start B. Here it neither reports nor starts B.
    void secondAnswerToOneAttemptIsIgnored()
    {
        QVERIFY(action->run());
        auto done = page.held.front();
        done(ClickOutcome::Clicked);
        done(ClickOutcome::NotClicked); // a late or repeated answer
        QCOMPARE(reports.size(), 1);
        QCOMPARE(page.calls.size(), 1u);
    }

    // The copy is taken before the action is destroyed, and then called. It must neither report
    // nor start B.
    void answerAfterTheActionIsGoneIsIgnored()
    {
        QVERIFY(action->run());
        auto done = page.held.front();
        action.reset();
        done(ClickOutcome::NotClicked); // must not touch the destroyed action
        QVERIFY(reports.isEmpty());
        QCOMPARE(page.calls.size(), 1u);
    }
};

// Builds a main() without a GUI application that runs the private slots in order. The .moc include
// is needed because the Q_OBJECT class sits in a .cpp file.
QTEST_GUILESS_MAIN(tst_RefreshAction)
#include "tst_RefreshAction.moc"
