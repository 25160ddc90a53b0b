#include "tests/support/tls.h"

#include <openssl/x509.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <stdexcept>

#include "tests/support/process.h"
#include "tests/support/velmora_server.h"

namespace testing_support {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The CA paths are built from the member dir_, not from the moved-from parameter, which relies on
// dir_ being declared first.
TestPki::TestPki(std::filesystem::path dir)
    : dir_(std::move(dir)), ca_cert_(dir_ / "ca.pem"), ca_key_(dir_ / "ca.key") {
  // The directory must exist before openssl runs, since RunProcess makes it the child's working
  // directory.
  std::filesystem::create_directories(dir_);
  // -x509 makes a self-signed certificate instead of a request, and -nodes leaves the key
  // unencrypted so that no passphrase is asked for.
  OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key_.string(), "-out",
           ca_cert_.string(), "-days", "365", "-subj", "/CN=velmora-test-ca"});
}

void TestPki::OpenSsl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult result = RunProcess(argv, dir_);
  if (result.exit_code != 0) {
    throw std::runtime_error("openssl " + args[0] + " exited " + std::to_string(result.exit_code) +
                             ": " + result.err);
  }
}

// Takes two openssl steps: a key with a signing request, then a certificate signed by the CA. The
// files are named after `name`, so a second call with the same name replaces the first pair.
TestPki::Pair TestPki::Issue(const std::string& name) const {
  const auto key = dir_ / (name + ".key");
  const auto request = dir_ / (name + ".csr");
  const auto leaf = dir_ / (name + ".leaf.pem");
  const auto extensions = dir_ / (name + ".ext");
  // Clients match the host against subjectAltName and ignore the common name when it is present,
  // so `name` need not be a host name.
  WriteFile(extensions,
            "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
            "extendedKeyUsage=serverAuth\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            // What a scanner expects of a public certificate: where its
            // revocation is published (nothing fetches it in the tests).
            "crlDistributionPoints=URI:http://127.0.0.1/velmora-test-ca.crl\n");
  OpenSsl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
           request.string(), "-subj", "/CN=" + name});
  // The extensions come from the file, not the request. -CAcreateserial creates the CA's serial
  // number file if there is none yet.
  OpenSsl({"x509", "-req", "-in", request.string(), "-CA", ca_cert_.string(), "-CAkey",
           ca_key_.string(), "-CAcreateserial", "-days", "200", "-extfile", extensions.string(),
           "-out", leaf.string()});
  const auto chain = dir_ / (name + ".pem");
  // The leaf must come first: a server loading a chain file takes the first certificate as its
  // own.
  WriteFile(chain, ReadFile(leaf) + ReadFile(ca_cert_));
  return Pair{chain, key};
}

// Member order matters: stream is built from io and context and, being declared after them, is
// destroyed before them. buffered carries bytes received beyond the last reply.
struct TlsClient::Impl {
  asio::io_context io;
  ssl::context context{ssl::context::tls_client};
  ssl::stream<tcp::socket> stream{io, context};
  std::string buffered;
};

TlsClient::TlsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsClient::~TlsClient() {
  boost::system::error_code ignored;
  // Closes the socket without a TLS shutdown exchange; an error is dropped, as a destructor has
  // nobody to report it to.
  impl_->stream.lowest_layer().close(ignored);
}

std::unique_ptr<TlsClient> TlsClient::Connect(int port, const std::filesystem::path& ca_file,
                                              std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  impl->context.load_verify_file(ca_file.string(), ec);
  if (ec) return nullptr;
  impl->stream.set_verify_mode(ssl::verify_peer);
  // verify_peer checks the chain; this adds the host name. Without it a certificate that the same
  // CA issued for another host would pass.
  impl->stream.set_verify_callback(ssl::host_name_verification("localhost"));
  // Names the host in the handshake (SNI), so a server with several certificates can choose; it
  // has to be set before the handshake.
  SSL_set_tlsext_host_name(impl->stream.native_handle(), "localhost");
  auto& socket = impl->stream.lowest_layer();
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port)),
                 ec);
  if (ec) return nullptr;
  // Blocking calls end with an error instead of hanging on a silent server.
  const timeval bound{.tv_sec = timeout.count() / 1000,
                      .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  // tv_usec must stay below one million, hence the split: 2500 ms gives 2 s and 500000
  // microseconds.
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  impl->stream.handshake(ssl::stream_base::client, ec);
  if (ec) return nullptr;
  return std::unique_ptr<TlsClient>(new TlsClient(std::move(impl)));
}

std::string TlsClient::PeerName() const {
  // get1 hands over a reference that must be released with X509_free. The name is copied into the
  // local array first, cut to 255 characters if longer.
  X509* cert = SSL_get1_peer_certificate(impl_->stream.native_handle());
  if (cert == nullptr) return "";
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  X509_free(cert);
  return name;
}

std::optional<HttpResponse> TlsClient::Get(const std::string& target) {
  // Without a Connection header HTTP/1.1 keeps the connection open, so the next request can use
  // it.
  return Exchange("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

std::optional<HttpResponse> TlsClient::Exchange(const std::string& request) {
  boost::system::error_code ec;
  asio::write(impl_->stream, asio::buffer(request), ec);
  if (ec) return std::nullopt;
  std::string& data = impl_->buffered;
  // Reads until the head and the Content-Length it announces are in.
  for (;;) {
    // The buffer is searched before reading, since an earlier read may already have brought in
    // this reply.
    const size_t head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // The head is parsed by itself to learn the body's length. With no Content-Length the length
      // counts as 0 and the reply ends at the blank line.
      HttpResponse head = ParseResponse(data.substr(0, head_end + 4));
      const size_t length = std::stoul(head.Header("Content-Length").value_or("0"));
      if (data.size() >= head_end + 4 + length) {
        HttpResponse response = ParseResponse(data.substr(0, head_end + 4 + length));
        // With head_end 100 and length 20 the reply takes 124 bytes; if 130 have arrived, 6 stay
        // for the next call.
        data.erase(0, head_end + 4 + length);
        return response;
      }
    }
    char chunk[16384];
    const size_t n = impl_->stream.read_some(asio::buffer(chunk), ec);
    if (ec) return std::nullopt;
    data.append(chunk, n);
  }
}

}  // namespace testing_support
