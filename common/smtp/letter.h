// Whole letters for mailboxes (RFC 5322 with MIME): UTF-8 text and HTML as
// multipart/alternative, base64 bodies, RFC 2047 encoded words for the
// subject and the sender's name, and the header lines a list sends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/errors.h"

namespace smtp {

struct Letter {
  std::string from_name;  // any UTF-8; may be empty
  std::string from_address;
  std::string to;
  std::string subject;     // any UTF-8
  std::string text;        // the plain-text part
  std::string html;        // empty: a plain-text letter
  std::string message_id;  // with its angle brackets
  std::chrono::system_clock::time_point date;
  // Further header lines (List-Id, List-Unsubscribe, ...): printable ASCII.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The letter's text with CR LF line ends. `boundary` separates the parts of
// a letter with HTML; it must not occur in base64 ("=_" followed by letters
// and digits is safe). Refuses a line break or a non-ASCII byte in the
// addresses, the identifier and the further headers ("header injection").
errors::Result<std::string> ComposeLetter(const Letter& letter, std::string_view boundary);

// "Tue, 05 Jan 2027 01:08:00 +0000".
std::string MailDate(std::chrono::system_clock::time_point time);

// The header value as RFC 2047 encoded words ("=?UTF-8?B?...?="), each at
// most 75 characters, folded onto lines of their own; plain printable ASCII
// that fits on one line stays as it is.
std::string EncodeHeaderText(std::string_view text);

}  // namespace smtp
