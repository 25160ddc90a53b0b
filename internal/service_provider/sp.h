// The service provider: builds every long-lived service once, in a fixed
// order, and hands out the shared instances.
#pragma once

#include <memory>
#include <span>

#include "common/errors/errors.h"
#include "internal/handlers/public/page_cache.h"
#include "internal/server/server.h"
#include "internal/services/delivery/service.h"

namespace db {
// A declaration is enough for the unique_ptr member, because the constructor and destructor are
// defined in sp.cpp.
class Listener;
}

namespace schedule {
class Timer;
}

namespace service_provider {

class ServiceProvider final : public server::ServiceProvider {
 public:
  ServiceProvider();
  ~ServiceProvider() override;
  // Deleting the copy also leaves the class without a move, so it is passed around by the
  // unique_ptr that Init returns.
  ServiceProvider(const ServiceProvider&) = delete;
  ServiceProvider& operator=(const ServiceProvider&) = delete;

  std::shared_ptr<const config::Service> ConfigService() const override { return config_; }
  std::shared_ptr<const auth::Service> AuthService() const override { return auth_; }
  std::shared_ptr<ttl_memory_cache::Cache> CacheService() const override { return cache_; }
  std::shared_ptr<const repositories::TransactionManager> TransactionManager() const override {
    return tm_;
  }
  std::shared_ptr<repositories::ArticleRepository> ArticleRepository() const override {
    return article_repository_;
  }
  std::shared_ptr<repositories::TagRepository> TagRepository() const override {
    return tag_repository_;
  }
  std::shared_ptr<repositories::ArticleTagRepository> ArticleTagRepository() const override {
    return article_tag_repository_;
  }
  std::shared_ptr<repositories::ArticleSourceRepository> ArticleSourceRepository() const override {
    return article_source_repository_;
  }
  std::shared_ptr<repositories::RevisionRepository> RevisionRepository() const override {
    return revision_repository_;
  }
  std::shared_ptr<repositories::UserRepository> UserRepository() const override {
    return user_repository_;
  }
  std::shared_ptr<const revocation::Service> RevocationService() const override {
    return revocations_;
  }
  std::shared_ptr<const db::DB> Database() const override { return db_; }
  std::shared_ptr<cachesync::Service> CacheSync() const override { return cache_sync_; }
  std::shared_ptr<handler::PageCache> PageCache() const override { return page_cache_; }
  std::shared_ptr<site::Service> SiteService() const override { return site_; }
  std::shared_ptr<repositories::PageRepository> PageRepository() const override {
    return page_repository_;
  }
  std::shared_ptr<repositories::SearchRepository> SearchRepository() const override {
    return search_repository_;
  }
  std::shared_ptr<pages::Directory> PageDirectory() const override { return page_directory_; }
  // Where letters (and later activities) are queued; always there, also when
  // this instance runs no workers.
  std::shared_ptr<const delivery::Store> DeliveryQueue() const { return delivery_queue_; }

 private:
  // The fields have no setters, so this function needs friendship to fill them.
  friend errors::Result<std::unique_ptr<ServiceProvider>> Init(std::span<const char* const> args);

  std::shared_ptr<const config::Service> config_;
  std::shared_ptr<const auth::Service> auth_;
  std::shared_ptr<ttl_memory_cache::Cache> cache_;
  std::shared_ptr<const repositories::TransactionManager> tm_;
  std::shared_ptr<repositories::ArticleRepository> article_repository_;
  std::shared_ptr<repositories::TagRepository> tag_repository_;
  std::shared_ptr<repositories::ArticleTagRepository> article_tag_repository_;
  std::shared_ptr<repositories::ArticleSourceRepository> article_source_repository_;
  std::shared_ptr<repositories::RevisionRepository> revision_repository_;
  std::shared_ptr<repositories::UserRepository> user_repository_;
  std::shared_ptr<const revocation::Service> revocations_;
  std::shared_ptr<const db::DB> db_;
  std::shared_ptr<cachesync::Service> cache_sync_;
  std::shared_ptr<handler::PageCache> page_cache_;
  std::shared_ptr<site::Service> site_;
  std::shared_ptr<repositories::PageRepository> page_repository_;
  std::shared_ptr<repositories::SearchRepository> search_repository_;
  std::shared_ptr<pages::Directory> page_directory_;
  // Drops the cached pages when a scheduled article's time comes.
  std::shared_ptr<const schedule::Timer> publication_timer_;
  // Hears the revocations and cache deletions of every instance.
  std::unique_ptr<db::Listener> listener_;
  std::shared_ptr<const delivery::Store> delivery_queue_;
  // The queue's workers, when mail can be sent and letters can link back
  // (SITE_URL); last, so they stop before what they use goes.
  std::unique_ptr<delivery::Service> deliveries_;
};

// Builds everything from the command line's configuration; the first error
// met stops the build and is returned.
errors::Result<std::unique_ptr<ServiceProvider>> Init(std::span<const char* const> args);

}  // namespace service_provider
