// The documents that readers' tools fetch, written from plain values: RSS
// 2.0 and Atom 1.0 feeds, the sitemap and robots.txt. Every text is escaped
// for XML; every link is absolute.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handler::feed {

using Time = std::chrono::system_clock::time_point;

struct Entry {
  std::string title;
  std::string link;  // absolute
  Time published;
  Time updated;
  std::string summary;
  std::string html;  // with absolute href and src
  std::vector<std::string> categories;
  std::string image;  // absolute; empty: none
};

struct Channel {
  std::string title;
  std::string description;
  std::string page;  // the HTML page the feed follows, absolute
  std::string self;  // the feed's own address, absolute
  std::string author;
  std::string language;
  Time updated;  // the newest entry's, or the build time of an empty feed
  std::vector<Entry> entries;
};

std::string Rss(const Channel& channel);
std::string Atom(const Channel& channel);

struct SitemapURL {
  std::string loc;  // absolute
  std::optional<Time> lastmod;
};
std::string Sitemap(const std::vector<SitemapURL>& urls);

std::string Robots(std::string_view sitemap);

// "Tue, 05 Mar 2024 12:00:00 +0000", in English whatever the locale.
std::string Rfc822(Time time);
// "2024-03-05T12:00:00Z".
std::string Rfc3339(Time time);

// A path segment with everything but unreserved characters percent-encoded.
std::string PathSegment(std::string_view text);

// `html` with each href and src attribute whose value starts with one "/"
// prefixed by `base`; comments and the text of script and style elements
// are left alone.
std::string AbsoluteLinks(std::string_view html, std::string_view base);

}  // namespace handler::feed
