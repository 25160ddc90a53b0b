#include "common/web/cors.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>

#include "common/web/text.h"

namespace web::cors {
namespace {

// An origin taken apart: lower-case scheme and host, the port as written
// (empty when none).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  std::string Text() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }
};

struct Wildcard {
  std::string scheme;
  std::string suffix;  // ".example.com"
  std::string port;
};

struct Settings {
  bool allow_all = false;
  std::vector<std::string> origins;
  std::vector<Wildcard> wildcards;
  std::string methods;
};

// A host of letters, digits, dots and hyphens, or an IP literal: a
// percent-escape or other character in a name could end in a listed suffix
// while naming another host.
bool IsPlainHost(const boost::urls::url_view& url) {
  if (url.host_type() != boost::urls::host_type::name) return true;
  const std::string_view host = url.encoded_host();
  return std::ranges::all_of(host,
                             [](char c) { return text::IsAsciiAlnum(c) || c == '.' || c == '-'; });
}

// The parts of "scheme://host[:port]" with an http or https scheme and
// nothing else: no user, path, query or fragment. A configured entry may end
// in one "/", an Origin header may not.
std::optional<Origin> ParseOrigin(std::string_view text, bool allow_slash) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  const std::string scheme = ToLowerAscii(url.scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!url.has_authority() || url.has_userinfo() || url.host().empty()) return std::nullopt;
  if (url.has_query() || url.has_fragment() || !IsPlainHost(url)) return std::nullopt;
  if (!url.encoded_path().empty() && !(allow_slash && url.encoded_path() == "/")) {
    return std::nullopt;
  }
  if (url.has_port() && url.port().empty()) return std::nullopt;
  return Origin{scheme, ToLowerAscii(url.encoded_host()), std::string(url.port())};
}

errors::Result<Settings> Build(const Config& config) {
  Settings settings;
  for (const char c : config.allow_methods) {
    if (c != ' ') settings.methods.push_back(c);
  }
  if (settings.methods.empty()) settings.methods = kDefaultMethods;

  const std::string_view list = TrimSpace(config.allow_origins);
  if (list.empty() || list == "*") {
    settings.allow_all = true;
    return settings;
  }
  for (std::string_view rest = config.allow_origins;;) {
    const size_t comma = rest.find(',');
    const std::string_view entry = TrimSpace(rest.substr(0, comma));
    const auto invalid = [&entry] {
      return errors::Fail("[CORS] Invalid origin format in configuration: " + std::string(entry));
    };
    // Only the whole setting "*" allows every origin; a star in a list entry
    // is a wildcard subdomain or nothing.
    if (const size_t star = entry.find("://*."); star != std::string_view::npos) {
      // Validate the entry as the origin without "*.", then match by suffix.
      std::string plain(entry.substr(0, star + 3));
      plain.append(entry.substr(star + 5));
      const auto origin = ParseOrigin(plain, true);
      if (!origin) return invalid();
      settings.wildcards.push_back({origin->scheme, "." + origin->host, origin->port});
    } else {
      const auto origin = ParseOrigin(entry, true);
      if (!origin) return invalid();
      settings.origins.push_back(origin->Text());
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return settings;
}

// The value for Access-Control-Allow-Origin, or "" when the origin may not
// read. Entries are matched against the parsed origin, never its raw text.
std::string AllowedValue(const Settings& settings, std::string_view header) {
  if (settings.allow_all) return "*";
  const auto origin = ParseOrigin(header, false);
  if (!origin) return {};
  std::string text = origin->Text();
  if (std::ranges::find(settings.origins, text) != settings.origins.end()) return text;
  for (const Wildcard& wildcard : settings.wildcards) {
    if (origin->scheme == wildcard.scheme && origin->port == wildcard.port &&
        origin->host.size() > wildcard.suffix.size() && origin->host.ends_with(wildcard.suffix)) {
      return text;
    }
  }
  return {};
}

}  // namespace

errors::Result<Handler> New(Config config) {
  auto built = Build(config);
  if (!built) return errors::Fail(built.error());
  auto settings = std::make_shared<const Settings>(std::move(*built));
  return Handler([settings](Ctx& ctx) -> errors::Status {
    const std::string_view origin = ctx.Get("Origin");
    if (origin.empty()) {
      if (!settings->allow_all) ctx.Append("Vary", "Origin");
      return ctx.Next();
    }
    const bool is_options = ctx.Method() == "OPTIONS";
    const std::string_view request_method = ctx.Get("Access-Control-Request-Method");
    if (is_options && request_method.empty()) {
      ctx.Append("Vary", "Origin");
      return ctx.Next();
    }
    const std::string allowed = AllowedValue(*settings, origin);
    if (is_options) {
      ctx.Append("Vary", "Access-Control-Request-Method");
      ctx.Append("Vary", "Access-Control-Request-Headers");
      ctx.Append("Vary", "Origin");
      if (!allowed.empty()) ctx.Set("Access-Control-Allow-Origin", allowed);
      ctx.Set("Access-Control-Allow-Methods", settings->methods);
      if (const std::string_view headers = ctx.Get("Access-Control-Request-Headers");
          !headers.empty()) {
        ctx.Set("Access-Control-Allow-Headers", headers);
      }
      ctx.Status(204);
      return {};
    }
    if (!settings->allow_all) ctx.Append("Vary", "Origin");
    if (!allowed.empty()) ctx.Set("Access-Control-Allow-Origin", allowed);
    return ctx.Next();
  });
}

}  // namespace web::cors
