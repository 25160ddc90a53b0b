/*
 * Builds the mail text, then puts text into its DATA form in one pass over the bytes. BuildMessage
 * copies its arguments unchanged, so bare LFs and leading dots in a body are left for EncodeData
 * to handle.
 */
#include "common/smtp/message.h"

namespace smtp {

std::string BuildMessage(std::string_view to, std::string_view from, std::string_view subject,
                         std::string_view body, bool is_html) {
  std::string message;
  message.reserve(body.size() + to.size() + from.size() + subject.size() + 96);
  message.append("To: ").append(to).append("\r\n");
  message.append("From: ").append(from).append("\r\n");
  message.append("Subject: ").append(subject).append("\r\n");
  message.append("Content-Type: ")
      .append(is_html ? "text/html" : "text/plain")
      .append("; charset=\"UTF-8\"\r\n");
  message.append("\r\n");
  message.append(body).append("\r\n");
  return message;
}

std::string EncodeData(std::string_view message) {
  std::string data;
  data.reserve(message.size() + message.size() / 32 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (line_start && c == '.') data += '.';
    if (c == '\n') {
      // An LF that already follows a CR gets no second one: "a\r\nb\n" becomes "a\r\nb\r\n" plus
      // the closing line.
      if (i == 0 || message[i - 1] != '\r') data += '\r';
      data += '\n';
      line_start = true;
      continue;
    }
    data += c;
    line_start = false;
  }
  // An unfinished last line is closed first, since the final dot must stand on a line of its own.
  if (!line_start) data += "\r\n";
  data += ".\r\n";
  return data;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace smtp
