#include "internal/handlers/admin/form_checks.h"

#include "common/text/utf8.h"

namespace admin::detail {
namespace {

constexpr bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Unicode's White_Space characters beyond the controls.
constexpr bool IsWhiteSpace(char32_t c) {
  return c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Calls `refused` on each code point of `text`; true when one is refused.
// An invalid sequence is skipped a byte at a time.
template <class Refused>
bool AnyCodePoint(std::string_view text, Refused refused) {
  while (!text.empty()) {
    const auto cp = text::DecodeUtf8(text);
    if (!cp) {
      text.remove_prefix(1);
      continue;
    }
    if (refused(cp->value)) return true;
    text.remove_prefix(cp->size);
  }
  return false;
}

}  // namespace

bool IsLinkableAddress(std::string_view address) {
  return !AnyCodePoint(address, [](char32_t c) {
    return c == '?' || c == '#' || c == '/' || IsControl(c) || IsWhiteSpace(c);
  });
}

bool HasControlCharacter(std::string_view text) {
  return AnyCodePoint(
      text, [](char32_t c) { return c != '\t' && c != '\n' && c != '\r' && IsControl(c); });
}

}  // namespace admin::detail
