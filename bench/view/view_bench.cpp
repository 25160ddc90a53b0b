// The template engine against plain string appends building the same bytes
// with the same escapers: an index-like page of article previews in a grid,
// inside a layout, from one shared bindings map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "common/view/engine.h"
#include "common/view/escape.h"

namespace {

struct ArticlePreview {
  std::uint64_t ID;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  std::string PreviewText;
  std::string Image;
};
// Boost.Describe records the member names at compile time. They are the names kIndex uses, as in
// $a.PublishTime, so a renamed member has to be renamed here and in the template too.
BOOST_DESCRIBE_STRUCT(ArticlePreview, (), (ID, URL, Title, PublishTime, PreviewText, Image))

constexpr std::string_view kLayout = R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>{{.headTitle}}</title>
<meta name="description" content="{{.headDescription}}">
<link rel="stylesheet" href="/css/main.css?v={{version}}">
</head>
<body>
<header><a href="/">{{.siteName}}</a></header>
<main>{{embed}}</main>
<footer>&copy; {{.year}}</footer>
</body>
</html>
)";

// The {{- markers drop the whitespace before them, so each article begins with exactly one newline
// and a separator follows </article> directly. AppendPage spells out the same newlines in its
// literals; a change to the spacing here has to be made there as well.
constexpr std::string_view kIndex = R"(<div class="grid">
{{- range $i, $a := .articles}}
<article class="card" data-id="{{$a.ID}}">
  <a href="/article/{{$a.URL}}"><img src="{{$a.Image}}" alt="{{$a.Title}}"></a>
  <h2><a href="/article/{{$a.URL}}">{{$a.Title}}</a></h2>
  <time>{{$a.PublishTime}}</time>
  <p>{{$a.PreviewText}}</p>
</article>
{{- if gridsep $i (len $.articles)}}<div class="sep"></div>{{end}}
{{- end}}
</div>
)";

constexpr std::int64_t kVersion = 12;

// True after every third article except the last one. With n = 10 it holds for i = 2, 5 and 8;
// with n = 9 only for 2 and 5, since i = 8 is the last article. Both the template and AppendPage
// use this rule, so they place separators alike.
bool GridSep(std::int64_t i, std::int64_t n) { return (i + 1) % 3 == 0 && i + 1 != n; }

// Numbers articles from 1, so i = 0 gives ID 1 and article-number-1. Titles and previews hold an
// ampersand, quotes and angle brackets on purpose of the output: without them the HTML escapers
// would have nothing to replace.
std::vector<ArticlePreview> MakeArticles(int n) {
  std::vector<ArticlePreview> articles;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i + 1);
    articles.push_back({static_cast<std::uint64_t>(i + 1), "article-number-" + id,
                        "Заметка номер " + id + ": C++ & шаблоны", "12 марта 2024",
                        "Короткий анонс статьи, в котором есть \"кавычки\", <угловые скобки> и "
                        "достаточно текста, чтобы занять пару строк в карточке. " +
                            id,
                        "/images/cover-" + id + ".webp"});
  }
  return articles;
}

// Builds the one immutable map that both ways of rendering read. AppendPage looks up headTitle,
// headDescription, siteName and year in it without testing for a miss, so those keys have to stay.
std::shared_ptr<const view::Map> MakeBindings(const std::vector<ArticlePreview>& articles) {
  return std::make_shared<const view::Map>(view::Map{
      {"headTitle", view::Value("Блог — главная")},
      {"headDescription", view::Value("Статьи о C++, базах данных & вебе")},
      {"siteName", view::Value("Velmora")},
      {"year", view::Value(2024)},
      {"articles", view::Value::RecordList(articles)},
  });
}

std::unique_ptr<view::Engine> MakeEngine() {
  // The folder need not exist, because both templates are added from the constants above. The
  // functions they call, version and gridsep, are registered first.
  auto engine = std::make_unique<view::Engine>("/nonexistent", ".html");
  engine->AddFunc("version", [](std::span<const view::Value>) -> errors::Result<view::Value> {
    return view::Value(kVersion);
  });
  engine->AddFunc("gridsep", [](std::span<const view::Value> args) -> errors::Result<view::Value> {
    // The template passes the range index and the article count, in that order. A value that does
    // not convert to an integer becomes an error result instead of a guess at the layout.
    auto i = args[0].ToInt64();
    auto n = args[1].ToInt64();
    if (!i || !n) return errors::Fail("gridsep needs integers");
    return view::Value(GridSep(*i, *n));
  });
  if (!engine->AddTemplate("_layout", kLayout) || !engine->AddTemplate("index", kIndex)) {
    std::fprintf(stderr, "templates do not parse\n");
    std::abort();
  }
  return engine;
}

