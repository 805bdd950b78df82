#pragma once

#include <string>
#include <string_view>

namespace refresh {

/// Strips leading and trailing code units of value 32 or below (space and control characters).
/// Other white space, such as the ideographic space U+3000, is part of the key.
std::u16string trimElementKey(std::u16string_view text);

} // namespace refresh
