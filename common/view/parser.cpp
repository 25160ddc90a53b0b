/*
 * Turns the token list into node trees by recursive descent, with one ParsedTemplate for the
 * source itself and one for each define or block in it. ParseList walks text and actions,
 * ParseAction picks the control by its first word, and the control parsers call ParseBranches,
 * which returns to ParseList for the bodies. Below them, ParsePipeline, ParseCommand and
 * ParseOperand read expressions, recursing for parentheses. Variables are resolved to numbered
 * slots while parsing, so scope lives in the parser's variable stack rather than in the nodes. The
 * first error unwinds to Parse, which adds the template's name.
 */
#include "common/view/parser.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/view/lexer.h"

namespace view {
namespace {

using ParseStatus = std::expected<void, SyntaxError>;
template <class T>
using ParseResult = std::expected<T, SyntaxError>;

// The index in kBuiltinNames is cast straight to Builtin, so the names and the enumerators must
// stay in the same order.
std::optional<Builtin> FindBuiltin(std::string_view name) {
  for (std::size_t i = 0; i < kBuiltinNames.size(); ++i) {
    if (kBuiltinNames[i] == name) return static_cast<Builtin>(i);
  }
  return std::nullopt;
}

// Words that ParseOperand refuses as function names. true, false and nil are not listed because it
// reads them as values before asking here.
bool IsKeyword(std::string_view word) {
  return word == "if" || word == "else" || word == "end" || word == "range" || word == "with" ||
         word == "template" || word == "define" || word == "block" || word == "break" ||
         word == "continue";
}

// Converts a literal to int64 where it fits, to uint64 for larger positive integers, or to double;
// nullopt when it is malformed or out of range. The lexer settles only the literal's extent, so
// forms such as `1e` or `0b12` are caught here by the test that from_chars consumed everything.
std::optional<Value> ParseNumber(std::string_view literal) {
  std::string digits;
  for (char c : literal) {
    if (c != '_') digits += c;
  }
  bool negative = false;
  std::string_view body = digits;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  // A leading zero alone does not mean octal: `010` is ten, `0o10` is eight. A bare `0x` is too
  // short to match, stays in base 10 and fails on the leftover "x".
  if (body.size() > 2 && body[0] == '0') {
    const char p = body[1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) body.remove_prefix(2);
  }
  // The base is tested first because "e" is also a hex digit: `0x1e` is the integer 30.
  const bool is_float = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
  const char* end = body.data() + body.size();
  if (is_float) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(body.data(), end, d);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return Value(negative ? -d : d);
  }
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(body.data(), end, magnitude, base);
  if (ec != std::errc() || ptr != end || body.empty()) return std::nullopt;
  constexpr auto kMaxInt = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude <= kMaxInt) return Value(static_cast<std::int64_t>(magnitude));
    return Value(magnitude);
  }
  if (magnitude <= kMaxInt) return Value(-static_cast<std::int64_t>(magnitude));
  // The magnitude 9223372036854775808 is one more than int64 can hold, so it cannot be cast and
  // then negated like the others; its negative is exactly the minimum.
  if (magnitude == kMaxInt + 1) return Value(std::numeric_limits<std::int64_t>::min());
  return std::nullopt;
}

// Names a token for error messages. Field tokens hold no dot, so it is put back; quoted strings
// and text are named by kind, without their content.
std::string Describe(const Token& token) {
  switch (token.type) {
    case TokenType::kText:
      return "text";
    case TokenType::kLeftDelim:
      return "{{";
    case TokenType::kRightDelim:
      return "}}";
    case TokenType::kField:
      return "." + token.text;
    case TokenType::kString:
      return "string";
    case TokenType::kEof:
      return "end of template";
    default:
      return "\"" + token.text + "\"";
  }
}

// Deeper trees than any real page needs would only strain the stack of the
// recursive parser, escaper and executor.
constexpr int kMaxNesting = 100;

// How a list of nodes ended.
enum class Stop { kEof, kEnd, kElse };

class Parser {
 public:
  Parser(std::string_view name, const std::vector<Token>& tokens, const FuncTable& funcs)
      : name_(name), tokens_(tokens), funcs_(funcs) {}

