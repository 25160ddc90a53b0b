// What an article page tells its reader before reading: a table of contents
// from the heading ids the Markdown conversion gives, and the reading time,
// both taken from the stored HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace handler::reading {

struct Heading {
  int level = 0;     // 1 to 6
  std::string id;    // the anchor the heading carries
  std::string text;  // its plain text, entities decoded
};

// The headings with an id, in document order; a heading without one cannot
// be linked to and is left out.
std::vector<Heading> Headings(std::string_view html);

// A table of contents pays off from this many headings on.
inline constexpr std::size_t kContentsFrom = 3;

// Words a reader reads in a minute.
inline constexpr std::uint64_t kWordsPerMinute = 200;

// The words of the text outside tags: runs of characters between spaces.
std::uint64_t Words(std::string_view html);

// Whole minutes, rounded up; at least one for any text with a word, none
// for an empty one.
std::uint64_t Minutes(std::string_view html);

}  // namespace handler::reading
