#include "common/dotenv/dotenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "common/dotenv/quote.h"

namespace dotenv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// Names that `$NAME` may reference: capital letters, digits and underscores.
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// What references may copy in all: each line may double what an earlier one
// holds, so a few dozen short lines could otherwise fill the memory.
constexpr size_t kMaxExpansion = 1 << 20;

// Resolves `$NAME`: the environment first, then the file's earlier values.
class Resolver {
 public:
  explicit Resolver(const Getenv& getenv) : getenv_(getenv) {}

  std::string Lookup(std::string_view name) const {
    if (getenv_) {
      if (std::optional<std::string> value = getenv_(name)) return *std::move(value);
    }
    const auto it = earlier_.find(std::string(name));
    return it == earlier_.end() ? std::string() : it->second;
  }

  // Lookup, counted against kMaxExpansion; nothing once that is spent.
  std::optional<std::string> Expand(std::string_view name) {
    std::string value = Lookup(name);
    copied_ += value.size();
    if (Exhausted()) return std::nullopt;
    return value;
  }
  bool Exhausted() const { return copied_ > kMaxExpansion; }

  void Remember(const std::string& key, const std::string& value) { earlier_[key] = value; }

 private:
  const Getenv& getenv_;
  std::unordered_map<std::string, std::string> earlier_;
  size_t copied_ = 0;
};

// Appends the expansion of the reference that starts at raw[i] == '$' and
// returns the index after it (npos when the expansion budget is spent); a '$'
// that starts no reference stays literal.
size_t ExpandReference(std::string_view raw, size_t i, Resolver& resolver, std::string& out) {
  size_t start = i + 1;
  const bool braced = start < raw.size() && raw[start] == '{';
  if (braced) ++start;
  size_t end = start;
  while (end < raw.size() && IsNameChar(raw[end])) ++end;
  const std::string_view name = raw.substr(start, end - start);
  if (name.empty() || (braced && (end >= raw.size() || raw[end] != '}'))) {
    out += '$';
    return i + 1;
  }
  const std::optional<std::string> value = resolver.Expand(name);
  if (!value) return std::string_view::npos;
  out += *value;
  return braced ? end + 1 : end;
}

// Expands references in an unquoted value (only `\$` is an escape there) or
// in the inside of a double-quoted one (every backslash escapes).
std::optional<std::string> Expand(std::string_view raw, bool double_quoted, Resolver& resolver) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\\' && i + 1 < raw.size() && (double_quoted || raw[i + 1] == '$')) {
      const char next = raw[i + 1];
      out += next == 'n' && double_quoted ? '\n' : next == 'r' && double_quoted ? '\r' : next;
      i += 2;
    } else if (c == '$') {
      i = ExpandReference(raw, i, resolver, out);
      if (i == std::string_view::npos) return std::nullopt;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// What may follow a closing quote: blanks, then nothing or a comment.
bool IsEmptyTail(std::string_view tail) {
  tail = TrimLeft(tail);
  return tail.empty() || tail.front() == '#';
}

std::optional<std::string> ParseValue(std::string_view text, Resolver& resolver) {
  if (text.empty()) return std::string();
  if (text.front() == '\'') {
    const size_t close = text.find('\'', 1);
    if (close == std::string_view::npos || !IsEmptyTail(text.substr(close + 1))) {
      return std::nullopt;
    }
    return std::string(text.substr(1, close - 1));
  }
  if (text.front() == '"') {
    size_t close = 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    if (close >= text.size() || !IsEmptyTail(text.substr(close + 1))) return std::nullopt;
    return Expand(text.substr(1, close - 1), /*double_quoted=*/true, resolver);
  }
  const std::string_view raw = TrimRight(text.substr(0, text.find('#')));
  return Expand(raw, /*double_quoted=*/false, resolver);
}

// Parses `KEY=value`, `KEY = value` or `KEY: value` (no `export` prefix).
std::optional<std::pair<std::string, std::string>> ParseAssignment(std::string_view line,
                                                                   Resolver& resolver) {
  size_t key_end = 0;
  while (key_end < line.size() && IsKeyChar(line[key_end])) ++key_end;
  if (key_end == 0) return std::nullopt;
  const std::string_view key = line.substr(0, key_end);
  std::string_view rest = TrimLeft(line.substr(key_end));
  if (rest.empty()) return std::nullopt;
  if (rest.front() == ':') {
    // The colon form needs white space after it, or nothing at all.
    if (rest.size() > 1 && !IsBlank(rest[1])) return std::nullopt;
  } else if (rest.front() != '=') {
    return std::nullopt;
  }
  std::optional<std::string> value = ParseValue(Trim(rest.substr(1)), resolver);
  if (!value) return std::nullopt;
  return std::make_pair(std::string(key), *std::move(value));
}

std::optional<std::pair<std::string, std::string>> ParseSettingLine(std::string_view line,
                                                                    Resolver& resolver) {
  constexpr std::string_view kExport = "export";
  if (line.starts_with(kExport) && line.size() > kExport.size() && IsBlank(line[kExport.size()])) {
    // A key named "export" is still a key: fall back to the whole line.
    if (auto setting = ParseAssignment(TrimLeft(line.substr(kExport.size())), resolver)) {
      return setting;
    }
  }
  return ParseAssignment(line, resolver);
}

}  // namespace

errors::Result<Settings> Parse(std::string_view text, const Getenv& getenv) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  Resolver resolver(getenv);
  Settings settings;
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t eol = text.find('\n');
    const std::string_view raw_line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

    const std::string_view line = Trim(raw_line);
    if (line.empty() || line.front() == '#') continue;
    auto setting = ParseSettingLine(line, resolver);
    if (!setting && resolver.Exhausted()) {
      return errors::Fail("line " + std::to_string(line_number) +
                          ": references expand to more than 1 MiB in all");
    }
    if (!setting) {
      return errors::Fail("line " + std::to_string(line_number) + ": invalid line " +
                          Quote(TrimRight(raw_line)));
    }
    resolver.Remember(setting->first, setting->second);
    settings.push_back(*std::move(setting));
  }
  return settings;
}

errors::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Fail("open " + path + ": " + errors::OsReason(errno));
  std::string content;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return errors::Fail("read " + path + ": " + errors::OsReason(err));
    }
  }
  ::close(fd);
  return content;
}

std::optional<std::string> ProcessGetenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace dotenv