  // The source's own template comes first, even if it holds nothing but definitions, followed by
  // the defined ones in source order. A stop other than the end of input means an {{end}} or
  // {{else}} with nothing open.
  ParseResult<std::vector<ParsedTemplate>> Run() {
    std::vector<ParsedTemplate> result(1);
    result[0].name = std::string(name_);
    auto stop = ParseList(result[0].nodes, /*top=*/true);
    if (!stop) return std::unexpected(stop.error());
    if (*stop != Stop::kEof) return Fail("unexpected {{" + std::string(StopWord(*stop)) + "}}");
    result[0].num_slots = next_slot_;
    for (ParsedTemplate& defined : defined_) result.push_back(std::move(defined));
    return result;
  }

 private:
  static std::string_view StopWord(Stop stop) { return stop == Stop::kEnd ? "end" : "else"; }

  // Needs a non-empty list, which the lexer's final kEof provides. Looking past the end gives that
  // kEof again, so callers can peek several tokens ahead without a bounds check.
  const Token& Peek(std::size_t ahead = 0) const {
    const std::size_t at = std::min(pos_ + ahead, tokens_.size() - 1);
    return tokens_[at];
  }
  const Token& Next() {
    const Token& token = Peek();
    // Stays on kEof once there. The returned reference points into the token list rather than at
    // the cursor, so it remains valid after the step.
    if (pos_ < tokens_.size() - 1) ++pos_;
    return token;
  }
  // Reports the line of the next unread token. Code that has already consumed the offending token
  // builds its SyntaxError from that token's line instead.
  std::unexpected<SyntaxError> Fail(std::string message) const {
    return std::unexpected(SyntaxError{Peek().line, std::move(message)});
  }
  ParseStatus Expect(TokenType type, std::string_view where) {
    if (Peek().type != type) {
      return Fail("unexpected " + Describe(Peek()) + " in " + std::string(where));
    }
    Next();
    return {};
  }
  bool PeekWord(std::string_view word, std::size_t ahead = 0) const {
    return Peek(ahead).type == TokenType::kIdentifier && Peek(ahead).text == word;
  }

  // Parses nodes until EOF, {{end}} or {{else}} (the "else" is consumed, what
  // follows it is not).
  ParseResult<Stop> ParseList(NodeList& nodes, bool top = false) {
    while (true) {
      const Token& token = Peek();
      if (token.type == TokenType::kEof) return Stop::kEof;
      if (token.type == TokenType::kText) {
        Next();
        // Comments split text; keep one node per run of text.
        if (!nodes.empty() && std::holds_alternative<TextNode>(nodes.back().data)) {
          std::get<TextNode>(nodes.back().data).text += token.text;
        } else {
          nodes.push_back(Node{token.line, TextNode{token.text}});
        }
        continue;
      }
      // Only an opening delimiter can stand here, because each action consumes its tokens through
      // the closing one.
      Next();  // {{
      if (PeekWord("end")) {
        Next();
        if (auto s = Expect(TokenType::kRightDelim, "end"); !s) return std::unexpected(s.error());
        return Stop::kEnd;
      }
      if (PeekWord("else")) {
        Next();
        // The closing delimiter is left unread so that ParseBranches can check for a chained `if`
        // or `with` first.
        return Stop::kElse;
      }
      if (PeekWord("define")) {
        // `top` is set only by Run, so a define inside a control, a block or another define is
        // refused.
        if (!top) return Fail("define must be at the top level of a template");
        if (auto s = ParseDefine(nullptr); !s) return std::unexpected(s.error());
        continue;
      }
      auto status = ParseAction(nodes);
      if (!status) return std::unexpected(status.error());
    }
  }

