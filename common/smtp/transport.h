// The RFC 5321 exchange that delivers one message to one recipient: greeting,
// EHLO (or HELO), STARTTLS, AUTH, MAIL FROM, RCPT TO, DATA and QUIT.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/errors/errors.h"
#include "common/smtp/auth.h"

namespace smtp {

struct Envelope {
  std::string_view host;  // also the name the server's certificate must carry
  std::uint16_t port = 0;
  std::string_view sender;
  std::string_view recipient;
  std::string_view message;  // the message text; line ends and dot-stuffing are done here
};

// Carried by the failure of a send that the server refused for good (a 5xx
// reply to RCPT TO or to the message): sending it again would be refused too.
inline const errors::Kind kPermanentRefusal{"permanent refusal"};

// Sends `envelope.message` and returns the first failure of the exchange.
// Credentials go out only over TLS, or to a server on the loopback interface.
// `timeout` bounds connecting and each reply.
errors::Status SendMail(const Envelope& envelope, const Auth& auth,
                        std::chrono::steady_clock::duration timeout);

// The name this machine gives itself in EHLO: its host name, or "localhost"
// when that is unset or not usable as a domain.
std::string LocalName();

}  // namespace smtp
