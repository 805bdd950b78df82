/*
 * Wraps the shared UTF-16 timestamp text as a QString.
 */
#include "site/Timestamp.h"

namespace site {

QString timestamp(const refresh::Clock& clock, const refresh::LocalDateTime& when)
{
    return QString::fromStdU16String(refresh::timestampText(clock, when));
}

} // namespace site
