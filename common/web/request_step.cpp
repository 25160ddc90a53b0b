#include "common/web/request_step.h"

#include <charconv>

#include <utility>

#include "common/web/text.h"

namespace web::detail {

RequestStep::RequestStep(Engine& engine, context::Context base, std::string ip)
    : engine_(engine), base_(std::move(base)), ip_(std::move(ip)) {}

void RequestStep::Next() {
  if (file_ == &scratch_) scratch_ = StaticFile{};  // too big to keep around
  file_ = nullptr;
  body_ = {};
  streamed_ = nullptr;
  Engine::DropBody(ctx_);
  room_.Release();
  head_ran_ = false;
  head_error_.reset();
  suspends_ = false;
  chain_error_.reset();
  parser_.emplace();
  engine_.ConfigureParser(*parser_);
  header_consumed_ = 0;
  last_header_byte_ = 0;
  folded_ = false;
  continue_reported_ = false;
  state_ = State::kReading;
  refusal_code_ = 0;
  refused_ = false;
  keep_alive_ = false;
  http10_ = false;
}

size_t RequestStep::Feed(std::string_view input, FileCache& files) {
  // In the other states nothing is used, so the bytes of a pipelined next request stay with the
  // driver. A call after kContinue resumes reading.
  if (state_ != State::kReading && state_ != State::kContinue) return 0;
  state_ = State::kReading;
  size_t used = 0;
  if (!parser_->is_header_done()) {
    used = FeedHeader(input);
    if (state_ != State::kReading || !parser_->is_header_done()) return used;
    // The header is done on later calls, so this runs once per request; after kNeedRoom and
    // AdoptRoom, Feed resumes below.
    if (!parser_->is_done() && !DecideOnHead(files)) return used;
  }
  // Asked before the body: the client waits for the go-ahead.
  if (!parser_->is_done() && !continue_reported_ &&
      EqualsIgnoreCase(parser_->get()[http::field::expect], "100-continue")) {
    continue_reported_ = true;
    state_ = State::kContinue;
    return used;
  }
  used += FeedBody(input.substr(used));
  if (state_ == State::kReading && parser_->is_done()) Complete(files);
  return used;
}

size_t RequestStep::FeedHeader(std::string_view input) {
  boost::system::error_code ec;
  const size_t used = parser_->put(boost::asio::buffer(input.data(), input.size()), ec);
  header_consumed_ += used;
  NoteFolds(input.substr(0, used));
  if (ec && ec != http::error::need_more) {
    RefuseRead(ec);
    return used;
  }
  // Beast bounds only the header bytes it has not parsed yet, so a header
  // that arrives in pieces would pass any size; count what it has consumed.
  const size_t pending = parser_->is_header_done() ? 0 : input.size() - used;
  // With a limit of 8192, 8000 bytes consumed and 300 left over are refused while the header is
  // unfinished; once it is done, the 300 belong to what follows and do not count.
  if (header_consumed_ + pending > engine_.config.header_limit) {
    RefuseRead(http::error::header_limit);
    return used;
  }
  if (!parser_->is_header_done()) return used;
  switch (folded_ ? Engine::Verdict::kBadRequest : engine_.CheckHeader(*parser_)) {
    case Engine::Verdict::kOk:
      break;
    case Engine::Verdict::kInvalidMethod:
      engine_.StartEmpty(ctx_, ip_, base_);
      Engine::InvalidMethod(ctx_);
      refused_ = true;
      state_ = State::kRespond;
      break;
    case Engine::Verdict::kBadRequest:
      engine_.StartEmpty(ctx_, ip_, base_);
      refusal_code_ = 400;
      refused_ = true;
      state_ = State::kBlocking;
      break;
  }
  return used;
}

void RequestStep::NoteFolds(std::string_view header_bytes) {
  for (const char c : header_bytes) {
    // last_header_byte_ outlives the call, so a fold is seen even when one read ends in the
    // newline and the next starts with the space.
    if (last_header_byte_ == '\n' && (c == ' ' || c == '\t')) folded_ = true;
    last_header_byte_ = c;
  }
}

size_t RequestStep::FeedBody(std::string_view input) {
  parser_->eager(true);
  size_t used = 0;
  while (!parser_->is_done() && used < input.size()) {
    boost::system::error_code ec;
    const size_t n =
        parser_->put(boost::asio::buffer(input.data() + used, input.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) {
      // No progress was made: the rest must come back with more bytes, and trying again now would
      // loop forever.
      if (n == 0) break;
      continue;
    }
    if (ec) {
      RefuseRead(ec);
      break;
    }
  }
  return used;
}

bool RequestStep::DecideOnHead(FileCache& files) {
  keep_alive_ = parser_->get().keep_alive();
  http10_ = parser_->get().version() == 10;
  engine_.Intake(ctx_, *parser_, ip_, base_);
  auto outcome = engine_.RunHead(ctx_);
  // Whatever is answered without the body ends the connection: the rest of
  // the body is still on its way.
  if (!outcome) {
    // Kept for RunBlocking, because the error handler may block.
    head_error_ = std::move(outcome.error());
    refused_ = true;
    state_ = State::kBlocking;
    return false;
  }
  switch (*outcome) {
    case Engine::HeadOutcome::kAnswered:
      refused_ = true;
      state_ = State::kRespond;
      return false;
    case Engine::HeadOutcome::kSkipBody:
      refused_ = true;
      file_ = engine_.FindStatic(ctx_, files, scratch_);
      state_ = file_ != nullptr ? State::kRespond : State::kBlocking;
      return false;
    case Engine::HeadOutcome::kReadBody:
      break;
  }
  head_ran_ = true;
  const size_t limit = engine_.BodyLimitFor(ctx_);
  if (parser_->content_length().value_or(0) > limit) {
    Refuse(413);
    return false;
  }
  parser_->body_limit(limit);  // a chunked body's end is not known yet
  // A length of 5 wants 5 bytes; a chunked body, its size unknown, wants the whole limit.
  room_wanted_ = parser_->content_length().value_or(limit);
  // A body larger than the whole budget would wait in kNeedRoom forever, so it is refused at once.
  if (!engine_.body_budget.CanEverHold(room_wanted_)) {
    Refuse(413);
    return false;
  }
  auto room = engine_.body_budget.TryTake(room_wanted_);
  if (!room) {
    state_ = State::kNeedRoom;
    return false;
  }
  room_ = std::move(*room);
  return true;
}

void RequestStep::AdoptRoom(BodyBudget::Lease room) {
  // A request refused while it waited keeps its refusal.
  if (state_ != State::kNeedRoom) return;
  room_ = std::move(room);
  state_ = State::kReading;
}

void RequestStep::Complete(FileCache& files) {
  if (head_ran_) {
    Engine::TakeBody(ctx_, *parser_);
    Start();
    return;
  }
  keep_alive_ = parser_->get().keep_alive();
  http10_ = parser_->get().version() == 10;
  engine_.Intake(ctx_, *parser_, ip_, base_);
  file_ = engine_.FindStatic(ctx_, files, scratch_);
  if (file_ != nullptr) {
    state_ = State::kRespond;
    return;
  }
  Start();
}

void RequestStep::Start() {
  auto rest = engine_.Start(ctx_);
  if (!rest) {
    chain_error_ = std::move(rest.error());
    state_ = State::kBlocking;
    return;
  }
  state_ = *rest == Placement::kIoThread ? State::kRespond : State::kBlocking;
  suspends_ = *rest == Placement::kFiber;
}

void RequestStep::RefuseRead(const boost::system::error_code& ec) {
  // Beast weighs a Content-Length against the body limit only once the last
  // header line is parsed, so the path is known and the error handler can
  // answer in the route's own form (an upload's JSON refusal, say).
  Refuse(RefusalCode(ec), ec == http::error::body_limit);
}

void RequestStep::Refuse(int code, bool head_read) {
  engine_.StartRefused(ctx_, *parser_, ip_, base_, head_read);
  refusal_code_ = code;
  refused_ = true;
  state_ = State::kBlocking;
}

void RequestStep::RunSuspended() {
  if (state_ != State::kBlocking || !suspends_) return;
  suspends_ = false;
  if (auto status = engine_.Resume(ctx_); !status) {
    chain_error_ = std::move(status.error());
    return;
  }
  state_ = State::kRespond;
}

void RequestStep::RunBlocking() {
  // A driver with no fiber resumes here.
  RunSuspended();
  if (state_ != State::kBlocking) return;
  if (chain_error_) {
    engine_.Fail(ctx_, *chain_error_);
  } else if (head_error_) {
    engine_.Fail(ctx_, *head_error_);
  } else if (refusal_code_ != 0) {
    engine_.Refuse(ctx_, refusal_code_);
  } else {
    engine_.Dispatch(ctx_);
  }
  state_ = State::kRespond;
}

void RequestStep::WriteHead(std::string_view date) {
  streamed_ = nullptr;
  if (file_ == nullptr) {
    body_ = engine_.WriteHead(ctx_, head_, date, KeepAlive(), http10_);
    return;
  }
  body_ = engine_.WriteStaticHead(*file_, ctx_, head_, date, KeepAlive(), http10_);
  if (file_->stream && StatusWritten() == 200 && !Engine::IsHead(ctx_)) {
    streamed_ = file_->stream.get();
  }
}

int RequestStep::StatusWritten() const {
  // "HTTP/1.1 200 ...": the three digits after the first space.
  const size_t space = head_.find(' ');
  int status = 0;
  // In "HTTP/1.1 404 Not Found" from_chars stops at the space after 404; an empty head gives 0.
  if (space != std::string::npos) {
    std::from_chars(head_.data() + space + 1, head_.data() + head_.size(), status);
  }
  return status;
}

std::string_view RequestStep::Body() const {
  return Engine::IsHead(ctx_) ? std::string_view() : body_;
}

}  // namespace web::detail
