#include "internal/services/site/rows.h"

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>
#include <utility>

#include "common/markdown/markdown.h"

namespace site {
namespace {

// The choices that are on or off, by row name.
constexpr std::array<std::pair<std::string_view, bool Settings::*>, 2> kSwitches = {{
    {kCoverOptional, &Settings::cover_optional},
    {kScheduling, &Settings::scheduling},
}};

// The plain texts, by row name.
constexpr std::array<std::pair<std::string_view, std::string Settings::*>, 11> kTexts = {{
    {kName, &Settings::name},
    {kDescription, &Settings::description},
    {kIntro, &Settings::intro},
    {kFooter, &Settings::footer},
    {kAuthorName, &Settings::author_name},
    {kAuthorBio, &Settings::author_bio},
    {kLogo, &Settings::logo},
    {kImage, &Settings::image},
    {kKeywords, &Settings::keywords},
    {kLanguage, &Settings::language},
    {kTimeZone, &Settings::time_zone},
}};

std::string Problem(std::string_view name, std::string_view value, std::string_view why) {
  return "site setting " + std::string(name) + " " +
         boost::json::serialize(boost::json::string(value)) + " ignored: " + std::string(why);
}

bool ParseMenu(std::string_view value, std::vector<MenuItem>& menu) {
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(value, ec);
  if (ec || !parsed.is_array()) return false;
  std::vector<MenuItem> items;
  for (const boost::json::value& entry : parsed.get_array()) {
    const auto* object = entry.if_object();
    if (object == nullptr) return false;
    const auto* label = object->if_contains("label");
    const auto* kind = object->if_contains("kind");
    const auto* target = object->if_contains("target");
    if (label == nullptr || !label->is_string() || kind == nullptr || !kind->is_string() ||
        (target != nullptr && !target->is_string())) {
      return false;
    }
    MenuItem item;
    item.label = label->get_string();
    if (!ParseKind(kind->get_string(), item.kind)) return false;
    if (target != nullptr) item.target = target->get_string();
    items.push_back(std::move(item));
  }
  menu = std::move(items);
  return true;
}

bool ParseCount(std::string_view value, std::uint64_t& count) {
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
  return ec == std::errc() && end == value.data() + value.size();
}

}  // namespace

std::string EncodeMenu(const std::vector<MenuItem>& menu) {
  boost::json::array array;
  for (const MenuItem& item : menu) {
    boost::json::object object;
    object["label"] = item.label;
    object["kind"] = KindName(item.kind);
    object["target"] = item.target;
    array.emplace_back(std::move(object));
  }
  return boost::json::serialize(array);
}

Read FromRows(const std::vector<models::SiteSetting>& rows) {
  Read read;
  for (const models::SiteSetting& row : rows) {
    bool known = false;
    for (const auto& [name, field] : kTexts) {
      if (row.Name != name) continue;
      read.settings.*field = row.Value;
      known = true;
    }
    for (const auto& [name, field] : kSwitches) {
      if (row.Name != name) continue;
      known = true;
      if (row.Value == "on") {
        read.settings.*field = true;
      } else if (row.Value != "off") {
        read.problems.push_back(Problem(row.Name, row.Value, "neither on nor off"));
      }
    }
    if (known) continue;
    if (row.Name == kArticlesPerPage) {
      if (!ParseCount(row.Value, read.settings.articles_per_page)) {
        read.problems.push_back(Problem(row.Name, row.Value, "not a whole number"));
      }
    } else if (row.Name == kRelatedArticles) {
      read.settings.related_articles = row.Value == "on";
      if (!read.settings.related_articles) {
        read.problems.push_back(Problem(row.Name, row.Value, "not \"on\""));
      }
    } else if (row.Name == kMenu) {
      if (!ParseMenu(row.Value, read.settings.menu)) {
        read.problems.push_back(Problem(row.Name, row.Value, "not a list of links"));
      }
    }
  }
  if (read.settings.language != "" && read.settings.language != "ru" &&
      read.settings.language != "en") {
    read.problems.push_back(Problem(kLanguage, read.settings.language, "neither ru nor en"));
    read.settings.language.clear();
  }
  if (!read.settings.time_zone.empty() && !ParseUTCOffset(read.settings.time_zone)) {
    read.problems.push_back(Problem(kTimeZone, read.settings.time_zone, "not an offset from UTC"));
    read.settings.time_zone.clear();
  }
  read.settings.intro_html = markdown::ToHTML(read.settings.intro);
  return read;
}

Rows ToRows(const Settings& settings) {
  Rows rows;
  const auto put = [&rows](std::string_view name, std::string value) {
    if (value.empty()) {
      rows.cleared.emplace_back(name);
    } else {
      rows.set.push_back(models::SiteSetting{std::string(name), std::move(value)});
    }
  };
  for (const auto& [name, field] : kTexts) put(name, settings.*field);
  put(kArticlesPerPage,
      settings.articles_per_page == 0 ? "" : std::to_string(settings.articles_per_page));
  put(kMenu, settings.menu.empty() ? "" : EncodeMenu(settings.menu));
  put(kRelatedArticles, settings.related_articles ? "on" : "");
  // Off clears the row: the migration that turns them on for a new
  // database runs once, so no row means off for good.
  for (const auto& [name, field] : kSwitches) put(name, settings.*field ? "on" : "");
  return rows;
}

}  // namespace site
