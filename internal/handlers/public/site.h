// The site's own choices on the public pages: the bindings every page gets
// beside its own (siteName, siteMenu, ...), and the texts of the translation
// table that a choice replaces when it is made. A choice not made adds no
// binding and replaces nothing, so the page stays as it was.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/view/value.h"
#include "internal/i18n/i18n.h"
#include "internal/models/site.h"
#include "internal/ports/site.h"

namespace handler::site_page {

// The current choices, or none without a source (as in unit tests).
std::shared_ptr<const site::Settings> CurrentOf(const std::shared_ptr<const SiteSettings>& source);

// siteName, siteDescription, siteIntro (HTML), siteFooter, siteAuthor,
// siteAuthorBio, siteLogo, siteImage, siteKeywords and siteMenu (a list of
// {label, href}), each only when set.
void AddBindings(view::Map& bindings, const site::Settings& settings);

// The translation under `key`, or `chosen` when the author set it.
std::string Chosen(const std::string& chosen, const i18n::Lang& lang, std::string_view key);
// The head title: the blog's name, else the translation "head_title".
std::string HeadTitle(const site::Settings& settings, const i18n::Lang& lang);

// Where a menu link leads: "/tag/<url>" for a tag, "/rss.xml" for the
// feeds, the target itself for a page or an outside address.
std::string MenuHref(const site::MenuItem& item);

// The previews per page: the author's choice, else PAGE_SIZE's.
std::uint64_t PageSize(const site::Settings& settings, std::uint64_t configured);

}  // namespace handler::site_page
