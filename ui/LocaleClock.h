#pragma once

#include "refresh/Timestamp.h"

#include <QLocale>
#include <QString>

namespace ui {

/// The system clock, rendering dates and times the way the user's locale writes them: the short
/// date format and the long time format without its time zone.
refresh::Clock localeClock(const QLocale& locale = QLocale::system());

/// The system clock, rendering with the given date and time formats of `locale`.
refresh::Clock formatClock(
    const QLocale& locale, const QString& dateFormat, const QString& timeFormat);

/// A time format with its time-zone fields ("t") and the separators around them removed.
QString withoutTimeZone(const QString& format);

} // namespace ui
