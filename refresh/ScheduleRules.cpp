#include "refresh/ScheduleRules.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace refresh {

namespace {
    constexpr std::int64_t kMinute = 60 * 1000;
    constexpr std::int64_t kHour = 60 * kMinute;
    constexpr std::int64_t kDaysAhead = 8; // a week and a day: every allowed day is in there

    // Days since 1970-01-01 of a civil date, and back (after Howard Hinnant's algorithms).
    std::int64_t daysFromCivil(int y, int m, int d)
    {
        y -= m <= 2;
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const std::int64_t yoe = y - era * 400;
        const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }
    LocalDateTime civilFromDays(std::int64_t z)
    {
        z += 719468;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const std::int64_t doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        LocalDateTime date;
        date.day = int(doy - (153 * mp + 2) / 5 + 1);
        date.month = int(mp < 10 ? mp + 3 : mp - 9);
        date.year = int(yoe + era * 400 + (date.month <= 2));
        return date;
    }

    // The date `days` after the local date of `when`, at `minutes` past midnight.
    LocalDateTime dayAt(const LocalDateTime& when, std::int64_t days, int minutes)
    {
        LocalDateTime at = civilFromDays(daysFromCivil(when.year, when.month, when.day) + days);
        at.hour = minutes / 60;
        at.minute = minutes % 60;
        return at;
    }

    bool dayAllowed(const ScheduleRules& rules, const LocalDateTime& date)
    {
        return rules.days & (1u << weekday(date.year, date.month, date.day));
    }

    // The first moment at or after `wallMs` at which refreshes may come: the start of the next
    // allowed window.
    std::int64_t firstAllowed(
        const ScheduleRules& rules, const LocalCalendar& calendar, std::int64_t wallMs)
    {
        if (allowedAt(rules, calendar, wallMs))
            return wallMs;
        const LocalDateTime local = calendar.toLocal(wallMs);
        const int start = rules.limitHours ? rules.fromMinute : 0;
        for (std::int64_t d = 0; d <= kDaysAhead; ++d) {
            const LocalDateTime day = dayAt(local, d, start);
            if (!dayAllowed(rules, day))
                continue;
            // A start in the hour daylight saving skips may fall outside the window.
            const std::int64_t at = calendar.fromLocal(day);
            if (at > wallMs && allowedAt(rules, calendar, at))
                return at;
        }
        return wallMs;
    }

    bool sameMinute(const LocalDateTime& a, const LocalDateTime& b)
    {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour
            && a.minute == b.minute;
    }
}

std::u16string ScheduleRules::problem() const
{
    const auto validMinute = [](int m) { return m >= 0 && m < 24 * 60; };
    if (spreadPercent < 0 || spreadPercent > kMaxSpreadPercent)
        return u"随机浮动须在 0% 到 50% 之间";
    if (limitHours && (!validMinute(fromMinute) || !validMinute(toMinute)))
        return u"时间须为 00:00 到 23:59";
    if (limitHours && fromMinute == toMinute)
        return u"开始时间和结束时间不能相同";
    if ((days & kEveryDay) == 0)
        return u"请至少选择一天";
    if (dailyTimes.size() > kMaxDailyTimes)
        return u"每天最多定时 12 次";
    if (!std::all_of(dailyTimes.begin(), dailyTimes.end(), validMinute))
        return u"时间须为 00:00 到 23:59";
    if (maxPerDay < 0)
        return u"每天最多刷新的次数不能小于 0";
    return {};
}

int weekday(int year, int month, int day)
{
    // 1970-01-01 was a Thursday (3, counting from Monday as 0).
    const std::int64_t days = daysFromCivil(year, month, day);
    return int(((days % 7) + 7 + 3) % 7);
}

LocalCalendar systemCalendar()
{
    LocalCalendar calendar;
    calendar.toLocal = [](std::int64_t ms) {
        const std::time_t seconds = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
        std::tm tm {};
        localtime_r(&seconds, &tm);
        LocalDateTime local;
        local.year = tm.tm_year + 1900;
        local.month = tm.tm_mon + 1;
        local.day = tm.tm_mday;
        local.hour = tm.tm_hour;
        local.minute = tm.tm_min;
        local.second = tm.tm_sec;
        local.millisecond = int(ms - std::int64_t(seconds) * 1000);
        return local;
    };
    calendar.fromLocal = [toLocal = calendar.toLocal](const LocalDateTime& when) {
        // Both readings of the time (with and without daylight saving) that the clock really
        // shows; the earlier of them. None: the clock skips it, so the first minute after.
        for (int later = 0; later < 24 * 60; ++later) {
            std::optional<std::int64_t> found;
            for (int dst : { 0, 1 }) {
                std::tm tm {};
                tm.tm_year = when.year - 1900;
                tm.tm_mon = when.month - 1;
                tm.tm_mday = when.day;
                tm.tm_hour = when.hour;
                tm.tm_min = when.minute + later;
                tm.tm_sec = when.second;
                tm.tm_isdst = dst;
                const std::time_t t = std::mktime(&tm);
                if (t == std::time_t(-1))
                    continue;
                const std::int64_t ms = std::int64_t(t) * 1000 + when.millisecond;
                LocalDateTime wanted = when;
                if (later > 0) {
                    const std::int64_t minutes = when.hour * 60 + when.minute + later;
                    wanted = dayAt(when, minutes / (24 * 60), int(minutes % (24 * 60)));
                    wanted.second = when.second;
                }
                if (sameMinute(toLocal(ms), wanted) && (!found || ms < *found))
                    found = ms;
            }
            if (found)
                return *found;
        }
        return std::int64_t(0);
    };
    return calendar;
}

