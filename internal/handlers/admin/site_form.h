// The site page's form to and from the site's choices, with the checks the
// validator's rules cannot make: the language, the number of articles per
// page, the pictures' addresses and each link of the menu.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/i18n/i18n.h"
#include "internal/models/site.h"

namespace admin::site_form {

// A menu shows at most this many links.
inline constexpr std::size_t kMaxMenuItems = 20;
inline constexpr std::size_t kMaxPerPage = 100;
inline constexpr std::size_t kMaxLabelCharacters = 100;

// The page's text under `key` in `lang`, its "%s" replaced by `arg`.
std::string Text(const i18n::Lang& lang, std::string_view key, std::string_view arg = {});

// The links a site without a menu of its own shows, labelled in `lang`.
std::vector<site::MenuItem> DefaultMenu(const i18n::Lang& lang);

// The form showing `settings`; the menu is the default one when none was
// chosen, so that the author edits what readers see.
models::SiteForm FromSettings(const site::Settings& settings, const i18n::Lang& lang);

struct Checked {
  site::Settings settings;
  // "SiteForm.<Field>" -> message, and "SiteForm.Menu.<row from 1>" for a link.
  std::map<std::string, std::string> errors;
};

// The choices the form makes. Texts are trimmed of surrounding spaces; a
// menu row left blank is dropped; a menu equal to the default one is no
// choice, so the site keeps following the built-in links.
Checked ToSettings(const models::SiteForm& form, const i18n::Lang& lang);

}  // namespace admin::site_form
