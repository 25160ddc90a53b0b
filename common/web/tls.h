// The listener's TLS side: server contexts built from PEM files with the
// protocol versions, suites and options the server allows, and the current
// one, which a reload swaps while open connections keep theirs.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include <boost/asio/ssl/context.hpp>

#include "common/errors/errors.h"

namespace web::detail {

using TlsContext = boost::asio::ssl::context;

// TLS 1.2 and 1.3 only, forward-secret AEAD suites only, ALPN "http/1.1",
// session resumption by tickets and the session cache. Fails when either
// file cannot be read or the key does not belong to the certificate.
errors::Result<std::shared_ptr<TlsContext>> MakeTlsContext(const std::filesystem::path& cert_file,
                                                           const std::filesystem::path& key_file);

// The context new handshakes use.
class TlsContexts {
 public:
  TlsContexts(std::filesystem::path cert_file, std::filesystem::path key_file)
      : cert_file_(std::move(cert_file)), key_file_(std::move(key_file)) {}

  // Reads the files again; on failure the context in use stays.
  errors::Status Reload();
  std::shared_ptr<TlsContext> Current() const;

 private:
  const std::filesystem::path cert_file_;
  const std::filesystem::path key_file_;
  mutable std::mutex mutex_;
  std::shared_ptr<TlsContext> current_;
};

}  // namespace web::detail
