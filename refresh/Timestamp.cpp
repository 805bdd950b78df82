/*
 * Gives the clock's date text, followed by a space and its time text unless hour, minute and
 * second are all zero.
 */
#include "refresh/Timestamp.h"

namespace refresh {

std::u16string timestampText(const Clock& clock, const LocalDateTime& when)
{
    std::u16string text = clock.formatDate(when);
    if (when.hour != 0 || when.minute != 0 || when.second != 0) {
        text += u' ';
        text += clock.formatTime(when);
    }
    return text;
}

} // namespace refresh
