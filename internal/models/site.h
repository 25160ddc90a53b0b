// The site's own choices as the administration's site page sets them: the
// stored rows of site_setting, and the record they are read into. An empty
// text, a zero and an empty menu all mean "no choice": the page shows what it
// showed before the author chose anything.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace models {

// One row of site_setting.
struct SiteSetting {
  std::string Name;
  std::string Value;

  static constexpr std::array<std::string_view, 2> kColumns = {"name", "value"};

  friend bool operator==(const SiteSetting&, const SiteSetting&) = default;
};
BOOST_DESCRIBE_STRUCT(SiteSetting, (), (Name, Value))

}  // namespace models

namespace site {

// Where a menu link leads: an address of the site's own (a page such as
// "/about"), a tag's page (target: the tag's URL part), the feeds (no
// target), or any outside address.
enum class MenuKind { kPage, kTag, kFeeds, kURL };

struct MenuItem {
  std::string label;
  MenuKind kind = MenuKind::kURL;
  std::string target;

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Settings {
  std::string name;         // the blog's name: the head title, feeds, og:site_name
  std::string description;  // one line: the main page's description, the feeds'
  std::string intro;        // the main page's intro, Markdown
  std::string intro_html;   // the same as HTML, made when it is read
  std::string footer;       // the footer's note, plain text
  std::string author_name;
  std::string author_bio;
  std::string logo;      // the address of the logo or avatar
  std::string image;     // the default picture of link previews
  std::string keywords;  // the main page's keywords
  std::string language;  // "ru", "en" or empty
  std::uint64_t articles_per_page = 0;
  std::vector<MenuItem> menu;  // empty: the built-in links

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace site
