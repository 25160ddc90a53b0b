#include "common/web/conditional.h"

#include <array>
#include <charconv>
#include <chrono>

#include "common/web/text.h"

namespace web {
namespace {

constexpr int kFullQ = 1000;  // q-values in thousandths
constexpr int kUnset = -1;

// Calls fn(item) for every comma-separated, trimmed, non-empty item.
template <class Fn>
void ForEachItem(std::string_view list, Fn fn) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (!item.empty()) fn(item);
  }
}

// "0", "0.5", "1.000" in thousandths; nothing when malformed.
std::optional<int> ParseQ(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * kFullQ;
  if (text.size() == 1) return value;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value <= kFullQ ? std::optional<int>(value) : std::nullopt;
}

// The q of one Accept-Encoding item's parameters (";q=0.5"); 1 without one.
std::optional<int> QOf(std::string_view params) {
  std::optional<int> q = kFullQ;
  while (!params.empty()) {
    const size_t semicolon = params.find(';');
    const std::string_view param = TrimSpace(params.substr(0, semicolon));
    params =
        semicolon == std::string_view::npos ? std::string_view{} : params.substr(semicolon + 1);
    const size_t equals = param.find('=');
    if (equals == std::string_view::npos) continue;
    if (EqualsIgnoreCase(TrimSpace(param.substr(0, equals)), "q")) {
      q = ParseQ(TrimSpace(param.substr(equals + 1)));
    }
  }
  return q;
}

struct Acceptance {
  int brotli = kUnset;
  int gzip = kUnset;
  int identity = kUnset;
  int any = kUnset;
};

Acceptance ReadAcceptEncoding(std::string_view header) {
  Acceptance seen;
  ForEachItem(header, [&](std::string_view item) {
    const size_t semicolon = item.find(';');
    const std::string_view name = TrimSpace(item.substr(0, semicolon));
    const std::optional<int> q =
        QOf(semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1));
    if (!q) return;  // a malformed weight makes the item unusable
    int* slot = nullptr;
    if (EqualsIgnoreCase(name, "br")) {
      slot = &seen.brotli;
    } else if (EqualsIgnoreCase(name, "gzip") || EqualsIgnoreCase(name, "x-gzip")) {
      slot = &seen.gzip;
    } else if (EqualsIgnoreCase(name, "identity")) {
      slot = &seen.identity;
    } else if (name == "*") {
      slot = &seen.any;
    }
    if (slot != nullptr && *slot == kUnset) *slot = *q;
  });
  return seen;
}

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<unsigned> MonthOf(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "08:49:37" in seconds of the day.
std::optional<int> TimeOfDay(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto h = Number(text.substr(0, 2));
  const auto m = Number(text.substr(3, 2));
  const auto s = Number(text.substr(6, 2));
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

std::optional<int64_t> Seconds(int year, std::optional<unsigned> month, std::optional<int> day,
                               std::optional<int> time) {
  if (!month || !day || !time) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(*month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch() / std::chrono::seconds(1) + *time;
}

}  // namespace

Coding ChooseCoding(std::string_view accept_encoding, const Representation& body) {
  if (accept_encoding.empty() || !body.Compressible()) return Coding::kIdentity;
  const Acceptance seen = ReadAcceptEncoding(accept_encoding);
  const auto weight = [&](int named, int otherwise) {
    if (named != kUnset) return named;
    return seen.any != kUnset ? seen.any : otherwise;
  };
  struct Candidate {
    Coding coding;
    int q;
  };
  // In the order that breaks ties.
  const std::array<Candidate, 3> candidates{{
      {Coding::kBrotli, weight(seen.brotli, 0)},
      {Coding::kGzip, weight(seen.gzip, 0)},
      // Acceptable unless excluded, but it competes only with a weight given.
      {Coding::kIdentity, weight(seen.identity, 0)},
  }};
  Coding best = Coding::kIdentity;
  int best_q = 0;
  for (const Candidate& candidate : candidates) {
    if (candidate.q > best_q && body.Has(candidate.coding)) {
      best = candidate.coding;
      best_q = candidate.q;
    }
  }
  return best;
}

bool NoneMatchHas(std::string_view if_none_match, std::string_view etag) {
  bool found = false;
  ForEachItem(if_none_match, [&](std::string_view item) {
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) found = true;
  });
  return found;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  std::array<std::string_view, 6> parts;
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '-') {
      if (i > start) {
        if (count == parts.size()) return std::nullopt;
        parts[count++] = text.substr(start, i - start);
      }
      start = i + 1;
    }
  }
  if (count == 5) {  // asctime: Sun Nov  6 08:49:37 1994
    const auto year = Number(parts[4]);
    if (!year || parts[4].size() != 4) return std::nullopt;
    return Seconds(*year, MonthOf(parts[1]), Number(parts[2]), TimeOfDay(parts[3]));
  }
  if (count != 6 || parts[5] != "GMT") return std::nullopt;
  // IMF-fixdate (Sun, 06 Nov 1994 08:49:37 GMT) or RFC 850 (Sunday, 06-Nov-94 ...).
  auto year = Number(parts[3]);
  if (!year) return std::nullopt;
  if (parts[3].size() == 2) {
    *year += *year < 70 ? 2000 : 1900;
  } else if (parts[3].size() != 4) {
    return std::nullopt;
  }
  return Seconds(*year, MonthOf(parts[2]), Number(parts[1]), TimeOfDay(parts[4]));
}

}  // namespace web
