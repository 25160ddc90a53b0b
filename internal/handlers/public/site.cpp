#include "internal/handlers/public/site.h"

#include "internal/handlers/public/feed_format.h"
#include "internal/handlers/public/head.h"

namespace handler::site_page {

std::shared_ptr<const site::Settings> CurrentOf(const std::shared_ptr<const SiteSettings>& source) {
  if (source) return source->Current();
  return std::make_shared<const site::Settings>();
}

std::string MenuHref(const site::MenuItem& item) {
  switch (item.kind) {
    case site::MenuKind::kTag:
      return head::TagPath(item.target);
    case site::MenuKind::kFeeds:
      return "/rss.xml";
    case site::MenuKind::kArchive:
      return "/archive";
    case site::MenuKind::kTags:
      return "/tags";
    case site::MenuKind::kPage:
    case site::MenuKind::kURL:
      break;
  }
  return item.target;
}

void AddBindings(view::Map& bindings, const site::Settings& settings) {
  const auto put = [&bindings](std::string_view key, const std::string& value) {
    if (!value.empty()) bindings.emplace(std::string(key), value);
  };
  put("siteName", settings.name);
  put("siteDescription", settings.description);
  if (!settings.intro_html.empty()) {
    bindings.emplace("siteIntro", view::SafeHtml{settings.intro_html});
  }
  put("siteFooter", settings.footer);
  put("siteAuthor", settings.author_name);
  put("siteAuthorBio", settings.author_bio);
  put("siteLogo", settings.logo);
  put("siteImage", settings.image);
  put("siteKeywords", settings.keywords);
  if (!settings.menu.empty()) {
    view::List menu;
    for (const site::MenuItem& item : settings.menu) {
      view::Map link;
      link.emplace("label", item.label);
      link.emplace("href", MenuHref(item));
      menu.emplace_back(std::move(link));
    }
    bindings.emplace("siteMenu", std::move(menu));
  }
}

std::string Chosen(const std::string& chosen, const i18n::Lang& lang, std::string_view key) {
  return chosen.empty() ? i18n::T(lang, key) : chosen;
}

std::string HeadTitle(const site::Settings& settings, const i18n::Lang& lang) {
  return Chosen(settings.name, lang, "head_title");
}

std::uint64_t PageSize(const site::Settings& settings, std::uint64_t configured) {
  return settings.articles_per_page != 0 ? settings.articles_per_page : configured;
}

}  // namespace handler::site_page
