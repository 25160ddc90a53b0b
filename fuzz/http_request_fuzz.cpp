// Raw request bytes through the whole HTTP path of a small application, in
// process, by the same request step the socket server runs: parsing with its
// limits and refusals, request ids, static files, routing with parameters,
// group middleware, cookies, url-encoded and multipart forms bound into a
// record, template rendering and the error handler. Every answer must begin with a status
// line, carry only the header lines the application writes, and never show a
// byte of the files that lie outside the static root.
#include <unistd.h>

#include <array>
#include <boost/describe.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/jwt/jwt.h"
#include "common/view/engine.h"
#include "common/web/app.h"
#include "common/web/basicauth.h"
#include "common/web/cors.h"
#include "common/web/error.h"
#include "common/web/recover.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJwtKey = "fuzz-jwt-key";

struct NoteForm {
  std::string Title;
  std::string Body;
  bool Draft = false;
  std::uint32_t Rank = 0;
  std::vector<std::string> Tags;
  std::vector<std::int64_t> Ids;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFormKeys{{
      {"Title", "title"},
      {"Body", "body"},
      {"Draft", "draft"},
      {"Rank", "rank"},
      {"Tags", "tags"},
      {"Ids", "ids"},
  }};
};
BOOST_DESCRIBE_STRUCT(NoteForm, (), (Title, Body, Draft, Rank, Tags, Ids))

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The template engine as the application's views, as the blog wires it.
class EngineViews : public web::Views {
 public:
  errors::Status Load() override {
    const std::pair<const char*, const char*> templates[] = {
        {"_layout", "<html><head><title>{{.title}}</title></head><body>{{embed}}</body></html>"},
        {"error",
         "<h1>{{.code}}</h1><p class=\"{{.message}}\">{{.message}}</p>"
         "<a href=\"{{.path}}\">again</a><script>var path = {{.path}};</script>"},
        {"note",
         "<article data-id=\"{{.id}}\"><h2>{{.form.Title}}</h2><div>{{.form.Body}}</div>"
         "{{range $i, $t := .form.Tags}}<a href=\"/tag/{{$t}}?i={{$i}}\">{{$t}}</a>{{end}}"
         "{{if .form.Draft}}<em>draft</em>{{end}} {{printf \"%d\" .form.Rank}}"
         " {{len .form.Ids}}</article>"},
        {"article",
         "<h1>{{.url}}</h1><p style=\"color: {{.theme}}\">{{.page}}</p>"
         "<script>var u = \"{{.url}}\";</script>"},
    };
    for (const auto& [name, text] : templates) {
      if (auto added = engine_.AddTemplate(name, text); !added) return added;
    }
    return {};
  }
  errors::Status Render(std::string& out, std::string_view name, const view::Value& bindings,
                        std::string_view layout) override {
    return engine_.Render(out, name, bindings, layout);
  }

 private:
  view::Engine engine_{"/nonexistent", ".html"};
};

errors::Status ShowError(web::Ctx& ctx, const errors::Error& err) {
  const int code = errors::CodeOf(err).value_or(500) == 404 ? 404 : 500;
  ctx.Status(code);
  return ctx.Render("error",
                    view::Value(view::Map{{"code", view::Value(code)},
                                          {"message", view::Value(err.Message())},
                                          {"path", view::Value(ctx.Path())},
                                          {"title", view::Value(web::StatusText(code))}}),
                    "_layout");
}

errors::Status Text(web::Ctx& ctx, std::string body) {
  ctx.SendString(std::move(body));
  return {};
}

