#include "common/web/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace web::detail {
namespace {

namespace ssl = boost::asio::ssl;

// ECDHE key exchange with an AEAD cipher: a stolen key never opens recorded
// traffic, and no CBC padding oracles. TLS 1.3 suites are all of this kind.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";
constexpr std::array<unsigned char, 9> kHttp11 = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr std::string_view kSessionContext = "velmora";

// The oldest error OpenSSL queued, in its own words; the queue is emptied.
std::string OpenSslReason(std::string_view fallback) {
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : std::string(fallback);
}

// A file that cannot be opened is reported as the system says, before
// OpenSSL turns it into a less telling text.
errors::Status CheckReadable(const std::filesystem::path& file, std::string_view what) {
  std::ifstream in(file);
  if (in) return {};
  char buf[256];
  const std::string reason = strerror_r(errno, buf, sizeof buf);  // the GNU form: thread-safe
  return errors::Fail("read TLS " + std::string(what) + " " + file.string() + ": " + reason);
}

// Only HTTP/1.1 is spoken: a client that offers other protocols but not it
// gets the alert the ALPN rules ask for instead of a protocol it did not want.
int SelectHttp11(SSL* /*ssl*/, const unsigned char** out, unsigned char* out_length,
                 const unsigned char* offered, unsigned int offered_length, void* /*arg*/) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_length, kHttp11.data(), kHttp11.size(), offered,
                            offered_length) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

errors::Status Restrict(SSL_CTX* ctx) {
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Idle keep-alive connections hand their record buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 ||
      SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
    return errors::Fail("configure TLS: " + OpenSslReason("unsupported setting"));
  }
  SSL_CTX_set_alpn_select_cb(ctx, SelectHttp11, nullptr);
  // Resumption: tickets (on by default) and the server's session cache.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_session_id_context(
      ctx, reinterpret_cast<const unsigned char*>(kSessionContext.data()), kSessionContext.size());
  return {};
}

}  // namespace

errors::Result<std::shared_ptr<TlsContext>> MakeTlsContext(const std::filesystem::path& cert_file,
                                                           const std::filesystem::path& key_file) {
  if (auto readable = CheckReadable(cert_file, "certificate"); !readable) {
    return errors::Fail(std::move(readable.error()));
  }
  if (auto readable = CheckReadable(key_file, "key"); !readable) {
    return errors::Fail(std::move(readable.error()));
  }
  auto context = std::make_shared<TlsContext>(ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  if (auto restricted = Restrict(ctx); !restricted)
    return errors::Fail(std::move(restricted.error()));
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    return errors::Fail("load TLS certificate " + cert_file.string() + ": " +
                        OpenSslReason("not a PEM certificate"));
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      return errors::Fail("TLS key " + key_file.string() + " does not match certificate " +
                          cert_file.string());
    }
    return errors::Fail("load TLS key " + key_file.string() + ": " +
                        OpenSslReason("not a PEM private key"));
  }
  return context;
}

errors::Status TlsContexts::Reload() {
  auto context = MakeTlsContext(cert_file_, key_file_);
  if (!context) return errors::Fail(std::move(context.error()));
  std::lock_guard lock(mutex_);
  current_ = std::move(*context);
  return {};
}

std::shared_ptr<TlsContext> TlsContexts::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace web::detail
