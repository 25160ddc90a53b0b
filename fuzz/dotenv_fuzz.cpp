// Configuration text through the dotenv reader, and every value it yields
// through each typed reading and the quoting that error messages use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/dotenv/dotenv.h"
#include "common/dotenv/quote.h"
#include "common/dotenv/values.h"

namespace {

// A fixed environment, so that `$NAME` references expand the same every run.
std::optional<std::string> FakeGetenv(std::string_view name) {
  if (name == "HOME") return "/home/fuzz";
  if (name == "EMPTY") return "";
  if (name == "PORT") return "8080";
  if (name == "QUOTES") return "'\"$HOME\"'";
  return std::nullopt;
}

// Quoted texts, and the error messages that quote the input, must show every
// control byte as an escape: a raw one would let a value break the line it is
// logged on.
void CheckPrintable(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  }
}

void CheckQuote(std::string_view text) {
  const std::string quoted = dotenv::Quote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
  CheckPrintable(quoted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = dotenv::Parse(text, FakeGetenv);
  if (!settings) {
    CheckPrintable(settings.error().Message());
    return 0;
  }
  for (const auto& [key, value] : *settings) {
    if (key.empty()) __builtin_trap();
    CheckQuote(value);
    if (auto port = dotenv::ParseUint16(value); !port) CheckPrintable(port.error().Message());
    if (auto flag = dotenv::ParseFlag(value); !flag) CheckPrintable(flag.error().Message());
    if (auto duration = dotenv::ParseDuration(value); !duration) {
      CheckPrintable(duration.error().Message());
    }
  }
  return 0;
}
