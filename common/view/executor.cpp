/*
 * Renders a template by walking its node tree and appending to an output string. Walk hands nodes
 * to Step; control nodes walk their children in turn, and printing nodes evaluate a pipeline
 * through EvalCommands, EvalOperand and CallFunction, with ReadFields following field names. Break
 * and continue travel up as Flow values until a range takes them. Variables live in one slot
 * vector, where a running template owns the stretch from its frame's base, and out_ is swapped for
 * a local string when output must be captured.
 */
#include "common/view/executor.h"

#include <array>
#include <functional>

#include "common/view/builtins.h"
#include "common/view/escape.h"
#include "common/view/parser.h"

namespace view {
namespace {

// Deep enough for any sane nesting of templates, shallow enough for the stack.
constexpr int kMaxDepth = 64;

constexpr std::string_view kEmbedOutsideLayout = "layoutName called unexpectedly";

// Function arguments on the stack for the usual few.
class ArgBuffer {
 public:
  // Up to four arguments stay in the inline array; a fifth moves them all to the heap vector. The
  // accessors repeat this size test, so the three must change together.
  explicit ArgBuffer(std::size_t n) : size_(n) {
    if (n > inline_.size()) heap_.resize(n);
  }
  Value& operator[](std::size_t i) { return size_ > inline_.size() ? heap_[i] : inline_[i]; }
  std::span<const Value> span() const {
    return size_ > inline_.size() ? std::span<const Value>(heap_)
                                  : std::span<const Value>(inline_.data(), size_);
  }

