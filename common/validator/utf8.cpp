#include "common/validator/utf8.h"

#include "common/text/utf8.h"

namespace validator {
namespace {

// Blocks where each capital is followed by its small letter.
bool InPairedBlock(char32_t cp) {
  return (cp >= 0x0100 && cp <= 0x012F) || (cp >= 0x0132 && cp <= 0x0137) ||
         (cp >= 0x014A && cp <= 0x0177) || (cp >= 0x03D8 && cp <= 0x03EF) ||
         (cp >= 0x0460 && cp <= 0x0481) || (cp >= 0x048A && cp <= 0x04BF) ||
         (cp >= 0x04D0 && cp <= 0x052F);
}

// Blocks where each small letter follows its capital at an odd position.
bool InOddPairedBlock(char32_t cp) {
  return (cp >= 0x0139 && cp <= 0x0148) || (cp >= 0x0179 && cp <= 0x017E) ||
         (cp >= 0x04C1 && cp <= 0x04CE);
}

char32_t ToUpper(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp >= 0x00E0 && cp <= 0x00FE && cp != 0x00F7) return cp - 0x20;  // à..þ, not ÷
  if (cp == 0x00FF) return 0x0178;                                     // ÿ
  if (cp == 0x017F) return 'S';                                        // long s
  if (cp == 0x0131) return 'I';                                        // dotless i
  if (cp >= 0x03B1 && cp <= 0x03CB && cp != 0x03C2) return cp - 0x20;  // α..ϋ
  if (cp == 0x03C2) return 0x03A3;                                     // final sigma
  if (cp >= 0x03AD && cp <= 0x03AF) return cp - 0x25;                  // έ ή ί
  if (cp == 0x03AC) return 0x0386;                                     // ά
  if (cp == 0x03CC) return 0x038C;                                     // ό
  if (cp == 0x03CD || cp == 0x03CE) return cp - 0x3F;                  // ύ ώ
  if (cp >= 0x0430 && cp <= 0x044F) return cp - 0x20;                  // а..я
  if (cp >= 0x0450 && cp <= 0x045F) return cp - 0x50;                  // ѐ..џ
  if (cp == 0x04CF) return 0x04C0;                                     // palochka
  if (InPairedBlock(cp) && cp % 2 == 1) return cp - 1;
  if (InOddPairedBlock(cp) && cp % 2 == 0) return cp - 1;
  return cp;
}

}  // namespace

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const auto decoded = text::DecodeUtf8(text);
    text.remove_prefix(decoded ? decoded->size : 1);
    ++count;
  }
  return count;
}

std::string UpperFirst(std::string_view text) {
  const auto first = text::DecodeUtf8(text);
  if (!first) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  text::AppendUtf8(out, ToUpper(first->value));
  out.append(text.substr(first->size));
  return out;
}

}  // namespace validator