void AddRoutes(web::App& app) {
  auto cors = web::cors::New({.allow_origins = "https://blog.test, https://*.example.org"});
  Require(cors.has_value());
  app.Use(*cors);
  app.Use(web::recover::New());
  app.Use([](web::Ctx& ctx) {
    ctx.SetLocals("Language", std::string("ru"));
    return ctx.Next();
  });

  app.Get("/", [](web::Ctx& ctx) { return Text(ctx, "main page"); });
  app.Get("/article/:url", [](web::Ctx& ctx) {
    return ctx.Render(
        "article",
        view::Value(
            view::Map{{"url", view::Value(ctx.Params("url"))},
                      {"page", view::Value(std::string(ctx.Query("page").value_or("1")))},
                      {"theme", view::Value(std::string(ctx.Cookies("theme").value_or("dark")))},
                      {"title", view::Value(ctx.Hostname())}}),
        "_layout");
  });
  // Starts on the IO thread; odd pages hand over to the fiber, as a cache
  // miss would.
  app.Get("/tag/:name/:page<int>", web::Placement::kFiber, [](web::Ctx& ctx) -> errors::Status {
    const std::string_view page = ctx.Params("page");
    if (ctx.OnIoThread() && (page.back() - '0') % 2 == 1) return ctx.HandOver();
    ctx.Set("X-Attempt", ctx.OnIoThread() ? "io" : "fiber");
    ctx.SetRepresentation(
        web::Representation::Make(std::string(ctx.Params("name")) + "/" + std::string(page),
                                  web::kTextHtml),
        web::kTextHtml);
    return {};
  });
  app.Get("/go", [](web::Ctx& ctx) {
    return ctx.Redirect(ctx.Query("to").value_or("/"), ctx.Query("permanent") ? 301 : 302);
  });
  app.Get("/cookie", [](web::Ctx& ctx) {
    ctx.SetCookie({.name = "theme",
                   .value = std::string(ctx.Query("v").value_or("")),
                   .path = std::string(ctx.Query("path").value_or("/")),
                   .max_age = 3600,
                   .http_only = true,
                   .same_site = "Lax"});
    ctx.Set("X-Echo", ctx.Get("X-Request"));
    return Text(ctx, std::string(ctx.Cookies("session").value_or("no session")));
  });
  app.All("/fail/:how", [](web::Ctx& ctx) -> errors::Status {
    const std::string_view how = ctx.Params("how");
    if (how == "throw") throw std::runtime_error("thrown: " + std::string(ctx.OriginalURL()));
    if (how == "missing") return errors::Fail(web::NewError(404));
    return errors::Fail("failed: " + std::string(ctx.Body().substr(0, 64)));
  });
  app.Post("/value", [](web::Ctx& ctx) {
    return Text(
        ctx, ctx.FormValue("title").value_or("-") + "|" + ctx.FormValue("missing").value_or("-"));
  });
  const auto bind_note = [](web::Ctx& ctx) -> errors::Status {
    NoteForm form;
    if (auto bound = ctx.BodyParser(form); !bound) return bound;
    return ctx.Render("note", view::Value(view::Map{{"id", view::Value(ctx.Params("id"))},
                                                    {"form", view::Value::Record(form)},
                                                    {"title", view::Value(form.Title)}}));
  };
  app.Post("/note", bind_note);

  // The token check the blog puts in front of /admin. (web::tokencookie takes
  // a std::function returning Result<std::any>, which clang cannot build with
  // GCC 12's <expected>; this middleware does the same on the cookie.)
  auto admin = app.Group("/admin", [](web::Ctx& ctx) -> errors::Status {
    if (ctx.Path() == "/admin/login") return ctx.Next();
    const auto token = ctx.Cookies("jwt");
    if (!token || token->empty()) return ctx.Redirect("/admin/login");
    auto claims = jwt::Verify(*token, kJwtKey, std::chrono::system_clock::now());
    if (!claims) return ctx.Redirect("/admin/login");
    ctx.SetLocals("user", std::move(*claims));
    return ctx.Next();
  });
  admin.All("/login", [](web::Ctx& ctx) {
    return Text(ctx, "login " + ctx.FormValue("username").value_or(""));
  });
  admin.Get("/article/edit/:id<int>",
            [](web::Ctx& ctx) { return Text(ctx, std::string(ctx.Params("id"))); });
  admin.Post("/article/edit/:id<int>", bind_note);

  auto metrics = app.Group("/metrics", web::basicauth::New({.users = {{"author", "secret"}}}));
  metrics.Get("/", [](web::Ctx& ctx) {
    return Text(ctx, std::any_cast<std::string>(*ctx.Locals("username")));
  });
}