 private:
  std::size_t size_;
  std::array<Value, 4> inline_;
  std::vector<Value> heap_;
};

std::string_view FunctionName(const Operand& function) {
  const std::string_view text = function.text;
  return text.substr(0, text.find('.'));
}

}  // namespace

Executor::Executor(const TemplateMap& templates, std::string& out, const Value& bindings,
                   const Template* page)
    : templates_(templates),
      out_(&out),
      root_(detail::ValueAccess::Borrow(bindings)),
      page_(page) {}

errors::Status Executor::Run(const Template& tmpl) { return RunTemplate(tmpl, root_); }

std::unexpected<errors::Error> Executor::Fail(const Frame& frame, int line,
                                              std::string_view message) const {
  return errors::Fail(TemplateError(frame.tmpl->name, line, message));
}

// Gives the callee its own run of slots on top of the caller's: with 5 slots in use and num_slots
// 3, base is 5 and the vector grows to 8. The resize may move the vector, so `dot` must not refer
// into slots_.
errors::Status Executor::RunTemplate(const Template& tmpl, const Value& dot) {
  if (depth_ >= kMaxDepth) {
    return errors::Fail("template " + tmpl.name + ": templates nested too deeply");
  }
  ++depth_;
  const std::size_t base = slots_.size();
  slots_.resize(base + static_cast<std::size_t>(tmpl.num_slots));
  // The first slot holds the template's `$`, so num_slots has to be at least 1.
  slots_[base] = dot;
  const Frame frame{&tmpl, base, dot};
  auto flow = Walk(tmpl.nodes, frame);
  // Slots and depth are restored before the result is looked at, so a failed run leaves them
  // balanced too. A break or continue that gets this far is dropped, so it cannot affect a loop in
  // the calling template.
  slots_.resize(base);
  --depth_;
  if (!flow) return std::unexpected(flow.error());
  return {};
}

errors::Status Executor::RunEmbed(const Frame& frame, int line) {
  // Without a page there is no layout to fill; in_page_ stops the page from embedding itself,
  // directly or through a template it calls.
  if (page_ == nullptr || in_page_) {
    return errors::Fail(errors::Wrap(errors::Error(std::string(kEmbedOutsideLayout)),
                                     TemplateError(frame.tmpl->name, line, "embed").Message()));
  }
  in_page_ = true;
  // The page gets the bindings as its dot, not the dot at the point of the embed.
  auto status = RunTemplate(*page_, root_);
  in_page_ = false;
  return status;
}

auto Executor::Walk(const NodeList& nodes, const Frame& frame) -> Result<Flow> {
  for (const Node& node : nodes) {
    // One overload of Step per node type: a new node type that has none does
    // not compile.
    auto flow =
        std::visit([&](const auto& data) { return Step(data, node.line, frame); }, node.data);
    // The first error, break or continue is handed up at once, leaving the rest of the list unrun.
    if (!flow || *flow != Flow::kNormal) return flow;
  }
  return Flow::kNormal;
}

auto Executor::Step(const TextNode& text, int /*line*/, const Frame& /*frame*/) -> Result<Flow> {
  *out_ += text.text;
  return Flow::kNormal;
}

// A print, a declaration or an assignment.
auto Executor::Step(const PrintNode& print, int line, const Frame& frame) -> Result<Flow> {
  // The page writes straight to out_, with no copy held in a string; the escaper sets this flag.
  if (print.direct_embed) {
    if (auto status = RunEmbed(frame, line); !status) return std::unexpected(status.error());
    return Flow::kNormal;
  }
  // The usual `{{.Field}}` or `{{$x.Field}}`: one operand, nothing piped.
  const auto& commands = print.pipeline.commands;
  auto value = print.prints && commands.size() == 1 && commands[0].operands.size() == 1
                   ? EvalOperand(commands[0].operands[0], frame, print.pipeline.line)
                   : EvalPipeline(print.pipeline, frame);
  if (!value) return std::unexpected(value.error());
  if (print.prints) AppendEscaped(*out_, print.escape, *value);
  return Flow::kNormal;
}

auto Executor::Step(const IfNode& branch, int /*line*/, const Frame& frame) -> Result<Flow> {
  auto condition = EvalPipeline(branch.condition, frame);
  if (!condition) return std::unexpected(condition.error());
  return Walk(condition->Truth() ? branch.then_nodes : branch.else_nodes, frame);
}

auto Executor::Step(const WithNode& with, int /*line*/, const Frame& frame) -> Result<Flow> {
  auto value = EvalPipeline(with.pipeline, frame);
  if (!value) return std::unexpected(value.error());
  // The else list keeps the outer dot. The body gets the value as dot but the same base, so it
  // shares the template's variables.
  if (!value->Truth()) return Walk(with.else_nodes, frame);
  return Walk(with.body, Frame{frame.tmpl, frame.base, std::move(*value)});
}

auto Executor::Step(const BreakNode& /*node*/, int /*line*/, const Frame& /*frame*/)
    -> Result<Flow> {
  return Flow::kBreak;
}

auto Executor::Step(const ContinueNode& /*node*/, int /*line*/, const Frame& /*frame*/)
    -> Result<Flow> {
  return Flow::kContinue;
}

auto Executor::Step(const RangeNode& range, int line, const Frame& frame) -> Result<Flow> {
  // EvalCommands rather than EvalPipeline, because the declared variables are to receive keys and
  // elements, not the whole collection.
  auto value = EvalCommands(range.pipeline, frame);
  if (!value) return std::unexpected(value.error());
  if (!value->IsNull() && value->kind() != Kind::kList && value->kind() != Kind::kMap) {
    return Fail(frame, line,
                "range can't iterate over a " + std::string(KindName(value->kind())) + " value");
  }
  // A break in the else list is returned as it is and so reaches the enclosing loop, matching how
  // the escaper counts it.
  if (value->Size() == 0) return Walk(range.else_nodes, frame);
  const std::vector<int>& declared = range.pipeline.declared;
  // The callback can answer just go on or stop, so an error is carried out through this variable.
  std::optional<errors::Error> failure;
  value->ForEach([&](const Value& key, const Value& element) {
    if (declared.size() == 1) {
      slots_[frame.base + static_cast<std::size_t>(declared[0])] = element;
    } else if (declared.size() == 2) {
      slots_[frame.base + static_cast<std::size_t>(declared[0])] = key;
      slots_[frame.base + static_cast<std::size_t>(declared[1])] = element;
    }
    auto flow = Walk(range.body, Frame{frame.tmpl, frame.base, element});
    if (!flow) {
      failure = std::move(flow.error());
      return false;
    }
    // Continue has already cut the body short in Walk, so here it counts as a normal end of the
    // iteration.
    return *flow != Flow::kBreak;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return Flow::kNormal;
}

auto Executor::Step(const TemplateNode& call, int line, const Frame& frame) -> Result<Flow> {
  auto it = templates_.find(call.name);
  if (it == templates_.end()) return Fail(frame, line, "no such template " + call.name);
  Value dot;
  if (call.pipeline) {
    auto value = EvalPipeline(*call.pipeline, frame);
    if (!value) return std::unexpected(value.error());
    dot = std::move(*value);
  }
  if (call.escape.kind == EscapeKind::kHtmlText) {
    if (auto status = RunTemplate(*it->second, dot); !status)
      return std::unexpected(status.error());
    return Flow::kNormal;
  }
  // Outside element text the callee's markup is escaped like any text.
  std::string markup;
  std::string* const saved = out_;
  out_ = &markup;
  auto status = RunTemplate(*it->second, dot);
  // out_ is put back before the status check; otherwise an error would leave it pointing at the
  // local string.
  out_ = saved;
  if (!status) return std::unexpected(status.error());
  AppendEscaped(*out_, call.escape, detail::ValueAccess::Text(markup, {}, Kind::kSafeHtml));
  return Flow::kNormal;
}

auto Executor::EvalPipeline(const Pipeline& pipeline, const Frame& frame) -> Result<Value> {
  auto value = EvalCommands(pipeline, frame);
  if (!value) return value;
  // The value is both stored and returned, so {{if $x := .A}} can set the variable and test it.
  for (int slot : pipeline.declared) slots_[frame.base + static_cast<std::size_t>(slot)] = *value;
  return value;
}

// A command's result becomes the last argument of the next one: in .A | f 1 | g, f gets 1 and .A,
// then g gets the result of f. With no commands the result is null.
auto Executor::EvalCommands(const Pipeline& pipeline, const Frame& frame) -> Result<Value> {
  Value piped;
  bool has_piped = false;
  for (const Command& command : pipeline.commands) {
    auto value = EvalCommand(command, frame, has_piped ? &piped : nullptr, pipeline.line);
    if (!value) return value;
    piped = std::move(*value);
    has_piped = true;
  }
  return piped;
}

auto Executor::EvalCommand(const Command& command, const Frame& frame, const Value* piped, int line)
    -> Result<Value> {
  const Operand& first = command.operands[0];
  if (first.kind == Operand::Kind::kFunction) {
    return CallFunction(first, std::span(command.operands).subspan(1), piped, frame, line);
  }
  if (command.operands.size() > 1 || piped != nullptr) {
    return Fail(frame, line, first.text + " is not a function and cannot take arguments");
  }
  return EvalOperand(first, frame, line);
}

auto Executor::EvalOperand(const Operand& operand, const Frame& frame, int line) -> Result<Value> {
  switch (operand.kind) {
    case Operand::Kind::kConstant:
      return detail::ValueAccess::Borrow(operand.constant);
    case Operand::Kind::kNil:
      return Value();
    case Operand::Kind::kDot:
      if (operand.fields.empty()) return frame.dot;
      return ReadFields(frame.dot, operand, frame, line);
    case Operand::Kind::kVariable: {
      const Value& variable = slots_[frame.base + static_cast<std::size_t>(operand.slot)];
      if (operand.fields.empty()) return variable;
      return ReadFields(variable, operand, frame, line);
    }
    case Operand::Kind::kFunction:
      return CallFunction(operand, {}, nullptr, frame, line);
    case Operand::Kind::kPipeline: {
      auto value = EvalPipeline(*operand.pipeline, frame);
      if (!value) return value;
      return ReadFields(std::move(*value), operand, frame, line);
    }
  }
  return Value();
}

// Applies the names from left to right, replacing `value` by the field just read: .A.B reads A
// from the dot, then B from that.
auto Executor::ReadFields(Value value, const Operand& operand, const Frame& frame, int line)
    -> Result<Value> {
  for (const FieldName& field : operand.fields) {
    if (const detail::RecordType* type = value.record_type()) {
      const detail::RecordField* found = field.cache.load(std::memory_order_relaxed);
      const std::less<const detail::RecordField*> before;
      const auto* first = type->fields.data();
      // The cached pointer may belong to another record type seen earlier at this node, so it is
      // used only if it points into this type's field array. std::less orders unrelated pointers,
      // which the built-in comparison does not guarantee. If renderings overwrite each other's
      // entry, the cost is another Find.
      if (found == nullptr || before(found, first) || !before(found, first + type->fields.size())) {
        found = type->Find(field.name);
        if (found == nullptr) {
          return Fail(frame, line,
                      operand.text + ": record " + type->name + " has no field " + field.name);
        }
        field.cache.store(found, std::memory_order_relaxed);
      }
      value = found->get(detail::ValueAccess::Ptr(value), detail::ValueAccess::OwnerOf(value));
      continue;
    }
    auto next = value.Field(field.name);
    if (!next) return Fail(frame, line, operand.text + ": " + next.error().Message());
    value = std::move(*next);
  }
  return value;
}

auto Executor::CallFunction(const Operand& function, std::span<const Operand> args,
                            const Value* piped, const Frame& frame, int line) -> Result<Value> {
  const std::string_view name = FunctionName(function);
  if (!function.func.Resolved()) {
    return Fail(frame, line, "unknown function " + std::string(name));
  }
  const std::size_t count = args.size() + (piped != nullptr ? 1 : 0);
  // A user function takes precedence over a builtin, and the special cases below then do not
  // apply.
  const std::optional<Builtin> builtin =
      function.func.user == nullptr ? function.func.builtin : std::nullopt;

  if (builtin == Builtin::kAnd || builtin == Builtin::kOr) {
    // Arguments are evaluated only until the result is known.
    if (count == 0) return Fail(frame, line, std::string(name) + " needs at least one argument");
    Value result;
    for (std::size_t i = 0; i < count; ++i) {
      if (i < args.size()) {
        auto value = EvalOperand(args[i], frame, line);
        if (!value) return value;
        result = std::move(*value);
      } else {
        result = *piped;
      }
      // The result is the deciding argument itself, not a boolean. For `and` with arguments a, b,
      // c where a is true and b is false, Truth() equals false at b, the loop ends and c is not
      // evaluated.
      if (result.Truth() == (builtin == Builtin::kOr)) break;
    }
    return ReadFields(std::move(result), function, frame, line);
  }

  if (builtin == Builtin::kEmbed) {
    if (count != 0) return Fail(frame, line, "embed takes no arguments");
    std::string page;
    // Here the page is needed as a value, so out_ is redirected to collect it in a string and
    // restored before the status check.
    std::string* const saved = out_;
    out_ = &page;
    auto status = RunEmbed(frame, line);
    out_ = saved;
    if (!status) return std::unexpected(status.error());
    return ReadFields(Value(SafeHtml{std::move(page)}), function, frame, line);
  }

  ArgBuffer values(count);
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto value = EvalOperand(args[i], frame, line);
    if (!value) return value;
    values[i] = std::move(*value);
  }
  if (piped != nullptr) values[args.size()] = *piped;
  Result<Value> result = Value();
  if (function.func.user != nullptr) {
    result = (*function.func.user)(values.span());
  } else {
    result = CallBuiltin(*function.func.builtin, values.span());
  }
  if (!result) {
    return errors::Fail(errors::Wrap(std::move(result.error()),
                                     TemplateError(frame.tmpl->name, line, name).Message()));
  }
  if (function.fields.empty()) return result;
  return ReadFields(std::move(*result), function, frame, line);
}

}  // namespace view
