#include "common/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/logger/email_writer.h"
#include "common/logger/mail_queue.h"
#include "common/logger/record.h"
#include "common/logger/sink.h"
#include "common/suspend/unwinding.h"

namespace logger {

// The open log file, closed with the logger.
class Logger::File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

// The process-wide state. It is never destroyed, so that threads still
// logging while the process exits find it intact.
struct Global {
  std::shared_mutex mu;  // guards `installed`; AttrFromCtx reads under it too
  std::once_flag once;
  // Null until Init has run, then set once and not replaced, so a reference from Default stays
  // valid after the lock is released.
  std::unique_ptr<Logger> installed;
  Logger empty;
};

Global& TheGlobal() {
  // Raw static storage has no destructor to run at exit, and the local static pointer lets the
  // first of several concurrent callers construct the object while the others wait.
  alignas(Global) static std::byte storage[sizeof(Global)];
  static Global* const global = std::construct_at(reinterpret_cast<Global*>(storage));
  return *global;
}

}  // namespace

Logger::Logger() = default;
Logger::~Logger() = default;

bool Logger::Enabled(Level level) const {
  for (const Sink* sink : {stdout_logger_.get(), file_logger_.get(), email_logger_.get()}) {
    if (sink != nullptr && sink->Enabled(level)) return true;
  }
  return false;
}

void Logger::Log(const context::Context& ctx, Level level, std::string_view message,
                 std::span<const Attr> attrs, const std::source_location& source) const {
  try {
    if (!Enabled(level)) return;
    const auto now = std::chrono::system_clock::now();
    std::vector<Attr> all_attrs(attrs.begin(), attrs.end());
    for (Attr& attr : AttrFromCtx(ctx)) all_attrs.push_back(std::move(attr));
    const Record record{now, level, message, source, all_attrs};
    // Sinks differ only in whether they record the source: build each text once.
    std::array<std::optional<std::string>, 2> texts;
    for (Sink* sink : {stdout_logger_.get(), file_logger_.get(), email_logger_.get()}) {
      if (sink == nullptr || !sink->Enabled(level)) continue;
      std::optional<std::string>& text = texts[sink->add_source() ? 1 : 0];
      if (!text) text = FormatRecord(record, sink->add_source());
      sink->Write(*text);
    }
  } catch (const suspend::FiberUnwinding&) {
    throw;
  } catch (...) {
    // Out of memory while building the record: the record is lost.
  }
}

namespace {

// A sink writer that hands each record to `queue`.
Sink::Writer QueueWriter(WriteQueue& queue) {
  return [queue = &queue](std::string_view record) {
    queue->Push(record);
    return errors::Status{};
  };
}

}  // namespace

errors::Status Init(Config config) {
  errors::Status status;
  Global& global = TheGlobal();
  std::call_once(global.once, [&] {
    auto logger = std::make_unique<Logger>();
    logger->config_ = config;
    status = [&]() -> errors::Status {
      if (config.stdout_log_enabled) {
        logger->stdout_queue_ = std::make_unique<WriteQueue>(
            "standard output", FdWriter(STDOUT_FILENO), kWriteQueueCapacity, StderrNotice());
        logger->stdout_logger_ =
            std::make_unique<Sink>(config.stdout_log_level, config.stdout_log_add_source,
                                   QueueWriter(*logger->stdout_queue_));
      }
      if (config.file_log_enabled) {
        const int fd =
            ::open(config.filepath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return errors::Fail("open " + config.filepath + ": " + errors::OsReason(errno));
        logger->log_file_ = std::make_unique<Logger::File>(fd);
        logger->file_queue_ = std::make_unique<WriteQueue>("log file", FdWriter(fd),
                                                           kWriteQueueCapacity, StderrNotice());
        logger->file_logger_ = std::make_unique<Sink>(
            config.file_log_level, config.file_log_add_source, QueueWriter(*logger->file_queue_));
      }
      if (config.email_log_enabled) {
        if (config.smtp_client == nullptr) return errors::Fail("empty SMTP client");
        errors::Result<EmailWriter> writer =
            NewEmailWriter(config.email_recipient, config.email_subject, config.smtp_client);
        if (!writer) return errors::Fail(std::move(writer.error()));
        logger->mail_queue_ = std::make_unique<MailQueue>(
            [email = *std::move(writer)](std::string_view record, std::string_view note) {
              return email.Write(record, note);
            },
            kMailQueueCapacity, StderrNotice(),
            MailLimit{.per_minute = config.email_max_per_minute});
        logger->email_logger_ =
            std::make_unique<Sink>(config.email_log_level, config.email_log_add_source,
                                   [queue = logger->mail_queue_.get()](std::string_view record) {
                                     queue->Push(record);
                                     return errors::Status{};
                                   });
      }
      return {};
    }();
    // The sinks built before a failure stay, and so do their threads.
    const bool threads = logger->stdout_queue_ || logger->file_queue_ || logger->mail_queue_;
    {
      const std::unique_lock lock(global.mu);
      global.installed = std::move(logger);
    }
    if (threads) std::atexit([] { Shutdown(); });
  });
  return status;
}

void Shutdown(std::chrono::milliseconds drain_bound) {
  Logger& logger = Default();
  // One deadline for all: the threads work side by side meanwhile, and a
  // caller's own deadline (the stop's watchdog) must hold.
  const auto deadline = std::chrono::steady_clock::now() + drain_bound;
  const auto left = [deadline] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds::zero());
  };
  for (WriteQueue* queue : {logger.stdout_queue_.get(), logger.file_queue_.get()}) {
    if (queue != nullptr) queue->Stop(std::max(left(), kWriteDrainAtExit));
  }
  if (logger.mail_queue_ != nullptr) logger.mail_queue_->Stop(left());
}

bool Flush(std::chrono::milliseconds bound) {
  const Logger& logger = Default();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool flushed = true;
  for (WriteQueue* queue : {logger.stdout_queue_.get(), logger.file_queue_.get()}) {
    if (queue == nullptr) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    flushed = queue->Flush(std::max(left, std::chrono::milliseconds::zero())) && flushed;
  }
  return flushed;
}

std::uint64_t Logger::Dropped() const noexcept {
  std::uint64_t dropped = 0;
  for (const WriteQueue* queue : {stdout_queue_.get(), file_queue_.get()}) {
    if (queue != nullptr) dropped += queue->Dropped();
  }
  return dropped;
}

Logger& Default() {
  Global& global = TheGlobal();
  const std::shared_lock lock(global.mu);
  return global.installed ? *global.installed : global.empty;
}

std::vector<Attr> AttrFromCtx(const context::Context& ctx) {
  const std::any* value = nullptr;
  {
    const std::shared_lock lock(TheGlobal().mu);
    value = ctx.Value<CtxAttrKey>();
  }
  if (value != nullptr) {
    // The pointer form of any_cast gives null for a value of another type, which then counts as no
    // attributes.
    if (const auto* attrs = std::any_cast<std::vector<Attr>>(value)) return *attrs;
  }
  return {};
}

void Info(const context::Context& ctx, std::string_view message, std::source_location source) {
  Default().Log(ctx, kInfo, message, {}, source);
}

void Error(const context::Context& ctx, std::string_view message, std::source_location source) {
  Default().Log(ctx, kError, message, {}, source);
}

}  // namespace logger
