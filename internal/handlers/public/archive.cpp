#include <chrono>

#include "internal/handlers/public/handler.h"
#include "internal/handlers/public/head.h"
#include "internal/handlers/public/page.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/handlers/public/site.h"
#include "internal/helpers/datetime/datetime.h"
#include "internal/i18n/i18n.h"

namespace handler {
namespace {

struct Month {
  int year = 0;
  unsigned month = 0;
  friend bool operator==(const Month&, const Month&) = default;
};

// Stored times are UTC; the archive files an article where its date says.
Month MonthOf(std::chrono::system_clock::time_point time) {
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month())};
}

std::string TwoDigits(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

view::Map MonthGroup(const i18n::Lang& lang, const Month& month) {
  view::Map group;
  group.emplace("id", "m" + std::to_string(month.year) + "-" + TwoDigits(month.month));
  group.emplace("name", i18n::T(lang, "archive_month_" + TwoDigits(month.month)));
  return group;
}

// The articles (newest first) as years of months, each with its count.
view::List Years(const i18n::Lang& lang, const std::vector<models::ArchiveEntry>& entries) {
  view::List years;
  view::List months;
  view::List articles;
  std::optional<Month> current;
  std::uint64_t year_count = 0;
  const auto close_month = [&] {
    view::Map group = MonthGroup(lang, *current);
    group.emplace("count", static_cast<std::uint64_t>(articles.size()));
    group.emplace("articles", std::move(articles));
    months.emplace_back(std::move(group));
    articles = {};
  };
  const auto close_year = [&] {
    view::Map year;
    year.emplace("year", std::to_string(current->year));
    year.emplace("count", year_count);
    year.emplace("months", std::move(months));
    years.emplace_back(std::move(year));
    months = {};
    year_count = 0;
  };
  for (const models::ArchiveEntry& entry : entries) {
    const Month month = MonthOf(entry.PublishTime);
    if (current && month != *current) {
      close_month();
      if (month.year != current->year) close_year();
    }
    current = month;
    view::Map article;
    article.emplace("URL", entry.URL);
    article.emplace("Title", entry.Title);
    article.emplace("PublishTime", datetime::FormatDateStr(lang, entry.PublishTime));
    article.emplace("datetime", datetime::FormatDateForm(entry.PublishTime));
    articles.emplace_back(std::move(article));
    ++year_count;
  }
  if (current) {
    close_month();
    close_year();
  }
  return years;
}

}  // namespace

web::Handler ArchiveHandler(std::shared_ptr<CacheService> cache,
                            std::shared_ptr<const ArchiveRepository> articles,
                            PageOptions options) {
  return [cache, articles, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, ArchiveKey(lang.code), "archive", [&]() -> errors::Result<view::Map> {
          auto entries = articles->GetArchive(ctx.Context());
          if (!entries) return errors::Fail(LogFailure(ctx, std::move(entries.error())));
          const auto site = site_page::CurrentOf(options.site);
          const std::string title = i18n::T(lang, "archive_page_title");
          const std::string description = i18n::T(lang, "archive_page_desc");
          view::Map bindings;
          bindings.emplace("headTitle", site_page::HeadTitle(*site, lang));
          site_page::AddBindings(bindings, *site);
          bindings.emplace("pageTitle", title);
          bindings.emplace("indexPage", true);
          bindings.emplace("headDescription", description);
          bindings.emplace("total", static_cast<std::uint64_t>(entries->size()));
          bindings.emplace("years", Years(lang, *entries));
          head::AddListHead(bindings, options.site_url, "/archive", title, description,
                            site->image);
          return bindings;
        });
  };
}

}  // namespace handler
