/*
 * Turns a configured origin list into a handler that adds CORS headers to responses. Build parses
 * the settings once, when the handler is made, so a bad entry fails at setup and not during a
 * request. The result is then shared read-only by copies of the handler. Per request, AllowedValue
 * picks the origin to announce; a preflight is answered here, while other requests go on to the
 * next handler, even when their origin is refused.
 */
#include "common/web/cors.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "common/web/origin.h"
#include "common/web/text.h"

namespace web::cors {
namespace {

struct Wildcard {
  std::string scheme;
  std::string suffix;  // ".example.com"
  uint16_t port;
};

struct Settings {
  bool allow_all = false;
  std::vector<std::string> origins;
  std::vector<Wildcard> wildcards;
  std::string methods;
};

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
      const auto origin = ParseOriginSetting(plain);
      if (!origin) return invalid();
      settings.wildcards.push_back({origin->scheme, "." + origin->host, origin->port});
    } else {
      const auto origin = ParseOriginSetting(entry);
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
  const auto origin = ParseOrigin(header);
  if (!origin) return {};
  // Only the form browsers send ("https://a.example", never ":443"), so the
  // answer names exactly the origin that asked.
  std::string text = origin->Text();
  if (text != ToLowerAscii(header)) return {};
  if (std::ranges::find(settings.origins, text) != settings.origins.end()) return text;
  for (const Wildcard& wildcard : settings.wildcards) {
    // The suffix keeps its leading dot and the host must be longer, so "api.b.test" matches
    // ".b.test" but "b.test" and "xb.test" do not.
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
      // With a list the answer depends on Origin, so even a response to a request without that
      // header must tell caches to keep origins apart.
      if (!settings->allow_all) ctx.Append("Vary", "Origin");
      return ctx.Next();
    }
    const bool is_options = ctx.Method() == "OPTIONS";
    const std::string_view request_method = ctx.Get("Access-Control-Request-Method");
    // OPTIONS without a requested method is no preflight; it goes on to the next handler and no
    // origin is announced.
    if (is_options && request_method.empty()) {
      ctx.Append("Vary", "Origin");
      return ctx.Next();
    }
    const std::string allowed = AllowedValue(*settings, origin);
    if (is_options) {
      ctx.Append("Vary", "Access-Control-Request-Method");
      ctx.Append("Vary", "Access-Control-Request-Headers");
      ctx.Append("Vary", "Origin");
      // A refused origin still gets 204; the missing header is what makes the browser block the
      // real request.
      if (!allowed.empty()) ctx.Set("Access-Control-Allow-Origin", allowed);
      ctx.Set("Access-Control-Allow-Methods", settings->methods);
      if (const std::string_view headers = ctx.Get("Access-Control-Request-Headers");
          !headers.empty()) {
        ctx.Set("Access-Control-Allow-Headers", headers);
      }
      ctx.Status(204);
      // Returning without Next keeps the preflight from reaching the route.
      return {};
    }
    if (!settings->allow_all) ctx.Append("Vary", "Origin");
    if (!allowed.empty()) ctx.Set("Access-Control-Allow-Origin", allowed);
    return ctx.Next();
  });
}

}  // namespace web::cors
