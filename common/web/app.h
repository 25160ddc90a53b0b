// The HTTP application: settings, the route table, static files and the
// listener. Handlers run on a thread pool of their own; the IO threads read,
// write, answer static files and run the routes placed there or on a fiber
// (see Placement).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/web/ctx.h"
#include "common/web/error.h"
#include "common/web/router.h"

namespace web {

// The template engine as the framework sees it.
class Views {
 public:
  virtual ~Views() = default;
  // Called once when the App is created.
  virtual errors::Status Load() = 0;
  // Renders `name` (inside `layout` when not empty) into `out`.
  virtual errors::Status Render(std::string& out, std::string_view name,
                                const view::Value& bindings, std::string_view layout) = 0;
};

// Receives every error that ends a request and writes the response; an error
// it returns makes the framework answer 500 "Internal Server Error".
using ErrorHandler = std::function<errors::Status(Ctx&, const errors::Error&)>;

// What the server knows of a response once it has written it (or failed to).
struct Access {
  int status = 0;                        // 499: the client went away before the answer
  size_t bytes = 0;                      // of the body
  std::chrono::nanoseconds duration{0};  // from the request's first byte to the last one written
};
// Hears of every response the server writes, refusals and static files
// included, on the IO thread that wrote it: it must not block.
using AccessLog = std::function<void(const Ctx&, const Access&)>;

struct Config {
  std::string app_name{};
  std::shared_ptr<Views> views{};
  // Without one, an error is answered with its status code (500 when it has
  // none) and the reason phrase as plain text.
  ErrorHandler error_handler{};
  // Header lines (name, value) sent with every response that does not set a
  // header of that name itself: static files, refusals and error pages too.
  // A name that is not an HTTP token is left out.
  std::vector<std::pair<std::string, std::string>> default_headers{};
  // None: nothing hears of the responses.
  AccessLog access_log{};

  // Largest request body; a longer one is refused with 413. A route may set
  // its own (see BodyLimit).
  size_t body_limit = 4 * 1024 * 1024;
  // Request line and headers together; more is refused with 431. 8 KiB, the
  // header buffer size common HTTP servers use by default.
  size_t header_limit = 8 * 1024;
  // From a request's first byte to the end of its headers (408 after).
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // For reading the body once the headers are in (408 after).
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  // How long a kept-alive connection may wait for its next request; it is
  // closed silently after that.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(75)};
  // For writing a response to a client that does not read it.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  // After a refused request: how long unread input is drained so that the
  // client gets to read the answer before the connection closes.
  std::chrono::milliseconds linger_timeout{std::chrono::seconds(2)};

  // Open connections at most, and per client address; past either a new
  // connection is closed at once. 0: no limit.
  size_t max_connections = 10000;
  size_t max_connections_per_ip = 0;
  // Request body bytes held at once across all connections (a chunked body
  // counts as body_limit, its most). A body that does not fit waits for
  // room until its body deadline, then is refused with 503. 0: no limit.
  size_t body_memory_limit = 64 * 1024 * 1024;

  // SO_REUSEPORT on the listener: another process of the same user may
  // listen on the port at once, so a new process can start before the old
  // one stops (a rolling restart). Of two such listeners the newer gets the
  // new connections.
  bool reuse_port = false;

  // 0: the number of CPUs the process may run on.
  int io_threads = 0;
  // Handler threads kept running; 0: max(8, 4 × CPUs).
  int handler_threads = 0;
  // Handlers may block on the database, so more threads are started while
  // every thread is stuck and requests wait, up to this many;
  // 0: max(256, 64 × CPUs).
  int handler_threads_max = 0;

