#include "internal/helpers/request/request.h"

#include <charconv>
#include <string>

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
  // from_chars takes a minus sign but no plus sign.
  const bool plus = value.starts_with('+');
  const std::string_view digits = plus ? value.substr(1) : value;
  if (digits.empty() || (plus && digits.starts_with('-'))) return invalid("invalid syntax");
  std::int64_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
  if (ec == std::errc::result_out_of_range && ptr == end) return invalid("value out of range");
  if (ec != std::errc() || ptr != end) return invalid("invalid syntax");
  if (number < 0) return errors::Fail("value must be positive");
  return static_cast<std::uint64_t>(number);
}

}  // namespace request