  // Expects the opening delimiter to be consumed already. Control words count only as the first
  // word; anything else is parsed as a pipeline, and an empty action fails there for want of a
  // value.
  ParseStatus ParseAction(NodeList& nodes) {
    const int line = Peek().line;
    if (PeekWord("if")) return ParseIf(nodes);
    if (PeekWord("range")) return ParseRange(nodes);
    if (PeekWord("with")) return ParseWith(nodes);
    if (PeekWord("template")) return ParseTemplate(nodes);
    if (PeekWord("block")) {
      // Bodies of controls and definitions raise depth_, so zero means the outermost list.
      if (depth_ > 0) return Fail("block must be at the top level of a template");
      return ParseDefine(&nodes);
    }
    if (PeekWord("break") || PeekWord("continue")) {
      const bool is_break = Peek().text == "break";
      Next();
      if (range_depth_ == 0)
        return Fail("{{" + std::string(is_break ? "break" : "continue") + "}} outside {{range}}");
      if (auto s = Expect(TokenType::kRightDelim, "break"); !s) return s;
      if (is_break) {
        nodes.push_back(Node{line, BreakNode{}});
      } else {
        nodes.push_back(Node{line, ContinueNode{}});
      }
      return {};
    }
    PrintNode print;
    auto pipeline = ParsePipeline("command", /*max_declared=*/1, TokenType::kRightDelim);
    if (!pipeline) return std::unexpected(pipeline.error());
    print.pipeline = std::move(*pipeline);
    // `{{$x := 5}}` and `{{$x = 5}}` only set the variable and output nothing.
    print.prints = print.pipeline.declared.empty() && !print.pipeline.assign;
    nodes.push_back(Node{line, std::move(print)});
    return {};
  }

  // Parses the body after the control's pipeline up to its {{end}},
  // handling {{else}} and, for `chain`, {{else chain ...}}.
  ParseStatus ParseBranches(std::string_view control, NodeList& body, NodeList& else_nodes,
                            bool allow_chain, bool loop = false) {
    // On failure the counter is not lowered again, which is harmless because the first error ends
    // the whole parse.
    if (++depth_ + paren_depth_ > kMaxNesting) return Fail("actions nested too deeply");
    range_depth_ += loop ? 1 : 0;
    // What the body declares ends with it; the control's own variables stay.
    const std::size_t scope = vars_.size();
    auto stop = ParseList(body);
    vars_.resize(scope);
    // Lowered before the else part is read: that part is outside the loop, so a {{break}} there
    // needs another range around it.
    range_depth_ -= loop ? 1 : 0;
    if (!stop) return std::unexpected(stop.error());
    if (*stop == Stop::kEof)
      return Fail("unexpected end of template in {{" + std::string(control) + "}}");
    if (*stop == Stop::kElse) {
      if (allow_chain && PeekWord(control)) {
        // {{else if ...}} is an {{if}} nested in the else part sharing our {{end}}.
        NodeList chained;
        // The nested call reads the condition and everything through the shared {{end}}, so none
        // is expected afterwards. Each link adds a nesting level: at the top of a template, one
        // {{if}} followed by 100 {{else if}} parts exceeds the limit of 100.
        auto status = control == "if" ? ParseIf(chained) : ParseWith(chained);
        if (!status) return status;
        else_nodes = std::move(chained);
        --depth_;
        return {};
      }
      if (auto s = Expect(TokenType::kRightDelim, "else"); !s) return s;
      stop = ParseList(else_nodes);
      if (!stop) return std::unexpected(stop.error());
      // A second {{else}} or the end of the input lands here.
      if (*stop != Stop::kEnd) {
        return Fail("expected {{end}} after {{else}} in {{" + std::string(control) + "}}");
      }
    }
    --depth_;
    return {};
  }

  ParseStatus ParseIf(NodeList& nodes) {
    const int line = Next().line;  // if
    // Taken before the pipeline, so a variable declared in the condition is visible in both the
    // then and the else part and is dropped after {{end}}.
    const std::size_t scope = vars_.size();
    IfNode node;
    auto condition = ParsePipeline("if", 1, TokenType::kRightDelim);
    if (!condition) return std::unexpected(condition.error());
    node.condition = std::move(*condition);
    auto status = ParseBranches("if", node.then_nodes, node.else_nodes, true);
    vars_.resize(scope);
    if (!status) return status;
    nodes.push_back(Node{line, std::move(node)});
    return {};
  }

  ParseStatus ParseWith(NodeList& nodes) {
    const int line = Next().line;  // with
    const std::size_t scope = vars_.size();
    WithNode node;
    auto pipeline = ParsePipeline("with", 1, TokenType::kRightDelim);
    if (!pipeline) return std::unexpected(pipeline.error());
    node.pipeline = std::move(*pipeline);
    auto status = ParseBranches("with", node.body, node.else_nodes, true);
    vars_.resize(scope);
    if (!status) return status;
    nodes.push_back(Node{line, std::move(node)});
    return {};
  }

