// Contextual escaping, decided once per template: walks the tree with the
// HTML state, records each printed value's escaping and rejects templates
// whose actions land in ambiguous or forbidden places.
#pragma once

#include <string_view>

#include "common/errors/errors.h"
#include "common/view/ast.h"

namespace view {

// Annotates every printing node of a template that starts in element text.
errors::Status EscapeTemplate(std::string_view name, NodeList& nodes);

}  // namespace view
