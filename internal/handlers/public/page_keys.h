// The cache keys of the public pages: the pages store their bindings under
// them, and the administration drops them when an article or tag changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The feeds and the sitemap: each key holds one table of finished documents,
// one per site address (and tag), so one deletion drops them all.
inline std::string RssKey(std::string_view lang_code) {
  return std::string("rss").append(lang_code);
}

inline std::string AtomKey(std::string_view lang_code) {
  return std::string("atom").append(lang_code);
}

inline std::string TagRssKey(std::string_view lang_code) {
  return std::string("tagrss").append(lang_code);
}

inline std::string SitemapKey(std::string_view lang_code) {
  return std::string("sitemap").append(lang_code);
}

// What an article or tag change makes stale besides its own page.
inline std::vector<std::string> DocumentKeys(std::string_view lang_code) {
  return {RssKey(lang_code), AtomKey(lang_code), TagRssKey(lang_code), SitemapKey(lang_code)};
}

}  // namespace handler
