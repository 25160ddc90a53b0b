// What the public pages' heads tell link previews and search engines: new
// bindings beside each page's own (Open Graph texts, the canonical address,
// the article's structured data). Absolute addresses come only from
// SITE_URL, never from a request, so a cached page holds no reader's Host.
#pragma once

#include <string>
#include <string_view>

#include "common/view/value.h"
#include "internal/models/article.h"
#include "internal/models/site.h"

namespace handler::head {

// The root-relative address of a tag's or an article's page, its URL part
// percent-encoded.
std::string TagPath(std::string_view url);
std::string ArticlePath(std::string_view url);

// `image` (an article's picture: absolute, root-relative or relative to the
// article's page) as an absolute address on `site_url`; empty when there is
// no picture or it is not an http(s) address.
std::string AbsoluteImage(std::string_view site_url, std::string_view article_path,
                          std::string_view image);

// A list page (main or tag page) at `path`: og:title, og:description and
// og:type "website"; with a site address also the canonical address and, when
// the author chose one, the default picture of link previews as og:image.
void AddListHead(view::Map& bindings, std::string_view site_url, std::string_view path,
                 std::string title, std::string description, std::string_view default_image = {});

// The article page: og texts with og:type "article", article:published_time
// and, with a site address, the canonical address, og:image and the
// BlogPosting structured data, dated by the revision's last change. The
// site's default picture stands in for an article without one; the site's
// author and name, when chosen, are the posting's author and publisher.
void AddArticleHead(view::Map& bindings, std::string_view site_url,
                    const models::ArticleRevision& revision,
                    const site::Settings& site = site::Settings{});

}  // namespace handler::head
