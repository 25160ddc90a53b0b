// Markdown sources through the converter, which rewrites every heading of
// the parsed tree to give it an anchor and highlights fenced code, and
// heading texts through Slug.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/markdown/markdown.h"

namespace {

// A slug is lower-case Latin letters, digits and single inner hyphens.
void CheckSlug(std::string_view slug) {
  if (slug.empty()) return;
  if (slug.front() == '-' || slug.back() == '-' || slug.find("--") != std::string_view::npos) {
    __builtin_trap();
  }
  for (const char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) __builtin_trap();
  }
}

// Without raw HTML in the source, every id in the output is given once, and
// is a heading's anchor (a slug) or a footnote's (its label after "fn-" or
// "fnref-", which no heading's anchor starts with).
void CheckAnchors(std::string_view html) {
  constexpr std::string_view kId = " id=\"";
  std::set<std::string_view> seen;
  for (std::size_t at = html.find(kId); at != std::string_view::npos; at = html.find(kId, at)) {
    at += kId.size();
    const std::size_t end = html.find('"', at);
    if (end == std::string_view::npos) __builtin_trap();
    const std::string_view anchor = html.substr(at, end - at);
    if (anchor.empty()) __builtin_trap();
    if (!anchor.starts_with("fn-") && !anchor.starts_with("fnref-")) CheckSlug(anchor);
    if (!seen.insert(anchor).second) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckSlug(markdown::Slug(text));
  const std::string html = markdown::ToHTML(text);
  if (text.find('<') == std::string_view::npos) CheckAnchors(html);
  return 0;
}
