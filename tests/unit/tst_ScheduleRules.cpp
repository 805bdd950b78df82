// When the next automatic refresh comes under a site's rules: the spread of the period, hours and
// days, daily times with a cap, daylight saving, a clock set back, and a wake after sleep. Real
// time zones through the C library: Europe/Berlin (with daylight saving) and Asia/Shanghai.
#include "refresh/ScheduleRules.h"

#include <QTest>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

using namespace refresh;

namespace {

// All instants, steady readings and inMs results here are milliseconds.
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

// The overwriting setenv and tzset make the C library read the new zone. Each test calls
// systemCalendar() after useZone, so its calendar works in the zone just set.
void useZone(const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

// "2026-12-14 10:00" (local) as an instant.
std::int64_t at(const LocalCalendar& calendar, const QString& text)
{
    // The text must be "yyyy-MM-dd HH:mm:ss": ten characters of date, a separator at index 10, and
    // a time with seconds. Milliseconds keep LocalDateTime's default.
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    LocalDateTime local;
    local.year = date.year();
    local.month = date.month();
    local.day = date.day();
    local.hour = time.hour();
    local.minute = time.minute();
    local.second = time.second();
    return calendar.fromLocal(local);
}

// The inverse of at(): formats an instant as local time, zero-padded to match the row strings.
QString shown(const LocalCalendar& calendar, std::int64_t ms)
{
    const LocalDateTime l = calendar.toLocal(ms);
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(l.year)
        .arg(l.month, 2, 10, QLatin1Char('0'))
        .arg(l.day, 2, 10, QLatin1Char('0'))
        .arg(l.hour, 2, 10, QLatin1Char('0'))
        .arg(l.minute, 2, 10, QLatin1Char('0'))
        .arg(l.second, 2, 10, QLatin1Char('0'));
}

// Splits on spaces and dereferences each optional without checking, so every piece in a row must
// be a valid time.
std::vector<int> times(const QString& list)
{
    std::vector<int> minutes;
    for (const QString& t : list.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        minutes.push_back(*minutesFromText(t.toStdU16String()));
    return minutes;
}

} // namespace

// Lets the days column hold std::uint8_t in test data and QFETCH.
Q_DECLARE_METATYPE(std::uint8_t)

class tst_ScheduleRules : public QObject {
    Q_OBJECT

private slots:
    // Runs once after all tests and drops TZ, so the process is back on its default zone.
    void cleanupTestCase() { unsetenv("TZ"); }

    // Each period is drawn anew within the spread, never below a second; none is a spread of 0.
    void spreadStaysWithinItsBounds_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<uint>("period");
        QTest::newRow("none") << 0 << 60000u;
        QTest::newRow("10 %") << 10 << 60000u;
        QTest::newRow("50 % of 2 s") << 50 << 2000u;
        QTest::newRow("50 % of 1 s: never below a second") << 50 << 1000u;
    }
    // A fixed seed of 12345 makes the 10000 draws the same on each run. Bounds: 10 % of 60000
    // gives 54000 to 66000, and 50 % of 1000 would give 500 to 1500, but the lower end is raised
    // to 1000.
    void spreadStaysWithinItsBounds()
    {
        QFETCH(int, percent);
        QFETCH(uint, period);
        useZone("Asia/Shanghai");
        const LocalCalendar calendar = systemCalendar();
        ScheduleRules rules;
        rules.spreadPercent = percent;
        std::mt19937 engine(12345);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const auto draw = [&] { return uniform(engine); };
        // A Moment pairs the wall-clock instant with a steady-clock reading, here 0.
        const Moment now { at(calendar, QStringLiteral("2026-12-14 10:00:00")), 0 };
        const double low = std::max(1000.0, period * (1 - percent / 100.0));
        const double high = period * (1 + percent / 100.0);
        double sum = 0;
        std::set<std::int64_t> seen;
        for (int i = 0; i < 10000; ++i) {
            // With no hours, days or times set, every result is a Period run.
            const auto next = nextRun(rules, calendar, now, period, 0, 0, 0, draw);
            QVERIFY(next);
            QCOMPARE(next->reason, RunReason::Period);
            QVERIFY2(
                next->inMs >= low && next->inMs <= high, qPrintable(QString::number(next->inMs)));
            sum += double(next->inMs);
            seen.insert(next->inMs);
        }
        // With no spread every draw must give the one same period.
        if (percent == 0) {
            QCOMPARE(seen.size(), std::size_t(1));
            return;
        }
        // More than 100 distinct values out of 10000 show that the draw really varies the period.
        QVERIFY(seen.size() > 100);
        // Unless cut at a second, the draws centre on the period.
        if (period * (1 - percent / 100.0) >= 1000) {
            const double mean = sum / 10000;
            QVERIFY2(std::abs(mean - period) < period * 0.02, qPrintable(QString::number(mean)));
        }
    }

    // Hours and days: outside them no refresh comes; the next is the first allowed moment.
    void hoursAndDays_data()
    {
        QTest::addColumn<QString>("last"); // the last automatic refresh, local
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<std::uint8_t>("days");
        QTest::addColumn<QString>("next");
        // kEveryDay allows all days; 0x1f sets the five low bits, which in these rows allow Monday
        // to Friday and not the weekend.
        const std::uint8_t week = ScheduleRules::kEveryDay, workdays = 0x1f;
        // 2026-12-14 is a Monday, 2026-12-18 a Friday.
        QTest::newRow("inside") << "2026-12-14 10:00:00" << 60 << "08:00"
                                << "20:00" << week << "2026-12-14 10:01:00";
        // 19:59:30 + 60 s = 20:00:30 lies past 20:00, so the run waits for the window's next
        // start.
        QTest::newRow("past the end: the next morning") << "2026-12-14 19:59:30" << 60 << "08:00"
                                                        << "20:00" << week << "2026-12-15 08:00:00";
        // A window whose end is earlier than its start runs across midnight: 23:59:30 + 60 s =
        // 00:00:30 is inside 22:00 to 02:00.
        QTest::newRow("across midnight, inside") << "2026-12-14 23:59:30" << 60 << "22:00"
                                                 << "02:00" << week << "2026-12-15 00:00:30";
        QTest::newRow("across midnight, past its end") << "2026-12-15 01:59:30" << 60 << "22:00"
                                                       << "02:00" << week << "2026-12-15 22:00:00";
        QTest::newRow("Friday evening: Monday morning")
            << "2026-12-18 19:59:30" << 60 << "08:00"
            << "20:00" << workdays << "2026-12-21 08:00:00";
        // A night window belongs to the day it starts on, so Friday's 22:00 to 02:00 still allows
        // Saturday 01:01 even though Saturday is not allowed.
        QTest::newRow("Friday's night goes on into Saturday")
            << "2026-12-19 01:00:00" << 60 << "22:00"
            << "02:00" << workdays << "2026-12-19 01:01:00";
        // Saturday 02:00:30 is past Friday's night. Saturday's and Sunday's own nights are not
        // allowed, so the next start is Monday 22:00.
        QTest::newRow("Saturday's would-be night: Monday evening")
            << "2026-12-19 01:59:30" << 60 << "22:00"
            << "02:00" << workdays << "2026-12-21 22:00:00";
    }
    void hoursAndDays()
    {
        QFETCH(QString, last);
        QFETCH(int, seconds);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(std::uint8_t, days);
        QFETCH(QString, next);
        useZone("Asia/Shanghai");
        const LocalCalendar calendar = systemCalendar();
        ScheduleRules rules;
        rules.limitHours = true;
        rules.fromMinute = *minutesFromText(from.toStdU16String());
        rules.toMinute = *minutesFromText(to.toStdU16String());
        rules.days = days;
        QVERIFY(rules.problem().empty());
        const std::int64_t lastWall = at(calendar, last);
        // Both clocks are one millisecond after the last run. inMs counts from now, so it is added
        // to now.wallMs.
        const Moment now { lastWall + 1, 1 };
        const auto run = nextRun(rules, calendar, now, std::uint32_t(seconds * 1000), 0, lastWall,
            0, [] { return 0.5; });
        QVERIFY(run);
        QCOMPARE(shown(calendar, now.wallMs + run->inMs), next);
    }

    // Daily times on the allowed days, the cap counted from midnight, and a period beside them.
    void dailyTimesAndTheCap_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("times");
        QTest::addColumn<int>("seconds"); // 0: times only
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("runsToday");
        QTest::addColumn<QString>("next");
        QTest::addColumn<int>("reason");
        const int period = int(RunReason::Period), daily = int(RunReason::DailyTime);
        // At 09:00 the next time after 09:00 is 12:00.
        QTest::newRow("the next time today")
            << "2026-12-14 09:00:00"
            << "08:30 12:00 18:00" << 0 << 0 << 1 << "2026-12-14 12:00:00" << daily;
        QTest::newRow("after the last: tomorrow's first")
            << "2026-12-14 18:00:05"
            << "08:30 12:00 18:00" << 0 << 0 << 3 << "2026-12-15 08:30:00" << daily;
        // With one run allowed per day and one made today, 12:00 and 18:00 are passed over, so the
        // run comes at tomorrow's first time.
        QTest::newRow("the cap reached: tomorrow")
            << "2026-12-14 09:00:00"
            << "08:30 12:00 18:00" << 0 << 1 << 1 << "2026-12-15 08:30:00" << daily;
        // The steady arguments are both 0, so the period is counted as a whole from now: 11:58 +
        // 60 s = 11:59, before 12:00.
        QTest::newRow("a period comes first")
            << "2026-12-14 11:58:00"
            << "12:00" << 60 << 0 << 0 << "2026-12-14 11:59:00" << period;
        // A 3600 s period would end at 12:29:30, so the 12:00 time comes first and gives the
        // reason.
        QTest::newRow("a time comes before the period")
            << "2026-12-14 11:59:30"
            << "12:00" << 3600 << 0 << 0 << "2026-12-14 12:00:00" << daily;
        // Five runs of a cap of five stop the period as well. The count starts again at midnight,
        // when the next period run may come.
        QTest::newRow("the cap stops the period too, until midnight")
            << "2026-12-14 23:00:00"
            << "" << 60 << 5 << 5 << "2026-12-15 00:00:00" << period;
    }
    void dailyTimesAndTheCap()
    {
        QFETCH(QString, now);
        QFETCH(QString, times);
        QFETCH(int, seconds);
        QFETCH(int, cap);
        QFETCH(int, runsToday);
        QFETCH(QString, next);
        QFETCH(int, reason);
        useZone("Asia/Shanghai");
        const LocalCalendar calendar = systemCalendar();
        ScheduleRules rules;
        rules.dailyTimes = ::times(times);
        rules.maxPerDay = cap;
        const Moment moment { at(calendar, now), 0 };
        // Steady readings are 0 for both the last run and now, so any period is counted from now.
        // The last wall-clock run is put an hour before now.
        const auto run = nextRun(rules, calendar, moment, std::uint32_t(seconds * 1000), 0,
            moment.wallMs - kHour, runsToday, [] { return 0.5; });
        QVERIFY(run);
        QCOMPARE(shown(calendar, moment.wallMs + run->inMs), next);
        QCOMPARE(int(run->reason), reason);
    }