  ParseStatus ParseRange(NodeList& nodes) {
    const int line = Next().line;  // range
    const std::size_t scope = vars_.size();
    RangeNode node;
    // Allows two variables, as in `{{range $i, $v := .Items}}`; the other controls allow one at
    // most.
    auto pipeline = ParsePipeline("range", 2, TokenType::kRightDelim);
    if (!pipeline) return std::unexpected(pipeline.error());
    node.pipeline = std::move(*pipeline);
    auto status = ParseBranches("range", node.body, node.else_nodes, false, /*loop=*/true);
    vars_.resize(scope);
    if (!status) return status;
    nodes.push_back(Node{line, std::move(node)});
    return {};
  }

  ParseResult<std::string> ParseTemplateName(std::string_view control) {
    const Token& token = Peek();
    if (token.type != TokenType::kString && token.type != TokenType::kRawString) {
      return Fail("{{" + std::string(control) + "}} needs a quoted template name");
    }
    Next();
    return token.text;
  }

  // The name is not looked up here, so a call may come before the definition it refers to.
  ParseStatus ParseTemplate(NodeList& nodes) {
    const int line = Next().line;  // template
    auto name = ParseTemplateName("template");
    if (!name) return std::unexpected(name.error());
    TemplateNode node;
    node.name = std::move(*name);
    if (Peek().type != TokenType::kRightDelim) {
      auto pipeline = ParsePipeline("template", 0, TokenType::kRightDelim);
      if (!pipeline) return std::unexpected(pipeline.error());
      node.pipeline = std::move(*pipeline);
    } else {
      Next();
    }
    nodes.push_back(Node{line, std::move(node)});
    return {};
  }

  // {{define "name"}} ... {{end}}, or with `call_site` {{block "name" p}}
  // ... {{end}}, which also calls the template where it stands.
  ParseStatus ParseDefine(NodeList* call_site) {
    const int line = Next().line;  // define or block
    const std::string_view control = call_site ? "block" : "define";
    auto name = ParseTemplateName(control);
    if (!name) return std::unexpected(name.error());
    TemplateNode call;
    // Copied, because the name is moved into the definition further down.
    call.name = *name;
    if (call_site != nullptr && Peek().type != TokenType::kRightDelim) {
      // Parsed before the variables are swapped out, so a block's argument can use those of the
      // surrounding template.
      auto pipeline = ParsePipeline("block", 0, TokenType::kRightDelim);
      if (!pipeline) return std::unexpected(pipeline.error());
      call.pipeline = std::move(*pipeline);
    } else if (auto s = Expect(TokenType::kRightDelim, control); !s) {
      return s;
    }
    // The defined template has its own variables.
    auto saved_vars = std::move(vars_);
    const int saved_slots = next_slot_;
    vars_.clear();
    // Slot 0 is reserved for "$", so numbering starts at 1 in each template.
    next_slot_ = 1;
    ParsedTemplate defined;
    defined.name = std::move(*name);
    ++depth_;
    auto stop = ParseList(defined.nodes);
    --depth_;
    // Slots in use including "$": a body that declares two variables gets 3. It has to be read
    // before the outer counter is restored.
    defined.num_slots = next_slot_;
    vars_ = std::move(saved_vars);
    next_slot_ = saved_slots;
    if (!stop) return std::unexpected(stop.error());
    if (*stop != Stop::kEnd) return Fail("expected {{end}} for {{" + std::string(control) + "}}");
    // Duplicates are looked for among this source's define and block names; the error points at
    // the later one's opening line.
    for (const ParsedTemplate& other : defined_) {
      if (other.name == defined.name) {
        return std::unexpected(SyntaxError{line, "template " + defined.name + " redefined"});
      }
    }
    defined_.push_back(std::move(defined));
    if (call_site != nullptr) call_site->push_back(Node{line, std::move(call)});
    return {};
  }

  ParseResult<int> LookupVariable(const std::string& name) const {
    if (name == "$") return 0;
    // Searched from the newest entry, so an inner `$x` hides an outer one until its scope is cut
    // off.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return std::unexpected(SyntaxError{Peek().line, "undefined variable " + name});
  }

