#include "internal/repositories/user_repository.h"

#include "internal/repositories/query.h"
#include "internal/repositories/run.h"

namespace repositories {

namespace {

// user is a reserved word in PostgreSQL; the quotes belong to the name.
constexpr std::string_view kTable = "\"user\"";

}  // namespace

UserRepository::UserRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

// Compares the name as given, with no trimming or change of case, so "Admin" does not find
// "admin". No LIMIT is set, unlike the tag lookups.
errors::Result<models::User> UserRepository::Get(const context::Context& ctx,
                                                 std::string_view username) const {
  return internal::GetOne<models::User>(
      *db_, ctx,
      SelectQuery()
          .Columns({"id", "username", "password", "created_at", "updated_at"})
          .From(kTable)
          .Where("username = ?", db::MakeArgs(username))
          .Build());
}

// Names just two columns, leaving the id and both times to the database. RETURNING id brings the
// new id back in the same statement. A name already taken surfaces as a "query row: " error.
errors::Result<std::uint64_t> UserRepository::Add(const context::Context& ctx,
                                                  std::string_view username,
                                                  std::string_view password_hash) const {
  return internal::InsertReturningID(*db_, ctx,
                                     InsertQuery()
                                         .Into(kTable)
                                         .Columns({"username", "password"})
                                         .Values(db::MakeArgs(username, password_hash))
                                         .Suffix("RETURNING id")
                                         .Build());
}

// An unknown id changes no row and still returns success, so a caller cannot tell from the status
// that the account exists.
errors::Status UserRepository::UpdatePassword(const context::Context& ctx, std::uint64_t id,
                                              std::string_view password_hash) const {
  // The current time travels as the text "NOW()", which the server's
  // date-time input reads as the transaction's start time.
  return internal::ExecStatement(*db_, ctx,
                                 UpdateQuery()
                                     .Table(kTable)
                                     .Set("password", db::ToParam(password_hash))
                                     .Set("updated_at", db::ToParam("NOW()"))
                                     .Where("id = ?", db::MakeArgs(id))
                                     .Build());
}

std::shared_ptr<UserRepository> InitUserRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<UserRepository>(std::move(db));
}

}  // namespace repositories
