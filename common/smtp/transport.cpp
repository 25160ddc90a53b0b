#include "common/smtp/transport.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/smtp/connection.h"
#include "common/smtp/message.h"
#include "common/text/ascii.h"
#include "common/text/base64.h"

namespace smtp {
namespace {

// EHLO reply lines after the first: "KEYWORD params". Keywords upper-cased.
std::map<std::string, std::string> ParseExtensions(const Reply& ehlo) {
  std::map<std::string, std::string> extensions;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    const std::string_view line = ehlo.lines[i];
    const std::size_t space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    const std::string_view params =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // A line "auth PLAIN LOGIN" is stored as "AUTH" with "PLAIN LOGIN". A bare keyword gets empty
    // parameters, and a repeated keyword keeps those of its last line.
    extensions[text::ToUpperAscii(keyword)] = std::string(params);
  }
  return extensions;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    // Runs of spaces yield no empty words: in "a  b" the second space is found at pos itself, 2,
    // and is skipped.
    if (end > pos) words.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

// One conversation with the server. Remembers what EHLO reported.
class Session {
 public:
  Session(std::unique_ptr<Connection> connection, const Envelope& envelope)
      : connection_(std::move(connection)), envelope_(envelope) {}

  errors::Status Run(const Auth& auth) {
    if (auto greeting = Expect(connection_->ReadReply(), {220}, "greeting"); !greeting) {
      return std::unexpected(std::move(greeting.error()));
    }
    if (auto status = Hello(); !status) return status;
    // A server that offers STARTTLS but then refuses it ends the run here; the session does not go
    // on in clear.
    if (!helo_only_ && extensions_.contains("STARTTLS")) {
      if (auto ready = Command("STARTTLS", {220}, "STARTTLS"); !ready) {
        return std::unexpected(std::move(ready.error()));
      }
      if (auto status = connection_->StartTls(envelope_.host); !status) return status;
      // What the first EHLO reported was read in clear and does not count after the handshake.
      // Asking again replaces server_name_ and extensions_, and a server may offer AUTH only now.
      if (auto status = Ehlo(); !status) return status;
    }
    if (!helo_only_) {
      if (auto status = Authenticate(auth); !status) return status;
    }
    return Deliver();
  }

  // Says goodbye when the server is still there to hear it; the reply does not matter.
  void QuitQuietly() {
    if (!connection_->IsUsable()) return;
    if (connection_->Write("QUIT\r\n")) (void)connection_->ReadReply();
  }

 private:
  static errors::Error Refused(std::string_view what, const Reply& reply) {
    return errors::Error(std::string(what) + ": " + reply.Describe());
  }

  errors::Result<Reply> Expect(errors::Result<Reply> reply, std::initializer_list<int> codes,
                               std::string_view what) {
    if (!reply) return std::unexpected(errors::Wrap(std::move(reply.error()), what));
    if (std::ranges::find(codes, reply->code) == codes.end()) {
      errors::Error refused = Refused(what, *reply);
      // A 5xx to the recipient or to the message itself will not change on
      // a later attempt; one to anything before it is about our own relay
      // settings, which the operator can mend.
      const bool about_the_message = what == "RCPT TO" || what == "DATA";
      if (about_the_message && reply->code >= 500 && reply->code < 600) {
        refused = std::move(refused).WithKind(kPermanentRefusal);
      }
      return std::unexpected(std::move(refused));
    }
    return reply;
  }

  errors::Result<Reply> Command(std::string_view line, std::initializer_list<int> codes,
                                std::string_view what) {
    if (auto written = connection_->Write(std::string(line) + "\r\n"); !written) {
      return std::unexpected(errors::Wrap(std::move(written.error()), what));
    }
    return Expect(connection_->ReadReply(), codes, what);
  }

  errors::Status Ehlo() {
    auto reply = Command("EHLO " + local_name_, {250}, "EHLO");
    if (!reply) return std::unexpected(std::move(reply.error()));
    const auto greeting = SplitWords(reply->lines.front());
    server_name_ = greeting.empty() ? std::string() : greeting.front();
    extensions_ = ParseExtensions(*reply);
    return {};
  }

  // EHLO, or HELO when the server refuses EHLO (it then has no extensions).
  errors::Status Hello() {
    auto ehlo = Ehlo();
    // HELO is tried only after a failure that left the connection usable; otherwise the EHLO error
    // is returned.
    if (ehlo || !connection_->IsUsable()) return ehlo;
    if (auto helo = Command("HELO " + local_name_, {250}, "HELO"); !helo) {
      return std::unexpected(std::move(helo.error()));
    }
    helo_only_ = true;
    return {};
  }

