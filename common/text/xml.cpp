#include "common/text/xml.h"

#include "common/text/utf8.h"

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool AllowedInXml(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;
}

// The reference for a character XML gives meaning to, else null.
const char* Reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

}  // namespace

void AppendXml(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    const std::optional<CodePoint> cp = DecodeUtf8(text);
    if (!cp) {
      AppendUtf8(out, kReplacement);
      text.remove_prefix(1);
      continue;
    }
    if (!AllowedInXml(cp->value)) {
      AppendUtf8(out, kReplacement);
    } else if (const char* reference = Reference(text.front()); reference != nullptr) {
      out += reference;
    } else {
      out.append(text.substr(0, cp->size));
    }
    text.remove_prefix(cp->size);
  }
}

std::string Xml(std::string_view text) {
  std::string out;
  AppendXml(out, text);
  return out;
}

}  // namespace text
