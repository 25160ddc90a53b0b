#include "common/highlight/highlight.h"

#include <gtest/gtest.h>

#include <string>

namespace highlight {
namespace {

TEST(HighlightTest, MarksTokensOfKnownLanguagesByKind) {
  struct Case {
    const char* name;
    const char* language;
    std::string code;
    std::string html;
  };
  const Case cases[] = {
      {"C++ keyword, type, number, operator", "cpp", "return int(0x1F);",
       "<span class=\"hl-keyword\">return</span> <span class=\"hl-type\">int</span><span "
       "class=\"hl-operator\">(</span><span class=\"hl-number\">0x1F</span><span "
       "class=\"hl-operator\">);</span>"},
      {"C++ include, escaped", "cpp", "#include <map>",
       "<span class=\"hl-preprocessor\">#include &lt;map&gt;</span>"},
      {"C++ string with markup stays text", "cpp", "s = \"</code><script>&\";",
       "s <span class=\"hl-operator\">=</span> <span "
       "class=\"hl-string\">&quot;&lt;/code&gt;&lt;script&gt;&amp;&quot;</span><span "
       "class=\"hl-operator\">;</span>"},
      {"a block comment keeps its kind on the next line", "cpp", "/* a\nb */ x",
       "<span class=\"hl-comment\">/* a</span>\n<span class=\"hl-comment\">b */</span> x"},
      {"Python keyword, builtin, string, comment", "python", "def f(): print('<b>')  # hi",
       "<span class=\"hl-keyword\">def</span> f(): <span "
       "class=\"hl-builtin\">print</span>(<span class=\"hl-string\">'&lt;b&gt;'</span>)  <span "
       "class=\"hl-comment\"># hi</span>"},
      {"empty code", "cpp", "", ""},
      {"a trailing newline stays", "py", "pass\n", "<span class=\"hl-keyword\">pass</span>\n"},
  };
  for (const Case& c : cases) {
    const auto html = ToHTML(c.language, c.code);
    ASSERT_TRUE(html.has_value()) << c.name;
    EXPECT_EQ(*html, c.html) << c.name;
  }
}

TEST(HighlightTest, KnowsALanguageByNameOrFileEndingInAnyCase) {
  const std::string cpp = *ToHTML("cpp", "int x;");
  for (const char* name : {"C++", "c++", "CPP", "cxx", "hpp"}) {
    const auto html = ToHTML(name, "int x;");
    ASSERT_TRUE(html.has_value()) << name;
    EXPECT_EQ(*html, cpp) << name;
  }
  const std::string python = *ToHTML("python", "import os");
  for (const char* name : {"Python", "py"}) EXPECT_EQ(ToHTML(name, "import os"), python) << name;
}

TEST(HighlightTest, RefusesWhatNamesNoLanguageAndInvalidText) {
  const std::pair<const char*, std::string> cases[] = {
      {"nosuchlanguage", "x"},   {"", "x"},  {"c++ extra", "x"},
      {"../../etc/passwd", "x"}, {"*", "x"}, {"cpppppppppppppppppppppppppppppppppppp", "x"},
      {"cpp", "bad \xff byte"},
  };
  for (const auto& [language, code] : cases) {
    EXPECT_FALSE(ToHTML(language, code).has_value()) << language;
  }
}

}  // namespace
}  // namespace highlight
