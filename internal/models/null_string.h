// The nullable text of stored records: `String` plus `Valid`, absent (SQL
// NULL) when Valid is false; a present value may be the empty text. It is
// the database layer's own type, so records travel to and from rows as is.
#pragma once

#include "common/db/null_string.h"

namespace models {

using NullString = db::NullString;

}  // namespace models
