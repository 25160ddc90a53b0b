#include "internal/handlers/admin/site_form.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <charconv>

#include "common/validator/utf8.h"

namespace admin::site_form {
namespace {

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string At(const std::vector<std::string>& list, std::size_t i) {
  return i < list.size() ? Trimmed(list[i]) : "";
}

// A root-relative path ("/about") or an absolute http(s) address.
bool IsLinkAddress(std::string_view address) {
  if (address.starts_with("//")) return false;
  if (address.starts_with('/')) return boost::urls::parse_relative_ref(address).has_value();
  const auto url = boost::urls::parse_uri(address);
  return url &&
         (url->scheme_id() == boost::urls::scheme::http ||
          url->scheme_id() == boost::urls::scheme::https) &&
         !url->host().empty();
}

// A page of the site's own: one path, never an outside address.
bool IsPagePath(std::string_view path) {
  return path.starts_with('/') && !path.starts_with("//") &&
         path.find_first_of("?#") == std::string_view::npos && IsLinkAddress(path);
}

// A tag's URL part as the tag form takes it: no slash, no space.
bool IsTagURL(std::string_view url) {
  return !url.empty() && url.find_first_of("/?# \t") == std::string_view::npos;
}

std::string RowKey(std::size_t row) { return "SiteForm.Menu." + std::to_string(row + 1); }

void CheckMenu(const models::SiteForm& form, const i18n::Lang& lang, Checked& checked) {
  const std::size_t rows =
      std::max({form.MenuLabel.size(), form.MenuKind.size(), form.MenuTarget.size()});
  for (std::size_t row = 0; row < rows; ++row) {
    site::MenuItem item;
    item.label = At(form.MenuLabel, row);
    item.target = At(form.MenuTarget, row);
    const std::string kind = At(form.MenuKind, row);
    const bool blank = item.label.empty() && item.target.empty();
    // The kinds without a target are kept with their label alone.
    const bool targetless = kind == "feeds" || kind == "archive" || kind == "tags";
    if (blank && !targetless) continue;
    const std::string key = RowKey(row);
    if (!site::ParseKind(kind, item.kind)) {
      checked.errors[key] = Text(lang, "menu_kind");
      continue;
    }
    if (item.label.empty()) {
      checked.errors[key] = Text(lang, "menu_label");
      continue;
    }
    if (validator::CountCodePoints(item.label) > kMaxLabelCharacters) {
      checked.errors[key] = Text(lang, "menu_label_long", std::to_string(kMaxLabelCharacters));
      continue;
    }
    bool ok = true;
    switch (item.kind) {
      case site::MenuKind::kPage:
        ok = IsPagePath(item.target);
        if (!ok) checked.errors[key] = Text(lang, "menu_page");
        break;
      case site::MenuKind::kTag:
        ok = IsTagURL(item.target);
        if (!ok) checked.errors[key] = Text(lang, "menu_tag");
        break;
      case site::MenuKind::kFeeds:
      case site::MenuKind::kArchive:
      case site::MenuKind::kTags:
        item.target.clear();
        break;
      case site::MenuKind::kURL:
        ok = IsLinkAddress(item.target) && item.target.size() <= 255;
        if (!ok) checked.errors[key] = Text(lang, "menu_url");
        break;
    }
    if (ok) checked.settings.menu.push_back(std::move(item));
  }
  if (checked.settings.menu.size() > kMaxMenuItems) {
    checked.errors["SiteForm.Menu"] = Text(lang, "menu_too_long", std::to_string(kMaxMenuItems));
  }
  if (checked.settings.menu == DefaultMenu(lang)) checked.settings.menu.clear();
}

}  // namespace

std::string Text(const i18n::Lang& lang, std::string_view key, std::string_view arg) {
  const std::string prefix = key == "title" || key == "saved" ? "admin_site_" : "err_site_";
  const std::string table_key = prefix + std::string(key);
  return arg.empty() ? i18n::T(lang, table_key) : i18n::T(lang, table_key, arg);
}

std::vector<site::MenuItem> DefaultMenu(const i18n::Lang& lang) {
  return {{i18n::T(lang, "nav_home"), site::MenuKind::kURL, "/"},
          {i18n::T(lang, "nav_articles"), site::MenuKind::kURL, "/#articles"}};
}

models::SiteForm FromSettings(const site::Settings& settings, const i18n::Lang& lang) {
  models::SiteForm form;
  form.Name = settings.name;
  form.Description = settings.description;
  form.Intro = settings.intro;
  form.Footer = settings.footer;
  form.AuthorName = settings.author_name;
  form.AuthorBio = settings.author_bio;
  form.Logo = settings.logo;
  form.Image = settings.image;
  form.Keywords = settings.keywords;
  form.Language = settings.language;
  if (settings.articles_per_page != 0) {
    form.ArticlesPerPage = std::to_string(settings.articles_per_page);
  }
  if (settings.related_articles) form.RelatedArticles = "on";
  form.CoverOptional = settings.cover_optional;
  form.Scheduling = settings.scheduling;
  form.TimeZone = settings.time_zone;
  for (const site::MenuItem& item : settings.menu.empty() ? DefaultMenu(lang) : settings.menu) {
    form.MenuLabel.push_back(item.label);
    form.MenuKind.emplace_back(site::KindName(item.kind));
    form.MenuTarget.push_back(item.target);
  }
  return form;
}

Checked ToSettings(const models::SiteForm& form, const i18n::Lang& lang) {
  Checked checked;
  site::Settings& s = checked.settings;
  s.name = Trimmed(form.Name);
  s.description = Trimmed(form.Description);
  s.intro = Trimmed(form.Intro);
  s.footer = Trimmed(form.Footer);
  s.author_name = Trimmed(form.AuthorName);
  s.author_bio = Trimmed(form.AuthorBio);
  s.logo = Trimmed(form.Logo);
  s.image = Trimmed(form.Image);
  s.keywords = Trimmed(form.Keywords);
  s.language = Trimmed(form.Language);
  s.related_articles = !Trimmed(form.RelatedArticles).empty();
  s.cover_optional = form.CoverOptional;
  s.scheduling = form.Scheduling;
  s.time_zone = Trimmed(form.TimeZone);
  if (s.time_zone == "UTC") s.time_zone.clear();  // the default, no choice

  if (s.language != "" && s.language != "ru" && s.language != "en") {
    checked.errors["SiteForm.Language"] = Text(lang, "language");
  }
  if (const std::string count = Trimmed(form.ArticlesPerPage); !count.empty()) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec != std::errc() || end != count.data() + count.size() || n == 0 || n > kMaxPerPage) {
      checked.errors["SiteForm.ArticlesPerPage"] =
          Text(lang, "articles_per_page", std::to_string(kMaxPerPage));
    } else {
      s.articles_per_page = n;
    }
  }
  if (!s.logo.empty() && !IsLinkAddress(s.logo)) {
    checked.errors["SiteForm.Logo"] = Text(lang, "picture");
  }
  if (!s.image.empty() && !IsLinkAddress(s.image)) {
    checked.errors["SiteForm.Image"] = Text(lang, "picture");
  }
  if (!s.time_zone.empty() && !site::ParseUTCOffset(s.time_zone)) {
    checked.errors["SiteForm.TimeZone"] = Text(lang, "time_zone");
  }
  CheckMenu(form, lang, checked);
  return checked;
}

}  // namespace admin::site_form
