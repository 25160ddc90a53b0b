// Subscribing over the real tables: the waiting row and its confirmation
// letter come together, the letter's link confirms, and the answer is the
// same whether or not the address was there.
#include "internal/services/subscriptions/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/db/testing/pg_test_env.h"
#include "internal/repositories/delivery_repository.h"
#include "internal/repositories/subscriber_repository.h"
#include "internal/repositories/transaction_manager.h"

namespace subscriptions {
namespace {

namespace json = boost::json;
using std::chrono::hours;

// What Python's email package (default policy) reads from `letter`.
json::object Parsed(const std::string& letter) {
  const auto path =
      std::filesystem::temp_directory_path() / ("confirm-" + std::to_string(::getpid()) + ".eml");
  std::ofstream(path, std::ios::binary) << letter;
  const std::string command =
      "python3 " VELMORA_SOURCE_DIR "/common/smtp/testdata/parse_letter.py " + path.string();
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  boost::system::error_code ec;
  const json::value value = json::parse(out, ec);
  EXPECT_FALSE(ec) << out;
  return value.is_object() ? value.as_object() : json::object{};
}

class SubscriptionServiceTest : public db::pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db_->ExecScript(ctx_, "TRUNCATE subscriber, delivery RESTART IDENTITY"));
    const auto statements = repositories::NewDB(db_);
    subscribers_ = repositories::InitSubscriberRepository(statements);
    service_ = std::make_unique<Service>(
        subscribers_, repositories::InitDeliveryRepository(statements, db_),
        std::make_shared<const repositories::TransactionManager>(db_),
        Options{.site_url = "https://blog.velmora.test",
                .site_name = "\xd0\x91\xd0\xbb\xd0\xbe\xd0\xb3",  // Блог
                .from_address = "blog@velmora.test",
                .destination = "localhost:587"});
  }

  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    auto rows = db_->Query(ctx_, sql, {});
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::vector<std::string>> out;
    if (!rows) return out;
    for (int r = 0; r < (*rows)->RowCount(); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < (*rows)->ColumnCount(); ++c) {
        row.emplace_back((*rows)->Cell(r, c).value_or("NULL"));
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  SubscribeOutcome Subscribe(std::string_view address) {
    return service_->Subscribe(ctx_, address, "ru", texts_, now_);
  }

  const context::Context ctx_ = context::Context::Background();
  const ConfirmationTexts texts_{.subject =
                                     "\xd0\x9f\xd0\xbe\xd0\xb4\xd1\x82\xd0\xb2\xd0\xb5\xd1\x80"
                                     "\xd0\xb4\xd0\xb8\xd1\x82\xd0\xb5 \xd0\xbf\xd0\xbe\xd0\xb4"
                                     "\xd0\xbf\xd0\xb8\xd1\x81\xd0\xba\xd1\x83",
                                 .body = "Follow {link} within two days.\n"};
  const Clock::time_point now_ = Clock::now();
  std::shared_ptr<repositories::SubscriberRepository> subscribers_;
  std::unique_ptr<Service> service_;
};

TEST_F(SubscriptionServiceTest, TheConfirmationLetterIsQueuedWithTheRowAndItsLinkConfirms) {
  // " Reader@Пример.РФ "
  ASSERT_TRUE(
      Subscribe(" Reader@\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd0\xa0\xd0\xa4 "));
  const std::string address = "Reader@xn--e1afmkfd.xn--p1ai";
  EXPECT_EQ(Rows("SELECT address, language, confirmed_at IS NULL FROM subscriber"),
            (std::vector<std::vector<std::string>>{{address, "ru", "t"}}));
  const auto queued = Rows("SELECT kind, target, destination, payload, message_id FROM delivery");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0][0], "mail");
  EXPECT_EQ(queued[0][1], address);
  EXPECT_EQ(queued[0][2], "localhost:587");

  const json::object letter = Parsed(queued[0][3]);
  EXPECT_EQ(letter.at("defects").as_array().size(), 0u) << json::serialize(letter);
  EXPECT_EQ(json::value_to<std::string>(letter.at("from_name")),
            "\xd0\x91\xd0\xbb\xd0\xbe\xd0\xb3");
  EXPECT_EQ(json::value_to<std::string>(letter.at("subject")), texts_.subject);
  EXPECT_EQ(json::value_to<std::string>(letter.at("message_id")), queued[0][4]);
  const std::string text =
      json::value_to<std::string>(letter.at("parts").as_array()[0].as_array()[2]);
  const std::string prefix = "Follow https://blog.velmora.test/subscribe/confirm?token=";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const std::string token =
      text.substr(prefix.size(), text.find(' ', prefix.size()) - prefix.size());

  const auto late = service_->Confirm(ctx_, token, now_ + hours(49));
  ASSERT_FALSE(late);
  ASSERT_TRUE(std::holds_alternative<TokenProblem>(late.error()));
  EXPECT_EQ(std::get<TokenProblem>(late.error()), TokenProblem::kExpired);
  auto confirmed = service_->Confirm(ctx_, token, now_ + hours(47));
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(*confirmed, address);
  auto readers = subscribers_->Confirmed(ctx_);
  ASSERT_TRUE(readers);
  EXPECT_EQ(*readers, (std::vector<models::Subscriber>{{address, "ru"}}));

  // Asked again for a confirmed address: the same answer, and no letter.
  ASSERT_TRUE(Subscribe(address));
  EXPECT_EQ(Rows("SELECT count(*) FROM delivery")[0][0], "1");

  auto link = service_->UnsubscribeLink(ctx_, address);
  ASSERT_TRUE(link);
  const std::string leave = link->substr(link->find("token=") + 6);
  EXPECT_FALSE(service_->Confirm(ctx_, leave, now_)) << "an unsubscribe link confirms nothing";
  EXPECT_EQ(service_->Unsubscribe(ctx_, leave, now_ + hours(24 * 400)), address);
  EXPECT_EQ(Rows("SELECT count(*) FROM subscriber")[0][0], "0");
  EXPECT_FALSE(service_->Confirm(ctx_, token, now_)) << "a reader who left is not confirmed back";
  EXPECT_EQ(Rows("SELECT count(*) FROM subscriber")[0][0], "0");
}

TEST_F(SubscriptionServiceTest, AHostileAddressLeavesNoRowAndNoLetter) {
  const struct {
    std::string address;
    AddressProblem want;
  } cases[] = {
      {"a@b.test\r\nBcc: all@b.test", AddressProblem::kControl},
      {std::string(10 * 1024, 'a') + "@b.test", AddressProblem::kTooLong},
      {std::string("a@b\0.test", 9), AddressProblem::kControl},
      {"a@b\xff.test", AddressProblem::kNotUTF8},
  };
  for (const auto& c : cases) {
    const auto got = Subscribe(c.address);
    ASSERT_FALSE(got);
    ASSERT_TRUE(std::holds_alternative<AddressProblem>(got.error()));
    EXPECT_EQ(std::get<AddressProblem>(got.error()), c.want);
  }
  EXPECT_EQ(
      Rows("SELECT (SELECT count(*) FROM subscriber) + (SELECT count(*) FROM delivery)")[0][0],
      "0");
}

}  // namespace
}  // namespace subscriptions
