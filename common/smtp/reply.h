// SMTP reply parsing (RFC 5321 section 4.2): bytes from the server in, complete
// replies out. Pure and allocation-bounded, so it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"

namespace smtp {

// A server reply: a three-digit code and the text of each of its lines,
// without the code, the separator and the line end.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;

  // The lines joined by a space, for error texts and single-line replies.
  std::string Text() const;
  // "250 first line ..." as the server wrote it, on one line.
  std::string Describe() const;
};

// Longest reply line accepted, line end included. RFC 5321 allows 512 octets;
// real servers go somewhat beyond, a hostile one could send without end.
inline constexpr std::size_t kMaxReplyLineLength = 4096;
// Longest reply accepted (all its lines).
inline constexpr std::size_t kMaxReplyLength = 64 * 1024;

struct ParsedReplies {
  // Every complete reply found, in order.
  std::vector<Reply> replies;
  // Bytes taken up by those replies; the rest is the start of a later one.
  std::size_t consumed = 0;
  // Set when the input cannot be the start of valid replies; `replies` and
  // `consumed` still describe what came before the fault.
  std::optional<errors::Error> error;
};

// Parses "250-first\r\n250 last\r\n" style replies. Lines end in CR LF (a bare
// LF is taken too); every line of one reply carries the same code, "-" after
// the code marks a line that is followed by more, a space or nothing the last.
ParsedReplies ParseReplies(std::string_view bytes);

}  // namespace smtp
