// Reading typed values out of a request's route parameters.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/errors/errors.h"

namespace web {
class Ctx;
}

namespace request {

// The route parameter `name` as a non-negative id. A text that is not a
// signed 64-bit decimal fails with "failed to convert: ...", a negative
// number with "value must be positive".
errors::Result<std::uint64_t> ConvertToUint64(const web::Ctx& ctx, std::string_view name);

// The same for a parameter's text.
errors::Result<std::uint64_t> ConvertToUint64(std::string_view value);

}  // namespace request
