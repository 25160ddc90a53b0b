#include "common/smtp/fake_server_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

namespace smtp::testing {
namespace {

// Bounds each socket read and write, so a silent client cannot block the thread, and whoever joins
// it, forever.
constexpr int kIoTimeoutSeconds = 5;

// The certificate is given as both issuer and subject, as it signs itself. X509_add_ext stores a
// copy, so the extension is freed here.
void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

Certificate MakeCertificate(const std::string& san) {
  Certificate out;
  out.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  out.cert.reset(X509_new(), X509_free);
  X509* cert = out.cert.get();
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  X509_set_version(cert, 2);
  // Setting the lowest bit keeps the serial number from being zero.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device()() | 1));
  // Valid from a minute ago until an hour from now, so it already holds when the test connects.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("fake smtp test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_subject_alt_name, san);
  // Signing comes last because the signature covers all the fields set above.
  if (X509_sign(cert, out.key.get(), EVP_sha256()) == 0) throw std::runtime_error("X509_sign");
  return out;
}

void Certificate::WritePem(const std::string& path) const {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (PEM_write_X509(file.get(), cert.get()) == 0) throw std::runtime_error("write " + path);
}

// The accepted connection: buffered line reads over the socket or TLS.
class FakeServer::Session {
 public:
  // Takes over `fd`, which the destructor closes.
  Session(int fd, FakeServer& server) : fd_(fd), server_(server) {
    timeval timeout{.tv_sec = kIoTimeoutSeconds, .tv_usec = 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  ~Session() {
    // SSL_set_fd does not pass on ownership of the descriptor, so freeing the SSL object leaves it
    // open for the close below.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    close(fd_);
  }

  // Reads first, then replies; a kNothing step with a reply lets the server speak first, as in a
  // greeting. False ends the script.
  bool Play(const Step& step) {
    switch (step.read) {
      case Step::Read::kNothing:
        break;
      case Step::Read::kLine: {
        auto line = ReadLine();
        if (!line) return false;  // the client is gone
        server_.transcript_.push_back(*line);
        break;
      }
      case Step::Read::kData: {
        auto data = ReadData();
        if (!data) return false;
        server_.transcript_.push_back(*data);
        break;
      }
      case Step::Read::kTls:
        if (!Handshake()) return false;
        break;
    }
    return step.reply.empty() || Write(step.reply);
  }

  // After the script: record what else comes, answer QUIT, until EOF.
  void Drain() {
    while (auto line = ReadLine()) {
      server_.transcript_.push_back(*line);
      if (!Write(*line == "QUIT" ? "221 bye\r\n" : "500 unexpected\r\n")) return;
    }
  }

 private:
  bool Handshake() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, server_.cert_->cert.get());
    SSL_CTX_use_PrivateKey(ctx_, server_.cert_->key.get());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      // The error queue belongs to the thread and would confuse later OpenSSL calls. Resetting
      // ssl_ below keeps the destructor from freeing it twice.
      ERR_clear_error();
      SSL_free(ssl_);
      ssl_ = nullptr;
      return false;
    }
    return true;
  }

  bool Fill() {
    char chunk[4096];
    const long n =
        ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
    // Zero is a close and a negative value an error or a timeout; both end the session's reading.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::optional<std::string> ReadLine() {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    std::string line = buffer_.substr(0, end);
    // Drops the line and its two-byte ending. From "NOOP\r\nQUIT\r\n", `end` is 4, six bytes go
    // and "QUIT\r\n" waits for the next call.
    buffer_.erase(0, end + 2);
    return line;
  }

  std::optional<std::string> ReadData() {
    std::size_t end;
    while ((end = buffer_.find("\r\n.\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    // The five extra bytes are the terminator itself, so the transcript shows the closing dot:
    // "Hi\r\n.\r\n" gives `end` 2 and seven bytes.
    std::string data = buffer_.substr(0, end + 5);
    buffer_.erase(0, end + 5);
    return data;
  }

  bool Write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test.
    const long n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                   : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<long>(bytes.size());
  }

  int fd_;
  FakeServer& server_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

FakeServer::FakeServer(std::vector<Step> script, std::shared_ptr<Certificate> cert)
    : script_(std::move(script)), cert_(std::move(cert)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system for a free one, and getsockname reads back which it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("fake SMTP server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started once the socket is listening, so a client may connect as soon as the constructor
  // returns.
  thread_ = std::thread([this] { Serve(); });
}

FakeServer::~FakeServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

void FakeServer::Serve() {
  pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
  while (!stop_) {
    // The short wait of 20 ms lets the loop notice stop_ soon when no client comes. Once a session
    // has begun, stop_ is no longer looked at.
    if (poll(&waiting, 1, 20) <= 0) continue;
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    Session session(fd, *this);
    for (const Step& step : script_) {
      if (!session.Play(step)) return;
    }
    session.Drain();
    return;
  }
}

// Blocks until the session has ended, so the client should be finished by then. No connection is
// accepted afterwards.
const std::vector<std::string>& FakeServer::Transcript() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return transcript_;
}

}  // namespace smtp::testing
