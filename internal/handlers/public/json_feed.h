// The JSON Feed 1.1 document of a channel, beside the XML feeds.
#pragma once

#include <string>

#include "internal/handlers/public/feed_format.h"

namespace handler::feed {

// version, title, home_page_url, feed_url, description, authors (the
// channel's author), language and items with id (the article's address),
// url, title, content_html, summary, date_published, date_modified, tags
// and image; an empty optional text is left out.
std::string JsonFeed(const Channel& channel);

}  // namespace handler::feed
