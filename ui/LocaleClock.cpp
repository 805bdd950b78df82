/*
 * Builds refresh::Clock values that read the system's local date and time and render them with a
 * QLocale's formats. localeClock picks the locale's short date format and its long time format,
 * passing the latter through withoutTimeZone first. Each clock is three lambdas: one reads the
 * current time, and the other two turn a LocalDateTime into a QDateTime through toQt and format it
 * with the format they captured.
 */
#include "ui/LocaleClock.h"

#include <QDateTime>

namespace ui {

QString withoutTimeZone(const QString& format)
{
    QString out;
    // Inside single quotes a 't' is literal text, so only an unquoted 't' counts as a zone field.
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == QLatin1Char('t')) {
            // Drop the zone and the spaces that set it apart from the rest.
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            // Skips the zone field and the spaces after it. For "h:mm:ss t AP" the output has
            // become "h:mm:ss", and the scan is left on the space before "A".
            while (i + 1 < format.size()
                && (format.at(i + 1) == QLatin1Char('t') || format.at(i + 1).isSpace()))
                ++i;
            // A single space rejoins the two sides only when text came before and more follows, so
            // "h:mm:ss t AP" becomes "h:mm:ss AP" and "HH:mm:ss t" becomes "HH:mm:ss".
            if (!out.isEmpty() && i + 1 < format.size())
                out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

namespace {
    QDateTime toQt(const refresh::LocalDateTime& t)
    {
        // A QDateTime built from a date and a time alone is in local time, the same time the first
        // lambda read.
        return QDateTime(
            QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, t.millisecond));
    }
}

refresh::Clock localeClock(const QLocale& locale)
{
    return formatClock(locale, locale.dateFormat(QLocale::ShortFormat),
        withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

refresh::Clock formatClock(
    const QLocale& locale, const QString& dateFormat, const QString& timeFormat)
{
    return refresh::Clock {
        [] {
            const QDateTime now = QDateTime::currentDateTime();
            const QDate d = now.date();
            const QTime t = now.time();
            return refresh::LocalDateTime { d.year(), d.month(), d.day(), t.hour(), t.minute(),
                t.second(), t.msec() };
        },
        [locale, dateFormat](const refresh::LocalDateTime& t) {
            return locale.toString(toQt(t), dateFormat).toStdU16String();
        },
        [locale, timeFormat](const refresh::LocalDateTime& t) {
            return locale.toString(toQt(t), timeFormat).toStdU16String();
        },
    };
}

} // namespace ui
