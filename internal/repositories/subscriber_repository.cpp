#include "internal/repositories/subscriber_repository.h"

#include "internal/repositories/run.h"

namespace repositories {
namespace {

constexpr std::string_view kSecret = "SELECT secret FROM subscription_secret";

constexpr std::string_view kSubscribe =
    "INSERT INTO subscriber (address, language) VALUES ($1, $2) "
    "ON CONFLICT (address) DO UPDATE SET language = EXCLUDED.language, subscribed_at = now() "
    "WHERE subscriber.confirmed_at IS NULL";

constexpr std::string_view kConfirm =
    "UPDATE subscriber SET confirmed_at = COALESCE(confirmed_at, now()) WHERE address = $1";

constexpr std::string_view kRemove = "DELETE FROM subscriber WHERE address = $1";

constexpr std::string_view kConfirmed =
    "SELECT address, language FROM subscriber WHERE confirmed_at IS NOT NULL ORDER BY id";

errors::Result<bool> One(const DB& db, const context::Context& ctx, std::string_view query,
                         std::string_view address) {
  auto done = db.ExecContext(ctx, query, db::MakeArgs(address));
  if (!done) return errors::Fail(errors::Wrap(std::move(done.error()), "exec"));
  return *done == 1;
}

}  // namespace

errors::Result<std::string> SubscriberRepository::Secret(const context::Context& ctx) const {
  std::string secret;
  if (auto got = db_->QueryRowContext(ctx, kSecret, {}).Scan(secret); !got) {
    return errors::Fail(errors::Wrap(std::move(got.error()), "get"));
  }
  return secret;
}

errors::Result<bool> SubscriberRepository::Subscribe(const context::Context& ctx,
                                                     std::string_view address,
                                                     std::string_view language) const {
  // The update skips a confirmed row, so a row touched is one that waits.
  auto done = db_->ExecContext(ctx, kSubscribe, db::MakeArgs(address, language));
  if (!done) return errors::Fail(errors::Wrap(std::move(done.error()), "exec"));
  return *done == 1;
}

errors::Result<bool> SubscriberRepository::Confirm(const context::Context& ctx,
                                                   std::string_view address) const {
  return One(*db_, ctx, kConfirm, address);
}

errors::Result<bool> SubscriberRepository::Remove(const context::Context& ctx,
                                                  std::string_view address) const {
  return One(*db_, ctx, kRemove, address);
}

errors::Result<std::vector<models::Subscriber>> SubscriberRepository::Confirmed(
    const context::Context& ctx) const {
  return internal::SelectList<models::Subscriber>(*db_, ctx,
                                                  Statement{std::string(kConfirmed), {}});
}

std::shared_ptr<SubscriberRepository> InitSubscriberRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<SubscriberRepository>(std::move(db));
}

}  // namespace repositories
