/*
 * Reads typed times of day into minutes from midnight and writes them back as "HH:MM". Each piece
 * is trimmed, its full-width digits and colon narrowed, then read as up to two digits of hours,
 * one mark (":", "点" or "时") and the minutes that mark allows. timesFromText cuts a list at
 * separators and hands each piece to minutesFromText, stopping at the first refusal. hoursFromText
 * cuts at the first range separator and reads both ends the same way.
 */
#include "refresh/TimeOfDay.h"

#include <algorithm>

namespace refresh {

namespace {
    bool isSpace(char16_t c)
    {
        // Besides ASCII whitespace, the no-break space and the ideographic (full-width) space
        // count too.
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\u00a0'
            || c == u'\u3000';
    }

    bool isListSeparator(char16_t c)
    {
        return isSpace(c) || c == u',' || c == u'\uff0c' || c == u'\u3001' || c == u';'
            || c == u'\uff1b';
    }

    bool isRangeSeparator(char16_t c)
    {
        return c == u'-' || c == u'\uff0d' || c == u'~' || c == u'\uff5e' || c == u'\u2013'
            || c == u'\u2014' || c == u'\u81f3' /* 至 */ || c == u'\u5230' /* 到 */;
    }

    std::u16string_view trimmed(std::u16string_view text)
    {
        while (!text.empty() && isSpace(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isSpace(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // Full-width digits and colon as their ASCII forms; what else is there stays.
    char16_t narrow(char16_t c)
    {
        if (c >= u'\uff10' && c <= u'\uff19')
            return char16_t(u'0' + (c - u'\uff10'));
        if (c == u'\uff1a')
            return u':';
        return c;
    }

    // Up to `most` digits from `at` on; how many were read goes to `count`.
    int digits(const std::u16string& text, std::size_t& at, std::size_t most, std::size_t& count)
    {
        int value = 0;
        count = 0;
        // Stops at the first non-digit or after `most` digits: "123" with most 2 gives 12 and
        // leaves `at` on "3", so the trailing check refuses it.
        while (at < text.size() && count < most && text[at] >= u'0' && text[at] <= u'9') {
            value = value * 10 + (text[at] - u'0');
            ++at;
            ++count;
        }
        return value;
    }
}

std::optional<int> minutesFromText(std::u16string_view text)
{
    std::u16string t;
    for (char16_t c : trimmed(text))
        t.push_back(narrow(c));
    std::size_t at = 0, count = 0;
    const int hours = digits(t, at, 2, count);
    // A time needs at least one hour digit and a mark after it, so a bare "8" is refused.
    if (count == 0 || at == t.size())
        return std::nullopt;
    int minutes = 0;
    const char16_t mark = t[at++];
    if (mark == u':') {
        // "8:30", "08:30": always two digits of minutes.
        minutes = digits(t, at, 2, count);
        if (count != 2)
            return std::nullopt;
    } else if (mark == u'\u70b9' /* 点 */ || mark == u'\u65f6' /* 时 */) {
        if (at < t.size() && (t[at] == u'\u534a' /* 半 */ || t[at] == u'\u6574' /* 整 */)) {
            minutes = t[at] == u'\u534a' ? 30 : 0;
            ++at;
        } else {
            // "20点15", "20点15分", "8点5分"; a lone digit without "分" could be 05 or 50.
            minutes = digits(t, at, 2, count);
            const bool unit = at < t.size() && t[at] == u'\u5206' /* 分 */;
            if (unit)
                ++at;
            // "8点5" (one digit, no "分") and "8点分" (unit without digits) are refused; plain "8点"
            // reads zero digits without a unit and gives 8:00.
            if ((count == 0 && unit) || (count == 1 && !unit))
                return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // Anything left unread refuses the whole text: "8:305" reads 30 minutes but stops before the
    // "5".
    if (at != t.size() || hours > 23 || minutes > 59)
        return std::nullopt;
    // For example, "8点半" gives 8 * 60 + 30 = 510.
    return hours * 60 + minutes;
}

std::u16string timeText(int minutes)
{
    const auto two = [](int n) {
        // Writes the last two decimal digits, so 8 becomes "08"; 510 minutes gives "08:30".
        return std::u16string { char16_t(u'0' + n / 10 % 10), char16_t(u'0' + n % 10) };
    };
    return two(minutes / 60) + u':' + two(minutes % 60);
}

TimesRead timesFromText(std::u16string_view text)
{
    TimesRead read;
    std::size_t start = 0;
    while (start < text.size()) {
        if (isListSeparator(text[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && !isListSeparator(text[end]))
            ++end;
        const std::u16string_view piece = text.substr(start, end - start);
        const std::optional<int> minutes = minutesFromText(piece);
        if (!minutes) {
            // The minutes read before the refused piece stay in `minutes`.
            read.refused = std::u16string(piece);
            return read;
        }
        read.minutes.push_back(*minutes);
        // `end` sits on a separator or the text's end; the next pass skips the separator.
        start = end;
    }
    return read;
}

std::optional<std::pair<int, int>> hoursFromText(std::u16string_view text)
{
    // Only the first separator splits, so "08:00-20:00" splits at index 5.
    const auto separator = std::find_if(text.begin(), text.end(), isRangeSeparator);
    if (separator == text.end())
        return std::nullopt;
    const std::size_t at = std::size_t(separator - text.begin());
    const std::optional<int> from = minutesFromText(text.substr(0, at));
    // `at + 1` skips the single separator character; any further separator stays in the second
    // end, which minutesFromText then refuses.
    const std::optional<int> to = minutesFromText(text.substr(at + 1));
    if (!from || !to)
        return std::nullopt;
    return std::pair { *from, *to };
}

} // namespace refresh
