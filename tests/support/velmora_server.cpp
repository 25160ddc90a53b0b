#include "tests/support/velmora_server.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

std::string RequiredEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so a blank export fails here by name.
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the suites through `make test`");
  }
  return value;
}

std::filesystem::path RepoRoot() { return RequiredEnv("VELMORA_ROOT"); }
std::filesystem::path BinDir() { return RequiredEnv("VELMORA_BIN"); }

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> DefaultSettings(int port) {
  return {
      {"APP_PORT", std::to_string(port)},
      {"DB_DRIVER", "postgres"},
      {"DB_HOST", RequiredEnv("VELMORA_TEST_PG_HOST")},
      {"DB_PORT", RequiredEnv("VELMORA_TEST_PG_PORT")},
      {"DB_NAME", RequiredEnv("VELMORA_TEST_PG_DB")},
      {"DB_USER", RequiredEnv("VELMORA_TEST_PG_USER")},
      {"DB_PASSWORD", RequiredEnv("VELMORA_TEST_PG_PASSWORD")},
      {"DB_SSL_MODE", "disable"},
      {"DB_MAX_OPEN_CONNS", "10"},
      {"DB_MAX_IDLE_CONNS", "5"},
      {"CACHE_DEFAULT_EXPIRATION", "5m"},
      {"CACHE_CLEANUP_INTERVAL", "1m"},
      {"JWT_SECRET_KEY", "test-secret-key"},
      {"JWT_LIFETIME", "1h"},
      {"JWT_COOKIE", "velmora_token"},
      {"BASIC_AUTH_USER", "metrics"},
      {"BASIC_AUTH_PASSWORD", "metrics-secret"},
      {"LOGGER_STDOUT_ENABLED", "true"},
      {"LOGGER_STDOUT_LEVEL", "INFO"},
      {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "100"},
      {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"},
  };
}

VelmoraServer::VelmoraServer(DeploymentOptions options)
    : environment_(options.environment), stdout_fd_(options.stdout_fd) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-e2e.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  std::filesystem::create_directories(folder_ / "cmd" / "app");
  work_dir_ = options.work_dir.empty() ? folder_ / "cmd" / "app" : options.work_dir;

  const auto templates = folder_ / "internal" / "templates";
  if (!options.without_templates) {
    if (options.templates.empty()) {
      std::filesystem::create_directories(folder_ / "internal");
      std::filesystem::create_directory_symlink(RepoRoot() / "internal" / "templates", templates);
    } else {
      for (const auto& [name, content] : options.templates) WriteFile(templates / name, content);
    }
  }
  const auto web = options.web.empty() ? RepoRoot() / "web" : options.web;
  std::filesystem::create_directory_symlink(web, folder_ / "web");

  auto settings = options.settings;
  // Uploads stay inside the deployment, never in the repository's web folder.
  if (!settings.contains("MEDIA_DIR")) settings["MEDIA_DIR"] = (folder_ / "media").string();
  if (!settings.contains("APP_PORT")) settings["APP_PORT"] = std::to_string(FreePort());
  port_ = std::stoi(settings["APP_PORT"]);
  std::string env;
  for (const auto& [key, value] : settings) env += key + "=" + value + "\n";
  WriteFile(EnvFile(), env);
}

VelmoraServer::~VelmoraServer() {
  // Members are destroyed only after this body, so without the reset the child object would
  // outlive its folder.
  process_.reset();
  std::error_code ignored;
  // remove_all deletes symlinks without following them, so the linked repository folders survive.
  std::filesystem::remove_all(folder_, ignored);
}

std::string VelmoraServer::StdoutOnce(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::string out = process_->Stdout();
    const size_t last_line_end = out.rfind('\n');
    out.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
    if (done(out) || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool VelmoraServer::Start() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{(BinDir() / "velmora").string(), "-config", EnvFile().string()},
      WorkDir(), environment_, stdout_fd_);
  return WaitForPort(port_, std::chrono::seconds(15)) && process_->Running();
}

}  // namespace testing_support
