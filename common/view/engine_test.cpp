// The template language end to end: each construct's main paths and errors,
// rendering with layouts, loading a directory and concurrent rendering.
#include "common/view/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <unistd.h>

#include <boost/describe.hpp>

namespace view {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Tag {
  std::uint64_t ID;
  std::string Name;
};
// Describes the members by name for Boost.Describe, so a template's {{.Name}} depends on the
// spelling here.
BOOST_DESCRIBE_STRUCT(Tag, (), (ID, Name))

struct Article {
  std::uint64_t ID;
  std::string URL;
  std::string Title;
  std::vector<Tag> Tags;
};
BOOST_DESCRIBE_STRUCT(Article, (), (ID, URL, Title, Tags))

struct ArticleForm {
  std::string Title;
  std::map<std::uint64_t, bool> ActiveTags;
};
BOOST_DESCRIBE_STRUCT(ArticleForm, (), (Title, ActiveTags))

Value Bindings() {
  using namespace std::chrono;
  // One data set for the whole fixture, chosen for its edge cases. ActiveTags has a true, a false
  // and an absent tag (2, 3 and 1). The third article lists tag 2 before tag 1, which the
  // {{break}} case relies on. The time is 22:30:15 UTC on 31 December 2023 with an offset of three
  // hours, so its local year, month, day and hour all differ from the UTC ones.
  return Value(Map{
      {"articles", Value::RecordList(std::vector<Article>{
                       {1, "first", "First", {{1, "c++"}}},
                       {2, "second", "Second & more", {}},
                       {3, "third", "Third", {{2, "go"}, {1, "c++"}}},
                   })},
      {"tags", Value::RecordList(std::vector<Tag>{{1, "c++"}, {2, "go"}, {3, "rust"}})},
      {"form", Value::Record(ArticleForm{"Draft", {{2, true}, {3, false}}})},
      {"errors", Value(Map{{"ArticleForm.URL", Value("taken")}})},
      {"n", Value(3)},
      {"u", Value(std::uint64_t{5})},
      {"neg", Value(-2)},
      {"f", Value(1.5)},
      {"s", Value("text")},
      {"empty", Value("")},
      {"list", Value(List{Value(1), Value(2), Value(3)})},
      {"emptylist", Value(List{})},
      {"map", Value(Map{{"b", Value(2)}, {"a", Value(1)}})},
      {"emptymap", Value(Map{})},
      {"t", Value(Time{sys_days(year(2023) / 12 / 31) + 22h + 30min + 15s, hours(3)})},
      {"yes", Value(true)},
      {"nothing", Value()},
  });
}

struct Case {
  const char* tmpl;
  const char* want;
};

// Runs small templates against the shared bindings. GoogleTest builds a new fixture for each test,
// so templates and functions added in one test are not seen by the next, while the cases inside
// one test share an engine.
class Language : public ::testing::Test {
 protected:
  // The path need not exist: the tests on this fixture add their templates as text and don't call
  // Load.
  Language() : engine_("/nonexistent", ".html") {
    // Fails whenever it is called, so a template that still renders proves that the call was
    // skipped.
    engine_.AddFunc("fail", [](std::span<const Value>) -> errors::Result<Value> {
      return errors::Fail("the function failed");
    });
    // True after each third item unless it is the last one. With index 2 of 7, 3 % 3 is 0 and 3
    // differs from 7, so it is true; with index 2 of 3 it is false. Templates must pass both
    // arguments.
    engine_.AddFunc("gridsep", [](std::span<const Value> args) -> errors::Result<Value> {
      auto i = args[0].ToInt64();
      auto n = args[1].ToInt64();
      if (!i || !n) return errors::Fail("gridsep needs integers");
      return Value((*i + 1) % 3 == 0 && *i + 1 != *n);
    });
    // Puts brackets around each argument in the order received, which makes the place of a piped
    // value visible.
    engine_.AddFunc("pair", [](std::span<const Value> args) -> errors::Result<Value> {
      std::string out;
      for (const Value& arg : args) out += "[" + arg.ToText() + "]";
      return Value(std::move(out));
    });
  }

