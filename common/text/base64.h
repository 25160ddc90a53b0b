// Standard base64 (RFC 4648, with padding), as mail login and HTTP basic
// credentials carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

std::string Base64Encode(std::string_view bytes);
// The decoded bytes, or nothing when `text` is not padded base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace text
