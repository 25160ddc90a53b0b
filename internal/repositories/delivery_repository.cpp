#include "internal/repositories/delivery_repository.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "internal/repositories/run.h"

namespace repositories {
namespace {

// One key for every claim: claims take their turn, so what one counts (the
// last minute's claims, the live leases per destination) includes what the
// one before it committed, and the limits hold across instances. A claim is
// a few milliseconds; sending happens outside it.
constexpr std::string_view kClaimTurn = "SELECT pg_advisory_xact_lock(7370656)";

// Runs after the turn was taken, so its snapshot sees the earlier claims.
// $1 owner, $2 batch, $3 per minute (0: no bound), $4 per destination,
// $5 window, $6 lease in milliseconds, $7 kinds as a JSON array.
constexpr std::string_view kClaim =
    "WITH budget AS ("
    "SELECT CASE WHEN $3::int = 0 THEN $2::int "
    "ELSE LEAST($2::int, GREATEST(0, $3::int - count(*)::int)) END AS n "
    "FROM delivery WHERE claimed_at > now() - interval '1 minute'), "
    "busy AS (SELECT destination, count(*) AS n FROM delivery "
    "WHERE state = 'sending' AND lease_until > now() GROUP BY destination), "
    "due AS (SELECT id, destination, next_attempt_at FROM delivery "
    "WHERE kind IN (SELECT jsonb_array_elements_text($7::jsonb)) "
    "AND ((state = 'queued' AND next_attempt_at <= now()) "
    "OR (state = 'sending' AND lease_until <= now())) "
    "ORDER BY next_attempt_at, id LIMIT $5::int FOR UPDATE SKIP LOCKED), "
    "ranked AS (SELECT due.id, due.next_attempt_at, "
    "row_number() OVER (PARTITION BY due.destination ORDER BY due.next_attempt_at, due.id) "
    "+ COALESCE(busy.n, 0) AS place FROM due LEFT JOIN busy USING (destination)), "
    "chosen AS (SELECT id FROM ranked WHERE place <= $4::int "
    "ORDER BY next_attempt_at, id LIMIT (SELECT n FROM budget)) "
    "UPDATE delivery d SET state = 'sending', lease_owner = $1, "
    "lease_until = now() + $6::bigint * interval '1 millisecond', claimed_at = now(), "
    "attempts = d.attempts + 1 FROM chosen WHERE d.id = chosen.id "
    "RETURNING d.id, d.kind, d.target, d.destination, d.payload, d.message_id, d.attempts, "
    "d.created_at";

constexpr std::string_view kEnqueue =
    "INSERT INTO delivery (kind, target, destination, payload, message_id) "
    "SELECT r->>'kind', r->>'target', r->>'destination', r->>'payload', r->>'message_id' "
    "FROM jsonb_array_elements($1::jsonb) AS r";

constexpr std::string_view kRenew =
    "UPDATE delivery SET lease_until = now() + $2::bigint * interval '1 millisecond' "
    "WHERE lease_owner = $1 AND state = 'sending'";

constexpr std::string_view kMarkSent =
    "UPDATE delivery SET state = 'sent', sent_at = now(), lease_owner = NULL, "
    "lease_until = NULL, last_error = NULL "
    "WHERE id = $1 AND lease_owner = $2 AND state = 'sending'";

constexpr std::string_view kMarkRetry =
    "UPDATE delivery SET state = 'queued', "
    "next_attempt_at = now() + $3::bigint * interval '1 millisecond', "
    "lease_owner = NULL, lease_until = NULL, last_error = $4 "
    "WHERE id = $1 AND lease_owner = $2 AND state = 'sending'";

constexpr std::string_view kMarkFailed =
    "UPDATE delivery SET state = 'failed', lease_owner = NULL, lease_until = NULL, "
    "last_error = $3 WHERE id = $1 AND lease_owner = $2 AND state = 'sending'";

constexpr std::string_view kFailed =
    "SELECT id, kind, target, attempts, COALESCE(last_error, '') AS last_error, created_at "
    "FROM delivery WHERE state = 'failed' ORDER BY id DESC LIMIT $1";

// Its age starts over with it, or the give-up age would end it at the first
// failure.
constexpr std::string_view kResend =
    "UPDATE delivery SET state = 'queued', attempts = 0, next_attempt_at = now(), "
    "created_at = now() WHERE id = $1 AND state = 'failed'";

std::string RowsJSON(const std::vector<models::NewDelivery>& rows) {
  boost::json::array array;
  for (const models::NewDelivery& row : rows) {
    array.emplace_back(boost::json::object{{"kind", row.Kind},
                                           {"target", row.Target},
                                           {"destination", row.Destination},
                                           {"payload", row.Payload},
                                           {"message_id", row.MessageID}});
  }
  return boost::json::serialize(array);
}

std::string KindsJSON(const std::vector<std::string>& kinds) {
  boost::json::array array;
  for (const std::string& kind : kinds) array.emplace_back(kind);
  return boost::json::serialize(array);
}

errors::Result<bool> MarkOne(const DB& db, const context::Context& ctx, std::string_view query,
                             const db::Args& args) {
  auto done = db.ExecContext(ctx, query, args);
  if (!done) return errors::Fail(errors::Wrap(std::move(done.error()), "exec"));
  return *done == 1;
}

}  // namespace

DeliveryRepository::DeliveryRepository(std::shared_ptr<const DB> db,
                                       std::shared_ptr<const db::TxDB> pool)
    : db_(std::move(db)), tm_(std::move(pool)) {}

errors::Status DeliveryRepository::Enqueue(const context::Context& ctx,
                                           const std::vector<models::NewDelivery>& rows) const {
  if (rows.empty()) return {};
  return internal::ExecStatement(*db_, ctx,
                                 Statement{std::string(kEnqueue), db::MakeArgs(RowsJSON(rows))});
}

errors::Result<std::vector<models::Delivery>> DeliveryRepository::Claim(
    const context::Context& ctx, std::string_view owner,
    const delivery::ClaimLimits& limits) const {
  std::vector<models::Delivery> claimed;
  auto done = tm_.ReadCommitted(ctx, [&](const context::Context& tx) -> errors::Status {
    if (auto turn = internal::ExecStatement(*db_, tx, Statement{std::string(kClaimTurn), {}});
        !turn) {
      return turn;
    }
    auto rows = internal::SelectList<models::Delivery>(
        *db_, tx,
        Statement{std::string(kClaim),
                  db::MakeArgs(owner, static_cast<std::int64_t>(limits.batch),
                               static_cast<std::int64_t>(limits.per_minute),
                               static_cast<std::int64_t>(limits.per_destination),
                               static_cast<std::int64_t>(limits.window),
                               static_cast<std::int64_t>(limits.lease.count()),
                               KindsJSON(limits.kinds))});
    if (!rows) return errors::Fail(std::move(rows.error()));
    claimed = std::move(*rows);
    return {};
  });
  if (!done) return errors::Fail(errors::Wrap(std::move(done.error()), "claim deliveries"));
  return claimed;
}

errors::Result<std::int64_t> DeliveryRepository::Renew(const context::Context& ctx,
                                                       std::string_view owner,
                                                       std::chrono::milliseconds lease) const {
  auto done =
      db_->ExecContext(ctx, kRenew, db::MakeArgs(owner, static_cast<std::int64_t>(lease.count())));
  if (!done) return errors::Fail(errors::Wrap(std::move(done.error()), "exec"));
  return *done;
}

errors::Result<bool> DeliveryRepository::MarkSent(const context::Context& ctx, std::int64_t id,
                                                  std::string_view owner) const {
  return MarkOne(*db_, ctx, kMarkSent, db::MakeArgs(id, owner));
}

errors::Result<bool> DeliveryRepository::MarkRetry(const context::Context& ctx, std::int64_t id,
                                                   std::string_view owner,
                                                   std::chrono::milliseconds delay,
                                                   std::string_view error) const {
  return MarkOne(*db_, ctx, kMarkRetry,
                 db::MakeArgs(id, owner, static_cast<std::int64_t>(delay.count()), error));
}

errors::Result<bool> DeliveryRepository::MarkFailed(const context::Context& ctx, std::int64_t id,
                                                    std::string_view owner,
                                                    std::string_view error) const {
  return MarkOne(*db_, ctx, kMarkFailed, db::MakeArgs(id, owner, error));
}

errors::Result<std::vector<models::FailedDelivery>> DeliveryRepository::Failed(
    const context::Context& ctx, std::uint32_t limit) const {
  return internal::SelectList<models::FailedDelivery>(
      *db_, ctx, Statement{std::string(kFailed), db::MakeArgs(static_cast<std::int64_t>(limit))});
}

errors::Result<bool> DeliveryRepository::Resend(const context::Context& ctx,
                                                std::int64_t id) const {
  return MarkOne(*db_, ctx, kResend, db::MakeArgs(id));
}

std::shared_ptr<DeliveryRepository> InitDeliveryRepository(std::shared_ptr<const DB> db,
                                                           std::shared_ptr<const db::TxDB> pool) {
  return std::make_shared<DeliveryRepository>(std::move(db), std::move(pool));
}

}  // namespace repositories
