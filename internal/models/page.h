// The author's pages (About, Contacts, ...): a row of `page`, the address
// and last change of an active one, and the administration's form.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/models/forms.h"
#include "internal/models/null_string.h"

namespace models {

struct Page {
  std::uint64_t ID = 0;
  std::string URL;  // the top-level address's one segment: "about" for /about
  std::string Title;
  std::string Text;     // the HTML the public page shows
  NullString Markdown;  // the source of a Markdown page; absent for HTML
  NullString MetaDescription;
  bool IsActive = false;  // false: a draft, never public
  std::chrono::system_clock::time_point CreatedAt;
  std::chrono::system_clock::time_point UpdatedAt;

  static constexpr std::array<std::string_view, 9> kColumns = {
      "id",        "url",       "title",      "text",      "markdown",
      "meta_desc", "is_active", "created_at", "updated_at"};

  friend bool operator==(const Page&, const Page&) = default;
};
BOOST_DESCRIBE_STRUCT(Page, (),
                      (ID, URL, Title, Text, Markdown, MetaDescription, IsActive, CreatedAt,
                       UpdatedAt))

// An active page's address and last change: what every instance keeps in
// memory to route top-level addresses, and what the sitemap lists.
struct PageStamp {
  std::string URL;
  std::chrono::system_clock::time_point UpdatedAt;

  static constexpr std::array<std::string_view, 2> kColumns = {"url", "updated_at"};

  friend bool operator==(const PageStamp&, const PageStamp&) = default;
};
BOOST_DESCRIBE_STRUCT(PageStamp, (), (URL, UpdatedAt))

struct PageForm {
  std::uint64_t ID = 0;
  std::string Title;
  std::string URL;
  std::string Text;
  std::string MetaDescription;
  bool IsActive = false;
  // How `Text` is written: "markdown" or "html" (the article editor's switch).
  std::string Format;

  static constexpr std::array<FieldPair, 6> kFormKeys{{{"Title", "title"},
                                                       {"URL", "url"},
                                                       {"Text", "text"},
                                                       {"MetaDescription", "meta_description"},
                                                       {"IsActive", "is_active"},
                                                       {"Format", "format"}}};
  static constexpr std::array<FieldPair, 4> kRules{{{"Title", "required,max=255"},
                                                    {"URL", "required,max=255"},
                                                    {"Text", "required"},
                                                    {"MetaDescription", "max=255"}}};
};
BOOST_DESCRIBE_STRUCT(PageForm, (), (ID, Title, URL, Text, MetaDescription, IsActive, Format))

}  // namespace models
