/*
 * Writes text as a double-quoted literal, with the style choosing how control characters and
 * invalid UTF-8 appear. AppendQuoted walks the input: bytes from 0x80 up go to AppendHighBytes,
 * and the others are tried for a short escape, then a numeric one, and are else copied.
 */
#include "common/text/quote.h"

#include "common/text/utf8.h"

namespace text {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void AppendControl(std::string& out, unsigned char c, ControlEscapes controls) {
  if (controls == ControlEscapes::kHex) {
    AppendHexByte(out, c);
    return;
  }
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The short escape for `c`, or nothing when it has none in `controls`.
std::string_view ShortEscape(unsigned char c, ControlEscapes controls) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      // An empty result sends the caller on to the numeric form, so with kHex a backspace is
      // written as \x08.
      return controls == ControlEscapes::kJSON ? "\\b" : "";
    case '\f':
      return controls == ControlEscapes::kJSON ? "\\f" : "";
    default:
      return "";
  }
}

bool NeedsCodeEscape(unsigned char c, ControlEscapes controls) {
  return c < 0x20 || (c == 0x7F && controls == ControlEscapes::kHex);
}

// Appends the sequence at the start of `s` (at least one byte, >= 0x80) and
// returns how many bytes it took.
std::size_t AppendHighBytes(std::string& out, std::string_view s, InvalidUtf8 invalid) {
  // With kKeep nothing is validated and bytes are copied one at a time. Otherwise a length of 0
  // marks an invalid sequence.
  const std::size_t len = invalid == InvalidUtf8::kKeep ? 1 : Utf8SequenceLength(s);
  if (len != 0) {
    out.append(s.substr(0, len));
    return len;
  }
  if (invalid == InvalidUtf8::kHexEscape) {
    AppendHexByte(out, static_cast<unsigned char>(s[0]));
  } else {
    out += kReplacementCharacter;
  }
  // Only one byte is given up, so a valid sequence starting right after it is still recognised.
  return 1;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, QuoteStyle style) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i += AppendHighBytes(out, s.substr(i), style.invalid_utf8);
      continue;
    }
    // This has to come before the numeric test, which would also match a line feed and write it as
    // a code instead of \n.
    if (const auto escape = ShortEscape(c, style.controls); !escape.empty()) {
      out += escape;
    } else if (NeedsCodeEscape(c, style.controls)) {
      AppendControl(out, c, style.controls);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

std::string Quoted(std::string_view s, QuoteStyle style) {
  std::string out;
  // Room for the text and its two quotes; escapes can make the result longer.
  out.reserve(s.size() + 2);
  AppendQuoted(out, s, style);
  return out;
}

}  // namespace text
