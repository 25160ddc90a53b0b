// Checks of posted texts beyond the validator's rules: addresses that links
// can carry as they are, and texts free of control characters.
#pragma once

#include <string_view>

namespace admin::detail {

// Whether `address` can stand in a link unencoded: no "?", "#", "/", white
// space or control character. The pages write addresses into links as they
// are, so "what?now" would lead to "what".
bool IsLinkableAddress(std::string_view address);

// Whether `text` holds a control character other than tab, line feed and
// carriage return (which a browser sends for a new line): C0, DEL or C1.
// Bytes that are not valid UTF-8 are left to the validator's own rule.
bool HasControlCharacter(std::string_view text);

}  // namespace admin::detail
