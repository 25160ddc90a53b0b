// One connection's requests, one at a time, from bytes to the response:
// parsing within the limits, the method and framing checks, the request's
// id and context, static files, the chain and the response head. Refused
// requests take the same way to the error handler. Its drivers, the socket
// loop and Engine::ServeRaw, only move bytes, keep time and choose the
// thread that runs RunBlocking, so what tests and the fuzzer prove of one
// holds for the other. Not part of the public API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/context/context.h"
#include "common/web/ctx.h"
#include "common/web/engine.h"
#include "common/web/static_files.h"

namespace web::detail {

// What a driver sends when the step reports kContinue.
inline constexpr std::string_view kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

class RequestStep {
 public:
  enum class State {
    kReading,   // Feed needs more bytes
    kContinue,  // the header is in and the client may wait for "100 Continue"
    kNeedRoom,  // the body waits for RoomWanted() bytes of the body budget
    kBlocking,  // RunBlocking next, where blocking is allowed
    kRespond,   // WriteHead, then Head() and Body() are the response
  };

  // Every request's context derives from `base`, which the driver cancels
  // when the client goes away or the server stops.
  RequestStep(Engine& engine, context::Context base, std::string ip);
  RequestStep(const RequestStep&) = delete;
  RequestStep& operator=(const RequestStep&) = delete;

  // Gets ready for the next request on the connection.
  void Next();
  // Parses what it can of `input` and returns the bytes it used; once the
  // request is whole, runs it as far as it can without waiting: a static
  // file, or what the route's placement runs on the calling IO thread.
  size_t Feed(std::string_view input, FileCache& files);
  // The body budget's room for the body, granted after kNeedRoom.
  void AdoptRoom(BodyBudget::Lease room);
  size_t RoomWanted() const { return room_wanted_; }
  BodyBudget& Budget() { return engine_.body_budget; }
  // The request could not be read whole: 408 when its time ran out, 400 for
  // a broken read. It goes to the error handler.
  void Refuse(int code, bool head_read = false);
  // The rest of a kFiber route's chain, on its fiber; the request is
  // answered after it unless the chain failed, whose error RunBlocking then
  // handles.
  void RunSuspended();
  // The chain on the handler pool (after RunSuspended when the driver has
  // no fiber), or the error handler of a failed or refused request.
  void RunBlocking();
  // The connection closes after this response: its head says so.
  void CloseAfter() { keep_alive_ = false; }
  // Writes the response head, which Head() then holds, and chooses Body().
  void WriteHead(std::string_view date);

  State state() const { return state_; }
  // kBlocking for a kFiber route that handed over: RunSuspended first.
  bool Suspends() const { return suspends_; }
  bool HeaderDone() const { return parser_ && parser_->is_header_done(); }
  // A refused request: the connection closes after the answer, once the
  // client has had a moment to read it.
  bool Refused() const { return refused_; }
  bool KeepAlive() const { return keep_alive_ && !refused_; }
  const std::string& Head() const { return head_; }
  // The status the written head carries.
  int StatusWritten() const;
  std::string_view Body() const;
  // The file whose bytes follow Head() and Body(), sent in slices by the
  // driver; nullptr when the response is whole.
  const OpenFile* Streamed() const { return streamed_; }
  // The body's size, a file sent in slices included.
  size_t BodySize() const { return streamed_ != nullptr ? streamed_->size : Body().size(); }
  const Ctx& Request() const { return ctx_; }

 private:
  size_t FeedHeader(std::string_view input);
  // A body is announced: runs the head guards and takes the body's room.
  // False when the body is not to be read now.
  bool DecideOnHead(FileCache& files);
  // A line that starts with white space continues the header line before it
  // (obs-fold); the parser would join them, so that a folded
  // Transfer-Encoding could read one way here and another way elsewhere.
  void NoteFolds(std::string_view header_bytes);
  size_t FeedBody(std::string_view input);
  void Complete(FileCache& files);
  // The route's part on the calling IO thread, and where the rest runs.
  void Start();
  // The parser refused the request (`ec`).
  void RefuseRead(const boost::system::error_code& ec);
  void StartRefusal(int code);

  Engine& engine_;
  const context::Context base_;
  const std::string ip_;
  std::optional<RequestParser> parser_;
  size_t header_consumed_ = 0;
  char last_header_byte_ = 0;
  bool folded_ = false;
  bool continue_reported_ = false;
  State state_ = State::kReading;
  int refusal_code_ = 0;
  bool refused_ = false;
  bool keep_alive_ = false;
  bool http10_ = false;
  Ctx ctx_;
  const StaticFile* file_ = nullptr;
  StaticFile scratch_;
  bool head_ran_ = false;
  std::optional<errors::Error> head_error_;
  bool suspends_ = false;
  std::optional<errors::Error> chain_error_;  // of Start or RunSuspended
  size_t room_wanted_ = 0;
  BodyBudget::Lease room_;
  std::string head_;
  std::string_view body_;  // into ctx_'s response or the file
  const OpenFile* streamed_ = nullptr;
};

}  // namespace web::detail
