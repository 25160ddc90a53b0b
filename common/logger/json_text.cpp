/*
 * Writes JSON values compactly and re-indents existing JSON text. The writing half walks a value
 * recursively and sends each string through one escaping function. The indenting half first parses
 * the text to validate it, then works on the characters themselves, so numbers and escapes keep
 * their spelling.
 */
#include "common/logger/json_text.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "common/text/quote.h"

namespace logger {
namespace {

bool IsJSONBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void NewLine(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 4, ' ');
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  text::AppendQuoted(out, text, {text::InvalidUtf8::kReplace, text::ControlEscapes::kJSON});
}

// Arrays and objects are walked here, not serialized whole, so that nested strings and member
// names also pass through AppendJSONString.
void AppendJSONValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string: {
      const boost::json::string& s = value.get_string();
      AppendJSONString(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const boost::json::value& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJSONValue(out, element);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const boost::json::key_value_pair& member : value.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, std::string_view(member.key().data(), member.key().size()));
        out += ':';
        AppendJSONValue(out, member.value());
      }
      out += '}';
      return;
    }
    default:
      // Numbers, booleans and null have no strings inside.
      out += boost::json::serialize(value);
  }
}

errors::Result<std::string> Indent(std::string_view text) {
  boost::system::error_code ec;
  // The parsed value is thrown away. The loop below relies on the check: brackets match, so depth
  // cannot fall below zero, and each string is closed.
  boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) return errors::Fail("invalid JSON: " + ec.message());

  size_t begin = 0;
  while (begin < text.size() && IsJSONBlank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && IsJSONBlank(text[end - 1])) --end;

  std::string out;
  out.reserve(text.size() * 2);
  int depth = 0;
  bool in_string = false;
  // Set for the one character after a backslash, so in "\"\\" neither the escaped quote nor the
  // second backslash is taken for syntax.
  bool escaped = false;
  bool just_opened = false;  // the newline after '{' or '[' waits for the next token
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (IsJSONBlank(c)) continue;
    if (c == '}' || c == ']') {
      // Lowered before the line break, so the closing bracket lines up with the line that opened
      // it.
      --depth;
      if (!just_opened) NewLine(out, depth);  // an empty container stays "{}"
      just_opened = false;
      out += c;
      continue;
    }
    // The first token inside a container starts its own line. For {"a":1} the quote triggers a
    // newline and four spaces at depth 1.
    if (just_opened) {
      NewLine(out, depth);
      just_opened = false;
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        just_opened = true;
        break;
      case ',':
        out += c;
        NewLine(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '"':
        in_string = true;
        out += c;
        break;
      default:
        out += c;
    }
  }
  // Puts back the blanks cut off the end, such as the newline that closes a record.
  out.append(text.substr(end));
  return out;
}

}  // namespace logger
