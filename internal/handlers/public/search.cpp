#include "internal/handlers/public/search.h"

#include <array>
#include <utility>
#include <vector>

#include "common/text/utf8.h"
#include "common/text/xml.h"
#include "common/view/escape.h"
#include "common/web/error.h"
#include "internal/handlers/public/failure_log.h"
#include "internal/handlers/public/feeds.h"
#include "internal/handlers/public/page.h"
#include "internal/handlers/public/pagination.h"
#include "internal/handlers/public/site.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"

namespace handler {
namespace search {
namespace {

constexpr std::string_view kSpaces = " \t\r\n\f\v";

// The stored text is HTML with its tags removed: its character references
// are still there, and are escaped again below.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kReferences{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
}};

std::string Unreferenced(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  while (!text.empty()) {
    bool replaced = false;
    if (text.front() == '&') {
      for (const auto& [reference, character] : kReferences) {
        if (!text.starts_with(reference)) continue;
        plain += character;
        text.remove_prefix(reference.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      plain += text.front();
      text.remove_prefix(1);
    }
  }
  return plain;
}

}  // namespace

std::optional<std::string_view> QueryProblem(std::string_view query) {
  if (!text::IsValidUtf8(query) || query.find('\0') != std::string_view::npos) {
    return "search_query_invalid";
  }
  std::size_t chars = 0;
  for (std::string_view rest = query; !rest.empty(); ++chars) {
    rest.remove_prefix(text::Utf8SequenceLength(rest));
  }
  if (chars > kMaxSearchQueryChars) return "search_query_too_long";
  return std::nullopt;
}

std::string_view Trimmed(std::string_view query) {
  const std::size_t first = query.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  const std::size_t last = query.find_last_not_of(kSpaces);
  return query.substr(first, last - first + 1);
}

std::string ExcerptHtml(std::string_view headline) {
  std::string html;
  html.reserve(headline.size() + 64);
  bool open = false;
  while (!headline.empty()) {
    const std::size_t start = headline.find(models::kSearchMarkStart);
    const std::size_t end = headline.find(models::kSearchMarkEnd);
    const std::size_t next = std::min(start, end);
    view::AppendHtml(html, Unreferenced(headline.substr(0, next)));
    if (next == std::string_view::npos) break;
    const bool opens = next == start;
    if (opens && !open) html += "<mark>";
    if (!opens && open) html += "</mark>";
    open = opens;
    headline.remove_prefix(
        next + (opens ? models::kSearchMarkStart.size() : models::kSearchMarkEnd.size()));
  }
  if (open) html += "</mark>";
  return html;
}

std::string_view ConfigOf(std::string_view language) {
  return language == "en" ? "english" : "russian";
}

}  // namespace search

namespace {

constexpr int kBadRequest = 400;
// Titles offered when the words find nothing.
constexpr std::uint64_t kSimilarTitles = 3;

std::string SearchPath(std::string_view query, std::uint64_t page) {
  std::string path = "/search?q=";
  view::AppendQueryEscaped(path, query);
  if (page > 1) path.append("&page=").append(std::to_string(page));
  return path;
}

void AddSearchPagination(view::Map& bindings, std::string_view query, std::uint64_t page,
                         std::uint64_t size, std::uint64_t total) {
  const std::uint64_t pages = (total + size - 1) / size;
  view::Map pagination;
  pagination.emplace("page", page);
  pagination.emplace("pages", pages);
  pagination.emplace("total", total);
  if (page > 1) pagination.emplace("prevURL", SearchPath(query, page - 1));
  if (page < pages) pagination.emplace("nextURL", SearchPath(query, page + 1));
  bindings.emplace("pagination", std::move(pagination));
}

view::List HitsOf(const web::Ctx& ctx, std::vector<models::SearchHit> hits) {
  std::vector<models::ArticlePreview> previews;
  previews.reserve(hits.size());
  for (models::SearchHit& hit : hits) {
    previews.push_back({hit.ID, std::move(hit.URL), std::move(hit.Title), hit.PublishTime,
                        std::move(hit.PreviewText), std::move(hit.Image)});
  }
  std::vector<dto::ArticlePreview> views =
      mapper::ToArticlePreviewDTOList(ctx, std::move(previews));
  view::List list;
  list.reserve(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    view::Map item;
    item.emplace("URL", std::move(views[i].URL));
    item.emplace("Title", std::move(views[i].Title));
    item.emplace("PublishTime", std::move(views[i].PublishTime));
    item.emplace("PreviewText", std::move(views[i].PreviewText));
    item.emplace("Excerpt", view::SafeHtml{search::ExcerptHtml(hits[i].Headline)});
    list.emplace_back(std::move(item));
  }
  return list;
}

view::Map BaseBindings(const i18n::Lang& lang, const site::Settings& site) {
  view::Map bindings;
  bindings.emplace("headTitle", site_page::HeadTitle(site, lang));
  site_page::AddBindings(bindings, site);
  bindings.emplace("pageTitle", i18n::T(lang, "search_page_title"));
  // Result pages are endless and change with every article: no index.
  bindings.emplace("noindex", true);
  return bindings;
}

errors::Status RenderRefusal(web::Ctx& ctx, const i18n::Lang& lang, const site::Settings& site,
                             std::string_view problem) {
  view::Map bindings = BaseBindings(lang, site);
  bindings.insert_or_assign("pageTitle", i18n::T(lang, "search_err_title"));
  bindings.emplace("code", kBadRequest);
  bindings.emplace("text", problem == "search_query_too_long"
                               ? i18n::T(lang, problem, std::to_string(kMaxSearchQueryChars))
                               : i18n::T(lang, problem));
  ctx.Status(kBadRequest);
  return ctx.Render("error", view::Value(std::move(bindings)), page::kLayout);
}

}  // namespace

web::Handler SearchHandler(std::shared_ptr<const SearchRepository> repository,
                           PageOptions options) {
  return [repository, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    if (ctx.OnIoThread()) return ctx.HandOver();
    const auto site = site_page::CurrentOf(options.site);
    const i18n::Lang lang = i18n::Language(ctx);
    const std::string_view raw = ctx.Query("q").value_or("");
    if (const auto problem = search::QueryProblem(raw)) {
      return RenderRefusal(ctx, lang, *site, *problem);
    }
    const std::optional<std::uint64_t> number = pagination::RequestedPage(ctx);
    if (!number) return errors::Fail(web::NewError(404));
    std::uint64_t page_size = site_page::PageSize(*site, options.page_size);
    if (page_size == 0) page_size = kDefaultSearchPageSize;

    const std::string_view words = search::Trimmed(raw);
    view::Map bindings = BaseBindings(lang, *site);
    bindings.emplace("searchQuery", words);
    if (words.empty()) {
      if (*number > 1) return errors::Fail(web::NewError(404));
      bindings.emplace("searchPrompt", i18n::T(lang, "search_prompt"));
      return ctx.Render("search", view::Value(std::move(bindings)), page::kLayout);
    }
    // While scheduling, an article still to come is found by nobody.
    const SearchQuery query{std::string(search::ConfigOf(site->language)), std::string(words),
                            site->scheduling};
    auto total = repository->CountMatches(ctx.Context(), query);
    if (!total) return errors::Fail(LogFailure(ctx, std::move(total.error())));
    const auto window = pagination::WindowOf(*number, page_size, *total);
    if (!window) return errors::Fail(web::NewError(404));
    if (*total > 0) {
      auto hits = repository->Search(ctx.Context(), query, window->limit, window->offset);
      if (!hits) return errors::Fail(LogFailure(ctx, std::move(hits.error())));
      bindings.emplace("searchFound", i18n::T(lang, "search_found", std::to_string(*total)));
      bindings.emplace("hits", HitsOf(ctx, std::move(*hits)));
      AddSearchPagination(bindings, words, *number, page_size, *total);
    } else {
      auto similar = repository->SimilarTitles(ctx.Context(), query, kSimilarTitles);
      if (!similar) return errors::Fail(LogFailure(ctx, std::move(similar.error())));
      bindings.emplace("searchNothing", i18n::T(lang, "search_nothing", words));
      if (!similar->empty()) {
        bindings.emplace("searchDidYouMean", i18n::T(lang, "search_did_you_mean"));
        bindings.emplace("similar", view::Value::RecordList(
                                        mapper::ToArticlePreviewDTOList(ctx, std::move(*similar))));
      }
    }
    return ctx.Render("search", view::Value(std::move(bindings)), page::kLayout);
  };
}

web::Handler OpenSearchHandler(std::string site_url, std::shared_ptr<const SiteSettings> site) {
  return [site_url = std::move(site_url), site](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    const std::string name = site_page::HeadTitle(*site_page::CurrentOf(site), lang);
    const std::string base = SiteAddress(ctx, site_url);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">\n"
        "  <ShortName>";
    // ShortName holds at most 16 characters.
    std::string short_name;
    std::size_t chars = 0;
    for (std::string_view rest = name; !rest.empty() && chars < 16; ++chars) {
      const std::size_t length = std::max<std::size_t>(1, text::Utf8SequenceLength(rest));
      short_name.append(rest.substr(0, length));
      rest.remove_prefix(std::min(length, rest.size()));
    }
    text::AppendXml(xml, short_name);
    xml += "</ShortName>\n  <Description>";
    text::AppendXml(xml, i18n::T(lang, "search_opensearch_desc", name));
    xml +=
        "</Description>\n  <InputEncoding>UTF-8</InputEncoding>\n"
        "  <Image height=\"16\" width=\"16\" type=\"image/x-icon\">";
    text::AppendXml(xml, base + "/favicon.ico");
    xml += "</Image>\n  <Url type=\"text/html\" method=\"get\" template=\"";
    text::AppendXml(xml, base + "/search?q={searchTerms}");
    xml += "\"/>\n</OpenSearchDescription>\n";
    ctx.SetBody(std::move(xml), "application/opensearchdescription+xml; charset=utf-8");
    return {};
  };
}

}  // namespace handler