  // PEM files, the certificate's chain allowed. Either set: the listener
  // speaks TLS 1.2 and 1.3 with forward-secret AEAD suites and ALPN
  // "http/1.1"; the header deadline covers the handshake.
  std::filesystem::path tls_cert_file{};
  std::filesystem::path tls_key_file{};
};

// How the files of one static mount are served.
struct StaticOptions {
  // Each file's name changes whenever its bytes do, so every answer may be
  // kept for a year without asking again (as the "v" query allows for any
  // static file).
  bool immutable = false;
};

// The number of CPUs this process may run on (its affinity mask).
int AvailableCpus();

namespace detail {
class Engine;

// One handler of a route or group as given: plain, or a HeadGuard; or the
// route's BodyLimit or Placement, which are no handlers.
struct Link {
  template <class H>
  requires std::is_constructible_v<Handler, H&&> Link(H&& handler)
      : handler(std::forward<H>(handler)) {}  // NOLINT: implicit on purpose
  Link(HeadGuard guard) : handler(std::move(guard.handler)), guard(true) {}  // NOLINT
  Link(BodyLimit limit) : body_limit(limit.bytes) {}                         // NOLINT
  Link(Placement where) : placement(where) {}                                // NOLINT
  Link(RouteFilter f) : filter(std::move(f)) {}                              // NOLINT
  Handler handler;
  bool guard = false;
  size_t body_limit = 0;
  std::optional<Placement> placement;
  RouteFilter filter;
};
}  // namespace detail

class App;

// Routes and middleware under a path prefix.
class RouteGroup {
 public:
  template <class... Hs>
  void Get(std::string path, Hs&&... handlers) {
    Add(kGet | kHead, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  template <class... Hs>
  void Head(std::string path, Hs&&... handlers) {
    Add(kHead, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  template <class... Hs>
  void Post(std::string path, Hs&&... handlers) {
    Add(kPost, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  template <class... Hs>
  void Put(std::string path, Hs&&... handlers) {
    Add(kPut, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  template <class... Hs>
  void Delete(std::string path, Hs&&... handlers) {
    Add(kDelete, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  template <class... Hs>
  void Patch(std::string path, Hs&&... handlers) {
    Add(kPatch, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  template <class... Hs>
  void Options(std::string path, Hs&&... handlers) {
    Add(kOptions, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  // Every recognised method.
  template <class... Hs>
  void All(std::string path, Hs&&... handlers) {
    Add(kAllMethods, std::move(path), {detail::Link(std::forward<Hs>(handlers))...});
  }
  // Middleware for every path that begins with this group's prefix.
  void Use(Handler middleware);
  void Use(HeadGuard guard);
  // A nested group; its middleware runs for every path under its prefix,
  // whether a route matches or not.
  template <class... Hs>
  RouteGroup Group(std::string prefix, Hs&&... middleware) {
    return MakeGroup(std::move(prefix), {detail::Link(std::forward<Hs>(middleware))...});
  }

  // Registers `handlers` (middleware first, the handler last) for `methods`.
  // A BodyLimit, Placement or RouteFilter among them applies to the whole
  // route.
  void Add(uint16_t methods, std::string path, std::vector<detail::Link> handlers);
  const std::string& Prefix() const { return prefix_; }

 private:
  friend class App;
  RouteGroup(detail::Engine* engine, std::string prefix)
      : engine_(engine), prefix_(std::move(prefix)) {}
  RouteGroup MakeGroup(std::string prefix, std::vector<detail::Link> middleware);

  detail::Engine* engine_;
  std::string prefix_;
};
using Group = RouteGroup;

class App {
 public:
  // Loads the views; a failure is reported on stderr and the App goes on.
  explicit App(Config cfg);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Files under `root` for GET and HEAD on paths under `prefix`, tried
  // before any middleware or route, in the order of these calls.
  void Static(std::string prefix, std::filesystem::path root, StaticOptions options = {});
  // Middleware for every path and method.
  void Use(Handler middleware);
  void Use(HeadGuard guard);
  // Middleware for decoded paths that begin with `prefix`, in any letter case.
  void Use(std::string prefix, Handler middleware);
  void Use(std::string prefix, HeadGuard guard);

  // GET also answers HEAD (the body is not sent).
  template <class... Hs>
  void Get(std::string path, Hs&&... handlers) {
    root_.Get(std::move(path), std::forward<Hs>(handlers)...);
  }
  template <class... Hs>
  void Head(std::string path, Hs&&... handlers) {
    root_.Head(std::move(path), std::forward<Hs>(handlers)...);
  }
  template <class... Hs>
  void Post(std::string path, Hs&&... handlers) {
    root_.Post(std::move(path), std::forward<Hs>(handlers)...);
  }
  template <class... Hs>
  void Put(std::string path, Hs&&... handlers) {
    root_.Put(std::move(path), std::forward<Hs>(handlers)...);
  }
  template <class... Hs>
  void Delete(std::string path, Hs&&... handlers) {
    root_.Delete(std::move(path), std::forward<Hs>(handlers)...);
  }
  template <class... Hs>
  void Patch(std::string path, Hs&&... handlers) {
    root_.Patch(std::move(path), std::forward<Hs>(handlers)...);
  }
  template <class... Hs>
  void Options(std::string path, Hs&&... handlers) {
    root_.Options(std::move(path), std::forward<Hs>(handlers)...);
  }
  template <class... Hs>
  void All(std::string path, Hs&&... handlers) {
    root_.All(std::move(path), std::forward<Hs>(handlers)...);
  }
  void Add(uint16_t methods, std::string path, std::vector<detail::Link> handlers) {
    root_.Add(methods, std::move(path), std::move(handlers));
  }
  template <class... Hs>
  RouteGroup Group(std::string prefix, Hs&&... middleware) {
    return root_.Group(std::move(prefix), std::forward<Hs>(middleware)...);
  }

  // Listens on "host:port" or ":port" (all IPv4 interfaces) and serves until
  // Shutdown(); returns the listener's error, such as a port in use.
  errors::Status Listen(std::string_view address);
  // Like Listen but returns once listening, with the bound port (useful with
  // port 0); the server runs on its own threads until Shutdown().
  errors::Result<uint16_t> Start(std::string_view address);
  // Stops serving; Listen returns.
  void Shutdown();
  // Stops serving gracefully: no new connection, the requests in flight
  // finish within `timeout` and are answered with "Connection: close"; a
  // kept-alive connection waiting for its next request is kept for it (and
  // that answer closes it) for a grace of up to 2 s within `timeout`, then
  // closes; then Shutdown().
  // False when connections were still open at the timeout.
  bool Drain(std::chrono::milliseconds timeout);
  // True once Drain has begun.
  bool Draining() const;
  // Reads the TLS certificate and key again for the handshakes to come;
  // open connections keep theirs. On failure the pair in use stays.
  errors::Status ReloadTls();

  // Runs raw request bytes through the request step the server runs
  // (parsing, refusals, request ids, static files, routing and the error
  // handler), all on the calling thread, and returns the raw response bytes
  // (pipelined requests give several responses). For tests and fuzzing.
  std::string Serve(std::string_view raw_request);

  const Config& GetConfig() const;

  // Whether the application itself answers paths that begin with the
  // segment `segment` (any letter case): a static mount's prefix or a name at
  // the top of a folder mounted at "/" (as it is now), a middleware's prefix,
  // or a route that names the segment literally. A route with a parameter
  // there (see RouteFilter) should leave such a value alone.
  bool TakesFirstSegment(std::string_view segment) const;

 private:
  std::unique_ptr<detail::Engine> engine_;
  RouteGroup root_;
};

}  // namespace web
