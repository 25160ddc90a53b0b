/*
 * Builds and searches chains of errors. Wrapping puts the old error behind a shared pointer and
 * copies its text into the new message, while kinds and codes stay on their own link, so lookups
 * walk the causes.
 */
#include "common/errors/errors.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace errors {

bool Error::HasKind(const Kind& kind) const {
  return std::find(kinds_.begin(), kinds_.end(), &kind) != kinds_.end();
}

Error Error::WithKind(const Kind& kind) && {
  kinds_.push_back(&kind);
  return std::move(*this);
}

Error Error::WithCode(int code) && {
  code_ = code;
  return std::move(*this);
}

Error Wrap(Error cause, std::string_view prefix) {
  std::string message;
  message.reserve(prefix.size() + 2 + cause.Message().size());
  // The text must be copied before the cause is moved from below.
  message.append(prefix).append(": ").append(cause.Message());
  Error wrapped(std::move(message));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

bool Is(const Error& err, const Kind& kind) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->HasKind(kind)) return true;
  }
  return false;
}

std::optional<int> CodeOf(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // The outermost code wins over codes deeper in the chain.
    if (e->Code()) return e->Code();
  }
  return std::nullopt;
}

std::string OsReason(int err) {
  char buf[256];
  std::string reason = strerror_r(err, buf, sizeof buf);  // the GNU form: thread-safe
  if (!reason.empty()) {
    // The unsigned cast matters because tolower is undefined for negative char values.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

}  // namespace errors
