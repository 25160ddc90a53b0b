// The application's template functions, alone and as templates call them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "common/view/engine.h"
#include "internal/i18n/i18n.h"
#include "internal/server/funcs.h"
#include "internal/services/config/config.h"

namespace server::funcs {
namespace {

// Builds settings without a process environment. A refused setting fails the test but does not end
// it: value_or puts default settings in place, so the caller always gets a usable pointer.
std::shared_ptr<const config::Service> Settings(const dotenv::Settings& settings) {
  auto service = config::FromSettings(settings);
  EXPECT_TRUE(service.has_value()) << service.error().Message();
  return std::make_shared<const config::Service>(service.value_or(config::Service()));
}

// Renders `text` with the application's functions and the given bindings.
std::string Render(const std::string& text, view::Map bindings = {},
                   const dotenv::Settings& settings = {}) {
  // The engine needs a directory, but Load is never called here, so the one template is the text
  // added below.
  view::Engine engine(std::filesystem::temp_directory_path() / "velmora-no-templates", ".html");
  Register(engine, Settings(settings));
  // An error's message is returned as if it were output, so a failed parse or render shows up in
  // the caller's string comparison.
  if (auto added = engine.AddTemplate("page", text); !added) return added.error().Message();
  std::string out;
  if (auto rendered = engine.Render(out, "page", view::Value(std::move(bindings))); !rendered) {
    return rendered.error().Message();
  }
  return out;
}

// Renders `text` with `t` in the language `current` gives.
std::string RenderIn(language::Source current, const std::string& text, view::Map bindings = {}) {
  EXPECT_TRUE(i18n::Init().has_value());
  view::Engine engine(std::filesystem::temp_directory_path() / "velmora-no-templates", ".html");
  Register(engine, Settings({}), std::move(current));
  if (auto added = engine.AddTemplate("page", text); !added) return added.error().Message();
  std::string out;
  if (auto rendered = engine.Render(out, "page", view::Value(std::move(bindings))); !rendered) {
    return "error: " + rendered.error().Message();
  }
  return out;
}

language::Source Fixed(std::string code) {
  return [code = std::move(code)] { return language::Lang{code}; };
}

TEST(TranslateTest, TextsOfThePagesLanguageEscapedWhereTheyStand) {
  const struct {
    std::string lang;
    std::string text;
    view::Map bindings;
    std::string want;
  } cases[] = {
      {"ru", R"({{ t "nav_home" }})", {}, "Главная"},
      {"en", R"({{ t "nav_home" }})", {}, "Home"},
      {"en", R"({{ t "pager_state" .page .pages }})", {{"page", 2}, {"pages", 5}}, "Page 2 of 5"},
      // An author's text inside a translation is text, in an element and in
      // an attribute alike.
      {"en",
       R"(<h1>{{ t "admin_delete_article_question" .title }}</h1>)",
       {{"title", "<b>x</b>"}},
       "<h1>Delete the article “&lt;b&gt;x&lt;/b&gt;”?</h1>"},
      {"ru",
       R"(<a title="{{ t "tag_page_desc" .tag }}">)",
       {{"tag", R"("q")"}},
       R"(<a title="статьи с тегом &#34;q&#34;">)"},
      // Only the translation's own markup stays markup, through noescape.
      {"en",
       R"(<p>{{ t "tag_empty_text" | noescape }}</p>)",
       {},
       R"(<p>Come back later or see <a href="/">all articles</a>.</p>)"},
      {"en", R"([{{ t "no_such_key" }}])", {}, "[]"},
      {"en", R"(<html lang="{{ t "html_lang" }}">)", {}, R"(<html lang="en">)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderIn(Fixed(c.lang), c.text, c.bindings), c.want) << c.lang << " " << c.text;
  }
}

// The language is asked at every rendering: a change of the site's choice
// reaches the next page without a restart.
TEST(TranslateTest, AsksTheLanguageAtEachRendering) {
  std::atomic<int> renderings = 0;
  const language::Source alternating = [&renderings] {
    return language::Lang{renderings.fetch_add(1) % 2 == 0 ? "ru" : "en"};
  };
  EXPECT_TRUE(i18n::Init().has_value());
  view::Engine engine(std::filesystem::temp_directory_path() / "velmora-no-templates", ".html");
  Register(engine, Settings({}), alternating);
  ASSERT_TRUE(engine.AddTemplate("page", R"({{ t "nav_home" }})").has_value());
  std::string first;
  std::string second;
  ASSERT_TRUE(engine.Render(first, "page", view::Value(view::Map{})).has_value());
  ASSERT_TRUE(engine.Render(second, "page", view::Value(view::Map{})).has_value());
  EXPECT_EQ(first, "Главная");
  EXPECT_EQ(second, "Home");
}

TEST(TranslateTest, RefusesAMissingOrNonTextKey) {
  const view::Value number[] = {5};
  EXPECT_FALSE(Translate(Fixed("en"))({}).has_value());
  EXPECT_FALSE(Translate(Fixed("en"))(number).has_value());
}

// Indexes count from zero: 2 of 7 is the third item and gets a separator, while 5 of 6 is also a
// third item but the last one, so it gets none.
TEST(GridSepTest, TrueAfterEveryThirdItemButTheLast) {
  const struct {
    std::int64_t i, n;
    bool separator;
  } cases[] = {
      {2, 7, true},  {5, 7, true}, {5, 6, false}, {0, 7, false},
      {3, 7, false}, {2, 6, true}, {2, 3, false},
  };
  for (const auto& c : cases) {
    const view::Value args[] = {c.i, c.n};
    const auto result = GridSep(args);
    ASSERT_TRUE(result.has_value()) << c.i << "," << c.n;
    EXPECT_EQ(result->AsBool(), c.separator) << c.i << "," << c.n;
  }
  // Unsigned list lengths (what `len` gives) compare by value.
  const view::Value mixed[] = {std::int64_t{2}, std::uint64_t{7}};
  // The same pair as the first case, 2 of 7, with the length unsigned.
  EXPECT_TRUE(GridSep(mixed)->AsBool());
}

// Both a missing length and an index given as text are errors, not a silent false.
TEST(GridSepTest, RefusesOtherArguments) {
  const view::Value one[] = {2};
  const view::Value text[] = {"2", 7};
  EXPECT_FALSE(GridSep(one).has_value());
  EXPECT_FALSE(GridSep(text).has_value());
}

// With seven items the separator follows indexes 2 and 5, and the single item left over ends the
// row without one. The length is read through $ because the dot is the current element inside the
// range.
TEST(GridSepTest, PlacesSeparatorsInARange) {
  view::List items(7, view::Value(0));
  EXPECT_EQ(Render("{{ range $i, $e := .items }}x{{ if gridsep $i (len $.items) }}|{{ end }}"
                   "{{ end }}",
                   {{"items", view::Value(items)}}),
            "xxx|xxx|x");
}

TEST(NoEscapeTest, InsertsMarkupThatPlainPrintingEscapes) {
  EXPECT_EQ(Render("<h1>{{ .t | noescape }}</h1><p>{{ .t }}</p>", {{"t", "Тег<br>Go"}}),
            "<h1>Тег<br>Go</h1><p>Тег&lt;br&gt;Go</p>");
  // Only text can pass unescaped; a number or an empty argument list is refused.
  const view::Value number[] = {12};
  EXPECT_FALSE(NoEscape(number).has_value());
  EXPECT_FALSE(NoEscape({}).has_value());
}

// The setting is printed as a number, so "007" loses its zeros and an unset one gives 0. The
// function itself takes no arguments and refuses the extra one.
TEST(VersionTest, PrintsStaticVersionAsDecimalText) {
  EXPECT_EQ(Render("v={{ version }}"), "v=0") << "unset";
  EXPECT_EQ(Render("v={{ version }}", {}, {{"STATIC_VERSION", "12"}}), "v=12");
  EXPECT_EQ(Render("v={{ version }}", {}, {{"STATIC_VERSION", "007"}}), "v=7");
  const view::Value extra[] = {1};
  EXPECT_FALSE(Version(Settings({}))(extra).has_value());
}

TEST(NowTest, GivesTheCurrentYear) {
  const auto now = Now({});
  ASSERT_TRUE(now.has_value());
  const auto year =
      static_cast<int>(std::chrono::year_month_day(
                           std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
                           .year());
  // Local and UTC years differ only around New Year's midnight.
  const auto shown = now->Field("Year");
  // Checked before the dereference below. A year that is no integer becomes 0 there, far outside
  // the tolerance of one.
  ASSERT_TRUE(shown.has_value());
  EXPECT_NEAR(shown->ToInt64().value_or(0), year, 1);
}

}  // namespace
}  // namespace server::funcs
