// The site's choices to and from the rows of site_setting: one row per
// choice made, none for a choice left empty; the menu is one row of JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/models/site.h"

namespace site {

// The names of the rows the site page owns; rows of other names belong to
// other pages and are left alone.
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kDescription = "description";
inline constexpr std::string_view kIntro = "intro";
inline constexpr std::string_view kFooter = "footer";
inline constexpr std::string_view kAuthorName = "author_name";
inline constexpr std::string_view kAuthorBio = "author_bio";
inline constexpr std::string_view kLogo = "logo";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kKeywords = "keywords";
inline constexpr std::string_view kLanguage = "language";
inline constexpr std::string_view kArticlesPerPage = "articles_per_page";
inline constexpr std::string_view kMenu = "menu";
// "on", or no row.
inline constexpr std::string_view kRelatedArticles = "related_articles";
// Choices that are on or off: a row "on" is on, no row is off.
inline constexpr std::string_view kCoverOptional = "cover_optional";
inline constexpr std::string_view kScheduling = "scheduling";
inline constexpr std::string_view kTimeZone = "time_zone";

// [{"label":"О блоге","kind":"page","target":"/about"}]
std::string EncodeMenu(const std::vector<MenuItem>& menu);

struct Read {
  Settings settings;
  // What could not be read, one text per row; such a row counts as no choice.
  std::vector<std::string> problems;
};

// The rows as settings, with the intro's HTML made from its Markdown.
Read FromRows(const std::vector<models::SiteSetting>& rows);

struct Rows {
  std::vector<models::SiteSetting> set;  // the choices made
  std::vector<std::string> cleared;      // the site page's names left empty
};

Rows ToRows(const Settings& settings);

}  // namespace site
