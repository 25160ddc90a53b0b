/*
 * Splits server bytes into replies and keeps no state between calls, so an unfinished reply has to
 * be passed in again from its first byte. ParseReplies cuts at each LF, ParseLine reads the code
 * and separator, and the lines gather in `current` until a last line moves it to the results.
 */
#include "common/smtp/reply.h"

#include "common/text/ascii.h"

namespace smtp {
namespace {

using text::IsAsciiDigit;

// `text` points into the parsed bytes; ParseReplies copies it into the reply.
struct Line {
  int code = 0;
  bool last = false;
  std::string_view text;
};

// One line without its line end: "ddd", "ddd text" or "ddd-text".
std::optional<Line> ParseLine(std::string_view line) {
  if (line.size() < 3 || !IsAsciiDigit(line[0]) || !IsAsciiDigit(line[1]) ||
      !IsAsciiDigit(line[2])) {
    return std::nullopt;
  }
  Line parsed;
  parsed.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (line.size() == 3) {
    parsed.last = true;
    return parsed;
  }
  if (line[3] != ' ' && line[3] != '-') return std::nullopt;
  parsed.last = line[3] == ' ';
  parsed.text = line.substr(4);
  return parsed;
}

// Works byte by byte, so a two-byte UTF-8 letter shows as two question marks.
std::string Printable(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out;
  for (const char c : text.substr(0, kShown)) {
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    out += ascii && !text::IsAsciiControl(c) ? c : '?';
  }
  if (text.size() > kShown) out += "...";
  return out;
}

}  // namespace

std::string Reply::Text() const {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

std::string Reply::Describe() const {
  std::string text = std::to_string(code);
  if (const auto rest = Text(); !rest.empty()) text += " " + rest;
  return text;
}

ParsedReplies ParseReplies(std::string_view bytes) {
  ParsedReplies result;
  Reply current;
  std::size_t reply_start = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t newline = bytes.find('\n', pos);
    if (newline == std::string_view::npos) {
      // With 4096 bytes pending, even an LF as the next byte would make a line of 4097. A shorter
      // tail is no error, just an incomplete line.
      if (bytes.size() - pos >= kMaxReplyLineLength) {
        result.error = errors::Error("server reply line too long");
      }
      break;
    }
    if (newline + 1 - pos > kMaxReplyLineLength) {
      result.error = errors::Error("server reply line too long");
      break;
    }
    std::string_view line = bytes.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto parsed = ParseLine(line);
    if (!parsed) {
      result.error = errors::Error("malformed server reply: \"" + Printable(line) + "\"");
      break;
    }
    // A non-empty `lines` means a reply is in progress; a bare "250" counts too, as it adds an
    // empty string.
    if (!current.lines.empty() && parsed->code != current.code) {
      result.error = errors::Error("malformed server reply: code " + std::to_string(parsed->code) +
                                   " inside a reply of code " + std::to_string(current.code));
      break;
    }
    current.code = parsed->code;
    current.lines.emplace_back(parsed->text);
    pos = newline + 1;
    // Tested before the last-line check, so a reply that ends beyond the limit is refused as well.
    if (pos - reply_start > kMaxReplyLength) {
      result.error = errors::Error("server reply too long");
      break;
    }
    if (parsed->last) {
      result.replies.push_back(std::move(current));
      current = Reply();
      reply_start = pos;
      // Moves at the end of a reply, so "250-a\r\n" alone leaves it at 0.
      result.consumed = pos;
    }
  }
  return result;
}

}  // namespace smtp