  errors::Status Authenticate(const Auth& auth) {
    const auto offered = extensions_.find("AUTH");
    if (offered == extensions_.end()) {
      return errors::Fail("the server offers no authentication");
    }
    // Credentials never cross a network in clear; a server on this machine's
    // loopback interface is reached without one.
    if (!connection_->IsTls() && !IsLoopback(connection_->PeerAddress())) {
      return errors::Fail("refusing to authenticate without TLS: " + std::string(envelope_.host) +
                          " offers no STARTTLS");
    }
    const ServerInfo info{
        .name = server_name_, .tls = connection_->IsTls(), .auth = SplitWords(offered->second)};
    auto start = auth.Start(info);
    if (!start) return std::unexpected(std::move(start.error()));
    std::string command = "AUTH " + start->mechanism;
    if (start->initial_response) command += " " + text::Base64Encode(*start->initial_response);

    if (auto written = connection_->Write(command + "\r\n"); !written) {
      return std::unexpected(errors::Wrap(std::move(written.error()), "AUTH"));
    }
    // Each 334 carries a base64 challenge and gets one base64 line in answer, 235 leads to the end
    // of the login, and any other code is a refusal. The mechanism decides how many rounds there
    // are.
    for (;;) {
      auto reply = connection_->ReadReply();
      if (!reply) return std::unexpected(errors::Wrap(std::move(reply.error()), "AUTH"));
      if (reply->code == 235) {
        if (auto done = auth.Next(reply->Text(), false); !done) return Cancel(done.error());
        return {};
      }
      if (reply->code != 334) return std::unexpected(Refused("AUTH", *reply));
      const auto challenge = text::Base64Decode(reply->Text());
      if (!challenge) return Cancel(errors::Error("AUTH: challenge is not base64"));
      auto answer = auth.Next(*challenge, true);
      if (!answer) return Cancel(answer.error());
      // A failed result was the mechanism's own error; an empty optional means it has nothing to
      // send. An answer that is an empty string passes and goes out as a blank line.
      if (!*answer) return Cancel(errors::Error("AUTH: no answer to the server's challenge"));
      if (auto written = connection_->Write(text::Base64Encode(**answer) + "\r\n"); !written) {
        return std::unexpected(errors::Wrap(std::move(written.error()), "AUTH"));
      }
    }
  }

  // Ends an exchange that the client cannot continue with "*" (RFC 4954).
  errors::Status Cancel(const errors::Error& err) {
    // The server answers "*" too. Reading that reply here keeps it from being taken for the answer
    // to the QUIT that SendMail sends after a failure.
    if (connection_->Write("*\r\n")) (void)connection_->ReadReply();
    return std::unexpected(err);
  }

  errors::Status Deliver() {
    std::string mail_from = "MAIL FROM:<" + std::string(envelope_.sender) + ">";
    // A parameter may be sent only if the server offered its extension. After HELO the map is
    // empty and the command stays plain; with both offered it ends in "> BODY=8BITMIME SMTPUTF8".
    if (extensions_.contains("8BITMIME")) mail_from += " BODY=8BITMIME";
    if (extensions_.contains("SMTPUTF8")) mail_from += " SMTPUTF8";
    if (auto reply = Command(mail_from, {250}, "MAIL FROM"); !reply) {
      return std::unexpected(std::move(reply.error()));
    }
    const std::string rcpt_to = "RCPT TO:<" + std::string(envelope_.recipient) + ">";
    // 251: the server will forward the message, which is a success too.
    if (auto reply = Command(rcpt_to, {250, 251}, "RCPT TO"); !reply) {
      return std::unexpected(std::move(reply.error()));
    }
    // 354 is the go-ahead, so the message must not be written before it. The verdict on the
    // message itself is the separate 250 read afterwards.
    if (auto reply = Command("DATA", {354}, "DATA"); !reply) {
      return std::unexpected(std::move(reply.error()));
    }
    if (auto written = connection_->Write(EncodeData(envelope_.message)); !written) {
      return std::unexpected(errors::Wrap(std::move(written.error()), "DATA"));
    }
    if (auto accepted = Expect(connection_->ReadReply(), {250}, "DATA"); !accepted) {
      return std::unexpected(std::move(accepted.error()));
    }
    if (auto quit = Command("QUIT", {221}, "QUIT"); !quit) {
      return std::unexpected(std::move(quit.error()));
    }
    return {};
  }

  std::unique_ptr<Connection> connection_;
  // Held by reference, so the envelope must outlive the session; in SendMail it is the caller's
  // argument and does.
  const Envelope& envelope_;
  std::string local_name_ = LocalName();
  std::string server_name_;
  std::map<std::string, std::string> extensions_;
  bool helo_only_ = false;
};

}  // namespace

std::string LocalName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // The size passed leaves out the last byte of the zeroed array, so the name ends in a zero byte
  // even if gethostname cuts it short without one.
  if (gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  const std::string_view host(name.data());
  const bool usable = !host.empty() && std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
  return usable ? std::string(host) : "localhost";
}

errors::Status SendMail(const Envelope& envelope, const Auth& auth,
                        std::chrono::steady_clock::duration timeout) {
  // The addresses are pasted into command lines, where a CR or LF would end the command and start
  // another, so they are checked before a connection is opened.
  if (HasLineBreak(envelope.sender)) return errors::Fail("sender address holds CR or LF");
  if (HasLineBreak(envelope.recipient)) return errors::Fail("recipient address holds CR or LF");
  auto connection = Connection::Open(envelope.host, envelope.port, timeout);
  if (!connection) return std::unexpected(std::move(connection.error()));
  Session session(std::move(*connection), envelope);
  auto status = session.Run(auth);
  // A successful run has already sent QUIT. After a failure the outcome of this one does not
  // replace the error in `status`.
  if (!status) session.QuitQuietly();
  return status;
}

}  // namespace smtp
