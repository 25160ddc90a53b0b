#include "common/db/listener.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "common/db/db.h"
#include "common/db/driver.h"

namespace db {
namespace {

// Sleeps `wait`, or less when the listener is stopped.
void SleepUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds wait) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  // The predicate stays false, so a spurious wakeup does not end the wait; the timeout or a stop
  // request does.
  woken.wait_for(lock, stop, wait, [] { return false; });
}

// The name quoted, so that it is taken as written.
std::string ListenStatement(std::string_view channel) {
  std::string statement = "LISTEN \"";
  for (const char ch : channel) {
    // A quote inside the name is doubled: Velmora "B" becomes LISTEN "Velmora ""B""".
    if (ch == '"') statement += '"';
    statement += ch;
  }
  statement += '"';
  return statement;
}

}  // namespace

Listener::Listener(Key, Pool::Connector connect, std::vector<Subscription> subscriptions,
                   ListenerOptions options)
    : connect_(std::move(connect)),
      subscriptions_(std::move(subscriptions)),
      options_(std::move(options)) {}

errors::Result<std::unique_ptr<Listener>> Listener::Start(Pool::Connector connect,
                                                          std::vector<Subscription> subscriptions,
                                                          ListenerOptions options) {
  auto listener = std::make_unique<Listener>(Key(), std::move(connect), std::move(subscriptions),
                                             std::move(options));
  auto conn = listener->ConnectAndListen(context::Context::Background());
  if (!conn) return errors::Fail(errors::Wrap(std::move(conn.error()), "listen"));
  // Set before the thread starts, so that a caller need not wait for Run to see the process id.
  listener->backend_pid_ = (*conn)->BackendPid();
  // The raw pointer stays valid because the object lives on the heap and its destructor joins the
  // thread. `mutable` lets the lambda move the connection out.
  listener->thread_ =
      std::jthread([raw = listener.get(), first = std::move(*conn)](
                       const std::stop_token& stop) mutable { raw->Run(stop, std::move(first)); });
  return listener;
}

Listener::~Listener() {
  cancel_.Cancel();
  // There is no thread to join when Start failed before creating it.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

errors::Result<std::unique_ptr<Conn>> Listener::ConnectAndListen(
    const context::Context& ctx) const {
  auto conn = connect_(ctx);
  if (!conn) return errors::Fail(std::move(conn.error()));
  for (const Subscription& subscription : subscriptions_) {
    auto listened = (*conn)->Execute(ctx, ListenStatement(subscription.channel), {});
    // One refused channel gives up the whole connection, so a connection that is returned listens
    // on all of them.
    if (!listened) return errors::Fail(std::move(listened.error()));
  }
  return std::move(*conn);
}

void Listener::Run(const std::stop_token& stop, std::unique_ptr<Conn> conn) {
  const context::Context ctx = context::Context::Background().WithCancel(cancel_);
  std::chrono::milliseconds retry = options_.first_retry;
  while (!stop.stop_requested()) {
    if (!conn) {
      SleepUnlessStopped(stop, retry);
      if (stop.stop_requested()) break;
      // Doubled after the sleep, so the defaults wait 100, 200, 400, 800, 1600, 3200 and then 5000
      // ms.
      retry = std::min(retry * 2, options_.last_retry);
      auto fresh = ConnectAndListen(ctx);
      if (!fresh) {
        // An error caused by stopping the listener is not a failure to report.
        if (!ctx.Err()) Report(errors::Wrap(std::move(fresh.error()), "listen again"));
        continue;
      }
      conn = std::move(*fresh);
      backend_pid_ = conn->BackendPid();
      // Catching up comes after LISTEN: a change made meanwhile is notified on this connection. In
      // the other order it could fall between the two.
      if (auto caught_up = CatchUp(); !caught_up) {
        Report(errors::Wrap(std::move(caught_up.error()), "catch up after reconnecting"));
        backend_pid_ = 0;
        conn.reset();
        continue;
      }
      // The wait is reset only here, so repeated catch-up failures keep backing off too.
      retry = options_.first_retry;
    }
    backend_pid_ = conn->BackendPid();
    Serve(ctx, *conn);
    backend_pid_ = 0;
    conn.reset();
  }
}

void Listener::Serve(const context::Context& ctx, Conn& conn) const {
  // A server that cannot answer the heartbeat in time is treated as gone.
  conn.SetStatementTimeout(options_.heartbeat_timeout);
  // It is dropped on any failure, so a stop need not wait to cancel the
  // heartbeat on a server that may not answer.
  conn.GiveUpWhenCancelled();
  while (!ctx.Err()) {
    auto received = conn.AwaitNotifications(ctx, options_.heartbeat);
    if (!received) {
      if (!ctx.Err()) Report(errors::Wrap(std::move(received.error()), "listen"));
      return;
    }
    for (const Notification& notification : *received) Dispatch(notification);
    if (!received->empty()) continue;
    if (auto answered = conn.ExecuteScript(ctx, ""); !answered) {
      if (!ctx.Err()) Report(errors::Wrap(std::move(answered.error()), "listen: heartbeat"));
      return;
    }
  }
}

errors::Status Listener::CatchUp() const {
  // Stops at the first failure. The next connection starts over from the first subscription, so a
  // `missed` that already succeeded may be called again.
  for (const Subscription& subscription : subscriptions_) {
    if (!subscription.missed) continue;
    if (auto caught_up = subscription.missed(); !caught_up) {
      return errors::Fail(errors::Wrap(std::move(caught_up.error()), subscription.channel));
    }
  }
  return {};
}

void Listener::Dispatch(const Notification& notification) const {
  for (const Subscription& subscription : subscriptions_) {
    // Names are compared exactly, and several subscriptions to one channel are each called, in
    // list order.
    if (subscription.channel == notification.channel && subscription.notified) {
      subscription.notified(notification.payload);
    }
  }
}

void Listener::Report(const errors::Error& error) const {
  if (options_.failed) options_.failed(error);
}

errors::Result<std::unique_ptr<Listener>> NewListener(const Config& config,
                                                      std::vector<Subscription> subscriptions,
                                                      ListenerOptions options) {
  // Checked as the pool's settings are, then opened with keepalives of its
  // own: this connection is idle for long, where the pool's are not.
  if (auto checked = OpenConnector(config); !checked)
    return errors::Fail(std::move(checked.error()));
  const Config settings = WithDefaults(config);
  auto connector = OpenDriver(settings.driver(),
                              ConnectionString(settings) + " " + std::string(kListenerKeepalives));
  if (!connector) {
    return errors::Fail(errors::Wrap(std::move(connector.error()), "open DB connection error"));
  }
  return Listener::Start(std::move(*connector), std::move(subscriptions), std::move(options));
}

}  // namespace db
