// Double-quoted rendering of a text, for messages (control bytes visible as
// \xNN) and for JSON strings; the callers differ only in the escapes below.
#pragma once

#include <string>
#include <string_view>

namespace text {

// What happens to bytes >= 0x80 that do not start a valid UTF-8 sequence.
enum class InvalidUtf8 {
  kKeep,       // copied as they are; no UTF-8 check at all
  kHexEscape,  // \xNN
  kReplace,    // U+FFFD
};

// How control characters are written. Both escape `"` `\` \n \r \t.
enum class ControlEscapes {
  kHex,   // other bytes below 0x20 and DEL as \xNN
  kJSON,  // also \b \f; other bytes below 0x20 as \u00NN; DEL as is
};

struct QuoteStyle {
  InvalidUtf8 invalid_utf8;
  ControlEscapes controls;
};

// Appends `"` + escaped `s` + `"` to `out`.
void AppendQuoted(std::string& out, std::string_view s, QuoteStyle style);

std::string Quoted(std::string_view s, QuoteStyle style);

}  // namespace text
