// Builds the tree of a template from its source; `define` and `block` add
// further named templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/view/ast.h"

namespace view {

struct ParsedTemplate {
  std::string name;
  NodeList nodes;
  int num_slots = 1;
};

// The template `name` first, then those it defines. Errors read
// "template NAME:LINE: message". Function names resolve against `funcs`
// and the built-ins; an unknown one fails only when it is executed.
errors::Result<std::vector<ParsedTemplate>> Parse(std::string_view name, std::string_view source,
                                                  const FuncTable& funcs);

// "template NAME:LINE: message", the form of every template error.
errors::Error TemplateError(std::string_view name, int line, std::string_view message);

}  // namespace view