  // Parses and renders in one step, returning whichever error comes first. Each call replaces the
  // template "t", so messages name "t", but templates that earlier cases defined stay in the
  // engine.
  errors::Result<std::string> Run(std::string_view text) {
    if (auto status = engine_.AddTemplate("t", text); !status) {
      return std::unexpected(status.error());
    }
    std::string out;
    if (auto status = engine_.Render(out, "t", bindings_); !status) {
      return std::unexpected(status.error());
    }
    return out;
  }

  // Compares the complete output after HTML escaping. A failed ASSERT_TRUE leaves only this
  // helper: the remaining cases are skipped, but the calling test goes on.
  void ExpectRenders(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      auto out = Run(c.tmpl);
      ASSERT_TRUE(out) << c.tmpl << ": " << out.error().Message();
      EXPECT_EQ(*out, c.want) << c.tmpl;
    }
  }

  Engine engine_;
  // Not const, because a test may swap in its own bindings before calling Run.
  Value bindings_ = Bindings();
};

// A trim marker needs a space between the dash and the action, so {{-3}} is the number -3. A
// comment without markers removes just itself: both newlines around it stay in the last case.
TEST_F(Language, TextTrimMarkersAndComments) {
  ExpectRenders({Case{"a {{.s}} b", "a text b"}, Case{"a  {{- .s -}} \n b", "atextb"},
                 Case{"a {{- .s}} b", "atext b"}, Case{"{{.n -}}\n\n  x", "3x"},
                 Case{"a{{/* note */}}b", "ab"}, Case{"a {{- /* a\nlong note */ -}} b", "ab"},
                 Case{"{{-3}}", "-3"}, Case{"x\n{{/* c */}}\n", "x\n\n"}});
}

// Inside with and range the dot moves while $ stays at the root bindings. A key missing from a map
// renders as nothing, even with a further field after it, whereas a field missing from a record is
// an error, as ExecutionErrorsStopTheRendering shows. The key "ArticleForm.URL" contains a dot, so
// it has to be read with index; a chain would split it into two fields.
TEST_F(Language, DotDollarAndFieldChains) {
  ExpectRenders({Case{"{{.form.Title}}", "Draft"},
                 Case{"{{with .form}}{{.Title}}/{{$.s}}{{end}}", "Draft/text"},
                 Case{"{{range .articles}}{{$.n}}{{.URL}} {{end}}", "3first 3second 3third "},
                 Case{"{{(index .articles 2).Title}}", "Third"},
                 Case{"{{range $a := .articles}}{{$a.ID}}{{end}}", "123"},
                 Case{"{{.missing}}|{{.missing.deeper}}|{{.nothing}}", "||"},
                 Case{"{{.t.Year}}-{{.t.Month}}-{{.t.Day}} {{.t.Hour}}:{{.t.Minute}}:{{.t.Second}}",
                      "2024-1-1 1:30:15"},
                 Case{"{{.t}}", "2024-01-01T01:30:15+03:00"},
                 Case{"{{index .errors \"ArticleForm.URL\"}}", "taken"}});
}

