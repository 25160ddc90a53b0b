// The handlers' narrow service interfaces, answered by the provider's shared
// instances.
#pragma once

#include <memory>

#include "common/cache/ttl_memory_cache/cache.h"
#include "common/db/tx_manager.h"
#include "internal/repositories/article_repository.h"
#include "internal/repositories/article_tag_repository.h"
#include "internal/repositories/tag_repository.h"
#include "internal/repositories/user_repository.h"
#include "internal/services/auth/service.h"
#include "internal/services/config/config.h"
#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/handler.h"

namespace server::adapters {

using context::Context;

// One object answers two interfaces over one shared cache: a method whose signature both bases
// declare is overridden once here for both. What is stored or dropped through one interface is
// therefore seen through the other.
class Cache final : public handler::CacheService, public admin::CacheService {
 public:
  explicit Cache(std::shared_ptr<ttl_memory_cache::Cache> cache) : cache_(std::move(cache)) {}
  std::pair<handler::Bindings, bool> Get(std::string_view key) override {
    auto [value, found] = cache_->Get(key);
    // The conversion runs on a miss too, so callers must go by the bool and not by the first
    // member. The type asked for here has to stay in step with what Set stores.
    return {value.As<handler::CachedPage>(), found};
  }
  // An empty lifetime is passed on as it is, which leaves its meaning to the cache beneath.
  void Set(std::string_view key, handler::Bindings value,
           std::optional<std::chrono::nanoseconds> lifetime) override {
    cache_->Set(key, std::move(value), lifetime);
  }
  void Delete(std::string_view key) override { cache_->Delete(key); }

 private:
  // Shared with the other holders of the same cache. No method checks it for null, so the
  // constructor must be given a live one.
  std::shared_ptr<ttl_memory_cache::Cache> cache_;
};

// Lets the repository serve both interfaces without deriving from either. Nothing is added on the
// way: arguments, results and errors pass through unchanged. The override marks make the compiler
// reject a method that no longer matches an interface.
class Articles final : public handler::ArticleRepository, public admin::ArticleRepository {
 public:
  explicit Articles(std::shared_ptr<repositories::ArticleRepository> repo)
      : repo_(std::move(repo)) {}
  errors::Result<std::vector<models::ArticlePreview>> GetAllPreview(const Context& ctx) override {
    return repo_->GetAllPreview(ctx);
  }
  errors::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const Context& ctx, std::uint64_t tag_id) override {
    return repo_->GetPreviewByTagID(ctx, tag_id);
  }
  errors::Result<std::vector<models::Article>> GetAll(const Context& ctx) override {
    return repo_->GetAll(ctx);
  }
  // The url is a view, so the caller's text must stay alive until the call returns.
  errors::Result<models::Article> GetByURL(const Context& ctx, std::string_view url) override {
    return repo_->GetByURL(ctx, url);
  }
  errors::Result<models::Article> GetByID(const Context& ctx, std::uint64_t id) override {
    return repo_->GetByID(ctx, id);
  }
  // Success carries a number here, while Tags::Add reports only a Status.
  errors::Result<std::uint64_t> Add(const Context& ctx, const models::Article& article) override {
    return repo_->Add(ctx, article);
  }
  errors::Status Update(const Context& ctx, const models::Article& article) override {
    return repo_->Update(ctx, article);
  }
  errors::Status Delete(const Context& ctx, std::uint64_t id) override {
    return repo_->Delete(ctx, id);
  }

 private:
  std::shared_ptr<repositories::ArticleRepository> repo_;
};

// Same pattern as Articles: one pointer behind both interfaces, with the repository's errors
// returned untouched.
class Tags final : public handler::TagRepository, public admin::TagRepository {
 public:
  explicit Tags(std::shared_ptr<repositories::TagRepository> repo) : repo_(std::move(repo)) {}
  errors::Result<std::vector<models::Tag>> GetAllUsed(const Context& ctx) override {
    return repo_->GetAllUsed(ctx);
  }
  errors::Result<models::Tag> GetByURL(const Context& ctx, std::string_view url) override {
    return repo_->GetByURL(ctx, url);
  }
  errors::Result<models::Tag> GetByID(const Context& ctx, std::uint64_t id) override {
    return repo_->GetByID(ctx, id);
  }
  errors::Result<std::vector<models::Tag>> GetAll(const Context& ctx) override {
    return repo_->GetAll(ctx);
  }
  errors::Result<std::vector<models::Tag>> GetByArticleID(const Context& ctx,
                                                          std::uint64_t article_id) override {
    return repo_->GetByArticleID(ctx, article_id);
  }
  // Failure and "not used" are different answers: a Result that holds false is a success, so test
  // for the error before reading the bool.
  errors::Result<bool> IsUsed(const Context& ctx, std::uint64_t id) override {
    return repo_->IsUsed(ctx, id);
  }
  errors::Status Add(const Context& ctx, const models::Tag& tag) override {
    return repo_->Add(ctx, tag);
  }
  errors::Status Update(const Context& ctx, const models::Tag& tag) override {
    return repo_->Update(ctx, tag);
  }
  errors::Status Delete(const Context& ctx, std::uint64_t id) override {
    return repo_->Delete(ctx, id);
  }