  // A pipeline up to `end` (consumed), with up to `max_declared` variables.
  ParseResult<Pipeline> ParsePipeline(std::string_view context, int max_declared, TokenType end) {
    Pipeline pipeline;
    pipeline.line = Peek().line;
    std::vector<std::string> declared_names;
    // Looks ahead before consuming anything, so a `$x` followed by neither ":=" nor "=" is left
    // for ParseCommand to read as an operand. The two-variable form is recognized only with ":=".
    if (max_declared > 0 && Peek().type == TokenType::kVariable) {
      const TokenType after = Peek(1).type;
      if (after == TokenType::kDeclare || after == TokenType::kAssign) {
        declared_names.push_back(Next().text);
        pipeline.assign = Next().type == TokenType::kAssign;
      } else if (after == TokenType::kComma && max_declared > 1 &&
                 Peek(2).type == TokenType::kVariable && Peek(3).type == TokenType::kDeclare) {
        declared_names.push_back(Next().text);
        Next();  // ,
        declared_names.push_back(Next().text);
        Next();  // :=
      }
    }
    // Assignment reuses the slot of an existing variable, so an unknown name fails before the
    // commands are read.
    if (pipeline.assign) {
      auto slot = LookupVariable(declared_names[0]);
      if (!slot) return std::unexpected(slot.error());
      pipeline.declared.push_back(*slot);
    }
    while (true) {
      auto command = ParseCommand(end);
      if (!command) return std::unexpected(command.error());
      pipeline.commands.push_back(std::move(*command));
      if (Peek().type != TokenType::kPipe) break;
      Next();
    }
    // ParseCommand also stops at a closing delimiter of the wrong kind, so a mismatch such as `{{f
    // x)}}` is reported here.
    if (Peek().type != end)
      return Fail("unexpected " + Describe(Peek()) + " in " + std::string(context));
    Next();
    if (!pipeline.assign) {
      // Declared after the pipeline: `$x := $x` does not see itself.
      for (std::string& name : declared_names) {
        if (name == "$") return Fail("cannot declare $");
        // Each declaration takes a fresh slot, even for a name already in use: after `$x := 1`, an
        // inner `$x := 2` gets slot 2 and leaves slot 1 untouched.
        pipeline.declared.push_back(next_slot_);
        vars_.emplace_back(std::move(name), next_slot_++);
      }
    }
    return pipeline;
  }

  ParseResult<Command> ParseCommand(TokenType end) {
    Command command;
    while (true) {
      const Token& token = Peek();
      if (token.type == end || token.type == TokenType::kPipe ||
          token.type == TokenType::kRightDelim || token.type == TokenType::kRightParen) {
        break;
      }
      // Operands must be set apart by white space, so `"a""b"` is an error. ParseOperand has
      // already taken unspaced fields: `f.Name` is one operand, `f .Name` is two.
      if (!command.operands.empty() && !token.space_before) {
        return Fail("missing space before " + Describe(token));
      }
      auto operand = ParseOperand();
      if (!operand) return std::unexpected(operand.error());
      command.operands.push_back(std::move(*operand));
    }
    // Catches `{{}}`, `()` and a pipe with nothing on one of its sides.
    if (command.operands.empty()) return Fail("missing value before " + Describe(Peek()));
    if (command.operands.size() > 1 && command.operands[0].kind == Operand::Kind::kNil) {
      return Fail("nil is not a function");
    }
    return command;
  }

