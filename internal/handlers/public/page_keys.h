// The cache keys of the public pages: the pages store their bindings under
// them, and the administration drops them when an article or tag changes.
#pragma once

#include <optional>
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

// The archive and the tag index: HTML pages built from what the sitemap
// lists.
inline std::string ArchiveKey(std::string_view lang_code) {
  return std::string("archive").append(lang_code);
}

inline std::string TagIndexKey(std::string_view lang_code) {
  return std::string("tagindex").append(lang_code);
}

// The JSON feeds, tables of documents like the other feeds.
inline std::string JsonFeedKey(std::string_view lang_code) {
  return std::string("jsonfeed").append(lang_code);
}

inline std::string TagJsonFeedKey(std::string_view lang_code) {
  return std::string("tagjsonfeed").append(lang_code);
}

// What goes whenever `key` goes because it shows the same articles: the
// archive and the tag index with the sitemap, each JSON feed with its RSS
// feed. A change drops the older keys, whichever instance wrote it.
inline std::vector<std::string> DroppedWith(std::string_view key) {
  const auto lang_after = [key](std::string_view prefix) -> std::optional<std::string_view> {
    if (!key.starts_with(prefix)) return std::nullopt;
    return key.substr(prefix.size());
  };
  // "tagrss" before "rss" would not matter, as neither is the other's prefix.
  if (const auto lang = lang_after("sitemap")) return {ArchiveKey(*lang), TagIndexKey(*lang)};
  if (const auto lang = lang_after("rss")) return {JsonFeedKey(*lang)};
  if (const auto lang = lang_after("tagrss")) return {TagJsonFeedKey(*lang)};
  return {};
}

// What an article or tag change makes stale besides its own page.
inline std::vector<std::string> DocumentKeys(std::string_view lang_code) {
  return {RssKey(lang_code), AtomKey(lang_code), TagRssKey(lang_code), SitemapKey(lang_code)};
}

}  // namespace handler
