#include "internal/service_provider/sp.h"

#include "internal/service_provider/options.h"

#include "common/cache/ttl_memory_cache/cache.h"
#include "common/db/db.h"
#include "common/db/listener.h"
#include "common/db/migrate.h"
#include "common/logger/logger.h"
#include "common/smtp/smtp.h"
#include "db/migrations.h"
#include "internal/handlers/public/page_cache.h"
#include "internal/i18n/i18n.h"
#include "internal/repositories/article_repository.h"
#include "internal/repositories/article_source_repository.h"
#include "internal/repositories/article_tag_repository.h"
#include "internal/repositories/cache_notice_repository.h"
#include "internal/repositories/delivery_repository.h"
#include "internal/repositories/page_repository.h"
#include "internal/repositories/revision_repository.h"
#include "internal/repositories/revocation_repository.h"
#include "internal/repositories/search_repository.h"
#include "internal/repositories/site_setting_repository.h"
#include "internal/repositories/tag_repository.h"
#include "internal/repositories/transaction_manager.h"
#include "internal/repositories/user_repository.h"
#include "internal/services/auth/service.h"
#include "internal/services/cachesync/service.h"
#include "internal/services/config/config.h"
#include "internal/services/delivery/mail_sender.h"
#include "internal/services/pages/directory.h"
#include "internal/services/revocation/service.h"
#include "internal/services/schedule/timer.h"
#include "internal/services/site/service.h"

