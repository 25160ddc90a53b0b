/*
 * Checks header names, flattens header values to one line and decodes percent escapes; the Append
 * functions add to the caller's string and keep what it already holds.
 */
#include "common/web/text.h"

namespace web {

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void AppendHeaderValue(std::string& out, std::string_view value) {
  for (const char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

void AppendPercentDecoded(std::string& out, std::string_view in, bool plus_as_space) {
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Both digits must lie inside `in`: "%4" stays as text, while "%41" gives 4 * 16 + 1 = 65,
    // 'A'.
    if (c == '%' && i + 2 < in.size()) {
      const int hi = text::HexDigitValue(in[i + 1]);
      const int lo = text::HexDigitValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Decoded bytes are not looked at again: "%2541" yields "%41", and "%2B" stays '+' even
        // with `plus_as_space`.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
}

std::string PercentDecode(std::string_view in, bool plus_as_space) {
  std::string out;
  out.reserve(in.size());
  AppendPercentDecoded(out, in, plus_as_space);
  return out;
}

}  // namespace web
