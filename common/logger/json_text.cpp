#include "common/logger/json_text.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdint>

namespace logger {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  size_t len = 0;
  uint32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  uint32_t cp = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool IsJSONBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void NewLine(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 4, ' ');
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) {
      const size_t len = Utf8SequenceLength(text.substr(i));
      if (len == 0) {
        out += kReplacementCharacter;
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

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
      --depth;
      if (!just_opened) NewLine(out, depth);  // an empty container stays "{}"
      just_opened = false;
      out += c;
      continue;
    }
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
  out.append(text.substr(end));
  return out;
}

}  // namespace logger
