/*
 * Checks the translation from text settings to service options. Each test feeds key and value
 * pairs through config::FromSettings, as ServiceFrom does for all of them, and then inspects the
 * resulting option object, so parsing and mapping are covered together. No database, mail server
 * or cache is started.
 */
#include "internal/service_provider/options.h"

#include <gtest/gtest.h>

namespace service_provider {
namespace {

using namespace std::chrono_literals;

config::Service ServiceFrom(const dotenv::Settings& settings) {
  auto service = config::FromSettings(settings);
  EXPECT_TRUE(service.has_value()) << service.error().Message();
  return *service;
}

// The values differ from one another so that swapped options show up: 3 idle against 9 open
// connections, 30 seconds against 5 minutes.
TEST(OptionsTest, PoolGetsBothLifetimesAndEveryConnectionSetting) {
  const auto config = ServiceFrom({{"DB_DRIVER", "postgres"},
                                   {"DB_HOST", "db.local"},
                                   {"DB_PORT", "5433"},
                                   {"DB_USER", "u"},
                                   {"DB_PASSWORD", "p"},
                                   {"DB_NAME", "blog"},
                                   {"DB_MAX_IDLE_CONNS", "3"},
                                   {"DB_MAX_OPEN_CONNS", "9"},
                                   {"DB_MAX_IDLE_CONN_LIFETIME", "30s"},
                                   {"DB_MAX_OPEN_CONN_LIFETIME", "5m"},
                                   {"DB_SSL_MODE", "require"}});
  const db::Config db = DBConfig(config);
  EXPECT_EQ(db.driver(), "postgres");
  EXPECT_EQ(db.host(), "db.local");
  EXPECT_EQ(db.port(), 5433);
  EXPECT_EQ(db.username(), "u");
  EXPECT_EQ(db.password(), "p");
  EXPECT_EQ(db.dbname(), "blog");
  EXPECT_EQ(db.max_idle_conns(), 3);
  EXPECT_EQ(db.max_open_conns(), 9);
  EXPECT_EQ(db.max_idle_conn_lifetime(), std::chrono::nanoseconds(30s));
  EXPECT_EQ(db.max_open_conn_lifetime(), std::chrono::nanoseconds(5min));
  EXPECT_EQ(db.ssl_mode(), "require");
}

// With no settings at all both durations are zero. The has_value checks matter as much as the
// values: they separate a zero that was given from an option that was never set.
TEST(OptionsTest, CacheOptionsAreGivenEvenWhenZero) {
  const auto cache = CacheConfig(ServiceFrom({}));
  ASSERT_TRUE(cache.expiration.has_value());
  EXPECT_EQ(*cache.expiration, 0ns);
  ASSERT_TRUE(cache.cleanup_interval.has_value());
  EXPECT_EQ(*cache.cleanup_interval, 0ns);
}

TEST(OptionsTest, MailClientNeedsAllFourSettings) {
  const dotenv::Settings complete = {
      {"SMTP_PASSWORD", "pw"}, {"SMTP_USER", "me"}, {"SMTP_HOST", "mail"}, {"SMTP_PORT", "25"}};
  EXPECT_TRUE(HasMailSettings(ServiceFrom(complete)));
  // Four rounds, each copying the complete settings without one key and then adding that key back
  // with a value that counts as unset.
  for (const auto& [key, value] : complete) {
    dotenv::Settings missing;
    for (const auto& entry : complete) {
      if (entry.first != key) missing.push_back(entry);
    }
    // The port is a number, so its unset value is "0"; the three texts use an empty string.
    missing.emplace_back(key, key == "SMTP_PORT" ? "0" : "");
    EXPECT_FALSE(HasMailSettings(ServiceFrom(missing))) << key;
  }
}

// "loud" is no level, so information stays in force. "error-2" is a level with an offset and does
// parse: it gives 6, two below error.
TEST(OptionsTest, LevelTextsThatNameNoLevelLeaveInformation) {
  const auto config = ServiceFrom({{"LOGGER_STDOUT_LEVEL", "loud"},
                                   {"LOGGER_EMAIL_LEVEL", "error-2"},
                                   {"LOGGER_STDOUT_ENABLED", "true"}});
  const auto options = LoggerOptions(config);
  // Nine options without a mail client; this count has to change whenever LoggerOptions gains or
  // loses one.
  EXPECT_EQ(options.size(), 9u);
  const logger::Config logger = logger::NewConfig(options);
  EXPECT_EQ(logger.stdout_log_level, logger::kInfo);
  EXPECT_EQ(logger.email_log_level, 6);
  EXPECT_TRUE(logger.stdout_log_enabled);
  EXPECT_FALSE(logger.email_log_enabled);
}

// The null pointer stands for a setting that is left out entirely. Absent and "0" both end at 10,
// so zero does not switch the limit off, while 25 is kept as given.
TEST(OptionsTest, MailLimitIsTenAMinuteWhenAbsentOrZero) {
  const std::pair<const char*, std::size_t> cases[] = {{nullptr, 10}, {"0", 10}, {"25", 25}};
  for (const auto& [text, want] : cases) {
    dotenv::Settings settings;
    if (text != nullptr) settings.emplace_back("LOGGER_EMAIL_MAX_PER_MINUTE", text);
    EXPECT_EQ(logger::NewConfig(LoggerOptions(ServiceFrom(settings))).email_max_per_minute, want)
        << (text != nullptr ? text : "absent");
  }
}

}  // namespace
}  // namespace service_provider
