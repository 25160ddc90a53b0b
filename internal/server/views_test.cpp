// The application's template functions, alone and as templates call them.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/view/engine.h"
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
