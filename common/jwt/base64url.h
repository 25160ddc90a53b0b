// Unpadded base64url (RFC 4648, section 5), as the segments of a compact
// token use it. Decoding is strict: one text has exactly one decoding.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace jwt {

std::string Base64UrlEncode(std::string_view bytes);

// Refuses padding, characters outside the alphabet, an impossible length and
// leftover bits that are not zero.
errors::Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace jwt
