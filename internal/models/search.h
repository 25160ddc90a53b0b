// What a search finds: an active article's preview with an excerpt of its
// text around the words found.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/models/null_string.h"

namespace models {

// `Headline` is plain text in which kSearchMarkStart and kSearchMarkEnd
// enclose each word found: markers no stored text holds, so that the page
// escapes the excerpt and only then makes them markup.
struct SearchHit {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  NullString PreviewText;
  NullString Image;
  std::string Headline;

  static constexpr std::array<std::string_view, 7> kColumns = {
      "id", "url", "title", "publish_time", "preview_text", "image", "headline"};

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};
BOOST_DESCRIBE_STRUCT(SearchHit, (), (ID, URL, Title, PublishTime, PreviewText, Image, Headline))

// U+E000 and U+E001, of the Private Use Area; the statement removes them from
// the text before it marks the words.
inline constexpr std::string_view kSearchMarkStart = "\xEE\x80\x80";
inline constexpr std::string_view kSearchMarkEnd = "\xEE\x80\x81";

}  // namespace models
