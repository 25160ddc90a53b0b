// The parsed form of a template: a tree of text and actions. The escaper
// records in each printing node how its value is escaped, so executing the
// tree never looks at the HTML again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/errors/errors.h"
#include "common/view/value.h"

namespace view {

// A function templates may call. Its arguments may borrow from the
// rendering's bindings: they are valid during the call only.
using Func = std::function<errors::Result<Value>(std::span<const Value> args)>;
using FuncTable = std::unordered_map<std::string, Func>;

enum class Builtin : std::uint8_t {
  kAnd,
  kOr,
  kNot,
  kLen,
  kIndex,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kPrint,
  kPrintf,
  kEmbed,
};

// Each built-in's name in templates, in the order of Builtin.
inline constexpr std::array<std::string_view, 14> kBuiltinNames = {
    "and", "or", "not", "len", "index", "eq",     "ne",
    "lt",  "le", "gt",  "ge",  "print", "printf", "embed"};
static_assert(kBuiltinNames.size() == static_cast<std::size_t>(Builtin::kEmbed) + 1);

// How one printed value is written, decided from its place in the HTML.
enum class EscapeKind : std::uint8_t {
  kHtmlText,  // element text: safe HTML passes unchanged
  kHtml,      // RCDATA and attribute values: everything escaped
  kUrlStart,  // start of a URL attribute: scheme filter and normalisation
  kUrlPath,   // later in a URL before ? or #: normalisation
  kUrlQuery,  // after ? or #: query-component encoding
  kJsValue,   // script code: a JSON literal
  kJsString,  // inside a JavaScript string
  kJsRegex,   // inside a JavaScript regular expression
  kCss,       // style: plain CSS tokens only
};

// The attribute quoting the output lands in, escaped after the kind's own.
enum class AttrQuote : std::uint8_t { kNone, kQuoted, kUnquoted };

struct Escape {
  EscapeKind kind = EscapeKind::kHtmlText;
  AttrQuote attr = AttrQuote::kNone;
  bool srcset = false;           // inside a srcset list: commas are encoded too
  bool starts_unquoted = false;  // begins an unquoted value: empty is written ""
};

struct FuncRef {
  const Func* user = nullptr;
  std::optional<Builtin> builtin;
  bool Resolved() const { return user != nullptr || builtin.has_value(); }
};

struct Pipeline;

// One `.Name` of a field chain. Renderings share the tree, so the field last
// found in a record type is remembered atomically for the next lookup.
struct FieldName {
  explicit FieldName(std::string n) : name(std::move(n)) {}
  FieldName(FieldName&& other) noexcept
      : name(std::move(other.name)), cache(other.cache.load(std::memory_order_relaxed)) {}
  std::string name;
  mutable std::atomic<const detail::RecordField*> cache{nullptr};
};

struct Operand {
  enum class Kind : std::uint8_t { kConstant, kDot, kVariable, kFunction, kPipeline, kNil };
  Kind kind = Kind::kNil;
  Value constant;
  int slot = -1;
  FuncRef func;
  std::unique_ptr<Pipeline> pipeline;
  std::vector<FieldName> fields;  // a field chain read from the operand
  std::string text;               // as written, for error messages
};

struct Command {
  std::vector<Operand> operands;
};

struct Pipeline {
  int line = 0;
  std::vector<int> declared;  // slots set by `$x :=` (or `$i, $e :=` in range)
  bool assign = false;        // `$x = ...`: set an existing variable
  std::vector<Command> commands;
};

struct Node;
using NodeList = std::vector<Node>;

struct TextNode {
  std::string text;
};
struct PrintNode {
  Pipeline pipeline;
  bool prints = true;  // false for declarations and assignments
  Escape escape;
  bool direct_embed = false;  // a bare `embed` in element text: write the page in place
};
struct IfNode {
  Pipeline condition;
  NodeList then_nodes;
  NodeList else_nodes;
};
struct RangeNode {
  Pipeline pipeline;
  NodeList body;
  NodeList else_nodes;
};
struct WithNode {
  Pipeline pipeline;
  NodeList body;
  NodeList else_nodes;
};
struct TemplateNode {
  std::string name;
  std::optional<Pipeline> pipeline;
  Escape escape;
};
struct BreakNode {};
struct ContinueNode {};

struct Node {
  int line = 0;
  std::variant<TextNode, PrintNode, IfNode, RangeNode, WithNode, TemplateNode, BreakNode,
               ContinueNode>
      data;
};

// One named template, parsed and escaped.
struct Template {
  std::string name;
  NodeList nodes;
  int num_slots = 1;  // variable slots; slot 0 is `$`
  // Size of the last complete rendering, to reserve the next one's buffer.
  mutable std::atomic<std::size_t> last_size{0};
};

using TemplateMap = std::map<std::string, std::unique_ptr<Template>, std::less<>>;

}  // namespace view