namespace service_provider {
namespace {

// Uses a background context because notices arrive outside any request.
void LogWarning(std::string_view what) {
  logger::Warnf(context::Context::Background(), "instances: %s", what);
}

// Applies each notice heard on a channel; one that cannot be applied is a
// warning.
template <class Receiver>
std::function<void(std::string_view)> ApplyNotices(std::shared_ptr<const Receiver> receiver) {
  // The captured pointer keeps the receiver alive as long as the subscription. A bad notice is
  // logged and dropped, so the ones after it are still applied.
  return [receiver](std::string_view notice) {
    if (auto applied = receiver->Apply(notice); !applied) LogWarning(applied.error().Message());
  };
}

// The revocations of the other instances: announced on their channel, and
// loaded again after the connection that hears them was lost.
db::Subscription RevocationSubscription(std::shared_ptr<const revocation::Service> revocations) {
  return db::Subscription{
      .channel = std::string(revocation::kChannel),
      .notified = ApplyNotices(revocations),
      .missed = [revocations] { return revocations->Load(context::Context::Background()); },
  };
}

// The cache deletions of every instance, this one's included; after the
// connection that hears them was lost, every cached page may be stale. The
// site's choices are read again first when a notice drops every page, so no
// page built after the drop shows the old ones.
db::Subscription CacheSubscription(std::shared_ptr<const cachesync::Service> cache_sync,
                                   std::shared_ptr<const site::Service> site) {
  return db::Subscription{
      .channel = std::string(cachesync::kChannel),
      .notified =
          [cache_sync, site](std::string_view notice) {
            if (auto read = site->Apply(context::Context::Background(), notice); !read) {
              LogWarning(read.error().Message());
            }
            if (auto applied = cache_sync->Apply(notice); !applied) {
              LogWarning(applied.error().Message());
            }
          },
      .missed =
          [cache_sync, site] {
            auto read = site->Load(context::Context::Background());
            cache_sync->DropAll();
            return read;
          },
  };
}

// The active pages' addresses, read again when a cache notice names a page
// and after the connection that hears them was lost. Subscribed before the
// cache, so the addresses are new before the pages that list them are
// dropped.
db::Subscription PageSubscription(std::shared_ptr<const pages::Directory> directory) {
  return db::Subscription{
      .channel = std::string(cachesync::kChannel),
      .notified = ApplyNotices(directory),
      .missed = [directory] { return directory->Load(context::Context::Background()); },
  };
}

// Any change notice may have moved an article's time, so the timer reads the
// next one again; subscribed after the cache, so a notice that turns
// scheduling on or off is read by the site first.
db::Subscription TimerSubscription(std::shared_ptr<const schedule::Timer> timer) {
  return db::Subscription{
      .channel = std::string(cachesync::kChannel),
      .notified = ApplyNotices(timer),
      .missed = [timer] { return timer->Load(context::Context::Background()); },
  };
}

// The moment scheduled articles became visible on this instance's pages.
void ArticlesAppeared(std::chrono::system_clock::time_point due) {
  (void)due;
  logger::Info(context::Context::Background(),
               "scheduled articles are due: every cached page dropped");
}

// One connection hears both channels. The cache goes first on a reconnect:
// dropping it cannot fail, so a failed reload of revocations cannot delay it.
errors::Result<std::unique_ptr<db::Listener>> ListenToInstances(
    const config::Service& config, std::shared_ptr<const revocation::Service> revocations,
    std::shared_ptr<const cachesync::Service> cache_sync, std::shared_ptr<const site::Service> site,
    std::shared_ptr<const pages::Directory> page_directory,
    std::shared_ptr<const schedule::Timer> timer) {
  db::ListenerOptions options;
  options.failed = [](const errors::Error& error) { LogWarning(error.Message()); };
  return db::NewListener(
      DBConfig(config),
      {PageSubscription(std::move(page_directory)),
       CacheSubscription(std::move(cache_sync), std::move(site)),
       RevocationSubscription(std::move(revocations)), TimerSubscription(std::move(timer))},
      std::move(options));
}

// The database must hold every migration this server was built with, and
// may hold newer ones only if they were marked compatible; checked before
// any statement that needs a table.
errors::Result<db::SchemaVersion> CheckSchema(const db::DB& db) {
  auto known = migrations::All();
  if (!known) return std::unexpected(std::move(known.error()));
  return db::CheckSchemaVersion(context::Context::Background(), db, *known,
                                migrations::kMigrateCommand);
}

void WarnIfAhead(const db::SchemaVersion& schema) {
  if (schema.ahead.empty()) return;
  logger::Warnf(context::Context::Background(),
                "database schema is at %d, ahead of this server's %d; the migrations in between "
                "are marked compatible",
                schema.database, schema.needed);
}

// "12.3 s"
std::string Seconds(std::chrono::nanoseconds lasted) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// A database outage in the log: one error as it begins, a warning with the
// count of failed requests now and then while it lasts, and one
// information record when the database answers again.
void LogOutage(const db::OutageEvent& event) {
  const auto background = context::Context::Background();
  switch (event.kind) {
    case db::OutageEvent::Kind::kBegan:
      logger::Error(background, "database unreachable: " + event.error);
      break;
    case db::OutageEvent::Kind::kContinues:
      logger::Warnf(
          background,
          "database unreachable for %s: %d requests failed since the last report; last error: %s",
          Seconds(event.lasted), event.failed, event.error);
      break;
    case db::OutageEvent::Kind::kEnded:
      logger::Info(background, "database reachable again after " + Seconds(event.lasted) + "; " +
                                   std::to_string(event.failed) + " requests failed meanwhile");
      break;
  }
}

// The queue's workers, sending mail through the relay, or none without the
// mail settings or SITE_URL: nothing is queued then, and the database hears
// nothing new.
errors::Result<std::unique_ptr<delivery::Service>> StartDeliveries(
    const config::Service& config, std::shared_ptr<const delivery::Store> queue) {
  if (!HasMailSettings(config) || config.SiteURL().empty()) return nullptr;
  auto client = smtp::NewSMTP(SMTPConfig(config));
  if (!client) return std::unexpected(std::move(client.error()));
  delivery::Options options;
  options.workers = config.DeliveryWorkers();
  options.limits.per_minute = config.DeliveryMaxPerMinute();
  options.limits.per_destination = config.DeliveryMaxPerDestination();
  delivery::Senders senders;
  senders.emplace(delivery::kMailKind, std::make_shared<delivery::MailSender>(*client));
  return std::make_unique<delivery::Service>(std::move(queue), std::move(senders),
                                             std::move(options));
}

}  // namespace

// Defined here and not in the header, because destroying listener_ needs the full db::Listener
// type, which the header only declares.
ServiceProvider::ServiceProvider() = default;
ServiceProvider::~ServiceProvider() = default;

errors::Result<std::unique_ptr<ServiceProvider>> Init(std::span<const char* const> args) {
  auto provider = std::make_unique<ServiceProvider>();

  auto loaded = config::Init(args);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const auto config = std::make_shared<const config::Service>(std::move(*loaded));
  provider->config_ = config;

  provider->cache_ = ttl_memory_cache::NewCache(CacheConfig(*config));

  // Filled once the database answers; until then no token is revoked.
  const auto revoked = std::make_shared<revocation::Table>(config->JWTLifeTime());
  auto auth = auth::Init(std::make_shared<auth::ConfigView<config::Service>>(config), {},
                         [revoked](std::string_view username, std::int64_t exp) {
                           return revoked->IsRevoked(username, exp);
                         });
  if (!auth) return std::unexpected(std::move(auth.error()));
  provider->auth_ = std::make_shared<const auth::Service>(std::move(*auth));

  auto pool = db::NewDB(DBConfig(*config));
  if (!pool) return std::unexpected(std::move(pool.error()));
  const std::shared_ptr<const db::DB> shared_pool = *pool;
  auto schema = CheckSchema(*shared_pool);
  if (!schema) return std::unexpected(std::move(schema.error()));
  provider->db_ = shared_pool;
  provider->tm_ = std::make_shared<const repositories::TransactionManager>(shared_pool);
  // Every repository runs its statements through this one view of the pool.
  const auto statements = repositories::NewDB(shared_pool);
  provider->article_tag_repository_ = repositories::InitArticleTagRepository(statements);
  provider->article_source_repository_ = repositories::InitArticleSourceRepository(statements);
  provider->revision_repository_ = repositories::InitRevisionRepository(statements);
  provider->user_repository_ = repositories::InitUserRepository(statements);
  provider->page_repository_ = repositories::InitPageRepository(statements);
  provider->search_repository_ = repositories::InitSearchRepository(statements);
  provider->page_directory_ = std::make_shared<pages::Directory>(provider->page_repository_);
  const auto revocations = std::make_shared<const revocation::Service>(
      revoked, repositories::InitRevocationRepository(statements));
  provider->revocations_ = revocations;
  provider->page_cache_ =
      std::make_shared<handler::PageCache>(provider->cache_, config->CacheServeStaleOnError());
  provider->cache_sync_ = std::make_shared<cachesync::Service>(
      provider->page_cache_, repositories::InitCacheNoticeRepository(statements),
      config->CachePurgeOnWrite());
  provider->site_ = std::make_shared<site::Service>(
      repositories::InitSiteSettingRepository(statements), provider->page_cache_);
  // The public lists hold back articles still to come while the site
  // schedules them; the choice is read per statement, without one of its own.
  const auto scheduling = [site = std::weak_ptr<const site::Service>(provider->site_)] {
    const auto service = site.lock();
    return service && service->Current()->scheduling;
  };
  provider->article_repository_ = repositories::InitArticleRepository(statements, scheduling);
  provider->tag_repository_ = repositories::InitTagRepository(statements, scheduling);
  provider->publication_timer_ = std::make_shared<const schedule::Timer>(
      provider->article_repository_, provider->page_cache_,
      schedule::TimerOptions{.scheduling = scheduling, .became_visible = ArticlesAppeared});

  logger::ConfigOptions logger_options = LoggerOptions(*config);
  if (HasMailSettings(*config)) {
    auto client = smtp::NewSMTP(SMTPConfig(*config));
    if (!client) return std::unexpected(std::move(client.error()));
    logger_options.Add(logger::WithSMTPClient(*client));
  }
  if (auto logged = logger::Init(logger::NewConfig(logger_options)); !logged) {
    return std::unexpected(std::move(logged.error()));
  }
  WarnIfAhead(*schema);
  shared_pool->SetOutageReport(LogOutage);

  // Listening first, then loading: a revocation stored in between is heard.
  auto listener = ListenToInstances(*config, revocations, provider->cache_sync_, provider->site_,
                                    provider->page_directory_, provider->publication_timer_);
  if (!listener) return std::unexpected(std::move(listener.error()));
  provider->listener_ = std::move(*listener);
  if (auto loaded_revocations = revocations->Load(context::Context::Background());
      !loaded_revocations) {
    return std::unexpected(std::move(loaded_revocations.error()));
  }
  if (auto loaded_site = provider->site_->Load(context::Context::Background()); !loaded_site) {
    return std::unexpected(std::move(loaded_site.error()));
  }
  if (auto loaded_pages = provider->page_directory_->Load(context::Context::Background());
      !loaded_pages) {
    return std::unexpected(std::move(loaded_pages.error()));
  }
  if (auto timed = provider->publication_timer_->Load(context::Context::Background()); !timed) {
    return std::unexpected(std::move(timed.error()));
  }

  if (auto translations = i18n::Init(); !translations) {
    return std::unexpected(std::move(translations.error()));
  }
  provider->delivery_queue_ = repositories::InitDeliveryRepository(statements, shared_pool);
  auto deliveries = StartDeliveries(*config, provider->delivery_queue_);
  if (!deliveries) return std::unexpected(std::move(deliveries.error()));
  provider->deliveries_ = std::move(*deliveries);
  return provider;
}

}  // namespace service_provider
