#include "internal/services/delivery/mail_sender.h"

#include <gtest/gtest.h>

#include "common/smtp/fake_server_test_util.h"
#include "common/text/base64.h"

namespace delivery {
namespace {

using smtp::testing::FakeServer;
using smtp::testing::On;
using smtp::testing::OnData;

std::vector<smtp::testing::Step> Refusing(std::string rcpt_reply) {
  const auto b64 = [](std::string_view text) { return text::Base64Encode(text); };
  return {smtp::testing::Send("220 fake.test ready\r\n"),
          On("250-fake.test hello\r\n250 AUTH LOGIN\r\n"),
          On("334 " + b64("Username:") + "\r\n"),
          On("334 " + b64("Password:") + "\r\n"),
          On("235 ok\r\n"),
          On("250 ok\r\n"),
          On(std::move(rcpt_reply))};
}

// The queue learns from the sender whether to try again: only the relay's
// refusal of this recipient for good ends the row.
TEST(MailSenderTest, ARecipientRefusedForGoodIsPermanentAndABusyOneIsNot) {
  const struct {
    std::string reply;
    bool permanent;
  } cases[] = {{"550 5.1.1 no such user\r\n", true}, {"452 4.2.2 mailbox full\r\n", false}};
  for (const auto& c : cases) {
    FakeServer server(Refusing(c.reply));
    auto client = smtp::NewSMTP(
        smtp::NewConfig(smtp::WithHost("127.0.0.1"), smtp::WithPort(server.Port()),
                        smtp::WithUsername("blog@velmora.test"), smtp::WithPassword("secret"),
                        smtp::WithTimeout(std::chrono::seconds(3))));
    ASSERT_TRUE(client);
    const MailSender sender(*client);
    EXPECT_EQ(sender.Destination(), "127.0.0.1:" + std::to_string(server.Port()));
    const auto sent =
        sender.Send(context::Context::Background(), {.ID = 1,
                                                     .Kind = "mail",
                                                     .Target = "reader@velmora.test",
                                                     .Destination = sender.Destination(),
                                                     .Payload = "Subject: hi\r\n\r\nhello\r\n",
                                                     .MessageID = "<1@velmora.test>",
                                                     .Attempts = 1,
                                                     .CreatedAt = {}});
    ASSERT_FALSE(sent) << c.reply;
    EXPECT_EQ(errors::Is(sent.error(), kPermanent), c.permanent) << sent.error().Message();
    EXPECT_NE(sent.error().Message().find("mail to reader@velmora.test: RCPT TO: " +
                                          c.reply.substr(0, 3)),
              std::string::npos)
        << sent.error().Message();
  }
}

}  // namespace
}  // namespace delivery
