// One request and its response, as handlers and middleware see them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "common/web/cookie.h"
#include "common/web/form.h"
#include "common/web/form_binder.h"
#include "common/web/representation.h"

namespace view {
class Value;
}

namespace web {

using errors::Status;

class Ctx;
class Views;

// The content types of rendered pages and of plain answers.
inline constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// Handlers and middleware alike: a middleware calls ctx.Next() to go on.
using Handler = std::function<errors::Status(Ctx&)>;

namespace detail {
class Router;
class Engine;
}  // namespace detail

class Ctx {
 public:
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // --- The request ---
  std::string_view Method() const { return method_; }
  // The path as sent, not decoded, without the query.
  std::string_view Path() const { return path_; }
  // The request target as sent, query included.
  std::string_view OriginalURL() const { return target_; }
  // A route parameter, percent-decoded, in the letters the client sent; ""
  // when the matched route has no such parameter.
  std::string_view Params(std::string_view name) const;
  // A query parameter's first value, decoded.
  std::optional<std::string_view> Query(std::string_view key) const;
  // The first value of `key` in the query, else in the url-encoded or
  // multipart body.
  std::optional<std::string> FormValue(std::string_view key) const;
  // A request header ("" when absent; the first when repeated).
  std::string_view Get(std::string_view header) const;
  std::string_view Body() const { return body_; }
  // The address of the TCP peer; no forwarding header is consulted.
  std::string_view IP() const { return ip_; }
  std::optional<std::string_view> Cookies(std::string_view name) const;
  // The Host header without its port.
  std::string_view Hostname() const;
  // The percent-decoded path the router and prefix middleware match against.
  std::string_view DecodedPath() const { return decoded_path_; }

  // Fills a record described with BOOST_DESCRIBE_STRUCT from the posted
  // url-encoded or multipart body by form key (see form_binder.h).
  template <class T>
  errors::Status BodyParser(T& record) {
    const Form* form = BodyForm();
    if (form == nullptr) return errors::Fail(*body_form_error_);
    return BindForm(*form, record);
  }

  // --- The response ---
  // Replaces every response header of that name.
  void Set(std::string_view header, std::string_view value);
  // Adds `value` to a comma-separated header (Vary) unless it is there.
  void Append(std::string_view header, std::string_view value);
  // Adds one more header line of that name (Set-Cookie).
  void AddHeader(std::string_view header, std::string_view value);
  void RemoveHeader(std::string_view header);
  std::optional<std::string_view> ResponseHeader(std::string_view header) const;
  void SetCookie(const Cookie& cookie);

  void Status(int code) { status_ = code; }
  int StatusCode() const { return status_; }
  // Sets the body; the content type becomes text/plain unless one is set.
  void SendString(std::string body);
  void SetBody(std::string body, std::string_view content_type);
  // Sets a body that many responses share without copying, such as a page
  // rendered once for every request that hits the cache. A 200 answer to
  // GET or HEAD sends it with its entity tag, in the coding the client
  // prefers, and as 304 to a client whose If-None-Match has that tag.
  void SetRepresentation(std::shared_ptr<const Representation> body, std::string_view content_type);
  std::string_view ResponseBody() const {
    return representation_ ? std::string_view(representation_->Bytes()) : resp_body_;
  }
  // Status `code` with a Location header and no body.
  errors::Status Redirect(std::string_view location, int code = 302);
  // Renders the template `name` (inside `layout` when given) through the
  // application's Views. On failure the response is left as it was and the
  // error reads "failed to render: <cause>".
  errors::Status Render(std::string_view name, const view::Value& bindings,
                        std::string_view layout = {});
  // Renders like Render and hands the page back instead of sending it.
  errors::Result<std::string> RenderToString(std::string_view name, const view::Value& bindings,
                                             std::string_view layout = {}) const;

  // Runs the next matching middleware or route.
  errors::Status Next();

  // --- Where the request runs (see Placement) ---
  // True while the chain runs on an IO thread outside a fiber (a kIoThread
  // route, or the start of a kFiber route), where nothing may wait.
  bool OnIoThread() const { return on_io_thread_; }
  // Ends that attempt from a step that must wait, in place of going on:
  // return what it returns. The middleware before the step sees success
  // with no answer yet; the step then runs again on the route's fiber, with
  // the request values and response headers the chain left, and the chain
  // goes on from there. The step should change nothing before it hands
  // over. Anywhere else (a kIoThread route included) it is a mistake,
  // reported as an error.
  errors::Status HandOver();

  // --- Request values ---
  const std::any* Locals(std::string_view key) const;
  void SetLocals(std::string key, std::any value);
  // The request's context: cancelled when the client goes away or the server
  // stops, carrying the request id as the log attribute "request_id".
  const context::Context& Context() const { return context_; }
  void SetContext(context::Context ctx) { context_ = std::move(ctx); }
  // The id sent back as X-Request-Id: the client's own when well-formed.
  std::string_view RequestID() const { return request_id_; }

 private:
  friend class detail::Router;
  friend class detail::Engine;

  // Clears everything the previous request on this connection left.
  void Reset();
  // Clears the response, the request values and the chain's place, keeping
  // the request, for the next run of the chain.
  void RestartChain();
  // Splits and decodes the path once, for the router and the static files.
  void DecodePath();
  const Form& QueryForm() const;
  const Form* BodyForm() const;

  // Request side; the views point into the parser's storage.
  std::string_view method_;
  uint16_t method_bit_ = 0;
  std::string_view target_;
  std::string_view path_;
  std::string_view query_;
  std::string_view ip_;
  std::vector<std::pair<std::string_view, std::string_view>> headers_;
  std::string body_;
  std::string decoded_path_;
  std::vector<std::string_view> segments_;
  std::vector<std::pair<size_t, size_t>> scratch_spans_;
  std::vector<std::pair<std::string_view, std::string_view>> params_;
  mutable std::optional<Form> query_form_;
  mutable std::optional<Form> body_form_;
  mutable std::optional<errors::Error> body_form_error_;

  // Response side; headers are kept as ready "Name: value\r\n" lines.
  int status_ = 200;
  std::string resp_headers_;
  std::string resp_body_;
  std::shared_ptr<const Representation> representation_;

  std::vector<std::pair<std::string, std::any>> locals_;
  // The context the request started with; a restart of the chain goes back
  // to it, whatever middleware derived on the way.
  context::Context request_context_ = context::Context::Background();
  context::Context context_ = context::Context::Background();
  std::string request_id_;

  // Chain state.
  const detail::Router* router_ = nullptr;
  Views* views_ = nullptr;
  size_t next_entry_ = 0;
  uint16_t allow_ = 0;
  bool on_io_thread_ = false;
  bool may_hand_over_ = false;  // the start of a kFiber route
  // The step that handed over, to run again off the IO thread.
  std::optional<size_t> handed_over_;
  // A request with a body runs its head guards first (see HeadGuard).
  enum class Phase : uint8_t { kWhole, kHead, kAfterHead };
  Phase phase_ = Phase::kWhole;
  // Head phase: the guards passed, and the route to run next takes a body.
  bool head_passed_ = false;
  bool wants_body_ = false;
  // That route's BodyLimit; 0: the server's.
  size_t route_body_limit_ = 0;
};

}  // namespace web
