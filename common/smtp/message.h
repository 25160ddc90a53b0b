// The message text the client sends and its DATA encoding.
#pragma once

#include <string>
#include <string_view>

namespace smtp {

// "To: ...", "From: ...", "Subject: ..." and "Content-Type: ...; charset=\"UTF-8\""
// (text/html or text/plain), an empty line, the body and a final CR LF.
// No other header: no date, message identifier or MIME version.
std::string BuildMessage(std::string_view to, std::string_view from, std::string_view subject,
                         std::string_view body, bool is_html);

// The DATA section for `message` (RFC 5321 section 4.5.2): every line end as
// CR LF (a lone LF becomes CR LF), a full stop doubled at the start of a line,
// closed by a line holding a single full stop.
std::string EncodeData(std::string_view message);

// True when `text` holds CR or LF, which would end an SMTP command early.
bool HasLineBreak(std::string_view text);

}  // namespace smtp
