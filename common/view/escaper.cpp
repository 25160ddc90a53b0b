/*
 * Decides how printed values are escaped by walking the node tree while carrying the HTML position
 * that the text so far has reached. Text nodes advance that position, printing nodes get an escape
 * chosen from it, and branches are walked from the same start and must end in positions that can
 * be merged. The results are written into the nodes, where the executor reads them, so this pass
 * has to come before rendering. The first conflict or forbidden place ends the walk with an error.
 */
#include "common/view/escaper.h"

#include <algorithm>
#include <vector>

#include "common/view/html_state.h"
#include "common/view/parser.h"

namespace view {
namespace {

template <class T>
using Result = errors::Result<T>;

// True for a pipeline that is nothing but the builtin embed: one command, one operand, no user
// function in its place and no field read from the result. Such a print can stream the page
// instead of building a string first.
bool IsBareEmbed(const Pipeline& pipeline) {
  if (pipeline.commands.size() != 1) return false;
  const auto& operands = pipeline.commands[0].operands;
  return operands.size() == 1 && operands[0].kind == Operand::Kind::kFunction &&
         operands[0].func.user == nullptr && operands[0].func.builtin == Builtin::kEmbed &&
         operands[0].fields.empty();
}

AttrQuote QuoteOf(const HtmlState& s) {
  return s.delim == Delim::kUnquoted ? AttrQuote::kUnquoted : AttrQuote::kQuoted;
}

// The escaping for JavaScript at `js`; nullopt inside a comment.
std::optional<EscapeKind> JsEscape(JsPlace js) {
  switch (js) {
    case JsPlace::kRegexOk:
    case JsPlace::kDivOk:
      return EscapeKind::kJsValue;
    case JsPlace::kDoubleQuote:
    case JsPlace::kSingleQuote:
    case JsPlace::kTemplate:
      return EscapeKind::kJsString;
    case JsPlace::kRegex:
    case JsPlace::kRegexClass:
      return EscapeKind::kJsRegex;
    case JsPlace::kLineComment:
    case JsPlace::kBlockComment:
      return std::nullopt;
  }
  return std::nullopt;
}

// The escaping of a value printed in `s`, or why none is allowed there.
std::expected<Escape, std::string> EscapeFor(HtmlState s) {
  Escape escape;
  const auto forbidden = [&] {
    return std::unexpected("a value cannot be printed in " + DescribeState(s));
  };
  // A value right after the equals sign opens an unquoted attribute value, so the place is
  // rewritten as if that value had begun. AfterValue makes the same move, and the two must agree.
  if (s.place == HtmlPlace::kBeforeValue) {
    escape.starts_unquoted = true;
    s.place = HtmlPlace::kAttrValue;
    s.delim = Delim::kUnquoted;
    s.url = UrlPart::kStart;
    s.js = JsPlace::kRegexOk;
  }
  switch (s.place) {
    case HtmlPlace::kText:
      escape.kind = EscapeKind::kHtmlText;
      return escape;
    case HtmlPlace::kRcdata:
      escape.kind = EscapeKind::kHtml;
      return escape;
    case HtmlPlace::kScript: {
      const auto kind = JsEscape(s.js);
      if (!kind) return forbidden();
      escape.kind = *kind;
      return escape;
    }
    case HtmlPlace::kStyle:
      escape.kind = EscapeKind::kCss;
      return escape;
    case HtmlPlace::kAttrValue:
      break;
    default:
      return forbidden();
  }
  // Values in attributes carry the quoting too, because an unquoted value also ends at white
  // space.
  escape.attr = QuoteOf(s);
  switch (s.attr) {
    case AttrKind::kPlain:
    case AttrKind::kScriptType:
      escape.kind = EscapeKind::kHtml;
      return escape;
    case AttrKind::kUrl:
    case AttrKind::kSrcset:
      escape.srcset = s.attr == AttrKind::kSrcset;
      switch (s.url) {
        case UrlPart::kStart:
          escape.kind = EscapeKind::kUrlStart;
          return escape;
        case UrlPart::kPath:
          escape.kind = EscapeKind::kUrlPath;
          return escape;
        case UrlPart::kQuery:
          escape.kind = EscapeKind::kUrlQuery;
          return escape;
        // JoinStates produces this when branches disagree, as in a href of /a{{if
        // .q}}?x={{end}}{{.v}}, where path and query would need different escaping.
        case UrlPart::kUnknown:
          return std::unexpected(std::string(
              "a value cannot be printed where earlier branches leave it unclear whether it "
              "is in the URL's path or query"));
      }
      break;
    case AttrKind::kScript: {
      const auto kind = JsEscape(s.js);
      if (!kind) return forbidden();
      escape.kind = *kind;
      return escape;
    }
    case AttrKind::kStyle:
      escape.kind = EscapeKind::kCss;
      return escape;
  }
  return forbidden();
}

class Escaper {
 public:
  explicit Escaper(std::string_view name) : name_(name) {}

  errors::Status Run(NodeList& nodes) {
    auto end = Walk(nodes, HtmlState{});
    if (!end) return std::unexpected(end.error());
    if (!CanEndIn(*end)) {
      return errors::Fail(TemplateError(name_, LastLine(nodes),
                                        "template ends inside a tag, in " + DescribeState(*end)));
    }
    return {};
  }

