#include "internal/handlers/public/reading.h"

#include <array>
#include <utility>

namespace handler::reading {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }

// The entities the conversion writes for text; others stay as written.
std::string DecodeEntities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities{{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&#x27;", "'"},
  }};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool decoded = false;
    if (text.front() == '&') {
      for (const auto& [entity, plain] : kEntities) {
        if (text.starts_with(entity)) {
          out += plain;
          text.remove_prefix(entity.size());
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

// `html` without its tags, each tag read as a space so that words on both
// sides of one stay apart.
std::string WithoutTags(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  bool in_tag = false;
  for (const char c : html) {
    if (in_tag) {
      if (c == '>') in_tag = false;
    } else if (c == '<') {
      in_tag = true;
      text += ' ';
    } else {
      text += c;
    }
  }
  return text;
}

// The value of the attribute `name` in an opening tag's inside, or empty.
std::string_view Attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    const bool starts = at > 0 && IsSpace(tag[at - 1]);
    const std::size_t after = at + name.size();
    if (starts && tag.substr(after).starts_with("=\"")) {
      const std::size_t begin = after + 2;
      const std::size_t end = tag.find('"', begin);
      if (end == std::string_view::npos) return {};
      return tag.substr(begin, end - begin);
    }
    at = after;
  }
  return {};
}

std::string Collapsed(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char c : text) {
    if (IsSpace(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

}  // namespace

std::vector<Heading> Headings(std::string_view html) {
  std::vector<Heading> headings;
  std::size_t at = 0;
  while ((at = html.find("<h", at)) != std::string_view::npos) {
    const std::size_t level_at = at + 2;
    at = level_at;
    if (level_at >= html.size() || html[level_at] < '1' || html[level_at] > '6') continue;
    const char level = html[level_at];
    const std::size_t tag_end = html.find('>', level_at);
    if (tag_end == std::string_view::npos) break;
    const std::string_view inside = html.substr(level_at + 1, tag_end - level_at - 1);
    if (!inside.empty() && !IsSpace(inside.front())) continue;  // <hr>, <header>
    const std::string close = std::string("</h") + level + ">";
    const std::size_t close_at = html.find(close, tag_end);
    if (close_at == std::string_view::npos) break;
    const std::string_view id = Attribute(inside, "id");
    if (!id.empty()) {
      headings.push_back({level - '0', DecodeEntities(id),
                          DecodeEntities(Collapsed(
                              WithoutTags(html.substr(tag_end + 1, close_at - tag_end - 1))))});
    }
    at = close_at + close.size();
  }
  return headings;
}

std::uint64_t Words(std::string_view html) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (const char c : WithoutTags(html)) {
    if (IsSpace(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

std::uint64_t Minutes(std::string_view html) {
  const std::uint64_t words = Words(html);
  return (words + kWordsPerMinute - 1) / kWordsPerMinute;
}

}  // namespace handler::reading
