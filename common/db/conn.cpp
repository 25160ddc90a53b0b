#include "common/db/conn.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/db/host_lookup.h"
#include "common/suspend/blocking.h"
#include "common/suspend/suspend.h"

namespace db {

namespace {

using Clock = Conn::Clock;

// How long one wait may last when nothing bounds it; it starts again then.
constexpr std::chrono::hours kLongestWait{1};
// How often a thread that could not watch its context looks at it.
constexpr std::chrono::milliseconds kPollSlice{50};
// How long a cancelled statement may take to wind down before the
// connection is given up.
constexpr std::chrono::seconds kDrainTimeout{5};
// Session settings sent with every connection request.
constexpr const char* kSessionOptions = "-c TimeZone=UTC -c DateStyle=ISO,MDY";

// Ends a thread's poll at once when its context is cancelled: the context's
// watch writes to an event descriptor that the poll watches beside the
// socket. Shared with the watch, which may call it after the wait.
class CancelSignal {
 public:
  CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CancelSignal() {
    if (fd_ >= 0) ::close(fd_);
  }
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;
  int fd() const { return fd_; }
  void Raise() const {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

 private:
  const int fd_;
};

// libpq's messages end in a newline and continue on tab-indented lines.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A run of breaks becomes one space, written only once more text follows: "a\n\tb\n" gives "a
  // b". Breaks at the start vanish because out is still empty.
  bool pending_space = false;
  for (const char ch : text) {
    if (ch == '\n' || ch == '\t' || ch == '\r') {
      pending_space = !out.empty();
      continue;
    }
    // A space right after the break serves as the separator itself, so none is doubled.
    if (pending_space && ch != ' ') out.push_back(' ');
    pending_space = false;
    out.push_back(ch);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Builds text such as "ERROR: message (SQLSTATE 23505)" and attaches a kind when KindOfSqlState
// has one for the code, so callers can test the kind instead of the text.
errors::Error ResultError(const PGresult* result) {
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) {
    // Raised by libpq itself, such as a lost connection.
    return errors::Error(OneLine(PQresultErrorMessage(result)));
  }
  // The untranslated severity comes first so that the text does not vary with the server's
  // language; the translated one serves when it is missing.
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string message = severity != nullptr ? std::string(severity) + ": " : std::string();
  message += primary;
  if (code == nullptr) return errors::Error(std::move(message));
  message.append(" (SQLSTATE ").append(code).append(")");
  errors::Error error(std::move(message));
  if (const errors::Kind* kind = KindOfSqlState(code)) return std::move(error).WithKind(*kind);
  return error;
}

// The server no longer has the prepared statement (DEALLOCATE), or a table
// changed under its plan: a preparation anew cures either.
bool ForgotStatement(const PGresult* result) {
  const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (code == nullptr) return false;
  const std::string_view state(code);
  // 26000 is specific enough alone, but 0A000 stands for unsupported features in general, so the
  // message must single out the changed plan.
  return state == "26000" ||
         (state == "0A000" && primary != nullptr &&
          std::string_view(primary) == "cached plan must not change result type");
}

// Notices ("relation already exists, skipping") are of no interest, and the
// persistence layer writes nothing to the terminal.
void IgnoreNotice(void*, const char*) {}

}  // namespace

// Takes ownership of the result. The views handed out by the methods below point into it and die
// with this object.
PgRows::PgRows(pg_result* result) : result_(result) {}
PgRows::~PgRows() { PQclear(result_); }
int PgRows::ColumnCount() const { return PQnfields(result_); }
std::string_view PgRows::ColumnName(int column) const { return PQfname(result_, column); }
int PgRows::RowCount() const { return PQntuples(result_); }

std::optional<std::string_view> PgRows::Cell(int row, int column) const {
  // SQL NULL gives nullopt, which keeps it apart from an empty string; PQgetvalue returns an empty
  // text for both.
  if (PQgetisnull(result_, row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(result_, row, column),
                          static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::int64_t PgRows::RowsAffected() const {
  // Empty for commands that report no count; from_chars then leaves n at 0.
  const std::string_view text = PQcmdTuples(result_);
  std::int64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

std::string_view PgRows::CommandTag() const { return PQcmdStatus(result_); }

Conn::Conn(Key, pg_conn* conn, BlockingCalls side_calls)
    : conn_(conn), side_calls_(std::move(side_calls)) {
  PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
}

Conn::~Conn() { PQfinish(conn_); }

errors::Result<std::unique_ptr<Conn>> Conn::Connect(const context::Context& ctx,
                                                    const std::string& conninfo,
                                                    BlockingCalls side_calls) {
  if (auto err = ctx.Err()) return errors::Fail(std::move(*err));
  const auto limit = Clock::now() + kConnectTimeout;
  auto hosts = LookUpHosts(ctx, conninfo, side_calls, limit);
  if (!hosts) return errors::Fail(errors::Wrap(std::move(hosts.error()), "connect"));
  // The connection string comes first and is expanded; the parameters
  // after it take precedence.
  const std::string timeout = std::to_string(kConnectTimeout.count());
  std::vector<const char*> keys = {"dbname"};
  std::vector<const char*> values = {conninfo.c_str()};
  if (*hosts) {
    keys.insert(keys.end(), {"host", "hostaddr"});
    values.insert(values.end(), {(*hosts)->host.c_str(), (*hosts)->hostaddr.c_str()});
    if (!(*hosts)->port.empty()) {
      keys.push_back("port");
      values.push_back((*hosts)->port.c_str());
    }
  }
  keys.insert(keys.end(), {"options", "client_encoding", "connect_timeout", nullptr});
  values.insert(values.end(), {kSessionOptions, "UTF8", timeout.c_str(), nullptr});
  PGconn* raw = PQconnectStartParams(keys.data(), values.data(), 1);
  if (raw == nullptr) return errors::Fail(std::string("out of memory allocating a connection"));
  auto conn = std::make_unique<Conn>(Key(), raw, std::move(side_calls));
  if (PQstatus(raw) == CONNECTION_BAD) return errors::Fail(conn->ConnectionError("connect"));

  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return errors::Fail(conn->ConnectionError("connect"));
    if (auto ready = conn->Wait(ctx, state == PGRES_POLLING_WRITING, limit); !ready) {
      if (ctx.Err()) return errors::Fail(std::move(ready.error()));
      return errors::Fail("connect: no answer from the server within " +
                          std::to_string(kConnectTimeout.count()) + "s");
    }
    state = PQconnectPoll(raw);
  }
  if (PQsetnonblocking(raw, 1) != 0) return errors::Fail(conn->ConnectionError("connect"));
  conn->MarkCreated(Clock::now());
  return conn;
}

errors::Error Conn::ConnectionError(std::string_view what) const {
  return errors::Error(std::string(what) + ": " + OneLine(PQerrorMessage(conn_)));
}

errors::Status Conn::Wait(const context::Context& ctx, bool for_write,
                          std::optional<Clock::time_point> limit) {
  return WaitOn(suspend::Here(ctx), ctx, for_write, limit);
}

errors::Status Conn::WaitOn(suspend::Suspender* fiber, const context::Context& ctx, bool for_write,
                            std::optional<Clock::time_point> limit) {
  // Woken by the socket, or at once by the end of the context.
  std::shared_ptr<CancelSignal> signal;
  std::optional<context::CancelWatch> watch;
  if (fiber != nullptr) {
    watch.emplace(ctx, fiber->Waker());
  } else if (ctx.Cancellable()) {
    signal = std::make_shared<CancelSignal>();
    if (signal->fd() >= 0) watch.emplace(ctx, [signal] { signal->Raise(); });
  }
  const bool watched = watch.has_value() || !ctx.Cancellable();
  while (true) {
    if (auto err = ctx.Err()) return errors::Fail(std::move(*err));
    auto until = Clock::now() + (watched ? std::chrono::milliseconds(kLongestWait) : kPollSlice);
    if (const auto deadline = ctx.Deadline()) until = std::min(until, *deadline);
    if (limit) {
      if (Clock::now() >= *limit) return errors::Fail(std::string("timed out"));
      until = std::min(until, *limit);
    }
    const int fd = PQsocket(conn_);
    if (fd < 0) return errors::Fail(std::string("connection has no socket"));
    if (fiber != nullptr) {
      // The fiber's thread serves other connections meanwhile.
      if (fiber->AwaitSocket(fd, for_write, until)) return {};
      continue;
    }
    suspend::MayBlock("a poll on a database socket");
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    std::array<pollfd, 2> pfds{};
    pfds[0].fd = fd;
    pfds[0].events = static_cast<short>(for_write ? (POLLOUT | POLLIN) : POLLIN);
    pfds[1].fd = signal && signal->fd() >= 0 ? signal->fd() : -1;  // -1: not polled
    pfds[1].events = POLLIN;
    const int ready =
        ::poll(pfds.data(), pfds.size(), static_cast<int>(std::max<std::int64_t>(0, wait.count())));
    if (ready < 0 && errno != EINTR) {
      return errors::Fail("poll: " + errors::OsReason(errno));
    }
    if (ready > 0 && pfds[0].revents != 0) return {};
    // The signal, a timeout or an interruption: the context is looked at again.
  }
}

errors::Result<std::shared_ptr<const PgRows>> Conn::Execute(const context::Context& ctx,
                                                            std::string_view query,
                                                            const Args& args) {
  return MarkBroken(Send(ctx, query, args));
}

errors::Result<std::shared_ptr<const PgRows>> Conn::ExecuteScript(const context::Context& ctx,
                                                                  std::string_view script) {
  return MarkBroken(SendScript(ctx, script));
}

errors::Result<std::shared_ptr<const PgRows>> Conn::MarkBroken(
    errors::Result<std::shared_ptr<const PgRows>> result) const {
  // A statement that failed on a healthy connection keeps its own error; kErrBadConn is added only
  // when the connection itself is lost.
  if (result || !Broken()) return result;
  return errors::Fail(std::move(result.error()).WithKind(kErrBadConn));
}

errors::Result<std::shared_ptr<const PgRows>> Conn::Send(const context::Context& ctx,
                                                         std::string_view query, const Args& args) {
  if (Broken()) return errors::Fail(std::string("connection is broken"));
  if (auto err = ctx.Err()) return errors::Fail(std::move(*err));
  std::vector<const char*> values;
  values.reserve(args.size());
  // A null pointer sends SQL NULL. The pointers borrow from args, which must stay alive until the
  // statement is sent.
  for (const Param& arg : args) values.push_back(arg ? arg->c_str() : nullptr);
  return RunPrepared(ctx, query, values);
}

// Runs the query by its prepared name, at most twice: the second round happens only when the
// server had lost the statement and no transaction is open.
errors::Result<std::shared_ptr<const PgRows>> Conn::RunPrepared(
    const context::Context& ctx, std::string_view query, const std::vector<const char*>& values) {
  for (int attempt = 0;; ++attempt) {
    auto name = Prepare(ctx, query);
    if (!name) return errors::Fail(std::move(name.error()));
    const int count = static_cast<int>(values.size());
    // An empty name means that Prepare had no room left, so the query is sent whole, unprepared.
    const int sent = name->empty() ? PQsendQueryParams(conn_, std::string(query).c_str(), count,
                                                       nullptr, values.data(), nullptr, nullptr, 0)
                                   : PQsendQueryPrepared(conn_, name->c_str(), count, values.data(),
                                                         nullptr, nullptr, 0);
    if (!sent) return errors::Fail(ConnectionError("send"));
    auto rows = Await(ctx);
    if (rows || name->empty()) return rows;
    // Nothing ran; outside a transaction block a new preparation can run
    // it now, inside one the block has failed anyway.
    if (!statement_forgotten_ || Broken()) return rows;
    // The entry is certain to exist, since a name that is not empty came from this map or was just
    // put there. Removing it makes the next Prepare start anew, in this call or a later one.
    prepared_.erase(prepared_.find(query));
    if (attempt > 0 || InTransaction()) return rows;
  }
}

// Returns the server-side name for the query text, preparing it on first use. At kMostPrepared
// entries nothing is evicted; further texts get an empty name and run unprepared.
errors::Result<std::string> Conn::Prepare(const context::Context& ctx, std::string_view query) {
  if (const auto it = prepared_.find(query); it != prepared_.end()) return it->second;
  if (prepared_.size() >= kMostPrepared) return std::string();
  // The counter moves on even if preparation fails, so s1, s2 and so on are not reused on this
  // connection.
  std::string name = "s" + std::to_string(++statements_made_);
  std::string text(query);
  // No parameter types are given, so the server infers them from the query.
  if (!PQsendPrepare(conn_, name.c_str(), text.c_str(), 0, nullptr)) {
    return errors::Fail(ConnectionError("send"));
  }
  if (auto prepared = Await(ctx); !prepared) return errors::Fail(std::move(prepared.error()));
  // Remembered only after the server accepted it; a failed preparation leaves no entry behind.
  prepared_.emplace(std::move(text), name);
  return name;
}

errors::Result<std::shared_ptr<const PgRows>> Conn::SendScript(const context::Context& ctx,
                                                               std::string_view script) {
  if (Broken()) return errors::Fail(std::string("connection is broken"));
  if (auto err = ctx.Err()) return errors::Fail(std::move(*err));
  const std::string text(script);
  // The simple query protocol allows several statements in one text but takes no parameters. Await
  // hands back the last result, or the first error.
  if (!PQsendQuery(conn_, text.c_str())) return errors::Fail(ConnectionError("send"));
  return Await(ctx);
}

errors::Result<std::shared_ptr<const PgRows>> Conn::Await(const context::Context& ctx) {
  // Cleared for each exchange, so RunPrepared reads a value that belongs to the Await it has just
  // made.
  statement_forgotten_ = false;
  // One limit covers both sending and receiving, however many waits they take.
  const auto limit = Clock::now() + statement_timeout_;
  // Send everything that libpq buffered.
  while (true) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) break;
    if (flushed < 0) return errors::Fail(ConnectionError("send"));
    if (auto ready = Wait(ctx, true, limit); !ready) {
      // Past the limit the server counts as silent and the connection is dropped; before it, the
      // context's end is the usual cause, and cancelling may save the connection.
      if (Clock::now() >= limit) return errors::Fail(AbandonUnanswered());
      CancelRunning(ctx);
      return errors::Fail(std::move(ready.error()));
    }
    // The wait may have ended because of incoming data; taking it in lets the server go on
    // reading.
    if (!PQconsumeInput(conn_)) return errors::Fail(ConnectionError("receive"));
  }

  std::shared_ptr<const PgRows> last;
  std::optional<errors::Error> first_error;
  while (true) {
    // PQgetResult blocks while libpq is busy, so input is gathered here first, under the context
    // and the limit.
    while (PQisBusy(conn_)) {
      if (auto ready = Wait(ctx, false, limit); !ready) {
        if (Clock::now() >= limit) return errors::Fail(AbandonUnanswered());
        CancelRunning(ctx);
        return errors::Fail(std::move(ready.error()));
      }
      if (!PQconsumeInput(conn_)) return errors::Fail(ConnectionError("receive"));
    }
    PGresult* result = PQgetResult(conn_);
    // Null marks the end of the exchange. Stopping before it would leave the connection unable to
    // take the next statement.
    if (result == nullptr) break;
    // Owned at once, so the result is freed whichever branch follows.
    auto rows = std::make_shared<const PgRows>(result);
    switch (PQresultStatus(result)) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        last = std::move(rows);
        break;
      case PGRES_FATAL_ERROR:
      case PGRES_BAD_RESPONSE:
      case PGRES_NONFATAL_ERROR:
        // The first error is the one reported; reading still continues to the end.
        if (!first_error) {
          first_error = ResultError(result);
          statement_forgotten_ = ForgotStatement(result);
        }
        break;
      default:
        if (!first_error) {
          first_error = errors::Error(std::string("unsupported result: ") +
                                      PQresStatus(PQresultStatus(result)));
        }
        break;
    }
  }
  // An error outweighs results that came before it, so a script failing at its third statement
  // returns no rows from the first two.
  if (first_error) return errors::Fail(std::move(*first_error));
  if (!last) return errors::Fail(ConnectionError("receive"));
  return last;
}

errors::Error Conn::AbandonUnanswered() {
  // libpq may still think the connection is good; the flag makes Broken() true, and MarkBroken
  // then adds kErrBadConn.
  broken_ = true;
  const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(statement_timeout_);
  return errors::Error("statement got no answer within " + std::to_string(seconds.count()) +
                       " ms; connection given up");
}

bool Conn::SendCancel(suspend::Suspender* fiber) {
  // Shared with the side thread: a request the server does not take in
  // time outlives this connection.
  std::shared_ptr<PGcancel> cancel(PQgetCancel(conn_), PQfreeCancel);
  if (!cancel) return false;
  auto sent = std::make_shared<std::atomic<bool>>(false);
  const auto outcome = side_calls_.Run(
      fiber, context::Context::Background(),
      [cancel, sent] {
        char message[256];
        sent->store(PQcancel(cancel.get(), message, sizeof message) == 1);
      },
      Clock::now() + kCancelTimeout);
  return outcome == BlockingCalls::Outcome::kDone && sent->load();
}

void Conn::CancelRunning(const context::Context& ctx) {
  if (give_up_when_cancelled_) {
    broken_ = true;
    return;
  }
  // The request's context has ended; the cancel and the drain may still
  // suspend its fiber.
  suspend::Suspender* fiber = suspend::Here(ctx);
  // Not sent in time (a frozen server, a lost network): whatever the
  // statement still sends is not waited for, and the connection goes.
  if (!SendCancel(fiber)) {
    broken_ = true;
    return;
  }
  // Read what is left of the cancelled statement so the connection can
  // serve the next one; a server that does not answer costs the connection.
  const auto limit = Clock::now() + kDrainTimeout;
  const context::Context background = context::Context::Background();
  while (true) {
    while (PQisBusy(conn_)) {
      if (!WaitOn(fiber, background, false, limit) || !PQconsumeInput(conn_)) {
        broken_ = true;
        return;
      }
    }
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) return;
    PQclear(result);
  }
}

// Yields only what libpq has already parsed and reads nothing from the socket; callers bring in
// new data with PQconsumeInput first.
std::vector<Notification> Conn::TakeNotifications() {
  std::vector<Notification> taken;
  while (PGnotify* notify = PQnotifies(conn_)) {
    taken.push_back(Notification{notify->relname, notify->extra});
    PQfreemem(notify);
  }
  return taken;
}

errors::Result<std::vector<Notification>> Conn::AwaitNotifications(const context::Context& ctx,
                                                                   Clock::duration at_most) {
  if (Broken()) return errors::Fail(errors::Error("connection is broken").WithKind(kErrBadConn));
  // Notifications may have arrived along with an earlier statement's results. They no longer show
  // on the socket, so waiting first could miss them.
  auto pending = TakeNotifications();
  if (!pending.empty()) return pending;
  if (auto ready = Wait(ctx, false, Clock::now() + at_most); !ready) {
    if (auto err = ctx.Err()) return errors::Fail(std::move(*err));
    return pending;  // a quiet wait
  }
  if (!PQconsumeInput(conn_)) broken_ = true;
  if (Broken()) return errors::Fail(ConnectionError("receive").WithKind(kErrBadConn));
  // May be empty, as readable data need not hold a complete notification.
  return TakeNotifications();
}

// Joins this class's own verdict with libpq's, because after a timeout or a failed drain libpq may
// still report the connection as fine.
bool Conn::Broken() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }

// Anything but idle counts, including a failed block waiting for its rollback and a state libpq
// cannot tell.
bool Conn::InTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

bool Conn::CheckAlive() {
  // A server that went away left its last words and the end of the stream
  // on the socket; reading them turns the connection bad.
  for (int round = 0; round < 4 && !Broken(); ++round) {
    pollfd pfd{};
    pfd.fd = PQsocket(conn_);
    pfd.events = POLLIN;
    // The zero timeout makes this a glance that does not block; a quiet socket ends the check with
    // the connection taken as alive.
    if (pfd.fd < 0 || ::poll(&pfd, 1, 0) <= 0) break;
    if (!PQconsumeInput(conn_)) broken_ = true;
  }
  return !Broken();
}

int Conn::BackendPid() const { return PQbackendPID(conn_); }

}  // namespace db
