// Test support for TLS: certificates made with the openssl command-line tool
// under a test CA, and a blocking TLS client over loopback that trusts it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/http_client.h"

namespace testing_support {

// A CA ("velmora-test-ca") in `dir`, and server pairs it signs for
// localhost and 127.0.0.1. Throws when openssl fails.
class TestPki {
 public:
  explicit TestPki(std::filesystem::path dir);

  struct Pair {
    std::filesystem::path cert;  // the leaf, then the CA: a chain
    std::filesystem::path key;
  };
  // A new RSA key and a certificate for it with the common name `name`.
  Pair Issue(const std::string& name) const;
  const std::filesystem::path& CaFile() const { return ca_cert_; }

 private:
  void OpenSsl(const std::vector<std::string>& args) const;

  std::filesystem::path dir_;
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
};

// One TLS connection that verifies the server against `ca_file` as
// "localhost"; keep-alive requests on it.
class TlsClient {
 public:
  // Connects and completes the handshake; nullopt when either fails.
  static std::unique_ptr<TlsClient> Connect(
      int port, const std::filesystem::path& ca_file,
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~TlsClient();

  // The common name of the certificate the server sent.
  std::string PeerName() const;
  // A GET of `target` on this connection; nullopt when it failed.
  std::optional<HttpResponse> Get(const std::string& target);
  // Sends raw request bytes and reads one response.
  std::optional<HttpResponse> Exchange(const std::string& request);

  struct Impl;

 private:
  explicit TlsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
