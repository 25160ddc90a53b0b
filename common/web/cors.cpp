#include "common/web/cors.h"

#include <memory>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>

#include "common/web/text.h"

namespace web::cors {
namespace {

struct Wildcard {
  std::string scheme_prefix;  // "https://"
  std::string suffix;         // ".example.com"
};

struct Settings {
  bool allow_all = false;
  std::vector<std::string> origins;
  std::vector<Wildcard> wildcards;
  std::string methods;
};

// "scheme://host[:port]" in lower case for a valid origin entry.
std::optional<std::string> NormalizeOrigin(std::string_view entry) {
  auto parsed = boost::urls::parse_absolute_uri(entry);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  const std::string scheme = ToLowerAscii(url.scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!url.has_authority() || url.has_userinfo() || url.host().empty()) return std::nullopt;
  if (url.has_query() || url.has_fragment()) return std::nullopt;
  if (!url.encoded_path().empty() && url.encoded_path() != "/") return std::nullopt;
  if (url.has_port() && url.port().empty()) return std::nullopt;
  std::string origin = scheme + "://" + ToLowerAscii(url.encoded_host_and_port());
  return origin;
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
      const auto origin = NormalizeOrigin(plain);
      if (!origin || origin->contains('*')) return invalid();
      const size_t host_at = origin->find("://") + 3;
      settings.wildcards.push_back({origin->substr(0, host_at), "." + origin->substr(host_at)});
    } else {
      const auto origin = NormalizeOrigin(entry);
      if (!origin || origin->contains('*')) return invalid();
      settings.origins.push_back(*origin);
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return settings;
}

// The value for Access-Control-Allow-Origin, or "" when the origin may not read.
std::string AllowedValue(const Settings& settings, const std::string& origin) {
  if (settings.allow_all) return "*";
  for (const std::string& allowed : settings.origins) {
    if (allowed == origin) return origin;
  }
  for (const Wildcard& wildcard : settings.wildcards) {
    if (origin.size() > wildcard.scheme_prefix.size() + wildcard.suffix.size() &&
        origin.starts_with(wildcard.scheme_prefix) && origin.ends_with(wildcard.suffix)) {
      return origin;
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
    const std::string origin = ToLowerAscii(ctx.Get("Origin"));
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
