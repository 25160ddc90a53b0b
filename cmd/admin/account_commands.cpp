#include "cmd/admin/account_commands.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string_view>

#include "cmd/admin/password_input.h"
#include "common/context/context.h"
#include "common/db/rows.h"
#include "internal/repositories/revocation_repository.h"
#include "internal/repositories/user_repository.h"
#include "internal/services/auth/password.h"
#include "internal/services/revocation/service.h"

namespace admin_cli {
namespace {

// The width of the username column.
constexpr std::size_t kMaxUsernameChars = 255;

std::size_t CodePoints(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The one NAME argument, or the usage error printed.
bool TakeName(const Env& env, std::string_view command, std::span<const std::string> args,
              std::string& name) {
  if (args.size() != 1 || args[0].empty() || args[0].starts_with("-")) {
    env.err << kProgram << " " << command << ": expected one user name\n" << Usage();
    return false;
  }
  if (CodePoints(args[0]) > kMaxUsernameChars) {
    env.err << kProgram << " " << command << ": the user name is longer than " << kMaxUsernameChars
            << " characters\n";
    return false;
  }
  name = args[0];
  return true;
}

// What both commands work with: the account table, and the revocations that
// a new password makes of the sessions signed in with the old one. Hashing is
// the server's own rule and reads no setting, so an .env without a JWT key
// still serves.
struct Accounts {
  std::shared_ptr<repositories::UserRepository> users;
  std::shared_ptr<const revocation::Service> revocations;
};

errors::Result<Accounts> OpenAccounts(const Env& env) {
  auto settings = env.load_config();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto db = OpenDatabase(*settings);
  if (!db) return std::unexpected(std::move(db.error()));
  const auto statements = repositories::NewDB(std::shared_ptr<const db::DB>(*db));
  return Accounts{
      .users = repositories::InitUserRepository(statements),
      .revocations = std::make_shared<const revocation::Service>(
          std::make_shared<revocation::Table>(settings->JWTLifeTime()),
          repositories::InitRevocationRepository(statements)),
  };
}

errors::Result<std::string> NewPasswordHash(const Env& env) {
  auto password = ReadNewPassword(STDIN_FILENO, env.err);
  if (!password) return password;
  auto hash = auth::HashPassword(*password);
  password->assign(password->size(), '\0');
  return hash;
}

}  // namespace

int CreateUserCommand(const Env& env, std::span<const std::string> args) {
  std::string name;
  if (!TakeName(env, "create-user", args, name)) return kUsage;
  auto accounts = OpenAccounts(env);
  if (!accounts) return Failed(env, accounts.error().Message());
  const auto ctx = context::Context::Background();

  // Asked before the password, so nobody types one in vain.
  auto existing = accounts->users->Get(ctx, name);
  if (existing) return Failed(env, "user \"" + name + "\" already exists; use set-password");
  if (!errors::Is(existing.error(), db::kErrNoRows)) {
    return Failed(env, existing.error().Message());
  }
  auto hash = NewPasswordHash(env);
  if (!hash) return Failed(env, hash.error().Message());
  auto id = accounts->users->Add(ctx, name, *hash);
  if (!id) {
    // Someone else may have made the account in the meantime.
    if (accounts->users->Get(ctx, name)) return Failed(env, "user \"" + name + "\" already exists");
    return Failed(env, id.error().Message());
  }
  env.out << "user \"" << name << "\" created (id " << *id << ")\n";
  return kOK;
}

int SetPasswordCommand(const Env& env, std::span<const std::string> args) {
  std::string name;
  if (!TakeName(env, "set-password", args, name)) return kUsage;
  auto accounts = OpenAccounts(env);
  if (!accounts) return Failed(env, accounts.error().Message());
  const auto ctx = context::Context::Background();

  auto user = accounts->users->Get(ctx, name);
  if (!user) {
    if (errors::Is(user.error(), db::kErrNoRows)) {
      return Failed(env, "no such user \"" + name + "\"; use create-user");
    }
    return Failed(env, user.error().Message());
  }
  auto hash = NewPasswordHash(env);
  if (!hash) return Failed(env, hash.error().Message());
  if (auto stored = accounts->users->UpdatePassword(ctx, user->ID, *hash); !stored) {
    return Failed(env, stored.error().Message());
  }
  // A password reset by the operator is often the answer to a stolen one:
  // every session signed in before it ends, on every running instance.
  const auto ended = models::Revocation::Before(user->Username, std::chrono::system_clock::now());
  if (auto revoked = accounts->revocations->Revoke(ctx, ended); !revoked) {
    return Failed(
        env, "password of \"" + name +
                 "\" changed, but its sessions could not be ended: " + revoked.error().Message());
  }
  env.out << "password of \"" << name << "\" changed\n";
  return kOK;
}

}  // namespace admin_cli
