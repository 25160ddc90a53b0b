// The search page (/search?q=...) over the articles' full text, and the
// OpenSearch description that lets browsers offer it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/web/ctx.h"
#include "internal/handlers/public/handler.h"
#include "internal/ports/search.h"

namespace handler {

// The longest query, in characters: longer ones are refused before any
// statement, so a pasted page never reaches the database.
inline constexpr std::size_t kMaxSearchQueryChars = 256;
// Hits per page when PAGE_SIZE and the site leave the lists whole.
inline constexpr std::uint64_t kDefaultSearchPageSize = 10;

namespace search {

// Why a query cannot be searched, as the key of its text; none for a query
// that can (empty included).
std::optional<std::string_view> QueryProblem(std::string_view query);
// The query with its white space at both ends gone.
std::string_view Trimmed(std::string_view query);
// An excerpt as the statement marks it, as HTML: the text escaped, each
// marked word in <mark>; a marker without its pair makes no markup.
std::string ExcerptHtml(std::string_view headline);
// The dictionary of the site's language: "english" for "en", else "russian".
std::string_view ConfigOf(std::string_view language);

}  // namespace search

web::Handler SearchHandler(std::shared_ptr<const SearchRepository> repository,
                           PageOptions options = {});
// /opensearch.xml: the search page's address template, absolute (SITE_URL,
// else the request's host).
web::Handler OpenSearchHandler(std::string site_url,
                               std::shared_ptr<const SiteSettings> site = nullptr);

}  // namespace handler
