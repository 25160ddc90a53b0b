// Runs a parsed, escaped template into one output buffer. One executor
// serves one rendering: its variables, the page of a layout and the output
// are its own, so renderings never share mutable state.
#pragma once

#include <string>
#include <vector>

#include "common/errors/errors.h"
#include "common/view/ast.h"
#include "common/view/value.h"

namespace view {

class Executor {
 public:
  // `bindings` must outlive the executor; `page` is what `embed` renders
  // (nullptr when there is no layout).
  Executor(const TemplateMap& templates, std::string& out, const Value& bindings,
           const Template* page);

  // Executes `tmpl` with dot and `$` set to the bindings.
  errors::Status Run(const Template& tmpl);

 private:
  enum class Flow { kNormal, kBreak, kContinue };
  struct Frame {
    const Template* tmpl;
    std::size_t base;  // the template's first variable slot
    Value dot;
  };
  template <class T>
  using Result = errors::Result<T>;

  std::unexpected<errors::Error> Fail(const Frame& frame, int line, std::string_view message) const;

  errors::Status RunTemplate(const Template& tmpl, const Value& dot);
  errors::Status RunEmbed(const Frame& frame, int line);
  Result<Flow> Walk(const NodeList& nodes, const Frame& frame);
  // Executes one node of each type; `line` is the node's.
  Result<Flow> Step(const TextNode& text, int line, const Frame& frame);
  Result<Flow> Step(const PrintNode& print, int line, const Frame& frame);
  Result<Flow> Step(const IfNode& branch, int line, const Frame& frame);
  Result<Flow> Step(const RangeNode& range, int line, const Frame& frame);
  Result<Flow> Step(const WithNode& with, int line, const Frame& frame);
  Result<Flow> Step(const TemplateNode& call, int line, const Frame& frame);
  Result<Flow> Step(const BreakNode& node, int line, const Frame& frame);
  Result<Flow> Step(const ContinueNode& node, int line, const Frame& frame);

  Result<Value> EvalPipeline(const Pipeline& pipeline, const Frame& frame);
  Result<Value> EvalCommands(const Pipeline& pipeline, const Frame& frame);
  Result<Value> EvalCommand(const Command& command, const Frame& frame, const Value* piped,
                            int line);
  Result<Value> EvalOperand(const Operand& operand, const Frame& frame, int line);
  Result<Value> CallFunction(const Operand& function, std::span<const Operand> args,
                             const Value* piped, const Frame& frame, int line);
  Result<Value> ReadFields(Value value, const Operand& operand, const Frame& frame, int line);

  const TemplateMap& templates_;
  std::string* out_;
  Value root_;
  const Template* page_;
  bool in_page_ = false;
  int depth_ = 0;
  std::vector<Value> slots_;
};

}  // namespace view
