#include "common/web/engine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <random>
#include <utility>

#include "common/logger/ctx_attrs.h"
#include "common/suspend/unwinding.h"
#include "common/web/conditional.h"
#include "common/web/cookie.h"
#include "common/web/error.h"
#include "common/web/request_step.h"
#include "common/web/server.h"
#include "common/web/text.h"

namespace web::detail {
namespace {

// A 64-bit value has at most 20 digits, so the 24 bytes always suffice and `ec` needs no check.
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
  } catch (const suspend::FiberUnwinding&) {
    throw;  // a fiber's stack unwinding as it is destroyed
  } catch (const std::exception& e) {
    return errors::Fail(e.what());
  } catch (...) {
    return errors::Fail("unknown failure");
  }
}

}  // namespace

// The returned view points into `text_` and holds only until a later call rebuilds it. There is no
// lock, so an instance must not be shared between threads.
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
    // Plain ASCII ranges, independent of the locale; bytes above 127 are refused.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

namespace {

uint64_t RandomSeed() {
  std::random_device random;
  // Each draw gives 32 bits: the first becomes the upper half of the seed, the second the lower.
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
  // Relaxed order is enough, because callers only need different counter values, not an order
  // between them. Seed plus counter differs for each call until 64 bits wrap, and Mix keeps
  // distinct inputs distinct.
  uint64_t value = Mix(seed_ + count_.fetch_add(1, std::memory_order_relaxed));
  out.resize(16);
  // Fills from the last digit backwards, four bits a step, so leading zeros stay: 0x2f gives
  // "000000000000002f".
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kHex[value & 0xF];
}

// Renders the default headers once, so a response only has to append finished lines. An entry with
// an invalid name is left out without an error.
Engine::Engine(Config cfg) : config(std::move(cfg)) {
  for (const auto& [name, value] : config.default_headers) {
    if (!IsValidHeaderName(name)) continue;
    std::string line = name + ": ";
    AppendHeaderValue(line, value);
    line.append("\r\n");
    default_headers_.push_back(DefaultHeader{name, std::move(line)});
  }
  // Either path alone leads here, so setting just one of the two does not quietly leave TLS off.
  if (!config.tls_cert_file.empty() || !config.tls_key_file.empty()) {
    tls.emplace(config.tls_cert_file, config.tls_key_file);
  }
}
// Defined here because the header only declares Server, and destroying the unique_ptr needs the
// complete type from server.h.
Engine::~Engine() = default;

void Engine::ConfigureParser(RequestParser& parser) const {
  parser.header_limit(static_cast<std::uint32_t>(config.header_limit));
  // The largest any route takes: the route, known once the head guards ran,
  // narrows it (BodyLimitFor).
  parser.body_limit(std::max(config.body_limit, router.LargestBodyLimit()));
}

// Zero stands for a route without a limit of its own. A route's limit may be above or below the
// configured one, as it replaces it.
size_t Engine::BodyLimitFor(const Ctx& ctx) const {
  return ctx.route_body_limit_ != 0 ? ctx.route_body_limit_ : config.body_limit;
}

Engine::Verdict Engine::CheckHeader(const RequestParser& parser) const {
  const auto& req = parser.get();
  // Checked before the framing, so an unknown method is reported as such even when Host is wrong
  // too.
  if (MethodBit(req.method_string()) == 0) return Verdict::kInvalidMethod;
  // A transfer coding other than a final "chunked" leaves the body's end
  // unknown; guessing it lets a second request hide in the first.
  if (req.find(http::field::transfer_encoding) != req.end() && !parser.chunked()) {
    return Verdict::kBadRequest;
  }
  // One request, one host (RFC 9112, 3.2): an HTTP/1.1 request without
  // Host, or any with two, leaves each reader to guess which site it means.
  const size_t hosts = req.count(http::field::host);
  // version() is 11 for HTTP/1.1 and 10 for HTTP/1.0: a 1.0 request without Host passes, one with
  // two is refused.
  if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return Verdict::kBadRequest;
  return Verdict::kOk;
}

void Engine::Identify(Ctx& ctx, const context::Context& base) {
  // Reads the request's headers, so Intake must have copied them into `ctx` before it calls
  // Identify.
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
                          const context::Context& base, bool head_read) {
  if (head_read || parser.is_header_done()) {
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
  // When the body is still unread there is nothing to move yet, and TakeBody brings it later. The
  // headers above stay views into the parser's message.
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

// Runs the chain in the head phase. Ending without an error and without `head_passed_` means a
// guard wrote the answer itself, so the route must not run. Once passed, the position and the
// collected `allow_` are reset, so the next run starts at the first entry again, now in the phase
// after the head.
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

// Swapping with a fresh string releases the buffer; clear() would keep its capacity.
void Engine::DropBody(Ctx& ctx) { std::string().swap(ctx.body_); }

void Engine::Dispatch(Ctx& ctx) const {
  if (auto status = RunChain(router, ctx); !status) HandleError(ctx, status.error());
}

errors::Result<Placement> Engine::Start(Ctx& ctx) const {
  const Placement placement = router.PlacementOf(ctx);
  if (placement == Placement::kPool) return Placement::kPool;
  ctx.on_io_thread_ = true;
  ctx.may_hand_over_ = placement == Placement::kFiber;
  auto status = RunChain(router, ctx);
  ctx.on_io_thread_ = ctx.may_hand_over_ = false;
  if (!status) return std::unexpected(std::move(status.error()));
  return ctx.handed_over_ ? Placement::kFiber : Placement::kIoThread;
}

errors::Status Engine::Resume(Ctx& ctx) const {
  if (!ctx.handed_over_) return errors::Fail("nothing was handed over");
  ctx.next_entry_ = *std::exchange(ctx.handed_over_, std::nullopt);
  return RunChain(router, ctx);
}

void Engine::Refuse(Ctx& ctx, int code) const {
  ctx.router_ = nullptr;
  // A Ctx from StartEmpty was given no views, and the error handler may want to render a page.
  ctx.views_ = config.views.get();
  HandleError(ctx, NewError(code));
}

void Engine::HandleError(Ctx& ctx, const errors::Error& err) const {
  if (config.error_handler) {
    errors::Status handled;
    try {
      handled = config.error_handler(ctx, err);
    } catch (const suspend::FiberUnwinding&) {
      throw;  // a fiber's stack unwinding as it is destroyed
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

// `from` is an offset and not a view, because appending can reallocate `out`. Since each search
// also covers the lines just added, two defaults of the same name yield only the first.
void Engine::AppendDefaultHeaders(std::string& out, size_t from) const {
  for (const DefaultHeader& header : default_headers_) {
    bool found = false;
    // Looked at afresh each time: appending may move the text.
    ForEachHeaderLine(std::string_view(out).substr(from), header.name,
                      [&](size_t, size_t, std::string_view) {
                        found = true;
                        return true;
                      });
    if (!found) out.append(header.line);
  }
}

namespace {

constexpr std::string_view kNoStore = "Cache-Control: no-store\r\n";
// 31536000 seconds are 365 days; the 300 below are five minutes.
constexpr std::string_view kVersionedStatic =
    "Cache-Control: public, max-age=31536000, immutable\r\n";
constexpr std::string_view kStatic = "Cache-Control: public, max-age=300\r\n";
constexpr std::string_view kVaryCoding = "Vary: Accept-Encoding\r\n";

void AppendStatusLine(std::string& out, int status) {
  out.append("HTTP/1.1 ");
  AppendNumber(out, static_cast<size_t>(status));
  out.push_back(' ');
  const std::string_view reason = StatusText(status);
  // A status without a known phrase still gets a reason, as in "HTTP/1.1 299 Unknown".
  out.append(reason.empty() ? std::string_view("Unknown") : reason).append("\r\n");
}

void AppendContentLength(std::string& out, size_t length) {
  out.append("Content-Length: ");
  AppendNumber(out, length);
  out.append("\r\n");
}

// How the chain's header lines go into the head.
struct HeadRules {
  bool error = false;              // never stored
  bool drop_content_type = false;  // a 304 describes no body of its own
  bool vary_coding = false;        // the body went through negotiation
};

// Copies the chain's header lines under `rules`, in one pass: a response
// that sets a cookie is never stored either, and Accept-Encoding joins the
// chain's own Vary.
void AppendChainHeaders(std::string& out, std::string_view lines, const HeadRules& rules) {
  bool cookie = false;
  bool vary_pending = rules.vary_coding;
  std::string_view cache_control;
  for (size_t pos = 0; pos < lines.size();) {
    const size_t crlf = lines.find("\r\n", pos);
    if (crlf == std::string_view::npos) break;  // the lines are ours: never so
    const size_t end = crlf + 2;
    const std::string_view line = lines.substr(pos, end - pos);
    const std::string_view name = line.substr(0, line.find(':'));
    pos = end;
    if (EqualsIgnoreCase(name, "Set-Cookie")) cookie = true;
    if (EqualsIgnoreCase(name, "Cache-Control")) {
      // Held back until all lines are seen, because a Set-Cookie may still follow and overrule it.
      // Only the first Cache-Control counts; later ones are dropped.
      if (cache_control.empty()) cache_control = line;
      continue;
    }
    if (rules.drop_content_type && EqualsIgnoreCase(name, "Content-Type")) continue;
    if (vary_pending && EqualsIgnoreCase(name, "Vary")) {
      // Cuts the CRLF and extends the list: "Vary: Origin" becomes "Vary: Origin,
      // Accept-Encoding". Further Vary lines are copied unchanged.
      out.append(line.substr(0, line.size() - 2)).append(", Accept-Encoding\r\n");
      vary_pending = false;
      continue;
    }
    out.append(line);
  }
  if (vary_pending) out.append(kVaryCoding);
  // An error or a cookie beats whatever the chain asked for. If the chain set nothing,
  // `cache_control` is empty and no line is added, which leaves room for a configured default.
  out.append(rules.error || cookie ? kNoStore : cache_control);
}

// A query that names "v" (the version the stylesheet links carry).
bool HasVersion(std::string_view query) {
  // For "a=1&v=3" the first item is named "a" and the second "v", so it matches. A bare "v" counts
  // too, while "vv=1" does not.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    if (item.substr(0, item.find('=')) == "v") return true;
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  return false;
}

// Whether the client's copy of a static file is current: by its tag when it
// sends one, else by the file's time.
bool StaticFresh(const Ctx& ctx, std::string_view etag, int64_t modified) {
  if (const std::string_view tags = ctx.Get("If-None-Match"); !tags.empty()) {
    return NoneMatchHas(tags, etag);
  }
  const std::string_view since = ctx.Get("If-Modified-Since");
  if (since.empty()) return false;
  const std::optional<int64_t> time = ParseHttpDate(since);
  return time && modified <= *time;
}

}  // namespace

std::string_view Engine::WriteHead(const Ctx& ctx, std::string& out, std::string_view date,
                                   bool keep_alive, bool http10) const {
  // The status line needs three digits, so a value outside 100 to 999 goes out as 500.
  int status = (ctx.status_ < 100 || ctx.status_ > 999) ? 500 : ctx.status_;
  const Representation* shared = ctx.representation_.get();
  const Representation::Variant* variant = nullptr;
  // The shared body is negotiated only for a 200 to GET or HEAD; otherwise `variant` stays null
  // and the Ctx's own body is used.
  if (shared != nullptr && status == 200 && (ctx.method_bit_ & (kGet | kHead)) != 0) {
    // The coding is chosen before the tags are compared, since each variant has its own ETag.
    variant = shared->Find(ChooseCoding(ctx.Get("Accept-Encoding"), *shared));
    if (NoneMatchHas(ctx.Get("If-None-Match"), variant->etag)) status = 304;
  }
  out.clear();
  AppendStatusLine(out, status);
  // Header lines start here; the status line before it is kept out of the search for defaults.
  const size_t fields = out.size();
  AppendChainHeaders(out, ctx.resp_headers_,
                     HeadRules{.error = status >= 400,
                               .drop_content_type = status == 304,
                               .vary_coding = variant != nullptr && shared->Compressible()});
  std::string_view body = ctx.ResponseBody();
  if (variant != nullptr) {
    out.append(variant->etag_line);
    if (status == 200) out.append(variant->coding_line);
    body = variant->bytes;
  }
  // 1xx, 204 and 304 have no body, so they get neither a Content-Length nor any bytes. HEAD still
  // gets the length a GET would have.
  const bool body_allowed = !(status < 200 || status == 204 || status == 304);
  if (body_allowed) AppendContentLength(out, body.size());
  // Has to follow all lines that may take a default's place, and precede the blank line AppendTail
  // writes.
  AppendDefaultHeaders(out, fields);
  AppendTail(ctx, out, date, keep_alive, http10);
  // The view points into the Ctx or its shared representation, so these must live until the body
  // is sent.
  return body_allowed ? body : std::string_view();
}

std::string_view Engine::WriteStaticHead(const StaticFile& file, const Ctx& ctx, std::string& out,
                                         std::string_view date, bool keep_alive,
                                         bool http10) const {
  // A file sent in slices goes as it is, like any body made for one answer.
  const Representation* shared = file.body.get();
  const Representation::Variant* variant =
      shared != nullptr ? shared->Find(ChooseCoding(ctx.Get("Accept-Encoding"), *shared)) : nullptr;
  const OpenFile* stream = file.stream.get();
  const bool fresh =
      StaticFresh(ctx, variant != nullptr ? variant->etag : stream->etag, file.modified);
  out.clear();
  AppendStatusLine(out, fresh ? 304 : 200);
  const size_t fields = out.size();
  if (!fresh) {
    out.append("Content-Type: ").append(file.content_type).append("\r\n");
    AppendContentLength(out, variant != nullptr ? variant->bytes.size() : stream->size);
    if (variant != nullptr) out.append(variant->coding_line);
  }
  out.append(variant != nullptr ? variant->etag_line : stream->etag_line);
  out.append("Last-Modified: ").append(file.last_modified).append("\r\n");
  out.append(file.immutable || HasVersion(ctx.query_) ? kVersionedStatic : kStatic);
  if (shared != nullptr && shared->Compressible()) out.append(kVaryCoding);
  AppendDefaultHeaders(out, fields);
  AppendTail(ctx, out, date, keep_alive, http10);
  return fresh || variant == nullptr ? std::string_view() : std::string_view(variant->bytes);
}

namespace {

// A file sent in slices, here all at once: ServeRaw answers tests and the
// fuzzer, never a reader.
void AppendFileBytes(const OpenFile& file, std::string& out) {
  const size_t start = out.size();
  out.resize(start + file.size);
  size_t done = 0;
  while (done < file.size) {
    const ssize_t n =
        pread(file.fd, out.data() + start + done, file.size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(start + done);
}

}  // namespace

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
    if (const OpenFile* stream = step.Streamed()) AppendFileBytes(*stream, out);
    if (!step.KeepAlive()) break;
  }
  return out;
}

}  // namespace web::detail
