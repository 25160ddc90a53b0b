// Readers' e-mail addresses as the subscription form takes them: checked
// before anything is stored or sent (no line break or other control byte
// that could end a header or an SMTP command early, valid UTF-8, the
// lengths mail allows) and written in the form every later step uses, the
// domain in lower case with its international labels in their A-label
// ("xn--") form.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace subscriptions {

// Why an address was refused; the form shows one text per reason.
enum class AddressProblem : std::uint8_t {
  kEmpty,
  kTooLong,  // past 254 octets, a local part past 64, a label past 63
  kControl,  // CR, LF, NUL or any other control character
  kNotUTF8,  // bytes that are not UTF-8
  kSyntax,   // not local@domain with a plain (dot-atom) local part
  kDomain,   // not a name of at least two valid labels
};

std::string_view Describe(AddressProblem problem);

// The address in its stored form, or why it is refused. Spaces and tabs
// around it are dropped; the local part keeps its case and must be ASCII.
std::expected<std::string, AddressProblem> NormalizeAddress(std::string_view input);

// The RFC 3492 encoding of a label's code points (without the "xn--");
// empty when the label cannot be encoded.
std::string Punycode(std::u32string_view label);

}  // namespace subscriptions
