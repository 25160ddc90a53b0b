#include "common/smtp/letter.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "common/text/base64.h"
#include "common/text/utf8.h"

namespace smtp {
namespace {

// Raw bytes per encoded word: 39 bytes are 52 base64 characters, which with
// "=?UTF-8?B?" and "?=" make 64, so that even after "Subject: " the line
// stays within the 78 characters RFC 5322 asks for.
constexpr std::size_t kWordBytes = 39;
constexpr std::size_t kLine = 78;
constexpr std::size_t kBodyLine = 76;

bool IsPlainPrintable(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Header values we take as they are must not end the header or hold bytes
// that need an encoding.
bool IsSafeHeaderValue(std::string_view text) { return IsPlainPrintable(text); }

std::string Base64Lines(std::string_view bytes) {
  const std::string encoded = text::Base64Encode(bytes);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / kBodyLine * 2 + 2);
  for (std::size_t i = 0; i < encoded.size(); i += kBodyLine) {
    out.append(encoded, i, kBodyLine).append("\r\n");
  }
  return out;
}

// A display name as a quoted string, or encoded words when it is not ASCII.
std::string Mailbox(std::string_view name, std::string_view address) {
  if (name.empty()) return "<" + std::string(address) + ">";
  std::string shown;
  if (IsPlainPrintable(name)) {
    shown = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') shown += '\\';
      shown += c;
    }
    shown += "\"";
  } else {
    shown = EncodeHeaderText(name);
  }
  return shown + " <" + std::string(address) + ">";
}

std::string Part(std::string_view type, std::string_view body) {
  return "Content-Type: " + std::string(type) +
         "; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(body);
}

}  // namespace

std::string MailDate(std::chrono::system_clock::time_point time) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 40> out{};
  std::snprintf(out.data(), out.size(), "%s, %02d %s %04d %02d:%02d:%02d +0000",
                kDays[static_cast<std::size_t>(utc.tm_wday)], utc.tm_mday,
                kMonths[static_cast<std::size_t>(utc.tm_mon)], utc.tm_year + 1900, utc.tm_hour,
                utc.tm_min, utc.tm_sec);
  return out.data();
}

std::string EncodeHeaderText(std::string_view text) {
  if (IsPlainPrintable(text) && text.size() <= 60) return std::string(text);
  std::string out;
  while (!text.empty()) {
    // Whole code points only: a word must decode on its own. A byte that is
    // not UTF-8 is carried as it is (the reader shows a replacement).
    std::size_t take = 0;
    while (take < text.size()) {
      const std::size_t length =
          std::max<std::size_t>(1, text::Utf8SequenceLength(text.substr(take)));
      if (take + length > kWordBytes) break;
      take += length;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + text::Base64Encode(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return out;
}

errors::Result<std::string> ComposeLetter(const Letter& letter, std::string_view boundary) {
  for (std::string_view value : {std::string_view(letter.from_address), std::string_view(letter.to),
                                 std::string_view(letter.message_id)}) {
    if (value.empty() || !IsSafeHeaderValue(value)) {
      return errors::Fail("letter: an address or the identifier is empty or not printable ASCII");
    }
  }
  for (const auto& [name, value] : letter.headers) {
    const bool name_ok = !name.empty() && std::ranges::all_of(name, [](char c) {
      return c > 0x20 && c < 0x7F && c != ':';
    });
    if (!name_ok || !IsSafeHeaderValue(value)) {
      return errors::Fail("letter: header " + std::string(name_ok ? name : "?") +
                          " is not printable ASCII");
    }
  }
  if (!letter.html.empty() &&
      (boundary.empty() || !IsPlainPrintable(boundary) || boundary.size() > 70)) {
    return errors::Fail("letter: bad boundary");
  }

  std::string out;
  out.reserve(letter.text.size() * 2 + letter.html.size() * 4 / 3 + 1024);
  out += "From: " + Mailbox(letter.from_name, letter.from_address) + "\r\n";
  out += "To: <" + letter.to + ">\r\n";
  out += "Subject: " + EncodeHeaderText(letter.subject) + "\r\n";
  out += "Date: " + MailDate(letter.date) + "\r\n";
  out += "Message-ID: " + letter.message_id + "\r\n";
  for (const auto& [name, value] : letter.headers) {
    std::string line = name + ": " + value;
    // A list of addresses folds after its commas; one address stays whole
    // (a line may reach 998 characters).
    if (line.size() > kLine) {
      for (std::size_t at = 0; (at = line.find(", ", at)) != std::string::npos; at += 3) {
        line.replace(at, 2, ",\r\n ");
      }
    }
    out += line + "\r\n";
  }
  out += "MIME-Version: 1.0\r\n";
  if (letter.html.empty()) {
    out += Part("text/plain", letter.text);
    return out;
  }
  const std::string b(boundary);
  out += "Content-Type: multipart/alternative; boundary=\"" + b + "\"\r\n\r\n";
  out += "--" + b + "\r\n" + Part("text/plain", letter.text);
  out += "--" + b + "\r\n" + Part("text/html", letter.html);
  out += "--" + b + "--\r\n";
  return out;
}

}  // namespace smtp
