// A stored tag: one row of `tag`.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace models {

struct Tag {
  std::uint64_t ID = 0;
  std::string Tag;  // the display name
  std::string URL;  // the path segment

  static constexpr std::array<std::string_view, 3> kColumns = {"id", "tag", "url"};

  friend bool operator==(const models::Tag&, const models::Tag&) = default;
};
BOOST_DESCRIBE_STRUCT(Tag, (), (ID, Tag, URL))

// A tag in use and how many active articles carry it, for the tag index.
struct TagCount {
  std::uint64_t ID = 0;
  std::string Tag;
  std::string URL;
  std::uint64_t Articles = 0;

  static constexpr std::array<std::string_view, 4> kColumns = {"id", "tag", "url", "articles"};

  friend bool operator==(const TagCount&, const TagCount&) = default;
};
BOOST_DESCRIBE_STRUCT(TagCount, (), (ID, Tag, URL, Articles))

}  // namespace models