 private:
  std::shared_ptr<repositories::TagRepository> repo_;
};

// Answers the administration's interface alone. The lists of tag ids are not looked at here, so an
// empty one or one with duplicates reaches the repository as given.
class ArticleTags final : public admin::ArticleTagRepository {
 public:
  explicit ArticleTags(std::shared_ptr<repositories::ArticleTagRepository> repo)
      : repo_(std::move(repo)) {}
  errors::Status Add(const Context& ctx, std::uint64_t article_id,
                     const std::vector<std::uint64_t>& tag_ids) override {
    return repo_->Add(ctx, article_id, tag_ids);
  }
  errors::Status Delete(const Context& ctx, std::uint64_t article_id,
                        const std::vector<std::uint64_t>& tag_ids) override {
    return repo_->Delete(ctx, article_id, tag_ids);
  }
  // Takes no tag list, so a caller need not read an article's tags before calling it.
  errors::Status DeleteByArticleID(const Context& ctx, std::uint64_t article_id) override {
    return repo_->DeleteByArticleID(ctx, article_id);
  }

 private:
  std::shared_ptr<repositories::ArticleTagRepository> repo_;
};

class Users final : public admin::UserRepository {
 public:
  explicit Users(std::shared_ptr<repositories::UserRepository> repo) : repo_(std::move(repo)) {}
  errors::Result<models::User> Get(const Context& ctx, std::string_view username) override {
    return repo_->Get(ctx, username);
  }
  // Expects a finished hash, such as Auth::GeneratePasswordHash returns. Nothing on this path
  // hashes, so a plain password would be handed to the repository as it is.
  errors::Status UpdatePassword(const Context& ctx, std::uint64_t id,
                                std::string_view hash) override {
    return repo_->UpdatePassword(ctx, id, hash);
  }

 private:
  std::shared_ptr<repositories::UserRepository> repo_;
};

class Transactions final : public admin::TransactionManager {
 public:
  explicit Transactions(std::shared_ptr<db::TxManager> tm) : tm_(std::move(tm)) {}
  // Only a Status comes back, so work has to pass any other outcome out through what it captures.
  errors::Status ReadCommitted(const Context& ctx, const Work& work) override {
    return tm_->ReadCommitted(ctx, work);
  }

 private:
  std::shared_ptr<db::TxManager> tm_;
};

// Keeps no copies: each call asks the service again, so an answer is as current as the service's
// own. The pointer is to const, which limits this class to the service's const methods.
class Config final : public admin::ConfigService {
 public:
  explicit Config(std::shared_ptr<const config::Service> config) : config_(std::move(config)) {}
  std::string JWTCookie() const override { return config_->JWTCookie(); }
  std::chrono::nanoseconds JWTLifeTime() const override { return config_->JWTLifeTime(); }

 private:
  std::shared_ptr<const config::Service> config_;
};

class Auth final : public admin::AuthService {
 public:
  explicit Auth(std::shared_ptr<const auth::Service> auth) : auth_(std::move(auth)) {}
  errors::Result<std::string> GeneratePasswordHash(std::string_view password) const override {
    return auth_->GeneratePasswordHash(password);
  }
  // Both parameters are string views, so swapped arguments would still compile: the password comes
  // first, the hash second.
  bool IsCorrectPassword(std::string_view password, std::string_view hash) const override {
    return auth_->IsCorrectPassword(password, hash);
  }
  errors::Result<std::string> GenerateToken(const models::User& user) const override {
    return auth_->GenerateToken(user);
  }
  // A request whose claims can't be had gives an error, which callers must check before they read
  // the object.
  errors::Result<boost::json::object> GetClaims(const web::Ctx& request) const override {
    return auth_->GetClaims(request);
  }

 private:
  std::shared_ptr<const auth::Service> auth_;
};

}  // namespace server::adapters
