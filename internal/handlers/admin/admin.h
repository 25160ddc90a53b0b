// The administration: sign-in, sign-out, password change, and the editing of
// articles with their tags, of tags and of the author's pages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/web/ctx.h"
#include "internal/i18n/i18n.h"
#include "internal/ports/admin.h"
#include "internal/ports/site.h"

namespace admin {

// Sign-in, sign-out and password change. The sign-in handler hashes its
// stand-in password for unknown user names once, here; that can fail.
errors::Result<web::Handler> LoginHandler(std::shared_ptr<const ConfigService> config,
                                          std::shared_ptr<const AuthService> auth,
                                          std::shared_ptr<const UserRepository> users);
// Sign-out revokes its token; a password change revokes every token of the
// user issued before it and signs this browser in again.
web::Handler LogoutHandler(std::shared_ptr<const ConfigService> config,
                           std::shared_ptr<const AuthService> auth,
                           std::shared_ptr<const RevocationService> revocations);
web::Handler ChangePassword(std::shared_ptr<const ConfigService> config,
                            std::shared_ptr<const AuthService> auth,
                            std::shared_ptr<const UserRepository> users,
                            std::shared_ptr<const RevocationService> revocations);

// Articles and tags: every write that commits then tells `cache`.
// Articles.
// With `site` scheduling articles, the list marks those still to come.
web::Handler ArticleHandler(std::shared_ptr<const ArticleRepository> articles,
                            std::shared_ptr<const SiteSettings> site = nullptr);
// What the article pages share: a write runs in one transaction over the
// article, its tag links and its Markdown source, and tells `cache`.
struct ArticleServices {
  std::shared_ptr<const TransactionManager> tm;
  std::shared_ptr<const ArticleRepository> articles;
  std::shared_ptr<const TagRepository> tags;
  std::shared_ptr<const ArticleTagRepository> article_tags;
  std::shared_ptr<const ArticleSourceRepository> sources;
  std::shared_ptr<CacheService> cache;
  // Converts the Markdown of saves.
  std::shared_ptr<const MarkdownService> markdown;
  // The kept versions a save may restore.
  std::shared_ptr<const RevisionRepository> revisions;
  // The author's choices (cover optional, scheduling); null: none made.
  std::shared_ptr<const SiteSettings> site = nullptr;
};
web::Handler AddArticleHandler(ArticleServices services);
// Showing the edit page reads the article's Markdown source; a save converts
// Markdown to the HTML it stores and keeps or drops the source.
web::Handler EditArticleHandler(ArticleServices services);
web::Handler DeleteArticleHandler(ArticleServices services);

// The versions that saves of an article replaced: the list (the article now
// first, each with what changed against the version before it), and one
// version with its fields and its text's changes against the version before
// it or, with "?compare=current", against the article now. A version is
// restored by a save of the edit page whose body names it as "restore".
web::Handler ArticleRevisionsHandler(std::shared_ptr<const RevisionRepository> revisions);
web::Handler ArticleRevisionHandler(std::shared_ptr<const RevisionRepository> revisions,
                                    std::shared_ptr<const TagRepository> tags);

// The editor's preview: the posted text as the HTML fragment it stands for.
// A conversion refused by `markdown` answers 413 (too large) or 503 (busy)
// with the Russian reason as plain text.
web::Handler PreviewHandler(std::shared_ptr<const MarkdownService> markdown);

// Picture uploads: a multipart body with one part, "file", that holds a
// PNG, JPEG, GIF, WebP or AVIF picture of at most `max_bytes`, stored by
// `media`. Answers JSON: {"url", "width", "height"}, or {"error"} with a
// Russian text and the status (400 for the form, 413, 415).
web::Handler UploadHandler(std::shared_ptr<const MediaService> media, size_t max_bytes);
inline constexpr std::string_view kUploadPath = "/admin/upload";
// The upload's refusal text for a status that ends it before the handler
// (413 for a body past its limit, 403, 408) or in it, in `lang`.
std::string UploadRefusalText(const i18n::Lang& lang, int status, size_t max_bytes);

// The author's pages at top-level addresses. A write runs in one transaction
// that tells `cache`; then this instance reads the active addresses again
// (`directory`). The form refuses an address that `reserved` names.
struct PageServices {
  std::shared_ptr<const TransactionManager> tm;
  std::shared_ptr<const PageRepository> pages;
  std::shared_ptr<const PageDirectory> directory;
  std::shared_ptr<const ReservedAddresses> reserved;
  std::shared_ptr<CacheService> cache;
  std::shared_ptr<const MarkdownService> markdown;
};
web::Handler PageListHandler(std::shared_ptr<const PageRepository> pages);
web::Handler AddPageHandler(PageServices services);
web::Handler EditPageHandler(PageServices services);
web::Handler DeletePageHandler(PageServices services);

// Tags.
web::Handler TagHandler(std::shared_ptr<const TagRepository> tags);
struct TagServices {
  std::shared_ptr<const TagRepository> tags;
  std::shared_ptr<CacheService> cache;
};
web::Handler AddTagHandler(TagServices services);
web::Handler EditTagHandler(TagServices services);
web::Handler DeleteTagHandler(TagServices services);

// The site page (GET the form, POST a save): the site's own choices.
web::Handler SiteHandler(std::shared_ptr<SiteSettings> site);

}  // namespace admin
