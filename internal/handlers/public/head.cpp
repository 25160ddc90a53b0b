#include "internal/handlers/public/head.h"

#include <boost/url.hpp>

#include "internal/handlers/public/feed_format.h"

namespace handler::head {
namespace {

std::string Text(const models::NullString& text) { return text.Valid ? text.String : ""; }

// og:title, og:description, og:type and, on a site address, the canonical
// address of `path`.
void AddCommon(view::Map& bindings, std::string_view site_url, std::string_view path,
               std::string title, std::string description, std::string_view type) {
  bindings.emplace("ogTitle", std::move(title));
  bindings.emplace("ogDescription", std::move(description));
  bindings.emplace("ogType", std::string(type));
  if (!site_url.empty()) bindings.emplace("canonicalURL", std::string(site_url).append(path));
}

}  // namespace

std::string TagPath(std::string_view url) { return "/tag/" + feed::PathSegment(url); }

std::string ArticlePath(std::string_view url) { return "/article/" + feed::PathSegment(url); }

std::string AbsoluteImage(std::string_view site_url, std::string_view article_path,
                          std::string_view image) {
  if (site_url.empty() || image.empty()) return "";
  const std::string page = std::string(site_url).append(article_path);
  const auto base = boost::urls::parse_uri(page);
  const auto reference = boost::urls::parse_uri_reference(image);
  if (!base || !reference) return "";
  boost::urls::url absolute;
  if (!boost::urls::resolve(*base, *reference, absolute)) return "";
  if (absolute.scheme_id() != boost::urls::scheme::http &&
      absolute.scheme_id() != boost::urls::scheme::https) {
    return "";
  }
  return std::string(absolute.buffer());
}

void AddListHead(view::Map& bindings, std::string_view site_url, std::string_view path,
                 std::string title, std::string description, std::string_view default_image) {
  AddCommon(bindings, site_url, path, std::move(title), std::move(description), "website");
  const std::string image = AbsoluteImage(site_url, path, default_image);
  if (!image.empty()) bindings.emplace("ogImage", image);
}

void AddArticleHead(view::Map& bindings, std::string_view site_url,
                    const models::ArticleRevision& revision, const site::Settings& site) {
  const models::Article& article = revision.article;
  // Search engines show the description; an article without one has its
  // preview text.
  std::string description = Text(article.MetaDescription);
  if (description.empty()) description = Text(article.PreviewText);
  const std::string path = ArticlePath(article.URL);
  const std::string published = feed::Rfc3339(article.PublishTime);
  AddCommon(bindings, site_url, path, article.Title, description, "article");
  bindings.emplace("publishedTime", published);
  if (site_url.empty()) return;

  std::string image = AbsoluteImage(site_url, path, Text(article.Image));
  if (image.empty()) image = AbsoluteImage(site_url, path, site.image);
  if (!image.empty()) bindings.emplace("ogImage", image);
  view::Map posting;
  posting.emplace("@context", "https://schema.org");
  posting.emplace("@type", "BlogPosting");
  posting.emplace("headline", article.Title);
  posting.emplace("datePublished", published);
  posting.emplace("dateModified", revision.UpdatedAt > article.PublishTime
                                      ? feed::Rfc3339(revision.UpdatedAt)
                                      : published);
  if (!image.empty()) posting.emplace("image", image);
  posting.emplace("url", std::string(site_url).append(path));
  if (!description.empty()) posting.emplace("description", description);
  if (!site.author_name.empty()) {
    posting.emplace("author", view::Map{{"@type", "Person"}, {"name", site.author_name}});
  }
  if (!site.name.empty()) {
    posting.emplace("publisher", view::Map{{"@type", "Organization"}, {"name", site.name}});
  }
  bindings.emplace("jsonLD", std::move(posting));
}

}  // namespace handler::head
