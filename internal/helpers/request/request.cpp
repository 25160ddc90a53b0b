/*
 * Turns the text of a route parameter into an unsigned id. The overload for a request fetches the
 * text and hands it to the other one, which parses a signed 64-bit number and then refuses
 * anything below zero. An accepted id is therefore at most 9223372036854775807, although the
 * result type could hold more.
 */
#include "internal/helpers/request/request.h"

#include <string>

#include "common/text/integer.h"
#include "common/web/ctx.h"

namespace request {

errors::Result<std::uint64_t> ConvertToUint64(const web::Ctx& ctx, std::string_view name) {
  return ConvertToUint64(ctx.Params(name));
}

errors::Result<std::uint64_t> ConvertToUint64(std::string_view value) {
  const auto invalid = [value](std::string_view reason) {
    return errors::Fail("failed to convert: parsing \"" + std::string(value) +
                        "\": " + std::string(reason));
  };
  // Parsing as signed lets "-3" through to the sign check below, where it gets its own message;
  // parsed as unsigned it could not be told from bad syntax this way.
  const auto number = text::ParseInteger<std::int64_t>(value, text::PlusSign::kAllowed);
  if (!number) {
    return invalid(number.error() == text::IntegerError::kOutOfRange ? "value out of range"
                                                                     : "invalid syntax");
  }
  if (*number < 0) return errors::Fail("value must be positive");
  return static_cast<std::uint64_t>(*number);
}

}  // namespace request
