// The administration: sign-in, sign-out, password change, and the editing of
// articles with their tags and of tags.
#pragma once

#include <memory>

#include "common/web/ctx.h"
#include "internal/services/handler/admin/services.h"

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
web::Handler ArticleHandler(std::shared_ptr<const ArticleRepository> articles);
web::Handler AddArticleHandler(std::shared_ptr<const TransactionManager> tm,
                               std::shared_ptr<const ArticleRepository> articles,
                               std::shared_ptr<const TagRepository> tags,
                               std::shared_ptr<const ArticleTagRepository> article_tags,
                               std::shared_ptr<const ArticleSourceRepository> sources,
                               std::shared_ptr<CacheService> cache);
// Showing the edit page reads the article's Markdown source; a save converts
// Markdown to the HTML it stores and keeps or drops the source.
web::Handler EditArticleHandler(std::shared_ptr<const TransactionManager> tm,
                                std::shared_ptr<const ArticleRepository> articles,
                                std::shared_ptr<const TagRepository> tags,
                                std::shared_ptr<const ArticleTagRepository> article_tags,
                                std::shared_ptr<const ArticleSourceRepository> sources,
                                std::shared_ptr<CacheService> cache);
web::Handler DeleteArticleHandler(std::shared_ptr<const TransactionManager> tm,
                                  std::shared_ptr<const ArticleRepository> articles,
                                  std::shared_ptr<const ArticleTagRepository> article_tags,
                                  std::shared_ptr<CacheService> cache);

// The editor's preview: the posted text as the HTML fragment it stands for.
web::Handler PreviewHandler();

// Tags.
web::Handler TagHandler(std::shared_ptr<const TagRepository> tags);
web::Handler AddTagHandler(std::shared_ptr<const TagRepository> tags,
                           std::shared_ptr<CacheService> cache);
web::Handler EditTagHandler(std::shared_ptr<const TagRepository> tags,
                            std::shared_ptr<CacheService> cache);
web::Handler DeleteTagHandler(std::shared_ptr<const TagRepository> tags,
                              std::shared_ptr<CacheService> cache);

}  // namespace admin