// The same page written by hand, escaping each value as the engine decides.
void AppendPage(std::string& out, const view::Map& bindings,
                const std::vector<ArticlePreview>& articles) {
  using view::AppendHtml;
  // Dereferences the result of find directly, so each key asked for must be in the map that
  // MakeBindings makes.
  const auto text = [&](std::string_view key) { return bindings.find(key)->second.AsText(); };
  const auto url_path = [&](std::string_view url) {
    view::AppendNormalizedUrl(out, url, view::AttrQuote::kQuoted, false);
  };
  out += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  AppendHtml(out, text("headTitle"));
  out += "</title>\n<meta name=\"description\" content=\"";
  AppendHtml(out, text("headDescription"));
  out += "\">\n<link rel=\"stylesheet\" href=\"/css/main.css?v=";
  // The version stands in the query part of a link, so it goes through the query escaper and not
  // the HTML one.
  view::AppendQueryEscaped(out, std::to_string(kVersion));
  out += "\">\n</head>\n<body>\n<header><a href=\"/\">";
  AppendHtml(out, text("siteName"));
  out += "</a></header>\n<main><div class=\"grid\">";
  const auto n = static_cast<std::int64_t>(articles.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const ArticlePreview& a = articles[static_cast<std::size_t>(i)];
    out += "\n<article class=\"card\" data-id=\"";
    AppendHtml(out, std::to_string(a.ID));
    out += "\">\n  <a href=\"/article/";
    url_path(a.URL);
    out += "\"><img src=\"";
    // The image address fills the whole src attribute and could bring its own scheme, so it is
    // tested and replaced by kBlockedUrl when refused. The article links need no such test: their
    // value follows the fixed /article/ prefix and cannot set the scheme.
    url_path(view::IsSafeUrl(a.Image) ? std::string_view(a.Image) : view::kBlockedUrl);
    out += "\" alt=\"";
    AppendHtml(out, a.Title);
    out += "\"></a>\n  <h2><a href=\"/article/";
    url_path(a.URL);
    out += "\">";
    AppendHtml(out, a.Title);
    out += "</a></h2>\n  <time>";
    AppendHtml(out, a.PublishTime);
    out += "</time>\n  <p>";
    AppendHtml(out, a.PreviewText);
    out += "</p>\n</article>";
    if (GridSep(i, n)) out += "<div class=\"sep\"></div>";
  }
  out += "\n</div>\n</main>\n<footer>&copy; ";
  AppendHtml(out, std::to_string(bindings.find("year")->second.AsInt()));
  out += "</footer>\n</body>\n</html>\n";
}

// Prepares everything a benchmark needs and proves the two renderings equal before timing starts.
// The members are initialised in the order they are declared, not in that of the initialiser list:
// bindings needs articles, and value needs bindings, so the declarations must keep this order.
struct Fixture {
  explicit Fixture(int n)
      : articles(MakeArticles(n)),
        bindings(MakeBindings(articles)),
        value(view::Value::FromMap(bindings)),
        engine(MakeEngine()) {
    std::string by_engine;
    std::string by_hand;
    if (!engine->Render(by_engine, "index", value, "_layout")) std::abort();
    AppendPage(by_hand, *bindings, articles);
    // The timings compare only if both sides produce the same bytes, so any difference prints both
    // pages and stops the program.
    if (by_engine != by_hand) {
      std::fprintf(stderr, "the two pages differ:\n%s\n----\n%s\n", by_engine.c_str(),
                   by_hand.c_str());
      std::abort();
    }
    // Kept for the byte rates of both benchmarks and for the reserve in BM_Appends.
    page_size = by_hand.size();
  }
  std::vector<ArticlePreview> articles;
  std::shared_ptr<const view::Map> bindings;
  view::Value value;
  std::unique_ptr<view::Engine> engine;
  std::size_t page_size = 0;
};

void BM_Engine(benchmark::State& state) {
  // Built before the loop, so making the articles, parsing the templates and the comparing render
  // are not timed.
  const Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    // SkipWithError only marks the run as failed; the break is what leaves the loop.
    if (!fixture.engine->Render(out, "index", fixture.value, "_layout")) {
      state.SkipWithError("render failed");
      break;
    }
    // Makes the result count as used, so the compiler cannot drop the work that built it.
    benchmark::DoNotOptimize(out);
  }
  // Every iteration renders the same page, so the total is iterations times its size; the library
  // derives the bytes per second from it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.page_size));
}

void BM_Appends(benchmark::State& state) {
  const Fixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    out.reserve(fixture.page_size);  // as the engine reserves from the last rendering
    AppendPage(out, *fixture.bindings, fixture.articles);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.page_size));
}

BENCHMARK(BM_Engine)->Arg(10)->Arg(100);
BENCHMARK(BM_Appends)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
