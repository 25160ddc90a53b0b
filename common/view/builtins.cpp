/*
 * Implements the functions built into templates: comparison, length, indexing, printing and
 * printf-style formatting. CallBuiltin picks the function, which checks its own argument count and
 * types and returns either a value or an error with a readable message. The comparisons share
 * Equal and Order, and both of these leave numbers to CompareNumbers. Nothing here keeps state
 * between calls.
 */
#include "common/view/builtins.h"

#include <compare>
#include <string>

#include "common/text/quote.h"
#include "common/view/text_form.h"

namespace view {
namespace {

template <class T>
using Result = errors::Result<T>;

std::string_view BuiltinName(Builtin builtin) {
  // Relies on kBuiltinNames being in the order of the enum.
  return kBuiltinNames[static_cast<std::size_t>(builtin)];
}

// Returns std::unexpected rather than a Result, so the same helper converts to a Result of any
// value type.
std::unexpected<errors::Error> WrongArgs(Builtin builtin, std::string_view want, std::size_t got) {
  return errors::Fail("wrong number of arguments for " + std::string(BuiltinName(builtin)) +
                      ": want " + std::string(want) + ", got " + std::to_string(got));
}

bool IsNumber(Kind k) { return k == Kind::kInt || k == Kind::kUint || k == Kind::kDouble; }

// Both values must be numbers. The ordering is partial because a double may be NaN, which is
// unordered with everything.
std::partial_ordering CompareNumbers(const Value& a, const Value& b) {
  if (a.kind() == Kind::kDouble || b.kind() == Kind::kDouble) {
    const auto as_double = [](const Value& v) {
      switch (v.kind()) {
        case Kind::kInt:
          return static_cast<double>(v.AsInt());
        case Kind::kUint:
          return static_cast<double>(v.AsUint());
        // Only kDouble gets here, as callers have checked both kinds with IsNumber.
        default:
          return v.AsDouble();
      }
    };
    return as_double(a) <=> as_double(b);
  }
  // Integers of either sign compare by value.
  if (a.kind() == Kind::kInt && b.kind() == Kind::kInt) return a.AsInt() <=> b.AsInt();
  if (a.kind() == Kind::kUint && b.kind() == Kind::kUint) return a.AsUint() <=> b.AsUint();
  // Mixed signs: a negative value is below every unsigned one and must be settled before the cast,
  // which would turn -1 into the largest uint64 and make it greater than 1.
  if (a.kind() == Kind::kInt) {
    if (a.AsInt() < 0) return std::partial_ordering::less;
    return static_cast<std::uint64_t>(a.AsInt()) <=> b.AsUint();
  }
  if (b.AsInt() < 0) return std::partial_ordering::greater;
  return a.AsUint() <=> static_cast<std::uint64_t>(b.AsInt());
}

std::unexpected<errors::Error> Incompatible(const Value& a, const Value& b) {
  return errors::Fail("incompatible types for comparison: " + std::string(KindName(a.kind())) +
                      " and " + std::string(KindName(b.kind())));
}

Result<bool> Equal(const Value& a, const Value& b) {
  // Null equals only null; against anything else the answer is false, not an error.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (IsNumber(a.kind()) && IsNumber(b.kind())) return CompareNumbers(a, b) == 0;
  if (a.IsText() && b.IsText()) return a.AsText() == b.AsText();
  if (a.kind() == Kind::kBool && b.kind() == Kind::kBool) return a.AsBool() == b.AsBool();
  if (a.kind() == Kind::kTime && b.kind() == Kind::kTime) return a.AsTime().tp == b.AsTime().tp;
  if (a.kind() == b.kind()) {
    return errors::Fail("cannot compare " + std::string(KindName(a.kind())) + " values");
  }
  return Incompatible(a, b);
}

// Unlike Equal, this has no case for null: two nulls "cannot order", and null against another kind
// is incompatible. Booleans have no order either.
Result<std::partial_ordering> Order(const Value& a, const Value& b) {
  if (IsNumber(a.kind()) && IsNumber(b.kind())) return CompareNumbers(a, b);
  if (a.IsText() && b.IsText()) return a.AsText() <=> b.AsText();
  if (a.kind() == Kind::kTime && b.kind() == Kind::kTime) return a.AsTime().tp <=> b.AsTime().tp;
  if (a.kind() == b.kind()) {
    return errors::Fail("cannot order " + std::string(KindName(a.kind())) + " values");
  }
  return Incompatible(a, b);
}

// True when the first argument equals any of the others. It stops at the first match, so with 1,
// 1, "x" the result is true and the text is never compared, while 1, "x", 1 fails on the text.
Result<Value> Eq(std::span<const Value> args) {
  if (args.size() < 2) return WrongArgs(Builtin::kEq, "at least 2", args.size());
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto equal = Equal(args[0], args[i]);
    if (!equal) return std::unexpected(equal.error());
    if (*equal) return Value(true);
  }
  return Value(false);
}

Result<Value> Compare(Builtin builtin, std::span<const Value> args) {
  if (args.size() != 2) return WrongArgs(builtin, "2", args.size());
  if (builtin == Builtin::kNe) {
    auto equal = Equal(args[0], args[1]);
    if (!equal) return std::unexpected(equal.error());
    return Value(!*equal);
  }
  // With a NaN the order is unordered, so all four tests below give false, while kNe above gives
  // true.
  auto order = Order(args[0], args[1]);
  if (!order) return std::unexpected(order.error());
  switch (builtin) {
    case Builtin::kLt:
      return Value(*order < 0);
    case Builtin::kLe:
      return Value(*order <= 0);
    case Builtin::kGt:
      return Value(*order > 0);
    // kGe, the only other built-in that CallBuiltin sends here.
    default:
      return Value(*order >= 0);
  }
}

Result<Value> Len(std::span<const Value> args) {
  if (args.size() != 1) return WrongArgs(Builtin::kLen, "1", args.size());
  const Value& v = args[0];
  switch (v.kind()) {
    case Kind::kText:
    case Kind::kSafeHtml:
    case Kind::kList:
    case Kind::kMap:
      return Value(static_cast<std::int64_t>(v.Size()));
    // Null counts as empty, so a missing value has length 0 instead of failing.
    case Kind::kNull:
      return Value(0);
    default:
      return errors::Fail("len of " + std::string(KindName(v.kind())));
  }
}

// Applies the keys from left to right, each to the result of the one before; with no keys the
// value itself comes back. Once a step gives null the result is null, and the remaining keys are
// not even checked.
Result<Value> Index(std::span<const Value> args) {
  if (args.empty()) return WrongArgs(Builtin::kIndex, "at least 1", 0);
  Value current = args[0];
  for (const Value& key : args.subspan(1)) {
    switch (current.kind()) {
      case Kind::kNull:
        return Value();
      case Kind::kList: {
        auto i = key.ToInt64();
        if (!i) return errors::Fail("index of list: " + i.error().Message());
        // A negative index gives null. It must be caught before the cast, which would wrap it to a
        // huge position.
        current = *i < 0 ? Value() : current.Element(static_cast<std::size_t>(*i));
        break;
      }
      case Kind::kMap: {
        if (key.IsText()) {
          current = current.Lookup(key.AsText());
        } else if (key.IsInteger()) {
          // Map keys are text, so an integer key is looked up by its decimal form: 7 finds "7".
          current = current.Lookup(NumberText(key).view());
        } else {
          return errors::Fail("index of map with a " + std::string(KindName(key.kind())) + " key");
        }
        break;
      }
      default:
        return errors::Fail("can't index a " + std::string(KindName(current.kind())) + " value");
    }
  }
  return current;
}

// Joins the arguments with no separator; no arguments give empty text.
Result<Value> Print(std::span<const Value> args) {
  std::string out;
  for (const Value& arg : args) arg.AppendText(out);
  return Value(std::move(out));
}

// The flags, width and precision of one printf verb. -1 means not given, which keeps a written
// precision of 0 apart from none.
struct Directive {
  bool minus = false;
  bool plus = false;
  bool zero = false;
  bool space = false;
  int width = -1;
  int precision = -1;
};

// Pads to the width in bytes and never shortens the body. The minus flag wins over zero, and zeros
// are used for numbers only.
void Pad(std::string& out, std::string_view body, const Directive& directive, bool numeric) {
  const std::size_t width = directive.width < 0 ? 0 : static_cast<std::size_t>(directive.width);
  if (body.size() >= width) {
    out += body;
    return;
  }
  // Taken before the sign is split off, so the total stays right: "-5" at width 4 has a fill of 2
  // and becomes "-005".
  const std::size_t fill = width - body.size();
  if (directive.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (directive.zero && numeric) {
    // Zeros go after the sign.
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
      out += body[0];
      body.remove_prefix(1);
    }
    out.append(fill, '0');
    out += body;
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// %q: message-style quoting; bytes >= 0x80 pass through unchecked.
void Quote(std::string& out, std::string_view text) {
  text::AppendQuoted(out, text, {text::InvalidUtf8::kKeep, text::ControlEscapes::kHex});
}

Result<Value> Printf(std::span<const Value> args) {
  if (args.empty()) return WrongArgs(Builtin::kPrintf, "at least 1", 0);
  // The format is an ordinary template value, so its type is known only at run time.
  if (!args[0].IsText()) return errors::Fail("printf: the format must be text");
  auto formatted = FormatPrintf(args[0].AsText(), args.subspan(1));
  if (!formatted) return std::unexpected(formatted.error());
  return Value(std::move(*formatted));
}

}  // namespace

// Copies plain text and expands each verb in a single pass. Every verb except %% takes the next
// argument, and the counts must match: too few or too many arguments is an error. Only %s, %d, %v
// and %q are accepted.
Result<std::string> FormatPrintf(std::string_view format, std::span<const Value> args) {
  std::string out;
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    Directive directive;
    ++i;
    // Flags may come in any order and repeat. A leading 0 is read here, so "%05d" means the zero
    // flag and width 5, not width 05.
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '-') {
        directive.minus = true;
      } else if (f == '+') {
        directive.plus = true;
      } else if (f == '0') {
        directive.zero = true;
      } else if (f == ' ') {
        directive.space = true;
      } else {
        break;
      }
    }
    // Reads digits at i into the target and leaves it alone when there are none, so a missing
    // width stays -1.
    const auto number = [&](int& target) {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        target = (target < 0 ? 0 : target) * 10 + (format[i] - '0');
        // The cap keeps the next multiplication within int, at most 100009, and bounds the padding
        // a format can ask for.
        if (target > 10000) target = 10000;
        ++i;
      }
    };
    number(directive.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, which cuts the text to nothing.
      directive.precision = 0;
      number(directive.precision);
    }
    // Reached by a lone "%" at the end, and by "%5" or "%.", where a verb is still due.
    if (i >= format.size()) return errors::Fail("printf: format ends inside a verb");
    const char verb = format[i];
    // Takes no argument, and drops any flags or width before it: "%5%" writes a single "%".
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (verb != 's' && verb != 'd' && verb != 'v' && verb != 'q') {
      return errors::Fail(std::string("printf: unsupported verb %") + verb);
    }
    if (next_arg >= args.size()) {
      return errors::Fail(std::string("printf: missing argument for %") + verb);
    }
    const Value& arg = args[next_arg++];
    std::string body;
    if (verb == 'd') {
      if (!arg.IsInteger()) {
        return errors::Fail("printf: %d needs an integer, got " +
                            std::string(KindName(arg.kind())));
      }
      // The kind is tested first, so AsInt is only called on a signed value; an unsigned one is
      // never negative.
      const bool negative = arg.kind() == Kind::kInt && arg.AsInt() < 0;
      // Plus wins over space, and a negative number takes neither because it brings its own sign.
      // For 7, "%+d" gives "+7" and "% d" gives " 7".
      if (!negative && directive.plus) body += '+';
      if (!negative && !directive.plus && directive.space) body += ' ';
      body += NumberText(arg).view();
      Pad(out, body, directive, /*numeric=*/true);
      continue;
    }
    std::string text = arg.ToText();
    // The cut comes before quoting, so the quotes are not counted and the closing one is kept:
    // "%.2q" of abc quotes ab.
    if (directive.precision >= 0 && static_cast<std::size_t>(directive.precision) < text.size()) {
      text.resize(static_cast<std::size_t>(directive.precision));
    }
    if (verb == 'q') {
      Quote(body, text);
    } else {
      body = std::move(text);
    }
    Pad(out, body, directive, /*numeric=*/false);
  }
  // Checked only after the whole format has been read, when next_arg is the number of arguments
  // used.
  if (next_arg < args.size()) {
    return errors::Fail("printf: " + std::to_string(args.size() - next_arg) +
                        " argument(s) left over");
  }
  return out;
}

Result<Value> CallBuiltin(Builtin builtin, std::span<const Value> args) {
  switch (builtin) {
    case Builtin::kNot:
      if (args.size() != 1) return WrongArgs(builtin, "1", args.size());
      return Value(!args[0].Truth());
    case Builtin::kLen:
      return Len(args);
    case Builtin::kIndex:
      return Index(args);
    case Builtin::kEq:
      return Eq(args);
    case Builtin::kNe:
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe:
      return Compare(builtin, args);
    case Builtin::kPrint:
      return Print(args);
    case Builtin::kPrintf:
      return Printf(args);
    // These three cannot be computed here and end in the error below. Listing them instead of
    // using a default lets compilers warn when a new Builtin is left out of the switch.
    case Builtin::kAnd:
    case Builtin::kOr:
    case Builtin::kEmbed:
      break;
  }
  return errors::Fail(std::string(BuiltinName(builtin)) + " is evaluated by the executor");
}

}  // namespace view