  // Reads one term and the fields attached to it. operand.text grows along with the chain, so
  // `.A.B` ends up as dot with the fields A and B and the text ".A.B".
  ParseResult<Operand> ParseOperand() {
    const Token& token = Next();
    Operand operand;
    operand.text = token.text;
    switch (token.type) {
      case TokenType::kDot:
        operand.kind = Operand::Kind::kDot;
        break;
      case TokenType::kField:
        operand.kind = Operand::Kind::kDot;
        operand.fields.emplace_back(token.text);
        operand.text = "." + token.text;
        break;
      case TokenType::kVariable: {
        auto slot = LookupVariable(token.text);
        if (!slot) return std::unexpected(slot.error());
        operand.kind = Operand::Kind::kVariable;
        operand.slot = *slot;
        break;
      }
      case TokenType::kString:
      case TokenType::kRawString:
        operand.kind = Operand::Kind::kConstant;
        operand.constant = Value(token.text);
        break;
      case TokenType::kNumber: {
        auto number = ParseNumber(token.text);
        if (!number) return Fail("bad number syntax: " + token.text);
        operand.kind = Operand::Kind::kConstant;
        operand.constant = *number;
        break;
      }
      case TokenType::kLeftParen: {
        // Parentheses share one limit with nested controls: with 60 controls open, 40 levels of
        // parentheses are accepted and the next one fails.
        if (depth_ + paren_depth_ >= kMaxNesting) return Fail("actions nested too deeply");
        ++paren_depth_;
        // No variables may be declared inside parentheses.
        auto pipeline = ParsePipeline("parenthesized pipeline", 0, TokenType::kRightParen);
        --paren_depth_;
        if (!pipeline) return std::unexpected(pipeline.error());
        operand.kind = Operand::Kind::kPipeline;
        operand.pipeline = std::make_unique<Pipeline>(std::move(*pipeline));
        operand.text = "(...)";
        break;
      }
      case TokenType::kIdentifier:
        if (token.text == "true" || token.text == "false") {
          operand.kind = Operand::Kind::kConstant;
          operand.constant = Value(token.text == "true");
        } else if (token.text == "nil") {
          operand.kind = Operand::Kind::kNil;
        } else if (IsKeyword(token.text)) {
          return std::unexpected(
              SyntaxError{token.line, "unexpected " + token.text + " in command"});
        } else {
          operand.kind = Operand::Kind::kFunction;
          // The caller's functions are tried first and so override a builtin of the same name. The
          // node keeps a pointer into the table, so the entry must outlive the parsed template. A
          // name found in neither place does not fail the parse.
          if (auto it = funcs_.find(token.text); it != funcs_.end()) {
            operand.func.user = &it->second;
          } else {
            operand.func.builtin = FindBuiltin(token.text);
          }
        }
        break;
      default:
        return std::unexpected(
            SyntaxError{token.line, "unexpected " + Describe(token) + " in command"});
    }
    // A field with white space before it is left alone and becomes the command's next operand.
    while (Peek().type == TokenType::kField && !Peek().space_before) {
      if (operand.kind == Operand::Kind::kConstant || operand.kind == Operand::Kind::kNil) {
        return Fail("unexpected ." + Peek().text + " after a constant");
      }
      operand.fields.emplace_back(Next().text);
      operand.text += "." + operand.fields.back().name;
    }
    return operand;
  }

  std::string_view name_;
  // Held by reference, like the function table below; both must outlive the parser.
  const std::vector<Token>& tokens_;
  const FuncTable& funcs_;
  std::size_t pos_ = 0;
  // Visible variables as name, with its "$", and slot, innermost last. Leaving a scope cuts the
  // list back to its earlier size.
  std::vector<std::pair<std::string, int>> vars_;
  // Not lowered when a scope ends, so slots are not shared within a template and the final value
  // is the slot count.
  int next_slot_ = 1;
  int range_depth_ = 0;
  int depth_ = 0;
  int paren_depth_ = 0;
  std::vector<ParsedTemplate> defined_;
};

}  // namespace

errors::Error TemplateError(std::string_view name, int line, std::string_view message) {
  return errors::Error("template " + std::string(name) + ":" + std::to_string(line) + ": " +
                       std::string(message));
}

// The whole source is lexed before parsing starts, so a lexical error near the end is reported
// ahead of a parse error on an earlier line.
errors::Result<std::vector<ParsedTemplate>> Parse(std::string_view name, std::string_view source,
                                                  const FuncTable& funcs) {
  auto tokens = Lex(source);
  if (!tokens)
    return errors::Fail(TemplateError(name, tokens.error().line, tokens.error().message));
  auto parsed = Parser(name, *tokens, funcs).Run();
  if (!parsed)
    return errors::Fail(TemplateError(name, parsed.error().line, parsed.error().message));
  return std::move(*parsed);
}

}  // namespace view
