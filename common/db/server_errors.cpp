/*
 * Maps a server error's SQLSTATE to its error kind, by exact match.
 */
#include "common/db/server_errors.h"

namespace db {

const errors::Kind* KindOfSqlState(std::string_view sqlstate) {
  if (sqlstate == "40001") return &kErrSerializationFailure;
  if (sqlstate == "40P01") return &kErrDeadlockDetected;
  return nullptr;
}

}  // namespace db
