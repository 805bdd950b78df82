#pragma once

#include "ui/LocaleClock.h"

#include <QLocale>

namespace testing {

/// The system clock with a fixed format, yyyy-MM-dd HH:mm:ss, whatever the machine's locale.
inline refresh::Clock pinnedClock()
{
    return ui::formatClock(QLocale::c(), QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"));
}

} // namespace testing
