#include "internal/handlers/public/json_feed.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace handler::feed {
namespace {

using namespace std::chrono;

Channel Sample() {
  Channel channel;
  channel.title = "Блог \"с кавычками\"";
  channel.page = "https://b.example/";
  channel.self = "https://b.example/feed.json";
  channel.author = "Анна";
  channel.language = "ru";
  Entry entry;
  entry.title = "Первая\nстрока";
  entry.link = "https://b.example/article/first";
  entry.published = sys_days{2024y / 3 / 5} + 12h;
  entry.updated = sys_days{2024y / 3 / 6};
  entry.html = "<p>a \\ b</p><script>x</script>";
  entry.categories = {"C++", "Базы"};
  entry.image = "https://b.example/i.png";
  channel.entries.push_back(entry);
  entry.link = "https://b.example/article/second";
  entry.categories.clear();
  entry.image.clear();
  entry.summary.clear();
  channel.entries.push_back(entry);
  return channel;
}

TEST(JsonFeedTest, TextsSurviveAndAbsentOptionalsAreLeftOut) {
  const auto feed = boost::json::parse(JsonFeed(Sample())).as_object();
  EXPECT_EQ(feed.at("version"), "https://jsonfeed.org/version/1.1");
  EXPECT_EQ(feed.at("title"), "Блог \"с кавычками\"");
  EXPECT_EQ(feed.at("authors").as_array().at(0).at("name"), "Анна");
  EXPECT_EQ(feed.at("language"), "ru");
  EXPECT_FALSE(feed.contains("description"));
  const auto& items = feed.at("items").as_array();
  ASSERT_EQ(items.size(), 2U);
  const auto& first = items.at(0).as_object();
  EXPECT_EQ(first.at("id"), "https://b.example/article/first");
  EXPECT_EQ(first.at("title"), "Первая\nстрока");
  EXPECT_EQ(first.at("content_html"), "<p>a \\ b</p><script>x</script>");
  EXPECT_EQ(first.at("date_published"), "2024-03-05T12:00:00Z");
  EXPECT_EQ(first.at("date_modified"), "2024-03-06T00:00:00Z");
  EXPECT_EQ(first.at("tags"), (boost::json::array{"C++", "Базы"}));
  EXPECT_EQ(first.at("image"), "https://b.example/i.png");
  const auto& second = items.at(1).as_object();
  EXPECT_FALSE(second.contains("tags"));
  EXPECT_FALSE(second.contains("image"));
  EXPECT_FALSE(second.contains("summary"));
}

TEST(JsonFeedTest, AnEmptyChannelHasAnEmptyItemList) {
  Channel channel = Sample();
  channel.entries.clear();
  channel.author.clear();
  const auto feed = boost::json::parse(JsonFeed(channel)).as_object();
  EXPECT_TRUE(feed.at("items").as_array().empty());
  EXPECT_FALSE(feed.contains("authors"));
}

}  // namespace
}  // namespace handler::feed