// The difference between := and = matters here. Inside a block, := declares a new variable that
// ends with the block, so $x reads text, 5, then text again; = changes the outer variable, so
// $last keeps 3 after the loop. 18446744073709551615 is the largest unsigned 64-bit value and does
// not fit a signed integer.
TEST_F(Language, LiteralsAndVariables) {
  ExpectRenders(
      {Case{"{{\"a\\tb\\u00e9\\x41\\\\\"}}", "a\tbéA\\"}, Case{"{{`raw\\n{{`}}", "raw\\n{{"},
       Case{"{{1_000}} {{0x1F}} {{0o17}} {{0b101}} {{-7}}", "1000 31 15 5 -7"},
       Case{"{{1.5}} {{1e3}} {{2.50}}", "1.5 1000 2.5"},
       Case{"{{18446744073709551615}}", "18446744073709551615"},
       Case{"{{true}} {{false}} {{print nil}}", "true false "},
       Case{"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
       Case{"{{$last := 0}}{{range .list}}{{$last = .}}{{end}}{{$last}}", "3"},
       Case{"{{$x := .s}}{{with .form}}{{$x}}{{$x := 5}}{{$x}}{{end}}{{$x}}", "text5text"},
       Case{"{{range $i, $e := .list}}{{$i}}={{$e}},{{end}}", "0=1,1=2,2=3,"}});
}

// A piped value becomes the last argument: "a" | pair "b" calls pair with "b" and "a", giving
// [b][a], and the next pair wraps that once more. In the gridsep cases the third of three articles
// gets no separator because it is the last, while a claimed count of 7 puts one after the third
// tag.
TEST_F(Language, PipelinesAndCalls) {
  ExpectRenders(
      {Case{"{{.s | printf \"%s!\"}}", "text!"}, Case{"{{\"a\" | pair \"b\" | pair}}", "[[b][a]]"},
       Case{"{{pair (len .list) (index .list 1)}}", "[3][2]"},
       Case{"{{range $i, $a := .articles}}{{$a.ID}}{{if gridsep $i (len "
            "$.articles)}}|{{end}}{{end}}",
            "123"},
       Case{"{{range $i, $e := .tags}}{{.Name}}{{if gridsep $i 7}};{{end}}{{end}}", "c++gorust;"}});
}

// The operators and and or return one of their arguments, not a boolean: and 1 0 2 gives 0, the
// first false one, and or 0 "" gives the last, empty one. They stop early, so fail is not reached.
// len counts bytes, hence 2 for one accented letter. An index past the end or an absent key gives
// nothing instead of an error. Signed and unsigned numbers compare by value: converting -2 to
// unsigned would make it larger than 5.
TEST_F(Language, LogicAndComparisons) {
  ExpectRenders(
      {Case{"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"x\"}} {{or 0 \"\"}}", "0 2 x "},
       Case{"{{or .yes (fail)}} {{and .nothing (fail)}}", "true "},
       Case{"{{not 0}} {{not .list}} {{not .emptymap}}", "true false true"},
       Case{"{{len \"é\"}} {{len .list}} {{len .map}} {{len .form.ActiveTags}}", "2 3 2 2"},
       Case{"{{index .list 0}}{{index .list 9}}{{index .map \"b\"}}{{index .map \"zz\"}}", "12"},
       Case{"{{index .form.ActiveTags 2}} {{index .form.ActiveTags 3}} [{{index .form.ActiveTags "
            "9}}]",
            "true false []"},
       Case{"{{range .tags}}{{if index $.form.ActiveTags .ID}}{{.Name}}{{end}}{{end}}", "go"},
       Case{"{{eq .n 1 2 3}} {{eq .n 4}} {{eq .u 5}} {{eq .s \"text\"}} {{eq .nothing nil}}",
            "true false true true true"},
       Case{"{{ne .n 3}} {{lt .neg .u}} {{gt .neg .u}} {{le 3 3}} {{ge .f 2}} {{lt \"a\" \"b\"}}",
            "false true false true false true"},
       Case{"{{lt 18446744073709551615 -1}} {{gt 18446744073709551615 -1}}", "false true"}});
}

// print puts no spaces between its arguments and writes map keys in sorted order. The %q result
// passes through HTML escaping like other output, so its quotes arrive as &#34;. In %05d the sign
// counts towards the width, giving -0007 for -7, and %.2s cuts abc to ab.
TEST_F(Language, PrintAndPrintf) {
  ExpectRenders({Case{"{{print \"a\" 1 true .list .map}}", "a1true[1 2 3]map[a:1 b:2]"},
                 Case{"{{printf \"%s|%d|%v|%q|%%\" \"x\" 42 .list \"q\\\"\"}}",
                      "x|42|[1 2 3]|&#34;q\\&#34;&#34;|%"},
                 Case{"{{printf \"%5d|%-5d|%05d|%+d|%.2s|%4s\" 7 7 -7 7 \"abc\" \"ab\"}}",
                      "    7|7    |-0007|+7|ab|  ab"},
                 Case{"{{printf \"%v %v\" .form.Title .u}}", "Draft 5"}});
}

// Zero, 0.0, empty text, an empty list or map, false and nothing count as false. A record, a time
// and the text "0" count as true. With a declaration, with sets both the variable and the dot, so
// the text appears twice.
TEST_F(Language, Conditionals) {
  ExpectRenders(
      {Case{"{{if .yes}}a{{end}}{{if .nothing}}b{{end}}", "a"},
       Case{"{{if eq .n 1}}one{{else if eq .n 3}}three{{else}}other{{end}}", "three"},
       Case{"{{if .empty}}x{{else if .emptylist}}y{{else}}z{{end}}", "z"},
       Case{"{{if 0}}a{{end}}{{if 0.0}}b{{end}}{{if \"\"}}c{{end}}{{if .emptymap}}d{{end}}"
            "{{if false}}e{{end}}{{if .form}}F{{end}}{{if .t}}T{{end}}{{if \"0\"}}S{{end}}",
            "FTS"},
       Case{"{{with .form.Title}}{{.}}{{else}}none{{end}} {{with .empty}}x{{else}}none{{end}}",
            "Draft none"},
       Case{"{{with $t := .s}}{{$t}}{{.}}{{end}}", "texttext"},
       Case{"{{with .nothing}}x{{else with .s}}{{.}}{{end}}", "text"}});
}

// Maps are visited in key order, although the binding names b before a. The else part runs for an
// empty list and for nothing alike. A break ends just the inner loop: the third article stops at
// its first tag, ID 2, before printing a name, but its semicolon is still written, which gives
// c++;;; in total.
TEST_F(Language, Ranges) {
  ExpectRenders(
      {Case{"{{range .list}}{{.}}{{else}}empty{{end}}", "123"},
       Case{"{{range .emptylist}}{{.}}{{else}}empty{{end}}|{{range .nothing}}x{{else}}none{{end}}",
            "empty|none"},
       Case{"{{range $k, $v := .map}}{{$k}}={{$v}};{{end}}", "a=1;b=2;"},
       Case{"{{range $k, $v := .form.ActiveTags}}{{$k}}:{{$v}} {{end}}", "2:true 3:false "},
       Case{"{{range .list}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}}", "13"},
       Case{"{{range .list}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}}", "1"},
       Case{"{{range .articles}}{{range .Tags}}{{if eq .ID "
            "2}}{{break}}{{end}}{{.Name}}{{end}};{{end}}",
            "c++;;;"},
       Case{"{{range .articles}}{{.Title}}{{range .Tags}}/{{.Name}}{{end}} {{end}}",
            "First/c++ Second &amp; more Third/go/c++ "}});
}

// A define prints nothing where it stands, while a block defines its template and renders it on
// the spot. Calling a template without an argument gives it an empty dot, so "x" prints [] the
// second time.
TEST_F(Language, TemplateCallsDefineAndBlock) {
  ASSERT_TRUE(engine_.AddTemplate("card", "<b>{{.Title}}</b>"));
  ExpectRenders(
      {Case{"{{range .articles}}{{template \"card\" .}}{{end}}",
            "<b>First</b><b>Second &amp; more</b><b>Third</b>"},
       Case{"{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .s}}{{template \"x\"}}", "[text][]"},
       Case{"{{block \"side\" .n}}<i>{{.}}</i>{{end}}!", "<i>3</i>!"}});
  // The block was stored under its own name in the engine, so other templates can call it after
  // "t" is replaced.
  EXPECT_TRUE(engine_.Has("side"));
}

// Name is the first member here but the second in Tag, so a field position carried over from one
// type to the other would read the wrong member.
struct Person {
  std::string Name;
  int Age;
};
BOOST_DESCRIBE_STRUCT(Person, (), (Name, Age))

TEST_F(Language, OneFieldChainReadsRecordsOfDifferentTypes) {
  ASSERT_TRUE(engine_.AddTemplate("name", "{{.Name}}"));
  // The order tag, person, tag in the case below makes one parsed chain switch type and then
  // switch back.
  bindings_ = Value(Map{{"tag", Value::Record(Tag{9, "go"})},
                        {"person", Value::Record(Person{"Ann", 30})},
                        {"form", Value::Record(ArticleForm{"Draft", {}})}});
  ExpectRenders(
      {Case{"{{template \"name\" .tag}} {{template \"name\" .person}} "
            "{{template \"name\" .tag}}",
            "go Ann go"}});
  // ArticleForm has no Name. The error gives the template that holds the chain, "name", and not
  // the calling "t".
  auto out = Run("{{template \"name\" .form}}");
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().Message(), HasSubstr("template name:1: .Name: record"));
}

