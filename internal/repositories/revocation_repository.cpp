#include "internal/repositories/revocation_repository.h"

#include "internal/repositories/run.h"

namespace repositories {
namespace {

// The notice goes out when the row is committed, and only then: one
// statement is one transaction.
constexpr std::string_view kAdd =
    "WITH pruned AS (DELETE FROM token_revocation WHERE expires_at <= $5), "
    "added AS (INSERT INTO token_revocation (username, token_exp, issued_before, expires_at) "
    "VALUES ($1, $2, $3, $4)) "
    "SELECT pg_notify($6, $7)";

// Strictly later than $1, the exact complement of the <= that prunes in kAdd: a row expiring at
// the given moment is already dead.
constexpr std::string_view kGetLive =
    "SELECT username, token_exp, issued_before FROM token_revocation WHERE expires_at > $1 ORDER "
    "BY id";

}  // namespace

RevocationRepository::RevocationRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Status RevocationRepository::Add(const context::Context& ctx,
                                         const models::Revocation& revocation, TimePoint expires_at,
                                         TimePoint now, std::string_view notice) const {
  // The arguments follow $1 to $7 of kAdd in order. PostgreSQL runs both data-modifying WITH parts
  // to completion although the final SELECT reads neither.
  return internal::ExecStatement(
      *db_, ctx,
      Statement{std::string(kAdd),
                db::MakeArgs(revocation.Username, revocation.TokenExp, revocation.IssuedBefore,
                             expires_at, now, revocation::kChannel, notice)});
}

errors::Result<std::vector<models::Revocation>> RevocationRepository::GetLive(
    const context::Context& ctx, TimePoint now) const {
  return internal::SelectList<models::Revocation>(
      *db_, ctx, Statement{std::string(kGetLive), db::MakeArgs(now)});
}

std::shared_ptr<RevocationRepository> InitRevocationRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<RevocationRepository>(std::move(db));
}

}  // namespace repositories
