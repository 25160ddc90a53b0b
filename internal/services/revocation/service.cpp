/*
 * Passes revocations between this instance's table, the store and the notices other instances
 * hear. Revoke enters one locally and then stores it along with its encoded notice; Load and Apply
 * feed the same table from stored rows and from decoded notices. All three routes end in
 * Table::Add, which tolerates repeats, so an instance may hear its own notice or load a row it
 * already has.
 */
#include "internal/services/revocation/service.h"

#include <boost/json.hpp>

namespace revocation {
namespace {

using Micros = std::chrono::microseconds;

std::optional<std::int64_t> IntMember(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  if (value == nullptr || !value->is_int64()) return std::nullopt;
  return value->get_int64();
}

}  // namespace

Service::Service(std::shared_ptr<Table> table, std::shared_ptr<const Store> store)
    : table_(std::move(table)), store_(std::move(store)) {}

errors::Status Service::Revoke(const context::Context& ctx,
                               const models::Revocation& revocation) const {
  table_->Add(revocation);
  // The row's expiry and the current time both come from the table, so the store and the memory
  // judge expiry by one clock and one lifetime.
  if (auto stored = store_->Add(ctx, revocation, table_->ExpiresAt(revocation), table_->Now(),
                                EncodeNotice(revocation));
      !stored) {
    return errors::Fail(errors::Wrap(std::move(stored.error()), "store revocation"));
  }
  return {};
}

errors::Status Service::Load(const context::Context& ctx) const {
  auto stored = store_->GetLive(ctx, table_->Now());
  if (!stored) return errors::Fail(errors::Wrap(std::move(stored.error()), "load revocations"));
  // Rows are added to what is there, without clearing it, so a notice applied during the query is
  // not lost.
  for (const auto& revocation : *stored) table_->Add(revocation);
  return {};
}

errors::Status Service::Apply(std::string_view notice) const {
  // Decoding finishes before the table is touched, which is why a bad notice leaves it as it was.
  auto revocation = DecodeNotice(notice);
  if (!revocation) return errors::Fail(std::move(revocation.error()));
  table_->Add(*revocation);
  return {};
}

std::string EncodeNotice(const models::Revocation& revocation) {
  boost::json::object notice;
  notice["name"] = revocation.Username;
  // An absent field is left out, not written as null; DecodeNotice tells the two kinds apart by
  // which member is present.
  if (revocation.TokenExp) notice["exp"] = *revocation.TokenExp;
  if (revocation.IssuedBefore) {
    // The cast drops any part below a microsecond: 1,000,123,456,789 ns is sent as 1,000,123,456.
    notice["issued_before_us"] =
        std::chrono::duration_cast<Micros>(revocation.IssuedBefore->time_since_epoch()).count();
  }
  return boost::json::serialize(notice);
}

errors::Result<models::Revocation> DecodeNotice(std::string_view notice) {
  boost::system::error_code ec;
  // The error_code overload reports bad text through ec and does not throw for it, so the notice
  // can be quoted in the returned error.
  const boost::json::value parsed = boost::json::parse(notice, ec);
  const std::string bad = "malformed revocation notice: " + std::string(notice);
  if (ec || !parsed.is_object()) return errors::Fail(bad);
  const auto& object = parsed.get_object();
  const auto* name = object.if_contains("name");
  const auto exp = IntMember(object, "exp");
  const auto before = IntMember(object, "issued_before_us");
  // Equal has_value() results mean both times or neither; exactly one must be given.
  if (name == nullptr || !name->is_string() || exp.has_value() == before.has_value()) {
    return errors::Fail(bad);
  }
  const std::string username(name->get_string());
  if (exp) return models::Revocation::Token(username, *exp);
  return models::Revocation::Before(
      username,
      std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(Micros(*before))));
}

}  // namespace revocation
