#pragma once

#include "refresh/Timestamp.h"

#include <QString>

namespace site {

/// A date and time as the program shows them, in the words of `clock`: the date, then the time
/// unless it is exactly midnight.
QString timestamp(const refresh::Clock& clock, const refresh::LocalDateTime& when);

} // namespace site
