/*
 * Builds text from a format and typed arguments in one left-to-right pass, with mistakes in the
 * format showing up as %! marks in the result. Sprintf pairs each verb other than %% with the next
 * argument, and FormatOne takes the text from FormatArg::Text or Hex, or falls back to BadVerb.
 * Arguments still unused after the pass are listed at the end.
 */
#include "common/logger/printf.h"

#include <charconv>
#include <vector>

namespace logger {
namespace {

std::string Hex(const FormatArg& arg) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (arg.kind() == FormatArg::Kind::kText) {
    std::string out;
    for (const char c : arg.text()) {
      // The cast keeps a byte above 0x7F from becoming a negative index where char is signed.
      out += kDigits[static_cast<uint8_t>(c) >> 4];
      out += kDigits[static_cast<uint8_t>(c) & 0xF];
    }
    return out;
  }
  const bool negative = arg.kind() == FormatArg::Kind::kSigned && arg.signed_value() < 0;
  // Subtracting from zero in unsigned arithmetic also works for the smallest int64_t, whose
  // magnitude fits no signed value. For -255 the magnitude is 255 and the result -ff.
  uint64_t magnitude = arg.kind() == FormatArg::Kind::kSigned
                           ? (negative ? 0 - static_cast<uint64_t>(arg.signed_value())
                                       : static_cast<uint64_t>(arg.signed_value()))
                           : arg.unsigned_value();
  std::string digits;
  // Runs once even for zero, which gives "0".
  do {
    digits.insert(digits.begin(), kDigits[magnitude & 0xF]);
    magnitude >>= 4;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

std::string BadVerb(char verb, const FormatArg& arg) {
  return std::string("%!") + verb + "(" + arg.Text() + ")";
}

std::string FormatOne(char verb, const FormatArg& arg) {
  switch (verb) {
    case 's':
    case 'v':
      return arg.Text();
    case 'd':
      return arg.IsInteger() ? arg.Text() : BadVerb(verb, arg);
    case 'x':
      return arg.IsInteger() || arg.kind() == FormatArg::Kind::kText ? Hex(arg)
                                                                     : BadVerb(verb, arg);
    default:
      return BadVerb(verb, arg);
  }
}

}  // namespace

std::string FormatArg::Text() const {
  switch (kind_) {
    case Kind::kText:
      return std::string(text_);
    case Kind::kSigned:
      return std::to_string(signed_);
    case Kind::kUnsigned:
      return std::to_string(unsigned_);
    case Kind::kBool:
      return unsigned_ != 0 ? "true" : "false";
    case Kind::kFloat: {
      char buf[64];
      // to_chars writes the shortest text that reads back as the same double, without a
      // terminator, so result.ptr marks the end.
      const auto result = std::to_chars(buf, buf + sizeof buf, float_);
      return std::string(buf, result.ptr);
    }
  }
  return {};
}

std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (next == args.end()) {
      out += std::string("%!") + verb + "(MISSING)";
    } else {
      // A verb that does not fit still uses up its argument, which keeps later verbs paired with
      // theirs.
      out += FormatOne(verb, *next++);
    }
  }
  if (next != args.end()) {
    out += "%!(EXTRA ";
    for (auto it = next; it != args.end(); ++it) {
      if (it != next) out += ", ";
      out += it->Text();
    }
    out += ')';
  }
  return out;
}

}  // namespace logger
