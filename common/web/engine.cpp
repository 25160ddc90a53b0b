#include "common/web/engine.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <random>

#include "common/logger/ctx_attrs.h"
#include "common/web/cookie.h"
#include "common/web/error.h"
#include "common/web/request_step.h"
#include "common/web/server.h"
#include "common/web/text.h"

namespace web::detail {
namespace {

void AppendNumber(std::string& out, size_t value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void AppendTail(const Ctx& ctx, std::string& out, std::string_view date, bool keep_alive,
                bool http10) {
  out.append("X-Request-Id: ").append(ctx.RequestID()).append("\r\n");
  out.append("Date: ").append(date).append("\r\n");
  if (!keep_alive) {
    out.append("Connection: close\r\n");
  } else if (http10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

// Failures the recovery middleware did not catch still end only this request.
errors::Status RunChain(const Router& router, Ctx& ctx) {
  try {
    return router.Next(ctx);
  } catch (const std::exception& e) {
    return errors::Fail(e.what());
  } catch (...) {
    return errors::Fail("unknown failure");
  }
}

}  // namespace

std::string_view DateCache::Now() {
  const std::time_t now = std::time(nullptr);
  if (now != second_ || text_.empty()) {
    second_ = now;
    text_ = HttpDate(std::chrono::system_clock::from_time_t(now));
  }
  return text_;
}

int RefusalCode(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

bool IsValidRequestId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

namespace {

uint64_t RandomSeed() {
  std::random_device random;
  return (static_cast<uint64_t>(random()) << 32) ^ random();
}

// splitmix64's finaliser: every step can be undone, so distinct inputs give
// distinct outputs.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

RequestIds::RequestIds() : seed_(RandomSeed()) {}

void RequestIds::Next(std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t value = Mix(seed_ + count_.fetch_add(1, std::memory_order_relaxed));
  out.resize(16);
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kHex[value & 0xF];
}

Engine::Engine(Config cfg) : config(std::move(cfg)) {
  for (const auto& [name, value] : config.default_headers) {
    if (!IsValidHeaderName(name)) continue;
    std::string line = name + ": ";
    AppendHeaderValue(line, value);
    line.append("\r\n");
    default_headers_.push_back(DefaultHeader{name, std::move(line)});
  }
}
Engine::~Engine() = default;

void Engine::ConfigureParser(RequestParser& parser) const {
  parser.header_limit(static_cast<std::uint32_t>(config.header_limit));
  parser.body_limit(config.body_limit);
}

Engine::Verdict Engine::CheckHeader(const RequestParser& parser) const {
  const auto& req = parser.get();
  if (MethodBit(req.method_string()) == 0) return Verdict::kInvalidMethod;
  // A transfer coding other than a final "chunked" leaves the body's end
  // unknown; guessing it lets a second request hide in the first.
  if (req.find(http::field::transfer_encoding) != req.end() && !parser.chunked()) {
    return Verdict::kBadRequest;
  }
  // One request, one host (RFC 9112, 3.2): an HTTP/1.1 request without
  // Host, or any with two, leaves each reader to guess which site it means.
  const size_t hosts = req.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return Verdict::kBadRequest;
  return Verdict::kOk;
}

void Engine::Identify(Ctx& ctx, const context::Context& base) {
  if (const std::string_view sent = ctx.Get("X-Request-Id"); IsValidRequestId(sent)) {
    ctx.request_id_.assign(sent);
  } else {
    request_ids.Next(ctx.request_id_);
  }
  ctx.request_context_ =
      logger::WithAttrs(base, {logger::Attr{"request_id", boost::json::string(ctx.request_id_)}});
  ctx.context_ = ctx.request_context_;
}

void Engine::StartEmpty(Ctx& ctx, std::string_view ip, const context::Context& base) {
  ctx.Reset();
  ctx.ip_ = ip;
  ctx.path_ = "/";
  ctx.DecodePath();
  Identify(ctx, base);
}

void Engine::StartRefused(Ctx& ctx, RequestParser& parser, std::string_view ip,
                          const context::Context& base) {
  if (parser.is_header_done()) {
    Intake(ctx, parser, ip, base);
  } else {
    StartEmpty(ctx, ip, base);
  }
}

void Engine::Intake(Ctx& ctx, RequestParser& parser, std::string_view ip,
                    const context::Context& base) {
  auto& req = parser.get();
  ctx.Reset();
  ctx.ip_ = ip;
  ctx.method_ = req.method_string();
  ctx.method_bit_ = MethodBit(ctx.method_);
  ctx.target_ = req.target();
  std::string_view path = ctx.target_;
  // absolute-form ("http://host/path"), as a proxy would send it
  if (StartsWithIgnoreCase(path, "http://") || StartsWithIgnoreCase(path, "https://")) {
    const size_t authority = path.find("//") + 2;
    const size_t slash = path.find_first_of("/?", authority);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  const size_t question = path.find('?');
  if (question != std::string_view::npos) {
    ctx.query_ = path.substr(question + 1);
    path = path.substr(0, question);
  }
  ctx.path_ = path.empty() ? std::string_view("/") : path;
  for (const auto& field : req) ctx.headers_.emplace_back(field.name_string(), field.value());
  ctx.body_ = std::move(req.body());
  ctx.DecodePath();
  ctx.router_ = &router;
  ctx.views_ = config.views.get();
  Identify(ctx, base);
}

const StaticFile* Engine::FindStatic(const Ctx& ctx, FileCache& cache, StaticFile& scratch) const {
  if ((ctx.method_bit_ & (kGet | kHead)) == 0 || statics.Empty()) return nullptr;
  return statics.Find(ctx.path_, cache, scratch);
}

errors::Result<Engine::HeadOutcome> Engine::RunHead(Ctx& ctx) const {
  ctx.phase_ = Ctx::Phase::kHead;
  if (auto status = RunChain(router, ctx); !status) return std::unexpected(status.error());
  if (!ctx.head_passed_) return HeadOutcome::kAnswered;
  ctx.phase_ = Ctx::Phase::kAfterHead;
  ctx.next_entry_ = 0;
  ctx.allow_ = 0;
  return ctx.wants_body_ ? HeadOutcome::kReadBody : HeadOutcome::kSkipBody;
}

void Engine::TakeBody(Ctx& ctx, RequestParser& parser) {
  ctx.body_ = std::move(parser.get().body());
}

void Engine::DropBody(Ctx& ctx) { std::string().swap(ctx.body_); }

void Engine::Dispatch(Ctx& ctx) const {
  if (auto status = RunChain(router, ctx); !status) HandleError(ctx, status.error());
}

bool Engine::DispatchInline(Ctx& ctx) const {
  if (!router.StartsInline(ctx)) return false;
  ctx.on_io_thread_ = true;
  const auto status = RunChain(router, ctx);
  ctx.on_io_thread_ = false;
  // Error handling logs and may mail, so it belongs on the pool.
  if (status && !ctx.move_to_pool_) return true;
  ctx.RestartChain();
  return false;
}

void Engine::Refuse(Ctx& ctx, int code) const {
  ctx.router_ = nullptr;
  ctx.views_ = config.views.get();
  HandleError(ctx, NewError(code));
}

void Engine::HandleError(Ctx& ctx, const errors::Error& err) const {
  if (config.error_handler) {
    errors::Status handled;
    try {
      handled = config.error_handler(ctx, err);
    } catch (const std::exception& e) {
      handled = errors::Fail(e.what());
    } catch (...) {
      handled = errors::Fail("unknown failure");
    }
    if (handled) return;
    ctx.status_ = 500;
    ctx.SetBody(std::string(StatusText(500)), kTextPlain);
    return;
  }
  int code = errors::CodeOf(err).value_or(500);
  if (code < 400 || code > 599) code = 500;
  ctx.status_ = code;
  ctx.SetBody(std::string(StatusText(code)), kTextPlain);
}

void Engine::InvalidMethod(Ctx& ctx) {
  ctx.resp_headers_.clear();
  ctx.status_ = 400;
  ctx.SetBody("Invalid http method", kTextPlain);
}

bool Engine::BodyAllowed(const Ctx& ctx) {
  return !(ctx.status_ < 200 || ctx.status_ == 204 || ctx.status_ == 304);
}

void Engine::AppendDefaultHeaders(std::string_view present, std::string& out) const {
  for (const DefaultHeader& header : default_headers_) {
    bool found = false;
    ForEachHeaderLine(present, header.name, [&](size_t, size_t, std::string_view) {
      found = true;
      return true;
    });
    if (!found) out.append(header.line);
  }
}

void Engine::WriteHead(const Ctx& ctx, std::string& out, std::string_view date, bool keep_alive,
                       bool http10) const {
  const int status = (ctx.status_ < 100 || ctx.status_ > 999) ? 500 : ctx.status_;
  out.clear();
  out.append("HTTP/1.1 ");
  AppendNumber(out, static_cast<size_t>(status));
  out.push_back(' ');
  const std::string_view reason = StatusText(status);
  out.append(reason.empty() ? std::string_view("Unknown") : reason).append("\r\n");
  out.append(ctx.resp_headers_);
  AppendDefaultHeaders(ctx.resp_headers_, out);
  if (BodyAllowed(ctx)) {
    out.append("Content-Length: ");
    AppendNumber(out, ctx.ResponseBody().size());
    out.append("\r\n");
  }
  AppendTail(ctx, out, date, keep_alive, http10);
}

void Engine::WriteStaticHead(const StaticFile& file, const Ctx& ctx, std::string& out,
                             std::string_view date, bool keep_alive, bool http10) const {
  out.assign(file.head);
  AppendDefaultHeaders(file.head, out);
  AppendTail(ctx, out, date, keep_alive, http10);
}

std::string Engine::ServeRaw(std::string_view raw) {
  std::string out;
  FileCache files;
  DateCache date;
  RequestStep step(*this, context::Context::Background(), "127.0.0.1");
  using State = RequestStep::State;
  while (!raw.empty()) {
    step.Next();
    while (step.state() == State::kReading || step.state() == State::kContinue) {
      raw.remove_prefix(step.Feed(raw, files));
      if (step.state() == State::kReading) return out;  // a real client would time out
      if (step.state() == State::kContinue) out.append(kContinueResponse);
      // Nothing else runs here that could give room back.
      if (step.state() == State::kNeedRoom) step.Refuse(503);
    }
    step.RunBlocking();
    step.WriteHead(date.Now());
    out.append(step.Head()).append(step.Body());
    if (!step.KeepAlive()) break;
  }
  return out;
}

}  // namespace web::detail
