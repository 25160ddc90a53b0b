// Random data through a fixed set of templates that covers every escaping
// context. Where the template language promises a shape (an attribute value
// that cannot end early, a JSON literal in a script, a URL with a safe scheme,
// plain CSS tokens), the output is checked against that promise.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <boost/describe.hpp>
#include <boost/json/parse.hpp>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/view/engine.h"

namespace {

// A record, so that described fields, their containers and optionals are in
// the data too.
struct Note {
  std::uint64_t ID = 0;
  std::string Title;
  std::optional<std::string> Summary;
  std::vector<std::string> Tags;
  std::map<std::uint64_t, bool> Flags;
  std::chrono::system_clock::time_point When;
};
// Templates reach the fields by these names, as {{.a.Title}} and {{index .Flags 1}} below do, so a
// renamed field must change here and in kExercised too.
BOOST_DESCRIBE_STRUCT(Note, (), (ID, Title, Summary, Tags, Flags, When))

constexpr int kMaxDepth = 5;
// With kMaxDepth this bounds the data: lists and maps can open at depths 1 to 4, so one top-level
// key holds at most 6^4 = 1296 innermost values.
constexpr size_t kMaxItems = 6;

view::Value MakeValue(FuzzedDataProvider& in, int depth);

view::Value MakeTime(FuzzedDataProvider& in) {
  using namespace std::chrono;
  const auto tp = system_clock::time_point(system_clock::duration(in.ConsumeIntegral<int64_t>()));
  // Offsets as far as a real zone goes, and a little beyond.
  const seconds offset(in.ConsumeIntegralInRange<int64_t>(-26 * 3600, 26 * 3600));
  return view::Value(view::Time{tp, offset});
}

view::Value MakeNote(FuzzedDataProvider& in) {
  Note note;
  note.ID = in.ConsumeIntegral<std::uint64_t>();
  note.Title = in.ConsumeRandomLengthString(32);
  // Without the assignment the optional stays empty, so templates also meet an absent Summary.
  if (in.ConsumeBool()) note.Summary = in.ConsumeRandomLengthString(32);
  const size_t tags = in.ConsumeIntegralInRange<size_t>(0, kMaxItems);
  for (size_t i = 0; i < tags; ++i) note.Tags.push_back(in.ConsumeRandomLengthString(16));
  const size_t flags = in.ConsumeIntegralInRange<size_t>(0, kMaxItems);
  for (size_t i = 0; i < flags; ++i) {
    // The right side of an assignment is evaluated first, so the flag is drawn before its key.
    // Keys run from 0 to 255 and a repeated one overwrites, so the map may end up with fewer than
    // `flags` entries.
    note.Flags[in.ConsumeIntegral<std::uint8_t>()] = in.ConsumeBool();
  }
  // Covers 1970 to 2096. The limit of 4e9 seconds still fits a 64-bit count of nanoseconds;
  // MakeTime is the one that tries extreme times.
  note.When = std::chrono::system_clock::time_point(
      std::chrono::seconds(in.ConsumeIntegralInRange<int64_t>(0, 4'000'000'000)));
  return view::Value::Record(std::move(note));
}

// Draws a kind, then its contents, recursing for lists and maps. Once the input is used up the
// range call returns its minimum, 0, so the remaining values come out as empty view::Value objects
// and the recursion dies out.
view::Value MakeValue(FuzzedDataProvider& in, int depth) {
  // At the depth limit cases 9 and above (note, list, map) are out of reach, which is what ends
  // the recursion. A new container case must stay above 8, and a new scalar case must move both
  // bounds.
  const int last = depth >= kMaxDepth ? 8 : 11;
  switch (in.ConsumeIntegralInRange<int>(0, last)) {
    case 0:
      return view::Value();
    case 1:
      return view::Value(in.ConsumeBool());
    case 2:
      return view::Value(in.ConsumeIntegral<std::int64_t>());
    case 3:
      return view::Value(in.ConsumeIntegral<std::uint64_t>());
    case 4: {
      // Any bit pattern: NaN, infinities and subnormals included.
      const auto bits = in.ConsumeIntegral<std::uint64_t>();
      double d;
      // Copying the bytes is the defined way to reinterpret them; reading the integer through a
      // double pointer would break the aliasing rules.
      std::memcpy(&d, &bits, sizeof d);
      return view::Value(d);
    }
    // Two numbers lead to a plain string, so strings are drawn twice as often as any other kind.
    case 5:
    case 6:
      return view::Value(in.ConsumeRandomLengthString(64));
    case 7:
      // The text is arbitrary bytes merely marked as HTML, not well-formed markup. The "text"
      // check has to make an exception for it.
      return view::Value(view::SafeHtml{in.ConsumeRandomLengthString(64)});
    case 8:
      return MakeTime(in);
    case 9:
      return MakeNote(in);
    case 10: {
      view::List list;
      const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxItems);
      for (size_t i = 0; i < n; ++i) list.push_back(MakeValue(in, depth + 1));
      return view::Value(std::move(list));
    }
    default: {
      view::Map map;
      const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxItems);
      for (size_t i = 0; i < n; ++i) {
        // The key is drawn in its own statement because the order in which call arguments are
        // evaluated is unspecified; drawn inside the call, the same input could build different
        // maps under different compilers. A repeated key keeps the last value.
        std::string key = in.ConsumeRandomLengthString(12);
        map.insert_or_assign(std::move(key), MakeValue(in, depth + 1));
      }
      return view::Value(std::move(map));
    }
  }
}

// --- Checks of the escaped output ---

void Require(bool ok) {
  // The trap stops the process, which the fuzzer reports as a crash with the input that caused it.
  // Unlike assert, it stays active when NDEBUG is defined.
  if (!ok) __builtin_trap();
}

// `out` must be `prefix`, then the printed value, then `suffix`, where the
// value ends at the first byte in `stops` (or runs to the suffix when `stops`
// is empty). Returns the value's part.
std::string_view Middle(std::string_view out, std::string_view prefix, std::string_view suffix,
                        std::string_view stops = {}) {
  // The size test keeps prefix and suffix from sharing bytes: "ab" and "bc" both match the ends of
  // "abc", yet 3 is less than 2 + 2.
  Require(out.starts_with(prefix) && out.ends_with(suffix) &&
          out.size() >= prefix.size() + suffix.size());
  const std::string_view rest = out.substr(prefix.size());
  // Without stops only the two ends are pinned, and the value may contain anything, even the
  // suffix. Callers that pass no stops must check the contents themselves.
  if (stops.empty()) return rest.substr(0, rest.size() - suffix.size());
  const size_t end = rest.find_first_of(stops);
  // The suffix has to begin with a stop byte. If a value a"b reached a quoted attribute unescaped,
  // the first quote would be found at 1, and what follows from there would not equal the suffix.
  Require(end != std::string_view::npos && rest.substr(end) == suffix);
  return rest.substr(0, end);
}

// An attribute value written without quotes in the template: the escaper may
// quote it; either way it must end where the template's value ends.
std::string_view UnquotedValue(std::string_view out, std::string_view prefix,
                               std::string_view suffix) {
  Require(out.starts_with(prefix));
  if (out.substr(prefix.size()).starts_with('"')) {
    // The result points into `out`, not into these temporary strings, so it remains valid after
    // they are gone.
    return Middle(out, std::string(prefix) + '"', std::string("\"") + std::string(suffix), "\"");
  }
  return Middle(out, prefix, suffix, " \t\n\f\r>");
}

void RequireNone(std::string_view text, std::string_view bytes) {
  // `bytes` is a set of characters, not a substring: "<>" refuses either bracket on its own.
  Require(text.find_first_of(bytes) == std::string_view::npos);
}

// The HTML character references the escapers write, decoded as a browser
// would before it reads the attribute.
std::string DecodeEntities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 11> kEntities{{
      {"&amp;", '&'},
      {"&lt;", '<'},
      {"&gt;", '>'},
      {"&#34;", '"'},
      {"&#39;", '\''},
      {"&#32;", ' '},
      {"&#9;", '\t'},
      {"&#10;", '\n'},
      {"&#12;", '\f'},
      {"&#13;", '\r'},
      {"&#61;", '='},
  }};
  std::string out;
  // One pass, never rescanning what it produced: "&amp;lt;" becomes "&lt;" and not "<", just as a
  // browser decodes once. References outside the table are copied byte by byte.
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced && text.substr(i).starts_with("&#96;")) {
      out += '`';
      i += 5;
      replaced = true;
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The scheme a browser sees: leading blanks and controls skipped, tabs and
// line breaks removed anywhere, letters folded. Only http, https and mailto,
// or none at all, may be left.
void RequireSafeUrl(std::string_view attribute) {
  std::string url;
  bool leading = true;
  // Decoding comes first, since a reference may hide a blank or a letter break: "
  // Java&#9;Script:x" is reduced to "javascript:x" and then refused.
  for (const char ch : DecodeEntities(attribute)) {
    const auto c = static_cast<unsigned char>(ch);
    if (leading && c <= 0x20) continue;
    leading = false;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    url += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  const size_t end = url.find_first_of(":/?#");
  // A colon counts as the end of a scheme only if no slash, question mark or hash precedes it.
  // "/a:b" stops at the slash and passes as a relative URL, while "a:b" has the scheme "a" and
  // fails.
  if (end == std::string::npos || url[end] != ':') return;
  const std::string_view scheme(url.data(), end);
  Require(scheme == "http" || scheme == "https" || scheme == "mailto");
}

void RequireJson(std::string_view text) {
  // JSON itself allows angle brackets inside strings, but in a script element "</script>" would
  // end the element even there.
  RequireNone(text, "<>");
  boost::system::error_code ec;
  (void)boost::json::parse(text, ec);
  // The parse must consume the whole text as one value, so empty output or anything trailing the
  // literal fails.
  Require(!ec);
}

// Inside a quoted JavaScript string: nothing that ends the string, the line
// or the script element, and every backslash starts a whole escape.
void RequireJsStringContent(std::string_view text) {
  // Both quote kinds and the backtick are refused whichever quote the template uses, so one check
  // serves "js_string" and "js_single_string".
  RequireNone(text, "\"'`<>\n\r");
  Require(text.find("\xE2\x80\xA8") == std::string_view::npos &&
          text.find("\xE2\x80\xA9") == std::string_view::npos);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    // A lone backslash at the end would escape the template's closing quote.
    Require(i + 1 < text.size());
    // Stepping onto the escaped character keeps pairs together: in two backslashes followed by n,
    // the n is plain text and not an escape.
    const char next = text[++i];
    if (next == 'u') {
      Require(i + 4 < text.size());
      for (size_t k = 1; k <= 4; ++k)
        Require(std::isxdigit(static_cast<unsigned char>(text[i + k])));
      i += 4;
    } else {
      Require(std::string_view("\\/nrtbf").find(next) != std::string_view::npos);
    }
  }
}

void RequirePlainCss(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Colons, semicolons, braces, parentheses, quotes and slashes are left out, so a value can
    // neither open another declaration or rule nor call a function such as url().
    Require(std::isalnum(c) || std::string_view("#.%- ,").find(ch) != std::string_view::npos);
  }
}

void RequireQueryEscaped(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Needs two hex digits after the percent sign: "%20" passes with 2 < 3, "%2" fails with 2 <
      // 2.
      Require(i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
              std::isxdigit(static_cast<unsigned char>(text[i + 2])));
      i += 2;
      continue;
    }
    // Separators such as & and = are refused, so the value stays within its one parameter; a plus
    // sign is refused too, so a blank has to arrive as %20.
    Require(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~');
  }
}

