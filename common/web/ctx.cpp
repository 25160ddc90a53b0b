#include "common/web/ctx.h"

#include "common/web/app.h"
#include "common/web/router.h"
#include "common/web/text.h"

namespace web {

std::string_view Ctx::Params(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

// The cache is mutable so that const readers can fill it; the reference holds until Reset.
const Form& Ctx::QueryForm() const {
  if (!query_form_) {
    query_form_.emplace();
    ParseUrlEncoded(query_, *query_form_);
  }
  return *query_form_;
}

// The body is parsed at most once per request, leaving either a form or an error. A null result
// means body_form_error_ is set, which BodyParser relies on when it dereferences it. Parsing into
// a local keeps a half-filled form out of the cache.
const Form* Ctx::BodyForm() const {
  if (!body_form_ && !body_form_error_) {
    Form form;
    if (auto st = ParseFormBody(Get("Content-Type"), body_, form); !st) {
      body_form_error_ = std::move(st.error());
      return nullptr;
    }
    body_form_ = std::move(form);
  }
  return body_form_ ? &*body_form_ : nullptr;
}

std::optional<std::string_view> Ctx::Query(std::string_view key) const {
  if (query_.empty()) return std::nullopt;
  return QueryForm().Get(key);
}

// Presence decides, not content: a key found in the query hides the body's value even when it is
// empty. A body that fails to parse counts as having no value.
std::optional<std::string> Ctx::FormValue(std::string_view key) const {
  if (auto value = Query(key)) return std::string(*value);
  if (const Form* form = BodyForm()) {
    if (auto value = form->Get(key)) return std::string(*value);
  }
  return std::nullopt;
}

std::string_view Ctx::Get(std::string_view header) const {
  for (const auto& [name, value] : headers_) {
    if (EqualsIgnoreCase(name, header)) return value;
  }
  return {};
}

// The search goes on through further Cookie headers until one holds the name.
std::optional<std::string_view> Ctx::Cookies(std::string_view name) const {
  for (const auto& [header, value] : headers_) {
    if (!EqualsIgnoreCase(header, "Cookie")) continue;
    if (auto found = FindCookie(value, name)) return found;
  }
  return std::nullopt;
}

// The bracket case comes first because an IPv6 host has colons of its own: [::1]:8080 gives [::1].
// An unclosed bracket returns the whole text.
std::string_view Ctx::Hostname() const {
  std::string_view host = Get("Host");
  if (!host.empty() && host.front() == '[') {  // [::1]:8080
    const size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

void Ctx::RemoveHeader(std::string_view header) {
  // Erase from the back so earlier offsets stay valid.
  std::vector<std::pair<size_t, size_t>> spans;
  ForEachHeaderLine(resp_headers_, header, [&](size_t begin, size_t end, std::string_view) {
    spans.emplace_back(begin, end);
    return false;
  });
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    resp_headers_.erase(it->first, it->second - it->first);
  }
}

// An invalid name is dropped silently, so Set with one adds nothing.
void Ctx::AddHeader(std::string_view header, std::string_view value) {
  if (!IsValidHeaderName(header)) return;
  resp_headers_.append(header).append(": ");
  AppendHeaderValue(resp_headers_, value);
  resp_headers_.append("\r\n");
}

// The value must not be a view from ResponseHeader, since the removal shifts the text it points
// into.
void Ctx::Set(std::string_view header, std::string_view value) {
  RemoveHeader(header);
  AddHeader(header, value);
}

void Ctx::Append(std::string_view header, std::string_view value) {
  if (value.empty()) return;
  std::optional<size_t> line_end;
  bool present = false;
  // Items are compared whole and without regard to case, so "origin" is found in "Origin, Accept".
  ForEachHeaderLine(resp_headers_, header, [&](size_t, size_t end, std::string_view current) {
    line_end = end;
    for (std::string_view rest = current; !rest.empty();) {
      const size_t comma = rest.find(',');
      if (EqualsIgnoreCase(TrimSpace(rest.substr(0, comma)), value)) present = true;
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return true;
  });
  if (present) return;
  if (!line_end) {
    AddHeader(header, value);
    return;
  }
  std::string addition = ", ";
  AppendHeaderValue(addition, value);
  // The line end lies past the CRLF, so the addition goes two bytes before it. "Vary: Origin" with
  // its CRLF ends at 14, and ", Accept" is inserted at 12.
  resp_headers_.insert(*line_end - 2, addition);
}

// The view points into resp_headers_ and is good only until the headers change.
std::optional<std::string_view> Ctx::ResponseHeader(std::string_view header) const {
  std::optional<std::string_view> found;
  ForEachHeaderLine(resp_headers_, header, [&](size_t, size_t, std::string_view value) {
    found = value;
    return true;
  });
  return found;
}

// Set would let a second cookie replace the first.
void Ctx::SetCookie(const Cookie& cookie) { AddHeader("Set-Cookie", FormatSetCookie(cookie)); }

void Ctx::SendString(std::string body) {
  resp_body_ = std::move(body);
  representation_.reset();
  if (!ResponseHeader("Content-Type")) AddHeader("Content-Type", kTextPlain);
}

void Ctx::SetBody(std::string body, std::string_view content_type) {
  resp_body_ = std::move(body);
  representation_.reset();
  Set("Content-Type", content_type);
}

void Ctx::SetRepresentation(std::shared_ptr<const Representation> body,
                            std::string_view content_type) {
  resp_body_.clear();
  representation_ = std::move(body);
  Set("Content-Type", content_type);
}

// Headers set earlier, cookies among them, stay in the response.
errors::Status Ctx::Redirect(std::string_view location, int code) {
  Set("Location", location);
  status_ = code;
  resp_body_.clear();
  representation_.reset();
  return {};
}

errors::Status Ctx::Render(std::string_view name, const view::Value& bindings,
                           std::string_view layout) {
  // The page is rendered aside first, so a failure returns before the response is touched.
  auto page = RenderToString(name, bindings, layout);
  if (!page) return std::unexpected(std::move(page.error()));
  SetBody(std::move(*page), kTextHtml);
  return {};
}

errors::Result<std::string> Ctx::RenderToString(std::string_view name, const view::Value& bindings,
                                                std::string_view layout) const {
  if (views_ == nullptr)
    return errors::Fail(errors::Wrap(errors::Error("no views configured"), "failed to render"));
  std::string out;  // the engine sizes its own buffer from the page's last rendering
  if (auto st = views_->Render(out, name, bindings, layout); !st) {
    return errors::Fail(errors::Wrap(std::move(st.error()), "failed to render"));
  }
  return out;
}

errors::Status Ctx::HandOver() {
  if (!may_hand_over_ || next_entry_ == 0) {
    return errors::Fail("a hand-over outside the IO-thread start of a fiber route");
  }
  handed_over_ = next_entry_ - 1;
  return {};
}

errors::Status Ctx::Next() {
  if (router_ == nullptr) return errors::Fail(NewError(404));
  return router_->Next(*this);
}

// The pointer may dangle once SetLocals adds another key, as the vector can reallocate.
const std::any* Ctx::Locals(std::string_view key) const {
  for (const auto& [name, value] : locals_) {
    if (name == key) return &value;
  }
  return nullptr;
}

void Ctx::SetLocals(std::string key, std::any value) {
  for (auto& [name, current] : locals_) {
    if (name == key) {
      current = std::move(value);
      return;
    }
  }
  locals_.emplace_back(std::move(key), std::move(value));
}

namespace {

// A kept-alive connection keeps its buffers for the next request, but not
// the memory of one large page or upload: idle connections would hold it.
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

void ClearKeepingSmallCapacity(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferCapacity) {
    // clear() would keep the capacity; swapping with an empty string releases it.
    std::string().swap(buffer);
  } else {
    buffer.clear();
  }
}

}  // namespace

void Ctx::Reset() {
  method_ = target_ = path_ = query_ = {};
  method_bit_ = 0;
  headers_.clear();
  ClearKeepingSmallCapacity(body_);
  decoded_path_.clear();
  segments_.clear();
  query_form_.reset();
  body_form_.reset();
  body_form_error_.reset();
  request_context_ = context::Context::Background();
  request_id_.clear();
  phase_ = Phase::kWhole;
  head_passed_ = false;
  wants_body_ = false;
  route_body_limit_ = 0;
  // This comes last because it copies request_context_, which was replaced above.
  RestartChain();
}

void Ctx::RestartChain() {
  params_.clear();
  status_ = 200;
  resp_headers_.clear();
  ClearKeepingSmallCapacity(resp_body_);
  representation_.reset();
  locals_.clear();
  context_ = request_context_;
  next_entry_ = 0;
  allow_ = 0;
  on_io_thread_ = false;
  may_hand_over_ = false;
  handed_over_.reset();
}

// Splits on raw slashes before decoding, so an escaped slash stays inside its segment. "/a%20b/c/"
// becomes "/a b/c/" with spans (1,3) and (5,1).
void Ctx::DecodePath() {
  decoded_path_.clear();
  decoded_path_.reserve(path_.size());
  // Offsets first: the buffer may move while it grows.
  std::vector<std::pair<size_t, size_t>>& spans = scratch_spans_;
  spans.clear();
  std::string_view rest = path_;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  bool first = true;
  // The flag forces one pass on an empty rest, so "" and "/" both decode to "/".
  while (first || !rest.empty()) {
    first = false;
    const size_t slash = rest.find('/');
    const std::string_view raw = rest.substr(0, slash);
    decoded_path_.push_back('/');
    const size_t start = decoded_path_.size();
    AppendPercentDecoded(decoded_path_, raw, false);
    spans.emplace_back(start, decoded_path_.size() - start);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
    if (rest.empty()) {  // trailing slash: kept in the text, no segment
      decoded_path_.push_back('/');
      break;
    }
  }
  // "/" alone has no segments.
  if (spans.size() == 1 && spans.front().second == 0 && decoded_path_.size() == 1) spans.clear();
  // Views are taken only now that decoded_path_ has stopped growing; changing it later would
  // invalidate them.
  segments_.clear();
  for (const auto& [start, length] : spans) {
    segments_.emplace_back(decoded_path_.data() + start, length);
  }
}

}  // namespace web
