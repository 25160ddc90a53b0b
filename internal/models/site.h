// The site's own choices as the administration's site page sets them: the
// stored rows of site_setting, and the record they are read into. An empty
// text, a zero and an empty menu all mean "no choice": the page shows what it
// showed before the author chose anything.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// "/about"), a tag's page (target: the tag's URL part), the feeds, the
// archive or the tag index (no target), or any outside address.
enum class MenuKind { kPage, kTag, kFeeds, kURL, kArchive, kTags };

inline constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kMenuKinds{{
    {MenuKind::kPage, "page"},
    {MenuKind::kTag, "tag"},
    {MenuKind::kFeeds, "feeds"},
    {MenuKind::kURL, "url"},
    {MenuKind::kArchive, "archive"},
    {MenuKind::kTags, "tags"},
}};

// "page", "tag", "feeds", "url", "archive", "tags".
constexpr std::string_view KindName(MenuKind kind) {
  for (const auto& [known, name] : kMenuKinds) {
    if (known == kind) return name;
  }
  return "url";
}

// False for any word but those six, leaving `kind` as it was.
constexpr bool ParseKind(std::string_view name, MenuKind& kind) {
  for (const auto& [known, known_name] : kMenuKinds) {
    if (known_name == name) {
      kind = known;
      return true;
    }
  }
  return false;
}

// "+03:00", "-05:30" or "UTC" as the offset from UTC, up to 14 hours
// either way; nothing for any other text.
constexpr std::optional<std::chrono::minutes> ParseUTCOffset(std::string_view text) {
  if (text == "UTC") return std::chrono::minutes{0};
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') {
    return std::nullopt;
  }
  for (const std::size_t i : {1, 2, 4, 5}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int hours = (text[1] - '0') * 10 + (text[2] - '0');
  const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
  if (minutes > 59 || hours * 60 + minutes > 14 * 60) return std::nullopt;
  const std::chrono::minutes offset{hours * 60 + minutes};
  return text[0] == '-' ? -offset : offset;
}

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
  // The article page ends with up to three articles like it (one statement
  // more, cached with the page).
  bool related_articles = false;
  // An article may be saved without a cover picture.
  bool cover_optional = false;
  // An article's date is a date and a time, and an active article stays off
  // the public pages until that time.
  bool scheduling = false;
  // The site's time as an offset from UTC, "+03:00" or "-05:30"; empty: UTC.
  // The editor's dates and times and the list's scheduled times are in it.
  std::string time_zone;

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace site

namespace models {

// The administration's site page as posted. The menu comes as three lists
// of the same length, one entry per row of the editor, in order.
struct SiteForm {
  std::string Name;
  std::string Description;
  std::string Intro;
  std::string Footer;
  std::string AuthorName;
  std::string AuthorBio;
  std::string Logo;
  std::string Image;
  std::string Keywords;
  std::string Language;
  std::string ArticlesPerPage;
  std::vector<std::string> MenuLabel;
  std::vector<std::string> MenuKind;
  std::vector<std::string> MenuTarget;
  std::string RelatedArticles;  // "on" when the box is ticked
  bool CoverOptional = false;
  bool Scheduling = false;
  std::string TimeZone;

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kFormKeys{{
      {"Name", "name"},
      {"Description", "description"},
      {"Intro", "intro"},
      {"Footer", "footer"},
      {"AuthorName", "author_name"},
      {"AuthorBio", "author_bio"},
      {"Logo", "logo"},
      {"Image", "image"},
      {"Keywords", "keywords"},
      {"Language", "language"},
      {"ArticlesPerPage", "articles_per_page"},
      {"MenuLabel", "menu_label"},
      {"MenuKind", "menu_kind"},
      {"MenuTarget", "menu_target"},
      {"RelatedArticles", "related_articles"},
      {"CoverOptional", "cover_optional"},
      {"Scheduling", "scheduling"},
      {"TimeZone", "time_zone"},
  }};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRules{{
      {"Name", "max=255"},
      {"Description", "max=255"},
      {"Intro", "max=20000"},
      {"Footer", "max=1000"},
      {"AuthorName", "max=255"},
      {"AuthorBio", "max=1000"},
      {"Logo", "max=255"},
      {"Image", "max=255"},
      {"Keywords", "max=255"},
  }};
};
BOOST_DESCRIBE_STRUCT(SiteForm, (),
                      (Name, Description, Intro, Footer, AuthorName, AuthorBio, Logo, Image,
                       Keywords, Language, ArticlesPerPage, MenuLabel, MenuKind, MenuTarget,
                       RelatedArticles, CoverOptional, Scheduling, TimeZone))

}  // namespace models
