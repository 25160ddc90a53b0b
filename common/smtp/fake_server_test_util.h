// Test helper: a scripted SMTP server on 127.0.0.1 for the exchanges a real
// server will not produce (odd challenges, refusals, silence, injected bytes).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace smtp::testing {

// A self-signed certificate (it is its own CA) and its key.
struct Certificate {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  // Writes the certificate as PEM, for SSL_CERT_FILE.
  void WritePem(const std::string& path) const;
};
// `san` is a subjectAltName value such as "DNS:localhost,IP:127.0.0.1".
Certificate MakeCertificate(const std::string& san);

// One step of the server's side. Each step first reads (nothing, one command
// line, the DATA section or a TLS handshake), then sends `reply` unchanged.
struct Step {
  enum class Read { kNothing, kLine, kData, kTls };
  Read read = Read::kLine;
  std::string reply;
};
inline Step Send(std::string reply) { return {Step::Read::kNothing, std::move(reply)}; }
inline Step On(std::string reply) { return {Step::Read::kLine, std::move(reply)}; }
inline Step OnData(std::string reply) { return {Step::Read::kData, std::move(reply)}; }
inline Step Handshake() { return {Step::Read::kTls, ""}; }

// Accepts one connection and plays `script`. Afterwards it keeps reading,
// answering QUIT with 221 and anything else with 500, until the client closes.
class FakeServer {
 public:
  explicit FakeServer(std::vector<Step> script, std::shared_ptr<Certificate> cert = nullptr);
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  ~FakeServer();

  std::uint16_t Port() const { return port_; }

  // Waits for the conversation to end and returns every command line the
  // client sent (line ends removed) and each DATA section as received.
  const std::vector<std::string>& Transcript();

 private:
  class Session;
  void Serve();

  std::vector<Step> script_;
  std::shared_ptr<Certificate> cert_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::string> transcript_;
  std::thread thread_;
};

}  // namespace smtp::testing
