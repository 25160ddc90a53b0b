// One libpq connection, driven without blocking so that every wait honours
// the caller's context: a cancelled or expired context cancels the running
// statement on the server and returns at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/context/context.h"
#include "common/db/blocking_calls.h"
#include "common/db/params.h"
#include "common/db/rows.h"
#include "common/db/server_errors.h"
#include "common/errors/errors.h"

namespace suspend {
class Suspender;
}

struct pg_conn;
struct pg_result;

namespace db {

// A result read from the server; immutable, independent of its connection.
class PgRows final : public Rows {
 public:
  explicit PgRows(pg_result* result);
  ~PgRows() override;
  PgRows(const PgRows&) = delete;
  PgRows& operator=(const PgRows&) = delete;

  int ColumnCount() const override;
  std::string_view ColumnName(int column) const override;
  int RowCount() const override;
  std::optional<std::string_view> Cell(int row, int column) const override;
  std::int64_t RowsAffected() const override;
  // The command tag ("COMMIT", "ROLLBACK", "INSERT 0 1", ...).
  std::string_view CommandTag() const;

 private:
  pg_result* result_;
};

// A NOTIFY the server delivered to a connection that LISTENs on its channel.
struct Notification {
  std::string channel;
  std::string payload;
};

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  // How long establishing a connection may take at most, so that a dead
  // server fails a request quickly instead of stalling it.
  static constexpr std::chrono::seconds kConnectTimeout{5};
  // How long a statement may go without an answer. A server that stops
  // answering (frozen, or its host gone) cannot time itself out, so past
  // this the connection is given up: the request fails instead of hanging.
  static constexpr std::chrono::seconds kStatementTimeout{15};
  // How long a cancel request may take to reach the server. libpq's own
  // waits on it without a limit, so it runs on a side thread; past this the
  // connection is given up instead of drained.
  static constexpr std::chrono::seconds kCancelTimeout{1};

  // Connects with a libpq connection string. Every session runs with the
  // time zone UTC and ISO dates, so points in time read back unchanged.
  // Host-name lookups and cancel requests, which libpq makes without a time
  // limit, run on `side_calls`' threads.
  static errors::Result<std::unique_ptr<Conn>> Connect(const context::Context& ctx,
                                                       const std::string& conninfo,
                                                       BlockingCalls side_calls);
  // Only Connect makes connections.
  class Key {
    friend class Conn;
    Key() = default;
  };
  Conn(Key, pg_conn* conn, BlockingCalls side_calls);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One statement with $n parameters (extended protocol, text format).
  // A text is prepared on its first run on this connection and executed by
  // name afterwards, so the server parses and plans it once.
  // Server errors with a SQLSTATE that callers act on carry its kind, and a
  // failure that broke the connection carries kErrBadConn (server_errors.h).
  errors::Result<std::shared_ptr<const PgRows>> Execute(const context::Context& ctx,
                                                        std::string_view query, const Args& args);
  // Statements without parameters, possibly several separated by ";"
  // (simple protocol); the last result is returned.
  errors::Result<std::shared_ptr<const PgRows>> ExecuteScript(const context::Context& ctx,
                                                              std::string_view script);

  // The notifications received so far, after waiting up to `at_most` for
  // the first when none was pending; none after a quiet wait. Fails when the
  // context ends, and with kErrBadConn when the connection broke.
  errors::Result<std::vector<Notification>> AwaitNotifications(const context::Context& ctx,
                                                               Clock::duration at_most);

  // The connection failed and must never be used again.
  bool Broken() const;
  // Inside a transaction block (or a failed one): not fit for the pool.
  bool InTransaction() const;
  // Notices a server that closed the connection while it sat idle, without
  // a round trip; false means broken.
  bool CheckAlive();
  // The server process id, as statement logs name it.
  int BackendPid() const;

  // A statement limit other than kStatementTimeout (the pool's setting).
  void SetStatementTimeout(Clock::duration timeout) { statement_timeout_ = timeout; }
  // A statement whose context ends breaks the connection at once instead
  // of cancelling it on the server: for a connection that is dropped on
  // any failure anyway, so that its end never waits for a cancel request.
  void GiveUpWhenCancelled() { give_up_when_cancelled_ = true; }

  // The pool's bookkeeping, in the pool's own clock: when it got the
  // connection and when it last had it back.
  Clock::time_point created() const { return created_; }
  Clock::time_point idle_since() const { return idle_since_; }
  void MarkCreated(Clock::time_point at) { created_ = idle_since_ = at; }
  void MarkIdle(Clock::time_point at) { idle_since_ = at; }

 private:
  errors::Result<std::shared_ptr<const PgRows>> Send(const context::Context& ctx,
                                                     std::string_view query, const Args& args);
  errors::Result<std::shared_ptr<const PgRows>> SendScript(const context::Context& ctx,
                                                           std::string_view script);
  // Runs a prepared statement; after the server forgot it (DEALLOCATE, a
  // changed table) prepares it anew, once, where that is safe.
  errors::Result<std::shared_ptr<const PgRows>> RunPrepared(const context::Context& ctx,
                                                            std::string_view query,
                                                            const std::vector<const char*>& values);
  // The name `query` runs under here, preparing it on first use; empty when
  // this connection keeps no more statements.
  errors::Result<std::string> Prepare(const context::Context& ctx, std::string_view query);
  errors::Result<std::shared_ptr<const PgRows>> Await(const context::Context& ctx);
  // A failure that left the connection broken is marked kErrBadConn: the
  // caller cannot know whether the server ran the statement.
  errors::Result<std::shared_ptr<const PgRows>> MarkBroken(
      errors::Result<std::shared_ptr<const PgRows>> result) const;
  // Waits until the socket is ready; fails when the context ends first.
  errors::Status Wait(const context::Context& ctx, bool for_write,
                      std::optional<Clock::time_point> limit);
  // The same on `fiber` when it is set (see suspend.h), else on this thread.
  errors::Status WaitOn(suspend::Suspender* fiber, const context::Context& ctx, bool for_write,
                        std::optional<Clock::time_point> limit);
  // Cancels the statement of the ended `ctx` and reads what is left of it;
  // a cancel that cannot be sent in time breaks the connection instead.
  void CancelRunning(const context::Context& ctx);
  // Sends the server a cancel request for the running statement, waiting
  // at most kCancelTimeout (on `fiber` when set); false when it did not go.
  bool SendCancel(suspend::Suspender* fiber);
  std::vector<Notification> TakeNotifications();
  errors::Error ConnectionError(std::string_view what) const;

  // Gives the connection up after a statement went unanswered too long; no
  // cancel request, since that would wait on the silent server too.
  errors::Error AbandonUnanswered();

  // Unordered maps look texts up without a copy of the key.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  // More distinct texts than any fixed set of statements: those built for
  // lists of ids vary with the list's length.
  static constexpr std::size_t kMostPrepared = 256;

  pg_conn* conn_;
  const BlockingCalls side_calls_;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> prepared_;
  std::uint64_t statements_made_ = 0;  // names are never reused
  bool statement_forgotten_ = false;   // what the last statement's failure was
  bool broken_ = false;
  bool give_up_when_cancelled_ = false;
  Clock::duration statement_timeout_ = kStatementTimeout;
  Clock::time_point created_ = Clock::now();
  Clock::time_point idle_since_ = created_;
};

}  // namespace db
