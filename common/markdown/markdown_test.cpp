#include "common/markdown/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace markdown {
namespace {

TEST(MarkdownTest, ConvertsEachExtensionAndKeepsRawHTML) {
  struct Case {
    const char* name;
    std::string source;
    std::string html;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"blank lines only", "  \n\n\t\n", ""},
      {"paragraph with emphasis", "Просто *текст*", "<p>Просто <em>текст</em></p>\n"},
      {"table with alignment", "| a | b |\n|:--|--:|\n| 1 | 2 |",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n"
       "</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n"
       "</tr>\n</tbody>\n</table>\n"},
      {"strikethrough", "~~было~~ стало", "<p><del>было</del> стало</p>\n"},
      {"bare address becomes a link", "см. https://example.org/x",
       "<p>см. <a href=\"https://example.org/x\">https://example.org/x</a></p>\n"},
      {"task list", "- [x] готово\n- [ ] нет",
       "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> готово</li>\n"
       "<li><input type=\"checkbox\" disabled=\"\" /> нет</li>\n</ul>\n"},
      {"fenced code in an unknown language is marked and stays plain",
       "```nosuchlang\nint x = 1 < 2;\n```",
       "<pre><code class=\"language-nosuchlang\">int x = 1 &lt; 2;\n</code></pre>\n"},
      {"fenced code without a language", "```\nplain\n```", "<pre><code>plain\n</code></pre>\n"},
      {"raw HTML block kept", "<div class=\"note\"><script>x()</script></div>",
       "<div class=\"note\"><script>x()</script></div>\n"},
      {"raw inline HTML kept", "a <kbd>Ctrl</kbd> b", "<p>a <kbd>Ctrl</kbd> b</p>\n"},
      {"heading gets an anchor", "## Hello, World!", "<h2 id=\"hello-world\">Hello, World!</h2>\n"},
      {"Cyrillic heading is transliterated", "# Щука и ёж: Часть 1",
       "<h1 id=\"shchuka-i-ezh-chast-1\">Щука и ёж: Часть 1</h1>\n"},
      {"markup inside a heading is kept, its text makes the anchor", "### Про `std::vector` *тут*",
       "<h3 id=\"pro-std-vector-tut\">Про <code>std::vector</code> <em>тут</em></h3>\n"},
      {"repeated headings are numbered", "## Итоги\n\n## Итоги\n\n## Итоги",
       "<h2 id=\"itogi\">Итоги</h2>\n<h2 id=\"itogi-1\">Итоги</h2>\n<h2 "
       "id=\"itogi-2\">Итоги</h2>\n"},
      {"a heading of symbols only", "## ?!", "<h2 id=\"section\">?!</h2>\n"},
      {"setext heading", "Заголовок\n=====", "<h1 id=\"zagolovok\">Заголовок</h1>\n"},
      {"heading inside a quote", "> ## Цитата",
       "<blockquote>\n<h2 id=\"tsitata\">Цитата</h2>\n</blockquote>\n"},
      {"headings in list items share the numbering", "- # Пункт\n- # Пункт",
       "<ul>\n<li>\n<h1 id=\"punkt\">Пункт</h1>\n</li>\n<li>\n<h1 id=\"punkt-1\">Пункт</h1>\n"
       "</li>\n</ul>\n"},
      // The link's address points into the heading's text, which must live
      // until the rendering is done.
      {"bare address in a setext heading", "См. https://example.org\n===",
       "<h1 id=\"sm-https-example-org\">См. <a "
       "href=\"https://example.org\">https://example.org</a></h1>\n"},
      {"a link's text makes the anchor", "## [Документация](https://example.org/docs)",
       "<h2 id=\"dokumentatsiya\"><a href=\"https://example.org/docs\">Документация</a></h2>\n"},
      {"a numbered suffix never takes an anchor already given", "## a-1\n\n## a\n\n## a",
       "<h2 id=\"a-1\">a-1</h2>\n<h2 id=\"a\">a</h2>\n<h2 id=\"a-2\">a</h2>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHTML(c.source), c.html) << c.name;
}

TEST(MarkdownTest, FootnotesLinkBothWays) {
  struct Case {
    const char* name;
    std::string source;
    std::string html;
  };
  const Case cases[] = {
      {"one note", "Текст[^1].\n\n[^1]: Сноска *тут*.",
       "<p>Текст<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" "
       "data-footnote-ref>1</a></sup>.</p>\n"
       "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-1\">\n"
       "<p>Сноска <em>тут</em>. <a href=\"#fnref-1\" class=\"footnote-backref\" "
       "data-footnote-backref aria-label=\"Back to content\">↩</a></p>\n</li>\n</ol>\n"
       "</section>\n"},
      {"notes numbered in order of reference, a second reference gets its own back link",
       "a[^x] b[^y] c[^x]\n\n[^y]: Игрек.\n[^x]: Икс.",
       "<p>a<sup class=\"footnote-ref\"><a href=\"#fn-x\" id=\"fnref-x\" "
       "data-footnote-ref>1</a></sup> b<sup class=\"footnote-ref\"><a href=\"#fn-y\" "
       "id=\"fnref-y\" data-footnote-ref>2</a></sup> c<sup class=\"footnote-ref\"><a "
       "href=\"#fn-x\" id=\"fnref-x-2\" data-footnote-ref>1</a></sup></p>\n"
       "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-x\">\n"
       "<p>Икс. <a href=\"#fnref-x\" class=\"footnote-backref\" data-footnote-backref "
       "aria-label=\"Back to content\">↩</a> <a href=\"#fnref-x-2\" "
       "class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to "
       "content\">↩<sup class=\"footnote-ref\">2</sup></a></p>\n</li>\n<li id=\"fn-y\">\n"
       "<p>Игрек. <a href=\"#fnref-y\" class=\"footnote-backref\" data-footnote-backref "
       "aria-label=\"Back to content\">↩</a></p>\n</li>\n</ol>\n</section>\n"},
      {"a reference without a note stays text", "Нет[^x] сноски", "<p>Нет[^x] сноски</p>\n"},
      {"a note never referenced is left out", "Текст\n\n[^x]: Лишняя.", "<p>Текст</p>\n"},
      {"a heading never takes a note's anchor", "## fn x\n\n### Fnref x\n\nТекст[^x]\n\n[^x]: Икс.",
       "<h2 id=\"section-fn-x\">fn x</h2>\n<h3 id=\"section-fnref-x\">Fnref x</h3>\n"
       "<p>Текст<sup class=\"footnote-ref\"><a href=\"#fn-x\" id=\"fnref-x\" "
       "data-footnote-ref>1</a></sup></p>\n<section class=\"footnotes\" data-footnotes>\n<ol>\n"
       "<li id=\"fn-x\">\n<p>Икс. <a href=\"#fnref-x\" class=\"footnote-backref\" "
       "data-footnote-backref aria-label=\"Back to content\">↩</a></p>\n</li>\n</ol>\n"
       "</section>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHTML(c.source), c.html) << c.name;
}

TEST(MarkdownTest, BackLinksTakeTheGivenName) {
  const std::string html = ToHTML("a[^1] b[^1]\n\n[^1]: Икс.\n\n<a data-footnote-backref>сам</a>",
                                  {.footnote_back_label = "К \"тексту\" & <выше>"});
  EXPECT_EQ(html,
            "<p>a<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" "
            "data-footnote-ref>1</a></sup> b<sup class=\"footnote-ref\"><a href=\"#fn-1\" "
            "id=\"fnref-1-2\" data-footnote-ref>1</a></sup></p>\n<p><a "
            "data-footnote-backref>сам</a></p>\n"
            "<section class=\"footnotes\" data-footnotes>\n<ol>\n<li id=\"fn-1\">\n<p>Икс. <a "
            "href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref aria-label=\"К "
            "&quot;тексту&quot; &amp; &lt;выше&gt;\">↩</a> <a href=\"#fnref-1-2\" "
            "class=\"footnote-backref\" data-footnote-backref aria-label=\"К &quot;тексту&quot; "
            "&amp; &lt;выше&gt;\">↩<sup class=\"footnote-ref\">2</sup></a></p>\n</li>\n</ol>\n"
            "</section>\n");
}

TEST(MarkdownTest, HighlightsFencedCodeInAKnownLanguage) {
  struct Case {
    const char* name;
    std::string source;
    std::string html;
  };
  const Case cases[] = {
      {"C++", "```cpp\nreturn 1; // done\n```",
       "<pre><code class=\"language-cpp\"><span class=\"hl-keyword\">return</span> <span "
       "class=\"hl-number\">1</span><span class=\"hl-operator\">;</span> <span "
       "class=\"hl-comment\">// done</span>\n</code></pre>\n"},
      {"Python, words after the language ignored", "```python title=x\nimport os\n```",
       "<pre><code class=\"language-python\"><span class=\"hl-preprocessor\">import</span> "
       "os\n</code></pre>\n"},
      {"hostile code stays escaped", "```cpp\n\"</code></pre><script>alert(1)</script>\"\n```",
       "<pre><code class=\"language-cpp\"><span "
       "class=\"hl-string\">&quot;&lt;/code&gt;&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/"
       "script&gt;&quot;</span>\n</code></pre>\n"},
      {"hostile code in an unknown language stays escaped", "```evil\n</code><img src=x>\n```",
       "<pre><code class=\"language-evil\">&lt;/code&gt;&lt;img src=x&gt;\n</code></pre>\n"},
      {"indented code has no language", "    int x;\n", "<pre><code>int x;\n</code></pre>\n"},
      {"code inside a list item", "- ```py\n  pass\n  ```",
       "<ul>\n<li>\n<pre><code class=\"language-py\"><span "
       "class=\"hl-keyword\">pass</span>\n</code></pre>\n</li>\n</ul>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHTML(c.source), c.html) << c.name;
}

// A character that is neither a letter nor a digit only marks a gap, and the hyphen is written
// when the next piece arrives. So "++ & " in "C++ & Rust 2024" gives one hyphen, and marks at
// either end give none. The hard sign has an empty spelling and is skipped without marking a gap,
// which keeps "Съезд" whole as "sezd".
TEST(MarkdownTest, SlugsAreLowerCaseLatinWithSingleHyphens) {
  const std::pair<const char*, const char*> cases[] = {
      {"Привет, мир!", "privet-mir"},
      {"  --Съезд  объявлен-- ", "sezd-obyavlen"},
      {"C++ & Rust 2024", "c-rust-2024"},
      {"ЖЁЛТЫЙ Цвет", "zheltyy-tsvet"},
      {"日本", ""},
      {"", ""},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(Slug(text), slug) << text;
}

}  // namespace
}  // namespace markdown
