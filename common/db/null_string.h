// A text that may be absent: SQL NULL when Valid is false. A present value
// may be the empty text.
#pragma once

#include <string>

namespace db {

struct NullString {
  std::string String;
  bool Valid = false;

  friend bool operator==(const NullString&, const NullString&) = default;
};

}  // namespace db
