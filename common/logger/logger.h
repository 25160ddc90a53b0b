// The process-wide structured logger: up to three sinks (standard output, a
// file, e-mail), each writing every record that reaches its threshold as one
// JSON line. Installed once by Init; records logged before Init go nowhere.
// The logging thread formats each record; standard output and the file are
// written by a writer thread each (see write_queue.h), e-mail records are
// queued for a mail thread of their own (see mail_queue.h).
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "common/logger/attr.h"
#include "common/logger/config.h"
#include "common/logger/level.h"
#include "common/logger/mail_queue.h"
#include "common/logger/printf.h"
#include "common/logger/write_queue.h"

namespace logger {

class Sink;

// The key under which a context may carry a std::vector<Attr> that every
// record logged with that context appends.
struct CtxAttrKey {};

class Logger {
 public:
  // A logger without sinks: it drops every record.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const Config& config() const { return config_; }

  // True when some sink would take a record of `level`.
  bool Enabled(Level level) const;

  // Hands the record to each sink in the order standard output, file,
  // e-mail; the attributes are `attrs` followed by AttrFromCtx(ctx).
  // Never fails; throws nothing but a fiber's unwinding
  // (common/suspend/unwinding.h).
  void Log(const context::Context& ctx, Level level, std::string_view message,
           std::span<const Attr> attrs, const std::source_location& source) const;

  // Records that standard output or the log file dropped for a full queue.
  std::uint64_t Dropped() const noexcept;

 private:
  friend errors::Status Init(Config config);
  friend void Shutdown(std::chrono::milliseconds drain_bound);
  friend bool Flush(std::chrono::milliseconds bound);

  Config config_;
  class File;
  std::unique_ptr<File> log_file_;
  std::unique_ptr<WriteQueue> stdout_queue_;  // behind the standard output sink
  std::unique_ptr<Sink> stdout_logger_;
  std::unique_ptr<WriteQueue> file_queue_;  // behind the file sink
  std::unique_ptr<Sink> file_logger_;
  std::unique_ptr<MailQueue> mail_queue_;  // behind the e-mail sink, when it exists
  std::unique_ptr<Sink> email_logger_;
};

// Builds the logger from `config` and installs it for the whole process.
// Runs once: every later call changes nothing and succeeds. Fails with the
// file's open error, "empty SMTP client" (e-mail sink on, no client; checked
// first) or "empty recipient"; the sinks built before the failure stay.
errors::Status Init(Config config);

// Ends the writer threads and the mail thread within `drain_bound` from the
// call: queued mails get what is left of it after standard output and the
// file, which get at least kWriteDrainAtExit each (a reader that keeps up
// takes microseconds; at a bound of zero they would be lost). Records logged
// afterwards are written by the logging thread itself, or not mailed; those
// dropped or unsent are counted on standard error. Init has it run at exit();
// a process that ends otherwise (_Exit) calls it first. Later calls do nothing.
void Shutdown(std::chrono::milliseconds drain_bound = kMailDrainAtExit);

// Waits until every record logged before the call is written to standard
// output and the file, for at most `bound`; false when some still wait. A
// line written beside the logger (a fatal start-up line) follows them then.
bool Flush(std::chrono::milliseconds bound = kWriteDrainAtExit);

// The process-wide logger; one without sinks until Init has run.
Logger& Default();

// The attributes that `ctx` carries under CtxAttrKey, or an empty list.
std::vector<Attr> AttrFromCtx(const context::Context& ctx);

void Info(const context::Context& ctx, std::string_view message,
          std::source_location source = std::source_location::current());
void Error(const context::Context& ctx, std::string_view message,
           std::source_location source = std::source_location::current());

// A format text that also remembers where the logging call is.
struct FormatString {
  template <class T>
  requires std::convertible_to<const T&, std::string_view> FormatString(
      const T& text, std::source_location where = std::source_location::current())
      : text(text), source(where) {}

  std::string_view text;
  std::source_location source;
};

// Logs Sprintf(format, args...) at warning level (see printf.h for verbs).
template <class... Args>
void Warnf(const context::Context& ctx, FormatString format, const Args&... args) {
  const Logger& logger = Default();
  if (!logger.Enabled(kWarn)) return;
  logger.Log(ctx, kWarn, Sprintf(format.text, {FormatArg(args)...}), {}, format.source);
}

}  // namespace logger