struct Checked {
  const char* name;
  const char* text;
  // `out` is the whole rendered template, and `a` is the value bound to `.a`, for checks that
  // depend on its kind. A plain function pointer means the lambdas cannot capture.
  void (*check)(std::string_view out, const view::Value& a);
};

// Each renders `.a` once in one context.
const Checked kChecked[] = {
    {"text", "<p>{{.a}}</p>",
     [](std::string_view out, const view::Value& a) {
       const std::string_view value = Middle(out, "<p>", "</p>");
       // Text marked as HTML may bring its own tags here, so only the surrounding paragraph is
       // checked for it. The other contexts make no such exception.
       if (a.kind() != view::Kind::kSafeHtml) RequireNone(value, "<>\"'");
     }},
    {"rcdata", "<title>{{.a}}</title>",
     [](std::string_view out, const view::Value&) {
       RequireNone(Middle(out, "<title>", "</title>"), "<>\"'");
     }},
    {"quoted_attr", "<p title=\"{{.a}}\" id=\"end\"></p>",
     [](std::string_view out, const view::Value&) {
       // The double quote is missing from the set because Middle, given it as a stop, has already
       // shown that the value contains none.
       RequireNone(Middle(out, "<p title=\"", "\" id=\"end\"></p>", "\""), "<>'");
     }},
    {"single_attr", "<p title='{{.a}}' id=\"end\"></p>",
     [](std::string_view out, const view::Value&) {
       RequireNone(Middle(out, "<p title='", "' id=\"end\"></p>", "'"), "<>\"");
     }},
    {"unquoted_attr", "<p title={{.a}} id=end></p>",
     [](std::string_view out, const view::Value&) {
       const std::string_view value = UnquotedValue(out, "<p title=", " id=end></p>");
       const bool quoted = out[std::string_view("<p title=").size()] == '"';
       // A bare value ends at a blank or a bracket, so far more is banned than inside quotes. In
       // the quoted case blanks and equals signs are harmless.
       RequireNone(value, quoted ? "<>'" : "\"'=<>` \t\n\f\r");
     }},
    {"url", "<a href=\"{{.a}}\">x</a>",
     [](std::string_view out, const view::Value&) {
       RequireSafeUrl(Middle(out, "<a href=\"", "\">x</a>", "\""));
     }},
    {"unquoted_url", "<img src={{.a}} alt=x>",
     [](std::string_view out, const view::Value&) {
       RequireSafeUrl(UnquotedValue(out, "<img src=", " alt=x>"));
     }},
    {"query", "<a href=\"/find?q={{.a}}\">x</a>",
     [](std::string_view out, const view::Value&) {
       RequireQueryEscaped(Middle(out, "<a href=\"/find?q=", "\">x</a>", "\""));
     }},
    {"script", "<script>var v = {{.a}};</script>",
     [](std::string_view out, const view::Value&) {
       RequireJson(Middle(out, "<script>var v = ", ";</script>"));
     }},
    {"json_script", "<script type=\"application/json\">{{.a}}</script>",
     [](std::string_view out, const view::Value&) {
       RequireJson(Middle(out, "<script type=\"application/json\">", "</script>"));
     }},
    {"event_attr", "<button onclick=\"go({{.a}})\">b</button>",
     [](std::string_view out, const view::Value&) {
       // The browser decodes the attribute before running it as script, so the JSON is judged
       // after decoding.
       const std::string code =
           DecodeEntities(Middle(out, "<button onclick=\"", "\">b</button>", "\""));
       Require(code.starts_with("go(") && code.ends_with(")"));
       boost::system::error_code ec;
       (void)boost::json::parse(std::string_view(code).substr(3, code.size() - 4), ec);
       Require(!ec);
     }},
    {"js_string", "<script>var s = \"{{.a}}\";</script>",
     [](std::string_view out, const view::Value&) {
       RequireJsStringContent(Middle(out, "<script>var s = \"", "\";</script>"));
     }},
    {"js_single_string", "<script>var s = '{{.a}}';</script>",
     [](std::string_view out, const view::Value&) {
       RequireJsStringContent(Middle(out, "<script>var s = '", "';</script>"));
     }},
    {"style", "<style>p { color: {{.a}}; }</style>",
     [](std::string_view out, const view::Value&) {
       RequirePlainCss(Middle(out, "<style>p { color: ", "; }</style>"));
     }},
    {"style_attr", "<p style=\"margin: {{.a}}\">x</p>",
     [](std::string_view out, const view::Value&) {
       RequirePlainCss(Middle(out, "<p style=\"margin: ", "\">x</p>", "\""));
     }},
};

