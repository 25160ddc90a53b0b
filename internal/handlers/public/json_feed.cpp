#include "internal/handlers/public/json_feed.h"

#include <boost/json.hpp>

namespace handler::feed {
namespace {

void PutText(boost::json::object& object, std::string_view key, const std::string& text) {
  if (!text.empty()) object[key] = text;
}

boost::json::object Item(const Entry& entry) {
  boost::json::object item;
  item["id"] = entry.link;
  item["url"] = entry.link;
  item["title"] = entry.title;
  item["content_html"] = entry.html;
  PutText(item, "summary", entry.summary);
  PutText(item, "image", entry.image);
  item["date_published"] = Rfc3339(entry.published);
  item["date_modified"] = Rfc3339(entry.updated);
  if (!entry.categories.empty()) {
    boost::json::array tags;
    for (const std::string& tag : entry.categories) tags.emplace_back(tag);
    item["tags"] = std::move(tags);
  }
  return item;
}

}  // namespace

std::string JsonFeed(const Channel& channel) {
  boost::json::object feed;
  feed["version"] = "https://jsonfeed.org/version/1.1";
  feed["title"] = channel.title;
  feed["home_page_url"] = channel.page;
  feed["feed_url"] = channel.self;
  PutText(feed, "description", channel.description);
  if (!channel.author.empty()) {
    feed["authors"] = boost::json::array{boost::json::object{{"name", channel.author}}};
  }
  PutText(feed, "language", channel.language);
  boost::json::array items;
  for (const Entry& entry : channel.entries) items.emplace_back(Item(entry));
  feed["items"] = std::move(items);
  return boost::json::serialize(feed);
}

}  // namespace handler::feed