// Random for each process, written only outside the static root, and never
// compared by instrumented code: the fuzzer cannot learn it and then have a
// route echo it back, so seeing it in a response means a file outside the
// root was served.
std::string MakeCanary() {
  std::random_device random;
  std::string canary = "canary-";
  for (int i = 0; i < 4; ++i) canary += std::to_string(random());
  return canary;
}

__attribute__((no_sanitize("coverage"))) bool Contains(std::string_view text,
                                                       std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && text[i + k] == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// A temporary site: the static root with a few files, and next to it the
// canary, reachable only through links that lead out of the root.
class Site {
 public:
  Site() : canary_(MakeCanary()) {
    std::string dir = (fs::temp_directory_path() / "velmora-http-fuzz.XXXXXX").string();
    Require(mkdtemp(dir.data()) != nullptr);
    base_ = dir;
    WriteFile(base_ / "canary.txt", canary_);
    WriteFile(base_ / "web-private" / "secret.txt", canary_);
    const fs::path root = base_ / "web";
    WriteFile(root / "index.html", "<h1>home</h1>");
    WriteFile(root / "css" / "site.css", "body{}");
    WriteFile(root / "sub dir" / "index.html", "sub");
    WriteFile(root / "файл.txt", "utf-8 name");
    fs::create_symlink(base_ / "canary.txt", root / "out.txt");
    fs::create_symlink("../web-private", root / "private");
    fs::create_symlink("css/site.css", root / "alias.css");
    app_ = std::make_unique<web::App>(web::Config{.app_name = "fuzz",
                                                  .views = std::make_shared<EngineViews>(),
                                                  .error_handler = ShowError,
                                                  .body_limit = 64 * 1024,
                                                  .header_limit = 4 * 1024});
    app_->Static("/", root);
    app_->Static("/assets", root / "css");
    AddRoutes(*app_);
  }
  ~Site() {
    app_.reset();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  web::App& App() { return *app_; }
  const std::string& Canary() const { return canary_; }

 private:
  const std::string canary_;
  fs::path base_;
  std::unique_ptr<web::App> app_;
};

Site* TheSite() {
  static Site site;
  return &site;
}

bool KnownHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "Content-Type",
      "Content-Length",
      "Date",
      "Connection",
      "Set-Cookie",
      "Location",
      "Allow",
      "Vary",
      "ETag",
      "Last-Modified",
      "Cache-Control",
      "Content-Encoding",
      "WWW-Authenticate",
      "X-Echo",
      "X-Attempt",
      "X-Request-Id",
      "Access-Control-Allow-Origin",
      "Access-Control-Allow-Methods",
      "Access-Control-Allow-Headers",
  };
  for (const std::string_view known : kNames) {
    if (known == name) return true;
  }
  return false;
}

// The head of the first final response: its status line and known headers
// only, each a "Name: value" line with no stray CR or LF in it.
void CheckFirstHead(std::string_view raw) {
  while (true) {
    Require(raw.starts_with("HTTP/1.1 ") && raw.size() >= 12);
    const size_t end = raw.find("\r\n\r\n");
    Require(end != std::string_view::npos);
    const std::string_view head = raw.substr(0, end + 2);
    const std::string_view status = raw.substr(9, 3);
    if (status == "100") {
      raw.remove_prefix(end + 4);
      if (raw.empty()) return;  // the body never came whole
      continue;
    }
    size_t line_start = head.find("\r\n") + 2;
    while (line_start < head.size()) {
      const size_t line_end = head.find("\r\n", line_start);
      const std::string_view line = head.substr(line_start, line_end - line_start);
      Require(line.find_first_of("\r\n") == std::string_view::npos);
      const size_t colon = line.find(": ");
      Require(colon != std::string_view::npos && KnownHeader(line.substr(0, colon)));
      line_start = line_end + 2;
    }
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheSite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  Site* site = TheSite();
  const std::string response = site->App().Serve(raw);
  // FUZZ_SHOW_RESPONSES=1 with inputs as arguments shows what they get.
  static const bool show = std::getenv("FUZZ_SHOW_RESPONSES") != nullptr;
  if (show) std::fprintf(stderr, "--- response\n%s\n", response.c_str());
  if (response.empty()) return 0;
  Require(!Contains(response, site->Canary()));
  CheckFirstHead(response);
  return 0;
}