// These templates parse and then fail while rendering. That includes an unknown function, which is
// reported only when the call is executed. The last case calls itself without end and must meet
// the nesting limit as an ordinary error instead of exhausting the stack.
TEST_F(Language, ExecutionErrorsStopTheRendering) {
  struct ErrorCase {
    const char* tmpl;
    const char* want;
  };
  const ErrorCase cases[] = {
      {"ok {{nofunc 1}}", "template t:1: unknown function nofunc"},
      {"ok\n{{.form.Nope}}",
       "template t:2: .form.Nope: record view::(anonymous namespace)::ArticleForm has no field "
       "Nope"},
      {"{{fail}}", "template t:1: fail: the function failed"},
      {"{{.s 1}}", "template t:1: .s is not a function"},
      {"{{.n | .s}}", ".s is not a function"},
      {"{{.s.Length}}", "can't read field Length of a text value"},
      {"{{.t.Week}}", "time has no field Week"},
      {"{{eq .s 1}}", "incompatible types for comparison: text and integer"},
      {"{{lt .list .list}}", "cannot order list values"},
      {"{{index .s 1}}", "can't index a text value"},
      {"{{len 3}}", "len of integer"},
      {"{{printf \"%d\" .s}}", "printf: %d needs an integer"},
      {"{{printf \"%d %d\" 1}}", "printf: missing argument for %d"},
      {"{{range .s}}x{{end}}", "range can't iterate over a text value"},
      {"{{template \"nowhere\"}}", "no such template nowhere"},
      {"{{embed}}", "layoutName called unexpectedly"},
      {"{{define \"loop\"}}{{template \"loop\"}}{{end}}{{template \"loop\"}}", "nested too deeply"},
  };
  for (const ErrorCase& c : cases) {
    auto out = Run(c.tmpl);
    // The streamed message is evaluated only when the assertion fails, so *out is read only if
    // there is a value.
    ASSERT_FALSE(out) << c.tmpl << " rendered " << *out;
    EXPECT_THAT(out.error().Message(), HasSubstr(c.want)) << c.tmpl;
  }
}

