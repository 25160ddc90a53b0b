// Reads a JSON object for the token code, refusing what a lenient reader would
// let through silently: a repeated member name hides one of two values.
#pragma once

#include <boost/json/object.hpp>
#include <string_view>

#include "common/errors/errors.h"

namespace jwt {

// The object `text` holds. Fails when it is not valid JSON, not an object, or
// when any object in it (nested ones too) names a member twice.
errors::Result<boost::json::object> ParseObjectStrict(std::string_view text);

}  // namespace jwt
