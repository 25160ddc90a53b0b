// Brings the pictures uploaded before forms existed up to date: each picture
// that lacks some of its forms is cleaned in place (metadata gone,
// orientation applied) and gets them.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace media {

struct RebuildCounts {
  int made = 0;     // cleaned, forms written
  int current = 0;  // had every form already
  int refused = 0;  // not readable or too large: left as they are
  int failed = 0;   // could not be written
};

// Walks `root` (served under `url_prefix`), printing one line per picture it
// changes, refuses or fails on to `out`.
RebuildCounts Rebuild(const std::filesystem::path& root, std::string_view url_prefix,
                      std::ostream& out);

}  // namespace media
