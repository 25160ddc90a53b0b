// Database failures that callers tell apart through any wrapping: the
// server's conditions after which a transaction may simply be run again,
// and a connection that broke while a statement was under way.
#pragma once

#include <string_view>

#include "common/errors/errors.h"

namespace db {

// SQLSTATE 40001: the server cancelled the transaction to keep it
// serializable; the same work may succeed when run again.
inline const errors::Kind kErrSerializationFailure{"serialization failure"};
// SQLSTATE 40P01: the transaction was chosen to break a deadlock.
inline const errors::Kind kErrDeadlockDetected{"deadlock detected"};
// The connection broke during the statement, so whether the server ran it
// cannot be known.
inline const errors::Kind kErrBadConn{"bad connection"};
// COMMIT was sent but its answer was lost: the transaction may or may not
// have been stored, and running it again could store it twice.
inline const errors::Kind kErrCommitOutcomeUnknown{"commit outcome unknown"};

// No connection to the server could be made; the pool reports the outage
// as a whole (Pool::SetOutageReport), so callers need not log each failure.
inline const errors::Kind kErrUnavailable{"database unavailable"};

// The kind that a server error with this SQLSTATE carries, or nullptr.
const errors::Kind* KindOfSqlState(std::string_view sqlstate);

}  // namespace db