TEST_F(Language, ParseErrorsNameTemplateAndLine) {
  struct ErrorCase {
    const char* tmpl;
    const char* want;
  };
  const ErrorCase cases[] = {
      {"a\n{{.x", "template t:2: unclosed action"},
      {"{{\"abc}}", "template t:1: unterminated quoted string"},
      {"{{/* open", "unclosed comment"},
      {"x\n\n{{end}}", "template t:3: unexpected {{end}}"},
      {"{{else}}", "unexpected {{else}}"},
      {"{{if .x}}\nyes", "template t:2: unexpected end of template in {{if}}"},
      {"{{range .x}}{{else}}{{else}}{{end}}", "expected {{end}} after {{else}}"},
      {"{{if}}{{end}}", "missing value"},
      {"{{break}}", "{{break}} outside {{range}}"},
      {"{{range .list}}{{else}}{{continue}}{{end}}", "{{continue}} outside {{range}}"},
      {"{{if true}}{{$y := 1}}{{end}}{{$y}}", "undefined variable $y"},
      {"{{$z = 1}}", "undefined variable $z"},
      {"{{if .x}}{{$w := 1}}{{else}}{{$w}}{{end}}", "undefined variable $w"},
      {"{{.a.b c|}}", "missing value"},
      {"{{print \"a\"\"b\"}}", "missing space"},
      {"{{3x}}", "bad number syntax"},
      {"{{template .x}}", "needs a quoted template name"},
      {"{{if .x}}{{define \"d\"}}{{end}}{{end}}", "define must be at the top level"},
      {"{{define \"d\"}}a{{end}}{{define \"d\"}}b{{end}}", "template d redefined"},
      {"{{\"x\".Field}}", "after a constant"},
      {"{{nil 1}}", "nil is not a function"},
      {"{{ @ }}", "unexpected character '@'"},
      {"{{len (((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "(((((((((((((((((((((((1)))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))"
       ")))))))))))))))))))))))))))))))))))))}}",
       "actions nested too deeply"},
  };
  for (const ErrorCase& c : cases) {
    // Calls AddTemplate directly, as Run would also accept an error that appears only during
    // rendering.
    auto status = engine_.AddTemplate("t", c.tmpl);
    ASSERT_FALSE(status) << c.tmpl;
    EXPECT_THAT(status.error().Message(), HasSubstr(c.want)) << c.tmpl;
    // Each parse error must begin with the template's name, so that a broken file can be found
    // from the message alone.
    EXPECT_THAT(status.error().Message(), StartsWith("template t:")) << c.tmpl;
  }
}

TEST_F(Language, FailedRenderingLeavesOutputUntouched) {
  // The failing call comes after plain text and a value, so some output has already been produced
  // when the error occurs.
  ASSERT_TRUE(engine_.AddTemplate("bad", "<p>lots of text {{.s}} then {{fail}}</p>"));
  ASSERT_TRUE(engine_.AddTemplate("good", "<p>{{.s}}</p>"));
  // Starts with text, so the test can tell an untouched string from a cleared one and also covers
  // the appending path of Render.
  std::string out = "before|";
  EXPECT_FALSE(engine_.Render(out, "bad", bindings_));
  EXPECT_EQ(out, "before|");
  ASSERT_TRUE(engine_.Render(out, "good", bindings_));
  EXPECT_EQ(out, "before|<p>text</p>");
}

TEST_F(Language, LayoutsEmbedThePage) {
  // Uses embed twice: as output, where the page's tags must not be escaped again, and as an
  // argument. The length is that of <p>text</p>, 3 + 4 + 4 = 11 bytes.
  ASSERT_TRUE(engine_.AddTemplate("_layout", "<main>{{embed}}</main><i>{{len (embed)}}</i>"));
  ASSERT_TRUE(engine_.AddTemplate("page", "<p>{{.s}}</p>"));
  ASSERT_TRUE(engine_.AddTemplate("nested", "{{embed}}"));
  std::string out;
  ASSERT_TRUE(engine_.Render(out, "page", bindings_, "_layout"));
  EXPECT_EQ(out, "<main><p>text</p></main><i>11</i>");

  out.clear();
  // The same page without its layout must give the bare page, with nothing left from the earlier
  // rendering.
  auto status = engine_.Render(out, "page", bindings_);
  ASSERT_TRUE(status);
  EXPECT_EQ(out, "<p>text</p>");

  // A page may not embed itself or another page: only the layout embeds.
  status = engine_.Render(out, "nested", bindings_, "nested");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().Message(), HasSubstr("layoutName called unexpectedly"));
  // The message gains a location on its way out, but the first error remains available as the
  // cause with its text unchanged.
  ASSERT_NE(status.error().Cause(), nullptr);
  EXPECT_EQ(status.error().Cause()->Message(), "layoutName called unexpectedly");
}

// A page that exists does not help when its layout is missing: Render looks both up before
// executing, so out stays empty.
TEST_F(Language, MissingTemplateAndLayout) {
  ASSERT_TRUE(engine_.AddTemplate("page", "x"));
  std::string out;
  auto status = engine_.Render(out, "nope", bindings_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "render: template nope does not exist");
  status = engine_.Render(out, "page", bindings_, "admin/_layout");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "render: LayoutName admin/_layout does not exist");
  EXPECT_TRUE(out.empty());
}

// A function is bound when the template is parsed. "early" parses without it and goes on failing
// after the registration; it would have to be added again to work.
TEST_F(Language, FunctionsResolveWhenRegisteredBeforeParsing) {
  ASSERT_TRUE(engine_.AddTemplate("early", "{{late}}"));
  engine_.AddFunc("late",
                  [](std::span<const Value>) -> errors::Result<Value> { return Value("on"); });
  ASSERT_TRUE(engine_.AddTemplate("after", "{{late}}"));
  std::string out;
  EXPECT_FALSE(engine_.Render(out, "early", bindings_));
  ASSERT_TRUE(engine_.Render(out, "after", bindings_));
  EXPECT_EQ(out, "on");
}

// Gives each test a real directory of its own, for the loading code that the Language fixture
// bypasses.
class TemplateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("view_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an interrupted run may have left under the same name, since stale templates
    // would be loaded too.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& relative, const std::string& content) {
    const auto path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // Load reads it.
    std::ofstream(path) << content;
  }

  std::filesystem::path dir_;
};

TEST_F(TemplateDir, LoadsEveryHtmlFileByRelativeName) {
  Write("index.html", "<p>{{.s}}</p>");
  Write("_layout.html", "<body>{{embed}}</body>");
  Write("admin/_layout.html", "<admin>{{embed}}</admin>");
  Write("admin/article_edit.html", "edit {{.s}}");
  // Neither this text nor the one in style.css would parse, so a successful Load shows that files
  // with other extensions are skipped.
  Write("admin/notes.txt", "{{ not a template");
  Write("admin/deeper/x.html", "deep");
  Write("style.css", "{{");
  Engine engine(dir_, ".html");
  ASSERT_TRUE(engine.Load());
  for (const char* name :
       {"index", "_layout", "admin/_layout", "admin/article_edit", "admin/deeper/x"}) {
    EXPECT_TRUE(engine.Has(name)) << name;
  }
  // Checks the name with and without its extension, because a wrongly loaded file could be stored
  // under either.
  EXPECT_FALSE(engine.Has("admin/notes"));
  EXPECT_FALSE(engine.Has("admin/notes.txt"));
  EXPECT_FALSE(engine.Has("style"));

  // The value needs escaping exactly once: a second pass, when the layout embeds the page, would
  // turn &lt; into &amp;lt;.
  const Value bindings(Map{{"s", Value("<x>")}});
  std::string out;
  ASSERT_TRUE(engine.Render(out, "admin/article_edit", bindings, "admin/_layout"));
  EXPECT_EQ(out, "<admin>edit &lt;x&gt;</admin>");
}

// The letters a, b and c fix the loading order. The broken file comes second, so the first is
// already stored and the third is not reached.
TEST_F(TemplateDir, StopsAtTheFirstBrokenFileKeepingEarlierOnes) {
  Write("a_ok.html", "ok");
  Write("b_broken.html", "line one\n{{if .x}}");
  Write("c_after.html", "after");
  Engine engine(dir_, ".html");
  auto status = engine.Load();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().Message(), HasSubstr("template b_broken:2:"));
  EXPECT_TRUE(engine.Has("a_ok"));
  EXPECT_FALSE(engine.Has("b_broken"));
  EXPECT_FALSE(engine.Has("c_after"));
}

// The constructor accepts a directory that doesn't exist; the error comes from Load. The engine
// stays usable afterwards and reports the page as missing.
TEST_F(TemplateDir, MissingDirectoryIsAnError) {
  Engine engine(dir_ / "absent", ".html");
  auto status = engine.Load();
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().Message(), HasSubstr("walk "));
  std::string out;
  EXPECT_FALSE(engine.Render(out, "index", Value(Map{})));
}

// A deployment's folder over the shipped one: its files win by name, the
// rest stay, and a link out of it is never read.
TEST_F(TemplateDir, OverlayReplacesByNameAndRefusesLinksOut) {
  Write("shipped/index.html", "shipped index");
  Write("shipped/admin/tag.html", "shipped tag");
  Write("shipped/article.html", "shipped article");
  Write("theme/index.html", "theme index");
  Write("theme/admin/tag.html", "theme tag");
  Write("theme/extra.html", "theme extra");
  Write("outside/secret.html", "secret");
  Write("theme/parts/own.html", "own part");
  std::filesystem::create_symlink(dir_ / "outside/secret.html", dir_ / "theme/article.html");
  std::filesystem::create_symlink("parts/own.html", dir_ / "theme/linked.html");
  std::filesystem::create_directories(dir_ / "theme/deep");
  std::filesystem::create_symlink(dir_ / "outside/secret.html", dir_ / "theme/deep/x.html");

  Engine engine(dir_ / "shipped", ".html");
  ASSERT_TRUE(engine.Load());
  const auto status = engine.LoadOverlay(dir_ / "theme");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().Message(), HasSubstr("article.html: it leads outside"));

  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"index", "theme index"},       {"admin/tag", "theme tag"}, {"extra", "theme extra"},
      {"article", "shipped article"}, {"linked", "own part"},     {"parts/own", "own part"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(engine.Render(out, c.name, Value(Map{}))) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
  EXPECT_FALSE(engine.Has("deep/x"));
  EXPECT_TRUE(engine.LoadOverlay(dir_ / "absent"));
}

// Renders one page in a single thread for reference, then repeats it 800 times from eight threads
// that share the engine and the bindings.
TEST(Concurrency, ManyThreadsRenderOneSharedBindingsMap) {
  Engine engine("/nonexistent", ".html");
  ASSERT_TRUE(engine.AddTemplate("_layout", "<html><title>{{.title}}</title>{{embed}}</html>"));
  // Places values in a link, in plain text and in a script, so the threads run the escaping for
  // different contexts side by side.
  ASSERT_TRUE(engine.AddTemplate(
      "index",
      "{{range $i, $a := .articles}}<a href=\"/article/{{$a.URL}}\">{{$a.Title}}</a>"
      "{{range .Tags}}<i>{{.Name}}</i>{{end}}{{end}}<script>var d = {{.articles}};</script>"));
  std::vector<Article> articles;
  for (std::uint64_t i = 0; i < 50; ++i) {
    articles.push_back(
        {i, "url-" + std::to_string(i), "Title <" + std::to_string(i) + ">", {{i, "t"}}});
  }
  // The map is held as const and shared by pointer. The count at the end fails if FromMap or a
  // rendering keeps another reference.
  const auto shared = std::make_shared<const Map>(
      Map{{"title", Value("Blog & co")}, {"articles", Value::RecordList(std::move(articles))}});
  const Value bindings = Value::FromMap(shared);

  std::string expected;
  ASSERT_TRUE(engine.Render(expected, "index", bindings, "_layout"));
  // Article 49 is the last one, so finding its escaped title shows that the reference page is
  // complete before others are compared with it.
  ASSERT_THAT(expected, HasSubstr("Title &lt;49&gt;"));

  // Threads count mismatches rather than assert, and the total is checked once after they have
  // ended.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        std::string out;
        // Every other rendering stands alone, so embed state must not leak.
        const bool with_layout = i % 2 == 0;
        // An empty layout name means no layout. A page with the layout must equal the reference;
        // one without it is only checked for the absence of the layout's <html> tag.
        if (!engine.Render(out, "index", bindings, with_layout ? "_layout" : "")) {
          ++mismatches;
        } else if (with_layout ? out != expected : out.find("<html>") != std::string::npos) {
          ++mismatches;
        }
      }
    });
  }
  // The threads use local variables by reference, so they must end before the counter is read and
  // the test returns.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(shared.use_count(), 2);  // ours and the bindings value: nothing kept a copy
}

}  // namespace
}  // namespace view
