// What a request says about the response it can use: the content coding its
// Accept-Encoding prefers among those a body has, and whether its
// If-None-Match or If-Modified-Since shows that it holds the body already.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/web/representation.h"

namespace web {

// The coding to send `body` in. q-values rank the codings; Brotli wins a tie
// with gzip, and either wins a tie with identity, which competes only when
// named (or by "*"); "*" stands for codings not named; q=0 excludes.
// Identity when no coding is acceptable, when the header is absent, and
// for a coding the body lacks.
Coding ChooseCoding(std::string_view accept_encoding, const Representation& body);

// Whether an If-None-Match value names `etag` (quoted), by the weak
// comparison that header uses, or is "*".
bool NoneMatchHas(std::string_view if_none_match, std::string_view etag);

// Seconds since the epoch of an HTTP date in any of its three forms
// (IMF-fixdate, RFC 850, asctime), or nothing when it is none of them.
std::optional<int64_t> ParseHttpDate(std::string_view text);

}  // namespace web
