/*
 * Trims an element key by moving two indexes inward past blank code units, then copying what lies
 * between them.
 */
#include "refresh/ElementKey.h"

namespace refresh {

std::u16string trimElementKey(std::u16string_view text)
{
    auto blank = [](char16_t c) { return c <= 32; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    // All-blank or empty text leaves begin equal to end and yields an empty key.
    return std::u16string(text.substr(begin, end - begin));
}

} // namespace refresh
