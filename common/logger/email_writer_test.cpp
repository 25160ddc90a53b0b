/*
 * Tests the e-mail writer against a fake SMTP client that keeps the mails in memory. Each test
 * shares the client with the writer, so it can look at what was sent, or make sending fail, after
 * the writer has been built.
 */
#include "common/logger/email_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace logger {
namespace {

struct Mail {
  std::string to;
  std::string subject;
  std::string body;
  bool is_html;
};

class FakeSMTPClient : public SMTPClient {
 public:
  errors::Status Send(std::string_view to, std::string_view subject, std::string_view body,
                      bool is_html) override {
    // The arguments are views, so they are copied to outlive the call. The mail is recorded before
    // the failure check, so a failed attempt is stored as well.
    mails.push_back({std::string(to), std::string(subject), std::string(body), is_html});
    if (fail) return errors::Fail("smtp: connection refused");
    return {};
  }
  std::vector<Mail> mails;
  bool fail = false;
};

// Only the recipient is checked, so the second call succeeds with an empty subject.
TEST(NewEmailWriterTest, RefusesAnEmptyRecipientButNotAnEmptySubject) {
  const auto client = std::make_shared<FakeSMTPClient>();
  const errors::Result<EmailWriter> no_recipient = NewEmailWriter("", "Subject", client);
  ASSERT_FALSE(no_recipient.has_value());
  EXPECT_EQ(no_recipient.error().Message(), "empty recipient");
  EXPECT_TRUE(NewEmailWriter("ops@example.org", "", client).has_value());
}

TEST(EmailWriterTest, MailsTheRecordReindentedAsPlainText) {
  const auto client = std::make_shared<FakeSMTPClient>();
  const errors::Result<EmailWriter> writer = NewEmailWriter("ops@example.org", "Blog", client);
  ASSERT_TRUE(writer.has_value());
  // The record ends in a newline, which the expected body keeps after its closing brace.
  const std::string record =
      R"({"time":"2024-01-02T03:04:05Z","level":"ERROR","source":{"function":"f","file":"a.cpp","line":7},"msg":"boom"})"
      "\n";
  ASSERT_TRUE(writer->Write(record).has_value());
  ASSERT_EQ(client->mails.size(), 1u);
  const Mail& mail = client->mails[0];
  EXPECT_EQ(mail.to, "ops@example.org");
  EXPECT_EQ(mail.subject, "Blog");
  EXPECT_FALSE(mail.is_html);
  EXPECT_EQ(mail.body,
            "{\n"
            "    \"time\": \"2024-01-02T03:04:05Z\",\n"
            "    \"level\": \"ERROR\",\n"
            "    \"source\": {\n"
            "        \"function\": \"f\",\n"
            "        \"file\": \"a.cpp\",\n"
            "        \"line\": 7\n"
            "    },\n"
            "    \"msg\": \"boom\"\n"
            "}\n");
}

TEST(EmailWriterTest, NotePrecedesTheRecordAfterAnEmptyLine) {
  const auto client = std::make_shared<FakeSMTPClient>();
  const errors::Result<EmailWriter> writer = NewEmailWriter("ops@example.org", "", client);
  ASSERT_TRUE(writer.has_value());
  // The note is plain text placed before the indented JSON; it is not indented or quoted itself.
  ASSERT_TRUE(writer->Write("{\"msg\":\"m\"}\n", "3 left out").has_value());
  ASSERT_EQ(client->mails.size(), 1u);
  EXPECT_EQ(client->mails[0].body, "3 left out\n\n{\n    \"msg\": \"m\"\n}\n");
}

TEST(EmailWriterTest, ReportsSendFailuresAndDoesNotMailTextThatIsNotJSON) {
  const auto client = std::make_shared<FakeSMTPClient>();
  const errors::Result<EmailWriter> writer = NewEmailWriter("ops@example.org", "", client);
  ASSERT_TRUE(writer.has_value());
  // Indentation fails before the client is reached, so no mail is recorded even though the client
  // would accept one.
  EXPECT_FALSE(writer->Write("not a record\n").has_value());
  EXPECT_TRUE(client->mails.empty());

  // The writer holds the same client object, so the change takes effect on its next Write.
  client->fail = true;
  const errors::Status sent = writer->Write("{\"msg\":\"m\"}\n");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "smtp: connection refused");
}

}  // namespace
}  // namespace logger
