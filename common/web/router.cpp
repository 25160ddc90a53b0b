#include "common/web/router.h"

#include <algorithm>

#include "common/text/utf8.h"
#include "common/web/error.h"
#include "common/web/text.h"

namespace web {
namespace {

// AllowText follows this order, so kPost | kGet gives "GET, POST".
constexpr std::pair<uint16_t, std::string_view> kMethodNames[] = {
    {kGet, "GET"},         {kHead, "HEAD"},     {kPost, "POST"},
    {kPut, "PUT"},         {kDelete, "DELETE"}, {kConnect, "CONNECT"},
    {kOptions, "OPTIONS"}, {kTrace, "TRACE"},   {kPatch, "PATCH"},
};

// Checks the form only: "-7" passes and "-" does not, but a number too large for any integer type
// passes as well.
bool IsInteger(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

uint16_t MethodBit(std::string_view method) {
  for (const auto& [bit, name] : kMethodNames) {
    if (name == method) return bit;
  }
  return 0;
}

std::string AllowText(uint16_t methods) {
  std::string out;
  for (const auto& [bit, name] : kMethodNames) {
    if ((methods & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

namespace detail {

Pattern::Pattern(std::string_view path) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Empty parts are skipped, so "/a//b/" compiles to the same segments as "/a/b".
    if (part.empty()) continue;
    if (part.front() != ':') {
      segments_.push_back({Segment::Kind::kLiteral, ToLowerAscii(part)});
    } else if (part.ends_with("<int>")) {
      // Six characters go, the colon and "<int>": ":id<int>" has 8, which leaves the 2 of "id".
      segments_.push_back({Segment::Kind::kIntParam, std::string(part.substr(1, part.size() - 6))});
    } else {
      segments_.push_back({Segment::Kind::kParam, std::string(part.substr(1))});
    }
  }
}

bool Pattern::Fits(std::span<const std::string_view> segments) const {
  if (segments.size() != segments_.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& want = segments_[i];
    switch (want.kind) {
      case Segment::Kind::kLiteral:
        if (!EqualsIgnoreCase(segments[i], want.text)) return false;
        break;
      case Segment::Kind::kParam:
        // Handlers take parameters as text: bytes that are not UTF-8 name
        // nothing they could find, and must not reach them (or a database).
        if (segments[i].empty() || !text::IsValidUtf8(segments[i])) return false;
        break;
      case Segment::Kind::kIntParam:
        if (!IsInteger(segments[i])) return false;
        break;
    }
  }
  return true;
}

std::string_view Pattern::FirstLiteral() const {
  if (segments_.empty() || segments_.front().kind != Segment::Kind::kLiteral) return {};
  return segments_.front().text;
}

void Pattern::Bind(std::span<const std::string_view> segments,
                   std::vector<std::pair<std::string_view, std::string_view>>& params) const {
  // The pairs are views of the pattern's names and the request's segments, so both must outlive
  // params.
  params.clear();
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments_[i].kind != Segment::Kind::kLiteral)
      params.emplace_back(segments_[i].text, segments[i]);
  }
}

void Router::AddMiddleware(std::string prefix, Handler handler, bool guard) {
  entries_.push_back({false, kAllMethods, std::move(prefix), std::nullopt, std::move(handler),
                      Placement::kPool, guard});
}

void Router::AddRoute(uint16_t methods, std::string_view path, Handler handler, Placement placement,
                      bool guard, size_t body_limit, RouteFilter filter) {
  Entry entry{true, methods, {}, Pattern(path), std::move(handler), placement, guard, body_limit};
  entry.filter = std::move(filter);
  entries_.push_back(std::move(entry));
  largest_body_limit_ = std::max(largest_body_limit_, body_limit);
}

errors::Status Router::EndHead(Ctx& ctx, const Entry* route) {
  // A guard that answers by itself also returns success; this flag is what tells the two apart.
  ctx.head_passed_ = true;
  ctx.wants_body_ = route != nullptr && (ctx.method_bit_ & kBodyMethods) != 0;
  ctx.route_body_limit_ = route != nullptr ? route->body_limit : 0;
  return {};
}

bool Router::TakesFirstSegment(std::string_view segment) const {
  const std::string path = "/" + std::string(segment);
  for (const Entry& entry : entries_) {
    if (entry.is_route) {
      if (EqualsIgnoreCase(entry.pattern->FirstLiteral(), segment)) return true;
    } else if (!entry.prefix.empty() && entry.prefix != "/" &&
               StartsWithIgnoreCase(path, entry.prefix)) {
      return true;
    }
  }
  return false;
}

Placement Router::PlacementOf(const Ctx& ctx) const {
  for (const Entry& entry : entries_) {
    if (!entry.is_route || (entry.methods & ctx.method_bit_) == 0) continue;
    if (entry.Matches(ctx.segments_)) return entry.placement;
  }
  return Placement::kPool;
}

errors::Status Router::Next(Ctx& ctx) const {
  const bool head = ctx.phase_ == Ctx::Phase::kHead;
  for (size_t i = ctx.next_entry_; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    // Guards that passed on the head do not run again.
    if (entry.guard && ctx.phase_ == Ctx::Phase::kAfterHead) continue;
    if (!entry.is_route) {
      if (!StartsWithIgnoreCase(ctx.decoded_path_, entry.prefix)) continue;
      if (head && !entry.guard) continue;
    } else {
      if (!entry.Matches(ctx.segments_)) continue;
      if ((entry.methods & ctx.method_bit_) == 0) {
        ctx.allow_ |= entry.methods;
        continue;
      }
      if (head && !entry.guard) return EndHead(ctx, &entry);
      entry.pattern->Bind(ctx.segments_, ctx.params_);
    }
    ctx.next_entry_ = i + 1;
    return entry.handler(ctx);
  }
  ctx.next_entry_ = entries_.size();
  if (head) return EndHead(ctx, nullptr);
  if (ctx.allow_ != 0) {
    ctx.Set("Allow", AllowText(ctx.allow_));
    return errors::Fail(NewError(405));
  }
  return errors::Fail(NewError(404));
}

}  // namespace detail
}  // namespace web
