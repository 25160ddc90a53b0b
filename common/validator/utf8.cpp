#include "common/validator/utf8.h"

#include <cstdint>
#include <optional>

namespace validator {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t size;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point at the start of `text`; nothing when the sequence there is
// invalid (truncated, overlong, a surrogate or past U+10FFFF).
std::optional<Decoded> DecodeFirst(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t size = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return std::nullopt;
    cp = (cp << 6) | (byte & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, size};
}

void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
    const auto decoded = DecodeFirst(text);
    text.remove_prefix(decoded ? decoded->size : 1);
    ++count;
  }
  return count;
}

std::string UpperFirst(std::string_view text) {
  const auto first = DecodeFirst(text);
  if (!first) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  Encode(ToUpper(first->code_point), out);
  out.append(text.substr(first->size));
  return out;
}

}  // namespace validator
