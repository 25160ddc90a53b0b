// Test support: a deployment folder (templates, static files, .env) and the
// real server binary running in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace testing_support {

// The repository root and the folder of the built binaries, from the
// environment that scripts/run-tests.sh sets up.
std::filesystem::path RepoRoot();
std::filesystem::path BinDir();
// An environment variable that the test set-up must provide.
std::string RequiredEnv(const char* name);

// Settings for a server that talks to the test database, with fast and quiet
// defaults; tests override single keys.
std::map<std::string, std::string> DefaultSettings(int port);

struct DeploymentOptions {
  std::map<std::string, std::string> settings{};
  // Template files to write (relative name -> content); when empty, the
  // repository's own templates are used.
  std::map<std::string, std::string> templates{};
  bool without_templates = false;
  // Static folder: empty means the repository's web folder.
  std::filesystem::path web{};
  // Variables added to the server process's environment (such as
  // SSL_CERT_FILE for a peer whose certificate a test CA signed).
  std::map<std::string, std::string> environment{};
  // The server's working directory; empty means the deployment's cmd/app,
  // from which the default template and static paths lead to the folders.
  std::filesystem::path work_dir{};
  // The server's standard output when not -1 (a pipe the test holds; the
  // test keeps it open); else a file that Process().Stdout() reads.
  int stdout_fd = -1;
};

class VelmoraServer {
 public:
  explicit VelmoraServer(DeploymentOptions options);
  ~VelmoraServer();

  // Starts the binary and waits for the port; false when it did not listen.
  bool Start();
  int Port() const { return port_; }
  ChildProcess& Process() { return *process_; }
  // The whole lines of standard output once `done` holds for them, or as
  // they are after `bound`. The server writes its log records from a thread
  // of its own, a moment after the answer that caused them: a test that
  // expects a record waits for it.
  std::string StdoutOnce(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds bound = std::chrono::seconds(5));
  const std::filesystem::path& Folder() const { return folder_; }
  const std::filesystem::path& WorkDir() const { return work_dir_; }
  std::filesystem::path EnvFile() const { return folder_ / ".env"; }
  // MEDIA_DIR unless the settings name another.
  std::filesystem::path MediaDir() const { return folder_ / "media"; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path work_dir_;
  int port_ = 0;
  std::map<std::string, std::string> environment_;
  int stdout_fd_ = -1;
  std::unique_ptr<ChildProcess> process_;
};

void WriteFile(const std::filesystem::path& path, const std::string& content);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace testing_support