// Templates whose output is not checked: they run the control structures and
// functions over the data, and errors are expected.
const std::pair<const char*, const char*> kExercised[] = {
    {"range",
     "<ul>{{range $i, $e := .list}}<li data-i=\"{{$i}}\" class=\"{{$e}}\">{{$e}}</li>"
     "{{else}}<li>none</li>{{end}}</ul>{{range $k, $v := .map}}<dt>{{$k}}</dt><dd>{{$v}}</dd>"
     "{{end}}{{range .a}}{{if eq . 0}}{{continue}}{{end}}{{.}}{{if .}}{{break}}{{end}}{{end}}"},
    {"with",
     "{{with .a}}<b>{{.}}</b>{{else with .b}}<i>{{.}}</i>{{else}}empty{{end}}"
     "{{with $x := .map}}{{$x.k}}{{.k.deeper}}{{end}}"},
    {"index", "{{index .map \"k\"}}|{{index .list 0}}|{{index .list 99}}|{{index .a .b}}"},
    {"printf", "{{printf \"%s|%d|%v|%q|%5.2s|%-4v|%05d|%%\" .s .n .a .b .c .a .n}}"},
    {"format_from_data", "{{printf .s .a .b}}"},
    {"logic",
     "{{and .a .b}} {{or .c .a}} {{not .a}} {{len .list}} {{len .a}} "
     "{{if eq .a .b .c}}eq{{end}} {{if ne .a .n}}ne{{end}} {{if lt .a .b}}lt{{end}}"
     " {{if ge .n .c}}ge{{end}}"},
    {"print", "{{print .a .b .list .map}}{{.a}}{{.a.Title}}{{.a.When.Year}}{{.a.Year}}"},
    {"fields", "{{range .list}}{{.Title}}{{.Tags}}{{index .Flags 1}}{{.Summary}}{{end}}"},
    {"calls",
     "{{define \"item\"}}<i title=\"{{.}}\">{{.}}</i>{{end}}"
     "{{range .list}}{{template \"item\" .}}{{end}}{{template \"item\" .map}}"
     "{{.s | noescape}}"},
    {"mixed",
     "<a href=\"/t/{{.a}}?p={{.b}}#{{.c}}\" onmouseover='f({{.list}}, \"{{.s}}\")'"
     " style=\"width: {{.n}}\">{{.map}}</a><script>var r = /{{.s}}/; var t = `x`;</script>"},
};

