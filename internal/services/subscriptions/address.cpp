#include "internal/services/subscriptions/address.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text/utf8.h"

namespace subscriptions {
namespace {

constexpr std::size_t kMaxAddress = 254;  // RFC 5321's 256-octet path less "<>"
constexpr std::size_t kMaxLocal = 64;
constexpr std::size_t kMaxLabel = 63;

// Decodes UTF-8, refusing overlong forms, surrogates and values past U+10FFFF.
std::optional<std::u32string> DecodeUTF8(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const auto point = text::DecodeUtf8(text);
    if (!point) return std::nullopt;
    out.push_back(point->value);
    text.remove_prefix(point->size);
  }
  return out;
}

bool IsAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool IsDotAtom(std::string_view local) {
  if (local.empty() || local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(local, [](char c) { return c == '.' || IsAtext(c); });
}

// Lower case for ASCII and the capitals of Latin-1, Greek and Cyrillic: the
// scripts our readers' domains are written in. Other scripts pass as typed.
char32_t Lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// One label in its stored form, or why it is refused.
std::expected<std::string, AddressProblem> Label(std::u32string_view label) {
  if (label.empty()) return std::unexpected(AddressProblem::kDomain);
  const bool ascii = std::ranges::all_of(label, [](char32_t c) { return c < 0x80; });
  std::string out;
  if (ascii) {
    for (char32_t c : label) {
      const char32_t l = Lower(c);
      const bool ldh = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-';
      if (!ldh) return std::unexpected(AddressProblem::kDomain);
      out.push_back(static_cast<char>(l));
    }
  } else {
    std::u32string lowered(label);
    for (char32_t& c : lowered) {
      c = Lower(c);
      // Only letters, digits and hyphens of ASCII may stand beside the
      // international letters; anything else of ASCII is no host name.
      const bool ldh = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (c < 0x80 && !ldh) return std::unexpected(AddressProblem::kDomain);
    }
    const std::string encoded = Punycode(lowered);
    if (encoded.empty()) return std::unexpected(AddressProblem::kDomain);
    out = "xn--" + encoded;
  }
  if (out.size() > kMaxLabel) return std::unexpected(AddressProblem::kTooLong);
  if (out.front() == '-' || out.back() == '-') return std::unexpected(AddressProblem::kDomain);
  // "ab--" labels are reserved for encodings; of those only "xn--" (an
  // A-label, as a reader may type it or as we stored it) is a host name.
  if (ascii && out.size() >= 4 && out[2] == '-' && out[3] == '-' && !out.starts_with("xn--")) {
    return std::unexpected(AddressProblem::kDomain);
  }
  return out;
}

}  // namespace

std::string_view Describe(AddressProblem problem) {
  switch (problem) {
    case AddressProblem::kEmpty:
      return "empty address";
    case AddressProblem::kTooLong:
      return "address too long";
    case AddressProblem::kControl:
      return "address holds a control character";
    case AddressProblem::kNotUTF8:
      return "address is not UTF-8";
    case AddressProblem::kSyntax:
      return "not an e-mail address";
    case AddressProblem::kDomain:
      return "not a mail domain";
  }
  return "not an e-mail address";
}

std::string Punycode(std::u32string_view label) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  const auto digit = [](std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
  };
  const auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const std::size_t basic = out.size();
  std::size_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  constexpr std::uint32_t kMax = 0xFFFFFFFF;
  while (handled < label.size()) {
    std::uint32_t m = kMax;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    if ((m - n) > (kMax - delta) / (handled + 1)) return {};
    delta += (m - n) * static_cast<std::uint32_t>(handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta == 0) return {};
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, static_cast<std::uint32_t>(handled + 1), handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::expected<std::string, AddressProblem> NormalizeAddress(std::string_view input) {
  // Refused before anything else, wherever they stand: a line break or NUL
  // must never be trimmed into a valid-looking address.
  for (char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      return std::unexpected(AddressProblem::kControl);
    }
  }
  // Far past any address: refused before it is decoded or copied.
  if (input.size() > 4 * kMaxAddress) return std::unexpected(AddressProblem::kTooLong);
  const auto first = input.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::unexpected(AddressProblem::kEmpty);
  input = input.substr(first, input.find_last_not_of(" \t") - first + 1);

  const auto decoded = DecodeUTF8(input);
  if (!decoded) return std::unexpected(AddressProblem::kNotUTF8);
  // C1 controls and the line and paragraph separators.
  for (char32_t c : *decoded) {
    if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      return std::unexpected(AddressProblem::kControl);
    }
  }
  const auto at = decoded->rfind(U'@');
  if (at == std::u32string::npos) return std::unexpected(AddressProblem::kSyntax);
  const std::u32string_view local_part = std::u32string_view(*decoded).substr(0, at);
  std::u32string_view domain = std::u32string_view(*decoded).substr(at + 1);

  std::string local;
  for (char32_t c : local_part) {
    if (c >= 0x80) return std::unexpected(AddressProblem::kSyntax);
    local.push_back(static_cast<char>(c));
  }
  if (local.size() > kMaxLocal) return std::unexpected(AddressProblem::kTooLong);
  if (!IsDotAtom(local)) return std::unexpected(AddressProblem::kSyntax);

  std::vector<std::string> labels;
  while (true) {
    const auto dot = domain.find(U'.');
    auto label = Label(domain.substr(0, dot));
    if (!label) return std::unexpected(label.error());
    labels.push_back(std::move(*label));
    if (dot == std::u32string_view::npos) break;
    domain = domain.substr(dot + 1);
  }
  if (labels.size() < 2) return std::unexpected(AddressProblem::kDomain);
  // A name whose last label is all digits is an address, not a mail domain.
  if (std::ranges::all_of(labels.back(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(AddressProblem::kDomain);
  }
  std::string out = local + "@";
  for (std::size_t i = 0; i < labels.size(); ++i) out += (i == 0 ? "" : ".") + labels[i];
  if (out.size() > kMaxAddress) return std::unexpected(AddressProblem::kTooLong);
  return out;
}

}  // namespace subscriptions
