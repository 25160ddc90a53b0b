// The cache keys of the public pages: the pages store their bindings under
// them, and the administration drops them when an article or tag changes.
#pragma once

#include <string>
#include <string_view>

namespace handler {

inline std::string MainPageKey(std::string_view lang_code) {
  return std::string("all-preview-articles").append(lang_code);
}

inline std::string TagPageKey(std::string_view lang_code, std::string_view url) {
  return std::string("tag").append(lang_code).append(url);
}

inline std::string ArticlePageKey(std::string_view lang_code, std::string_view url) {
  return std::string("article").append(lang_code).append(url);
}

}  // namespace handler