view::Engine MakeEngine() {
  view::Engine engine("/nonexistent", ".html");
  engine.AddFunc("noescape", [](std::span<const view::Value> args) -> errors::Result<view::Value> {
    if (args.size() != 1) return errors::Fail("noescape takes one argument");
    // Turns the text of any value into marked HTML, which bypasses escaping. Only templates in
    // kExercised may use it, as the checks assume escaped output.
    return view::Value(view::SafeHtml{args[0].ToText()});
  });
  // A built-in template that the engine refuses is an error in this harness and traps on the first
  // input.
  for (const Checked& c : kChecked) Require(engine.AddTemplate(c.name, c.text).has_value());
  for (const auto& [name, text] : kExercised) Require(engine.AddTemplate(name, text).has_value());
  Require(engine.AddTemplate("_layout", "<main data-s=\"{{.s}}\">{{embed}}</main>").has_value());
  return engine;
}

const view::Engine& TheEngine() {
  // Built once, on the first input, and shared by all later ones, which saves parsing the
  // templates each time; it is const, so a run cannot add to it.
  static const view::Engine engine = MakeEngine();
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  view::Map top;
  // The keys are filled in this order from one stream, so reordering them changes what saved
  // inputs mean. The names promise no kind: "list" may hold a number and "map" a string.
  for (const char* key : {"a", "b", "c", "n", "s", "list", "map"}) top[key] = MakeValue(in, 1);
  const view::Value bindings(std::move(top));
  const view::Value a = bindings.Lookup("a");
  const view::Engine& engine = TheEngine();

  for (const Checked& c : kChecked) {
    std::string out;
    // Only a successful render is held to its check; an error is an accepted outcome for random
    // data.
    if (engine.Render(out, c.name, bindings)) c.check(out, a);
  }
  for (const auto& [name, text] : kExercised) {
    // Nothing reads this string, so the three renders can share it.
    std::string out;
    (void)engine.Render(out, name, bindings);
    (void)engine.Render(out, name, bindings, "_layout");
    // The same template with dot of any kind, not only a map.
    (void)engine.Render(out, name, a);
  }
  return 0;
}
