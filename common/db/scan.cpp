/*
 * Builds the row mapper's error messages, which need only column names and counts, not the
 * destination type.
 */
#include "common/db/scan.h"

namespace db::internal {

errors::Error ScanError(std::string_view column, const errors::Error& cause) {
  return errors::Wrap(cause, "scan error on column \"" + std::string(column) + "\"");
}

errors::Error MissingField(std::string_view column) {
  return errors::Error("missing destination field for result column \"" + std::string(column) +
                       "\"");
}

// Each count picks its own wording: 2 and 1 give "the result has 2 columns but 1 destination was
// given".
errors::Error ColumnCountError(int columns, int destinations) {
  return errors::Error("the result has " + std::to_string(columns) + " column" +
                       (columns == 1 ? "" : "s") + " but " + std::to_string(destinations) +
                       " destination" + (destinations == 1 ? " was" : "s were") + " given");
}

}  // namespace db::internal