 private:
  static int LastLine(const NodeList& nodes) {
    if (nodes.empty()) return 1;
    const Node& last = nodes.back();
    if (const auto* text = std::get_if<TextNode>(&last.data)) {
      return last.line + static_cast<int>(std::count(text->text.begin(), text->text.end(), '\n'));
    }
    return last.line;
  }

  std::unexpected<errors::Error> Fail(int line, std::string_view message) const {
    return errors::Fail(TemplateError(name_, line, message));
  }

  Result<HtmlState> Join(std::string_view control, int line, const HtmlState& a,
                         const HtmlState& b) const {
    auto joined = JoinStates(a, b);
    if (!joined) {
      return Fail(line, "branches of {{" + std::string(control) + "}} end in different contexts: " +
                            DescribeState(a) + " and " + DescribeState(b));
    }
    return *joined;
  }

  // Leaves `escape` untouched on failure. On success the walk continues in the state behind the
  // value: one printed at the start of a URL leaves it in the path.
  Result<HtmlState> Print(int line, HtmlState s, Escape& escape) const {
    auto decided = EscapeFor(s);
    if (!decided) return Fail(line, decided.error());
    escape = *decided;
    return AfterValue(s);
  }

  Result<HtmlState> Walk(NodeList& nodes, HtmlState s) {
    for (Node& node : nodes) {
      auto next = Visit(node, s);
      if (!next) return next;
      s = *next;
    }
    return s;
  }

  // Both lists are walked from the same state. An empty second list returns `s` itself, so an if
  // without an else needs a body that ends compatibly with where it began.
  Result<HtmlState> Branches(std::string_view control, int line, NodeList& first, NodeList& second,
                             const HtmlState& s) {
    auto a = Walk(first, s);
    if (!a) return a;
    auto b = Walk(second, s);
    if (!b) return b;
    return Join(control, line, *a, *b);
  }

  Result<HtmlState> Range(RangeNode& range, int line, const HtmlState& s) {
    // The body may run again after itself, after a continue or not at all:
    // every way out must fit the way in.
    auto loop = [&](const HtmlState& start) -> Result<HtmlState> {
      // Break and continue inside the body add their states to this entry. It is popped before an
      // error is returned and before the else list is walked, so a break in the else list counts
      // for the enclosing loop.
      loop_exits_.emplace_back();
      auto end = Walk(range.body, start);
      std::vector<HtmlState> exits = std::move(loop_exits_.back());
      loop_exits_.pop_back();
      if (!end) return end;
      auto joined = Join("range", line, start, *end);
      for (const HtmlState& exit : exits) {
        if (!joined) break;
        joined = Join("range", line, *joined, exit);
      }
      return joined;
    };
    auto joined = loop(s);
    if (!joined) return joined;
    // The body changed the state it starts from, so it is walked again from the merged state, and
    // the second pass overwrites the escapes recorded by the first. For {{range .}}{{.}}{{end}} at
    // the start of a href, start and path merge to kUnknown, and the second pass rejects the
    // print.
    if (*joined != s) {
      const HtmlState widened = *joined;
      joined = loop(widened);
      if (!joined) return joined;
      if (*joined != widened) {
        return Fail(line, "{{range}} body ends in a different context: " + DescribeState(*joined));
      }
    }
    if (range.else_nodes.empty()) return joined;
    auto other = Walk(range.else_nodes, s);
    if (!other) return other;
    return Join("range", line, *joined, *other);
  }

  Result<HtmlState> Visit(Node& node, const HtmlState& s) {
    if (auto* text = std::get_if<TextNode>(&node.data)) return AdvanceHtml(s, text->text);
    if (auto* print = std::get_if<PrintNode>(&node.data)) {
      if (!print->prints) return s;
      auto next = Print(node.line, s, print->escape);
      print->direct_embed =
          next && print->escape.kind == EscapeKind::kHtmlText && IsBareEmbed(print->pipeline);
      return next;
    }
    // An included template counts as one printed value here; its own nodes are not walked.
    if (auto* call = std::get_if<TemplateNode>(&node.data))
      return Print(node.line, s, call->escape);
    if (auto* branch = std::get_if<IfNode>(&node.data)) {
      return Branches("if", node.line, branch->then_nodes, branch->else_nodes, s);
    }
    if (auto* with = std::get_if<WithNode>(&node.data)) {
      return Branches("with", node.line, with->body, with->else_nodes, s);
    }
    if (auto* range = std::get_if<RangeNode>(&node.data)) return Range(*range, node.line, s);
    // break and continue leave the loop in the state they stand in.
    if (!loop_exits_.empty()) loop_exits_.back().push_back(s);
    return s;
  }

  std::string_view name_;
  // One entry per range body being walked, innermost last, holding the states at its break and
  // continue nodes.
  std::vector<std::vector<HtmlState>> loop_exits_;
};

}  // namespace

errors::Status EscapeTemplate(std::string_view name, NodeList& nodes) {
  return Escaper(name).Run(nodes);
}

}  // namespace view