bool allowedAt(const ScheduleRules& rules, const LocalCalendar& calendar, std::int64_t wallMs)
{
    const LocalDateTime local = calendar.toLocal(wallMs);
    if (!rules.limitHours || rules.fromMinute == rules.toMinute)
        return dayAllowed(rules, local);
    const int minute = local.hour * 60 + local.minute;
    if (rules.fromMinute < rules.toMinute)
        return minute >= rules.fromMinute && minute < rules.toMinute && dayAllowed(rules, local);
    // Across midnight: the evening on its own day, the morning on the day before.
    if (minute >= rules.fromMinute)
        return dayAllowed(rules, local);
    return minute < rules.toMinute && dayAllowed(rules, dayAt(local, -1, 0));
}

std::optional<NextRun> nextRun(const ScheduleRules& rules, const LocalCalendar& calendar,
    Moment now, std::uint32_t periodMs, std::int64_t lastSteadyMs, std::int64_t lastWallMs,
    int runsToday, const std::function<double()>& draw)
{
    if ((periodMs == 0 && rules.dailyTimes.empty()) || (rules.days & ScheduleRules::kEveryDay) == 0)
        return std::nullopt;
    // Over the cap: nothing more today.
    std::int64_t notBefore = now.wallMs;
    if (rules.maxPerDay > 0 && runsToday >= rules.maxPerDay)
        notBefore = calendar.fromLocal(dayAt(calendar.toLocal(now.wallMs), 1, 0));

    std::optional<NextRun> best;
    std::int64_t bestAt = 0;
    const auto offer = [&](std::int64_t at, RunReason reason) {
        if (!best || at < bestAt) {
            best = NextRun { std::max<std::int64_t>(0, at - now.wallMs), reason };
            bestAt = at;
        }
    };
    if (periodMs > 0) {
        // The period on the steady clock, which neither a change of the time nor daylight saving
        // moves; spread, each period is drawn anew.
        const double spread = rules.spreadPercent / 100.0;
        std::int64_t period = periodMs;
        if (spread > 0)
            period = std::max<std::int64_t>(
                1000, std::llround(double(periodMs) * (1.0 + spread * (2.0 * draw() - 1.0))));
        const std::int64_t due
            = now.wallMs + std::max<std::int64_t>(0, lastSteadyMs + period - now.steadyMs);
        std::int64_t at = std::max(due, notBefore);
        if (!allowedAt(rules, calendar, at)) {
            // The window's start, spread, but never past the window.
            at = firstAllowed(rules, calendar, at);
            const std::int64_t spreadAt = at + std::llround(draw() * spread * double(periodMs));
            if (allowedAt(rules, calendar, spreadAt))
                at = spreadAt;
        }
        offer(at, RunReason::Period);
    }
    const LocalDateTime from = calendar.toLocal(notBefore);
    for (std::int64_t d = 0; d <= kDaysAhead; ++d)
        for (int minutes : rules.dailyTimes) {
            const LocalDateTime day = dayAt(from, d, minutes);
            if (!dayAllowed(rules, day))
                continue;
            const std::int64_t at = calendar.fromLocal(day);
            // Not again a time that has run: the clock may have been set back since. A last run
            // more than a day ahead was of a clock that was wrong, and says nothing.
            const bool ranAhead = lastWallMs > now.wallMs + 24 * kHour;
            if (at >= notBefore && at > now.wallMs && (ranAhead || at > lastWallMs + 1000))
                offer(at, RunReason::DailyTime);
        }
    return best;
}

AfterSleep afterSleep(const ScheduleRules& rules, const LocalCalendar& calendar,
    std::int64_t sleptWallMs, std::int64_t wokeWallMs)
{
    AfterSleep result;
    const LocalDateTime slept = calendar.toLocal(sleptWallMs);
    const std::int64_t days = daysFromCivil(slept.year, slept.month, slept.day);
    const LocalDateTime woke = calendar.toLocal(wokeWallMs);
    const std::int64_t lastDay = daysFromCivil(woke.year, woke.month, woke.day);
    std::vector<std::int64_t> passed;
    for (std::int64_t d = 0; days + d <= lastDay; ++d)
        for (int minutes : rules.dailyTimes) {
            const LocalDateTime day = dayAt(slept, d, minutes);
            if (!dayAllowed(rules, day))
                continue;
            const std::int64_t at = calendar.fromLocal(day);
            if (at > sleptWallMs && at <= wokeWallMs)
                passed.push_back(at);
        }
    std::sort(passed.begin(), passed.end());
    if (!passed.empty() && passed.back() >= wokeWallMs - kHour) {
        result.catchUp = true;
        passed.pop_back();
    }
    result.skipped = std::move(passed);
    return result;
}

} // namespace refresh
