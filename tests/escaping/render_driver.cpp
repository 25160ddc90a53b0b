// Renders template and value pairs for check.mjs, which parses the output
// with real HTML and JavaScript parsers. One request per input line,
// "<template hex> <value hex>", answered by "ok <output hex>" or
// "error <message hex>"; hex keeps every byte of both sides intact.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/view/engine.h"

namespace {

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

std::string Render(const std::string& text, const std::string& value) {
  view::Engine engine("/nonexistent", ".html");
  if (auto added = engine.AddTemplate("t", text); !added) {
    return "error " + ToHex(added.error().Message());
  }
  std::string out;
  if (auto rendered = engine.Render(out, "t", view::Value(view::Map{{"v", view::Value(value)}}));
      !rendered) {
    return "error " + ToHex(rendered.error().Message());
  }
  return "ok " + ToHex(out);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    const size_t space = line.find(' ');
    const auto text = FromHex(std::string_view(line).substr(0, space));
    const auto value = space == std::string::npos
                           ? std::optional<std::string>()
                           : FromHex(std::string_view(line).substr(space + 1));
    if (!text || !value) {
      std::cout << "error " << ToHex("malformed request line") << '\n';
      continue;
    }
    std::cout << Render(*text, *value) << '\n';
  }
  return 0;
}
