/*
 * Converts a checkbox's posted text to a bool by comparing its lower-cased form with two word
 * lists; out is left alone when neither list has it.
 */
#include "common/web/form_binder.h"

#include "common/web/text.h"

namespace web::form_detail {

errors::Status ParseBool(std::string_view text, bool& out) {
  const std::string lower = ToLowerAscii(text);
  for (const std::string_view yes : {"1", "t", "true", "on", "yes"}) {
    if (lower == yes) {
      out = true;
      return {};
    }
  }
  for (const std::string_view no : {"", "0", "f", "false", "off", "no"}) {
    if (lower == no) {
      out = false;
      return {};
    }
  }
  return errors::Fail("invalid boolean \"" + std::string(text) + "\"");
}

}  // namespace web::form_detail
