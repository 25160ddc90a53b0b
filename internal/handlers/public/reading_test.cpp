#include "internal/handlers/public/reading.h"

#include <gtest/gtest.h>

#include <string>

namespace handler::reading {
namespace {

TEST(ReadingHeadings, TakesLinkableHeadingsInOrderWithPlainText) {
  const std::string html =
      "<header>x</header><h2 id=\"vvedenie\">Введение</h2><p>текст</p><hr>"
      "<h3 id=\"code\">Код <code>a &lt; b</code> &amp; <em>ещё</em></h3>"
      "<h2>Без якоря</h2>"
      "<h4 id=\"q\">&quot;Цитата&quot;\n  в две строки</h4>";
  const auto headings = Headings(html);
  ASSERT_EQ(headings.size(), 3U);
  EXPECT_EQ(headings[0].level, 2);
  EXPECT_EQ(headings[0].id, "vvedenie");
  EXPECT_EQ(headings[0].text, "Введение");
  EXPECT_EQ(headings[1].level, 3);
  EXPECT_EQ(headings[1].text, "Код a < b & ещё");
  EXPECT_EQ(headings[2].level, 4);
  EXPECT_EQ(headings[2].id, "q");
  EXPECT_EQ(headings[2].text, "\"Цитата\" в две строки");
}

TEST(ReadingHeadings, StopsAtBrokenMarkup) {
  EXPECT_TRUE(Headings("<h2 id=\"a\">unclosed").empty());
  EXPECT_TRUE(Headings("<h2 id=\"a\"").empty());
  EXPECT_TRUE(Headings("<h7 id=\"a\">x</h7><h2 data-id=\"b\">y</h2>").empty());
}

TEST(ReadingTime, CountsWordsOutsideTagsAndRoundsUp) {
  const auto words = [](int n) {
    std::string text = "<p>";
    for (int i = 0; i < n; ++i) text += (i % 2 == 0 ? "слово " : "<b>word</b>\n");
    return text + "</p>";
  };
  const struct {
    std::string html;
    std::uint64_t words;
    std::uint64_t minutes;
  } cases[] = {
      {"", 0, 0},
      {"<p>  </p><img src=\"a b c.png\" alt=\"x y\">", 0, 0},
      {"<p>one</p>", 1, 1},
      {"a<br>b", 2, 1},
      {words(200), 200, 1},
      {words(201), 201, 2},
      {words(1000), 1000, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Words(c.html), c.words) << c.html.substr(0, 60);
    EXPECT_EQ(Minutes(c.html), c.minutes) << c.html.substr(0, 60);
  }
}

}  // namespace
}  // namespace handler::reading
