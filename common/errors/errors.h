// Error values that travel up the layers: a message, an optional cause and
// optional tags, so callers can still recognise a cause through any wrapping.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace errors {

// A sentinel kind of error ("no rows", "not found"). Identity is the object's
// address, so declare each kind once as an `inline const Kind`.
class Kind {
 public:
  explicit constexpr Kind(std::string_view name) : name_(name) {}
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
  constexpr std::string_view Name() const { return name_; }

 private:
  std::string_view name_;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The full text, wrapping prefixes included ("select: sql: no rows ...").
  const std::string& Message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // The HTTP-style status code carried by this link of the chain, if any.
  std::optional<int> Code() const { return code_; }
  bool HasKind(const Kind& kind) const;

  Error WithKind(const Kind& kind) &&;
  Error WithCode(int code) &&;

 private:
  friend Error Wrap(Error cause, std::string_view prefix);

  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::vector<const Kind*> kinds_;
  std::optional<int> code_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// "prefix: <cause's message>", keeping the cause inspectable.
Error Wrap(Error cause, std::string_view prefix);

// True when `err` or any error it wraps carries `kind`.
bool Is(const Error& err, const Kind& kind);

// The first status code found walking the chain from the outside in.
std::optional<int> CodeOf(const Error& err);

// The system's text for the error number `err`, with a lower-case first
// letter like the rest of our messages ("no such file or directory").
std::string OsReason(int err);

}  // namespace errors
