/*
 * Answers whether a token was ended, from a map of users that each hold one cut-off time and a set
 * of single token times. Add takes the lock exclusively and clears what has expired for that user;
 * IsRevoked shares the lock, so checks do not block one another.
 */
#include "internal/services/revocation/table.h"

#include <mutex>

namespace revocation {
namespace {

Table::Clock::time_point ExpTime(std::int64_t exp) {
  return Table::Clock::time_point(std::chrono::seconds(exp));
}

}  // namespace

Table::Table(std::chrono::nanoseconds lifetime, NowFunc now)
    : lifetime_(lifetime), now_(now ? std::move(now) : NowFunc([] { return Clock::now(); })) {}

Table::Clock::time_point Table::ExpiresAt(const models::Revocation& revocation) const {
  if (revocation.TokenExp) return ExpTime(*revocation.TokenExp);
  if (revocation.IssuedBefore) {
    return *revocation.IssuedBefore + std::chrono::duration_cast<Clock::duration>(lifetime_);
  }
  // With neither field set there is nothing to end, and the earliest time makes Add drop it.
  return Clock::time_point::min();
}

void Table::Add(const models::Revocation& revocation) {
  // Checked before users_ is touched, so an expired revocation creates no entry for its user.
  if (ExpiresAt(revocation) <= now_()) return;
  std::unique_lock lock(mu_);
  User& user = users_[revocation.Username];
  if (revocation.TokenExp) user.token_exps.insert(*revocation.TokenExp);
  // The cut-off only moves forward: one at 900 s heard after one at 1,000.5 s is ignored.
  if (revocation.IssuedBefore &&
      (!user.issued_before || *user.issued_before < *revocation.IssuedBefore)) {
    user.issued_before = revocation.IssuedBefore;
  }
  ForgetExpiredLocked(user);
}

// The caller must hold mu_ exclusively.
void Table::ForgetExpiredLocked(User& user) const {
  const auto now = now_();
  // The set is ordered, so the loop can stop at the first time still to come.
  while (!user.token_exps.empty() && ExpTime(*user.token_exps.begin()) <= now) {
    user.token_exps.erase(user.token_exps.begin());
  }
  // ExpiresAt does not look at the name, so an empty one will do.
  if (user.issued_before && ExpiresAt(models::Revocation::Before("", *user.issued_before)) <= now) {
    user.issued_before.reset();
  }
}

// With an hour's lifetime and a cut at 1,000.5 s the limit is 4,600.5 s: exp 4600 is ended, while
// 4601 must be in the set to count.
bool Table::IsRevoked(std::string_view username, std::int64_t exp) const {
  std::shared_lock lock(mu_);
  const auto found = users_.find(username);
  if (found == users_.end()) return false;
  const User& user = found->second;
  // Issued at exp - lifetime: before the cut when exp comes before cut + lifetime.
  if (user.issued_before &&
      ExpTime(exp) < *user.issued_before + std::chrono::duration_cast<Clock::duration>(lifetime_)) {
    return true;
  }
  return user.token_exps.contains(exp);
}

}  // namespace revocation