    // A daily time on the days the clock changes: where the hour is skipped it runs at the first
    // minute after it; where an hour comes twice it runs once. A zone without daylight saving
    // keeps the time as it is.
    void dailyTimesAcrossDaylightSaving_data()
    {
        // Shanghai has no daylight saving and serves as the control: 02:30 stays 02:30 on both
        // days.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // On the spring change day Berlin skips 02:00 to 03:00, so a 02:30 time runs at 03:00, the
        // first minute after the gap. The next day is back to 02:30.
        QTest::newRow("Berlin, spring: 02:30 does not exist")
            << QByteArray("Europe/Berlin") << "2026-03-28 12:00:00"
            << "2026-03-29 03:00:00"
            << "2026-03-30 02:30:00";
        // On the autumn day 02:30 comes twice and only the first gives a run.
        QTest::newRow("Berlin, autumn: 02:30 twice, one run")
            << QByteArray("Europe/Berlin") << "2026-10-24 12:00:00"
            << "2026-10-25 02:30:00"
            << "2026-10-26 02:30:00";
        QTest::newRow("Shanghai: no change") << QByteArray("Asia/Shanghai") << "2026-03-28 12:00:00"
                                             << "2026-03-29 02:30:00"
                                             << "2026-03-30 02:30:00";
    }
    void dailyTimesAcrossDaylightSaving()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, after);
        QFETCH(QString, first);
        QFETCH(QString, second);
        useZone(zone.constData());
        const LocalCalendar calendar = systemCalendar();
        ScheduleRules rules;
        rules.dailyTimes = { 2 * 60 + 30 };
        Moment now { at(calendar, after), 0 };
        // A period of 0 means times only.
        auto run = nextRun(rules, calendar, now, 0, 0, 0, 0, [] { return 0.5; });
        QVERIFY(run);
        const std::int64_t ran = now.wallMs + run->inMs;
        QCOMPARE(shown(calendar, ran), first);
        // Right after that run, an hour later on the wall clock (the second 02:30 in autumn).
        now = Moment { ran + kHour, kHour };
        run = nextRun(rules, calendar, now, 0, 0, ran, 1, [] { return 0.5; });
        QVERIFY(run);
        QCOMPARE(shown(calendar, now.wallMs + run->inMs), second);
    }

    // The period runs on the steady clock; a daily time that ran does not run again when the
    // wall clock is set back over it.
    void aClockSetBack()
    {
        // 08:30 has run, then the wall clock is set back to 07:40 while the steady clock has moved
        // on 50 minutes. Today's 08:30 looks ahead on the wall, but it already ran, so the next
        // run is tomorrow's.
        useZone("Asia/Shanghai");
        const LocalCalendar calendar = systemCalendar();
        ScheduleRules rules;
        rules.dailyTimes = { 8 * 60 + 30 };
        const std::int64_t ran = at(calendar, QStringLiteral("2026-12-14 08:30:00"));
        const Moment setBack { at(calendar, QStringLiteral("2026-12-14 07:40:00")), 50 * kMinute };
        auto run = nextRun(rules, calendar, setBack, 0, 0, ran, 1, [] { return 0.5; });
        QVERIFY(run);
        QCOMPARE(
            shown(calendar, setBack.wallMs + run->inMs), QStringLiteral("2026-12-15 08:30:00"));
        // A last run a month ahead: a clock that was wrong by weeks and then put right.
        const Moment putRight { at(calendar, QStringLiteral("2026-11-14 09:00:00")), 0 };
        // The last run lies a month after now, with no runs counted today. The next 08:30 after
        // 09:00 still comes the following morning instead of waiting for that future date.
        run = nextRun(rules, calendar, putRight, 0, 0, ran, 0, [] { return 0.5; });
        QVERIFY(run);
        QCOMPARE(
            shown(calendar, putRight.wallMs + run->inMs), QStringLiteral("2026-11-15 08:30:00"));
        rules.dailyTimes.clear();
        // Without daily times only the 60 minute period counts, on the steady clock. The last run
        // was at steady 0 and now is at 50 minutes, so 10 minutes are left, whatever the wall
        // clock shows.
        run = nextRun(rules, calendar, setBack, 60 * kMinute, 0, ran, 1, [] { return 0.5; });
        QVERIFY(run);
        QCOMPARE(run->inMs, 10 * kMinute);
    }

    // The start of a window, spread or in the hour daylight saving skips, is still inside it.
    void theWindowsEdges()
    {
        // The window is 08:00 to 10:00. A 6 h period spread by 50 % falls between 3 h and 9 h
        // after 20:00, that is 23:00 to 05:00, all outside the window. Whatever the draw (0, 0.5
        // and 0.99 are tried), the result must still be an allowed instant.
        useZone("Asia/Shanghai");
        LocalCalendar calendar = systemCalendar();
        ScheduleRules rules;
        rules.limitHours = true;
        rules.fromMinute = 8 * 60;
        rules.toMinute = 10 * 60;
        rules.spreadPercent = 50;
        const std::int64_t last = at(calendar, QStringLiteral("2026-12-14 20:00:00"));
        for (double draw : { 0.0, 0.5, 0.99 }) {
            const auto run = nextRun(rules, calendar, { last + 1, 1 }, 6 * 3600 * 1000, 0, 0, 0,
                [draw] { return draw; });
            QVERIFY(run);
            QVERIFY2(allowedAt(rules, calendar, last + 1 + run->inMs),
                qPrintable(shown(calendar, last + 1 + run->inMs)));
        }

        useZone("Europe/Berlin");
        calendar = systemCalendar();
        // Resets every rule to its default before the Berlin case.
        rules = {};
        rules.limitHours = true;
        rules.fromMinute = 2 * 60;
        rules.toMinute = 2 * 60 + 30; // on 2026-03-29 these minutes do not exist
        const std::int64_t evening = at(calendar, QStringLiteral("2026-03-28 20:00:00"));
        // The window 02:00 to 02:30 does not exist on the spring change day. Unlike a daily time,
        // which moves to 03:00, the window's day is skipped and the run comes at 02:00 the next
        // day.
        const auto run
            = nextRun(rules, calendar, { evening, 0 }, 60000, 0, 0, 0, [] { return 0.5; });
        QVERIFY(run);
        QCOMPARE(shown(calendar, evening + run->inMs), QStringLiteral("2026-03-30 02:00:00"));
    }

    // Rules whose boxes are off are no rules: the hours kept while "只在这些时间内刷新" is off do
    // not count.
    void rulesOffAreNone()
    {
        // Default rules have nothing on. A start hour alone does not turn the hour rule on,
        // limitHours does, and a non-zero maxPerDay counts too.
        ScheduleRules rules;
        QVERIFY(!rules.anyOn());
        rules.fromMinute = 9 * 60;
        QVERIFY(!rules.anyOn());
        rules.limitHours = true;
        QVERIFY(rules.anyOn());
        rules = {};
        rules.maxPerDay = 3;
        QVERIFY(rules.anyOn());
    }

    // Daily times that fell into a sleep: the latest within the hour before waking gives one
    // catch-up, every other one is skipped.
    void wakingAfterSleep_data()
    {
        // Given the instants of going to sleep and waking, afterSleep finds the daily times passed
        // in between. The latest one gives a catch-up only if it lies within the hour before
        // waking; all others go into skipped.
        QTest::addColumn<QString>("times");
        QTest::addColumn<QString>("slept");
        QTest::addColumn<QString>("woke");
        QTest::addColumn<bool>("catchUp");
        QTest::addColumn<int>("skipped");
        QTest::newRow("none in the sleep") << "12:00"
                                           << "2026-12-14 07:00:00"
                                           << "2026-12-14 09:00:00" << false << 0;
        QTest::newRow("one, within the hour") << "08:30"
                                              << "2026-12-14 07:00:00"
                                              << "2026-12-14 09:00:00" << true << 0;
        // 08:30 is 90 minutes before a 10:00 wake, more than an hour, so it is skipped with no
        // catch-up.
        QTest::newRow("one, longer ago") << "08:30"
                                         << "2026-12-14 07:00:00"
                                         << "2026-12-14 10:00:00" << false << 1;
        // 08:45 is 25 minutes before waking and is caught up; the earlier 08:30 is skipped.
        QTest::newRow("two: the later caught up, the other skipped")
            << "08:30 08:45"
            << "2026-12-14 07:00:00"
            << "2026-12-14 09:10:00" << true << 1;
        // Two 08:30s fall into the sleep: the one on the day of waking is caught up, the other is
        // skipped.
        QTest::newRow("over a night: one day's skipped, the next caught up")
            << "08:30"
            << "2026-12-13 22:00:00"
            << "2026-12-15 09:00:00" << true << 1;
    }
    void wakingAfterSleep()
    {
        QFETCH(QString, times);
        QFETCH(QString, slept);
        QFETCH(QString, woke);
        QFETCH(bool, catchUp);
        QFETCH(int, skipped);
        useZone("Asia/Shanghai");
        const LocalCalendar calendar = systemCalendar();
        ScheduleRules rules;
        rules.dailyTimes = ::times(times);
        const AfterSleep after
            = afterSleep(rules, calendar, at(calendar, slept), at(calendar, woke));
        QCOMPARE(after.catchUp, catchUp);
        QCOMPARE(int(after.skipped.size()), skipped);
    }

    // What the settings dialog refuses, in its words; and times of the day as typed.
    void badRulesAndTimes()
    {
        // Applies one change to default rules and returns problem(); an empty text means the rules
        // are accepted.
        const auto problem = [](auto change) {
            ScheduleRules rules;
            change(rules);
            return QString::fromStdU16String(rules.problem());
        };
        QVERIFY(problem([](ScheduleRules&) {}).isEmpty());
        // The spread must lie between 0 and 50 %.
        QVERIFY(!problem([](ScheduleRules& r) { r.spreadPercent = 51; }).isEmpty());
        QVERIFY(!problem([](ScheduleRules& r) { r.spreadPercent = -1; }).isEmpty());
        // A window with equal start and end is refused, but only while limitHours is on.
        QVERIFY(!problem([](ScheduleRules& r) {
            r.limitHours = true;
            r.toMinute = r.fromMinute;
        }).isEmpty());
        QVERIFY(!problem([](ScheduleRules& r) { r.days = 0; }).isEmpty());
        // Thirteen daily times are refused, and so is minute 1440, which is past 23:59.
        QVERIFY(!problem([](ScheduleRules& r) { r.dailyTimes.assign(13, 60); }).isEmpty());
        QVERIFY(!problem([](ScheduleRules& r) { r.dailyTimes = { 24 * 60 }; }).isEmpty());
        for (const char* good : { "00:00", "8:30", "23:59" })
            QVERIFY2(minutesFromText(QString::fromLatin1(good).toStdU16String()), good);
        for (const char* bad : { "", "24:00", "12:60", "1230", "12:3", "a1:00", "12:00:00", ":30" })
            QVERIFY2(!minutesFromText(QString::fromLatin1(bad).toStdU16String()), bad);
        // weekday() counts from Monday as 0, so Sunday is 6.
        QCOMPARE(weekday(2026, 12, 14), 0); // a Monday
        QCOMPARE(weekday(2026, 12, 20), 6);
    }

    // A time of the day as people type it, also through a Chinese input method; -1: refused.
    void timesAsTyped_data()
    {
        // Full-width digits, colon and spaces are read like ASCII ones. 点 or 时 ends the hour, 半
        // adds 30 and 整 adds nothing, and 分 may end a number of minutes. Each row gives the
        // expected minutes after midnight, or -1 for refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minutes");
        const auto row = [](const char* text, int minutes) {
            QTest::newRow(text) << QString::fromUtf8(text) << minutes;
        };
        row("8:30", 8 * 60 + 30);
        row("08:30", 8 * 60 + 30);
        row("08：30", 8 * 60 + 30); // the full-width colon
        row("０８：３０", 8 * 60 + 30); // full-width digits
        row("８:３０", 8 * 60 + 30);
        row("8点", 8 * 60);
        row("8点整", 8 * 60);
        row("8点半", 8 * 60 + 30);
        row("20点15", 20 * 60 + 15);
        row("20点15分", 20 * 60 + 15);
        row("20点05", 20 * 60 + 5);
        row("8点5分", 8 * 60 + 5);
        row("8时30分", 8 * 60 + 30);
        row("２０点１５分", 20 * 60 + 15);
        row(" 8:30 ", 8 * 60 + 30);
        row("\u3000"
            "8点半\u3000",
            8 * 60 + 30); // the full-width space
        row("0:00", 0);
        row("00:00", 0);
        row("0点", 0);
        row("23:59", 23 * 60 + 59);
        row("23点59分", 23 * 60 + 59);
        // Out of range.
        row("25点", -1);
        row("24点", -1);
        row("24:00", -1);
        row("8:61", -1);
        row("12:60", -1);
        row("8点60", -1);
        row("8点60分", -1);
        row("２５：００", -1);
        // Not a time, or not one that says which.
        row("", -1);
        row(" ", -1);
        row("8", -1);
        row("1230", -1);
        row("12:3", -1);
        // Without 分, minutes after 点 need two digits.
        row("8点5", -1); // 8:05 or 8:50
        row("8点分", -1);
        row("8点半分", -1);
        row("点半", -1);
        row("a1:00", -1);
        row("12:00:00", -1);
        row(":30", -1);
        // A field of more than two digits is refused even when its value is in range.
        row("008:30", -1);
        row("8:030", -1);
        row("-1:00", -1);
        // A space between the number and 点, 分 after the colon form, or anything after 半 is
        // refused.
        row("8 点", -1);
        row("8:30分", -1);
        row("8点半钟", -1);
    }
    void timesAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(int, minutes);
        const std::optional<int> read = minutesFromText(text.toStdU16String());
        // A refused text reads as -1 here, to match the rows.
        QCOMPARE(read.value_or(-1), minutes);
    }

    // What is kept and shown back, and read again as it was.
    void timesAreKeptAsHoursAndMinutes()
    {
        // timeText always gives two-digit hours and minutes. The loop proves that all 1440 minutes
        // of a day read back as the same number.
        QCOMPARE(QString::fromStdU16String(timeText(0)), QStringLiteral("00:00"));
        QCOMPARE(QString::fromStdU16String(timeText(8 * 60 + 30)), QStringLiteral("08:30"));
        QCOMPARE(QString::fromStdU16String(timeText(23 * 60 + 59)), QStringLiteral("23:59"));
        for (int m = 0; m < 24 * 60; ++m)
            QCOMPARE(minutesFromText(timeText(m)).value_or(-1), m);
        // The kTimeForms text must include the 8点半 form.
        QVERIFY(QStringView(kTimeForms).toString().contains(QStringLiteral("8点半")));
    }

    // Lists of times with the separators a Chinese keyboard gives; the first piece that is not a
    // time is named.
    void listsOfTimes_data()
    {
        // Pieces are split on spaces, commas, semicolons, 、 and the full-width forms. Empty pieces
        // are dropped and times keep their typed order, so "12:00,08:30" is not sorted. The first
        // piece that is not a time is returned as refused, and the minutes are then not compared.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("refused");
        const auto row = [](const char* text, const char* minutes, const char* refused) {
            QTest::newRow(text) << QString::fromUtf8(text) << QString::fromUtf8(minutes)
                                << QString::fromUtf8(refused);
        };
        row("", "", "");
        row(" ，、；; ,", "", "");
        row("08:30 12:00", "08:30 12:00", "");
        row("12:00,08:30", "12:00 08:30", "");
        row("8点，12点半、20点15；21:00;22：00 23点", "08:00 12:30 20:15 21:00 22:00 23:00", "");
        row("8点\u3000"
            "9点",
            "08:00 09:00", "");
        row("8点、 、9点", "08:00 09:00", "");
        row("08:30 25:00", "", "25:00");
        row("8点半、8:61，9点", "", "8:61");
        // Chinese numerals such as 八 are not read as digits.
        row("8点半，八点", "", "八点");
    }
    void listsOfTimes()
    {
        QFETCH(QString, text);
        QFETCH(QString, minutes);
        QFETCH(QString, refused);
        const TimesRead read = timesFromText(text.toStdU16String());
        // When nothing is refused, the optional holds no text and compares as empty.
        QCOMPARE(QString::fromStdU16String(read.refused.value_or(std::u16string())), refused);
        if (refused.isEmpty())
            QCOMPARE(read.minutes, times(minutes));
    }

    // A window of hours, as kept ("08:00-20:00") and as written by hand.
    void windowsOfHours_data()
    {
        // The two times are joined by "-", "～", "至" or "到", with optional spaces. A start later
        // than the end, as in 22：00至6：00, is kept as it stands. A missing end or an invalid time
        // gives nothing.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        const auto row = [](const char* text, int from, int to) {
            QTest::newRow(text) << QString::fromUtf8(text) << from << to;
        };
        row("08:00-20:00", 8 * 60, 20 * 60);
        row("8:00 - 20:00", 8 * 60, 20 * 60);
        row("8点-20点", 8 * 60, 20 * 60);
        row("8点半～20点15", 8 * 60 + 30, 20 * 60 + 15);
        row("22：00至6：00", 22 * 60, 6 * 60);
        row("9点到17点", 9 * 60, 17 * 60);
        row("08:00", -1, -1);
        row("08:00-", -1, -1);
        row("08:00-25:00", -1, -1);
        row("8:61-20:00", -1, -1);
    }
    void windowsOfHours()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, to);
        const auto read = hoursFromText(text.toStdU16String());
        // A refused text reads as -1 for both ends.
        QCOMPARE(read ? read->first : -1, from);
        QCOMPARE(read ? read->second : -1, to);
    }
};

// Each test file gets its own main(), and the .moc include is needed because the Q_OBJECT class is
// defined here.
QTEST_GUILESS_MAIN(tst_ScheduleRules)
#include "tst_ScheduleRules.moc"
