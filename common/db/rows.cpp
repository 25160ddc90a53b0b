/*
 * Makes the no-rows error, tagged with the kind callers test for.
 */
#include "common/db/rows.h"

namespace db {

errors::Error NoRowsError() {
  return errors::Error(std::string(kErrNoRows.Name())).WithKind(kErrNoRows);
}

}  // namespace db
