// The framework's HTTP error: an errors::Error that carries a status code, so
// the error handler can tell "not found" from everything else.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace web {

inline const errors::Kind kHttpError{"http error"};

// The reason phrase of a status code ("Not Found"), or "" for unknown codes.
std::string_view StatusText(int code);

// An error with `code` and kind kHttpError; the message defaults to the
// reason phrase. errors::CodeOf reads the code back through any wrapping.
errors::Error NewError(int code, std::string message = "");

// True when `err` (or an error it wraps) is the framework's HTTP error.
inline bool IsHttpError(const errors::Error& err) { return errors::Is(err, kHttpError); }

}  // namespace web
