/*
 * Delegates to the shared quoting routine with hex chosen for both escape options.
 */
#include "common/dotenv/quote.h"

#include "common/text/quote.h"

namespace dotenv {

std::string Quote(std::string_view text) {
  return text::Quoted(text, {text::InvalidUtf8::kHexEscape, text::ControlEscapes::kHex});
}

}  // namespace dotenv
