// Server bytes through the SMTP reply reader, whole and in two pieces as a
// socket may deliver them: complete replies must come out the same either way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/smtp/reply.h"

namespace {

bool SameReply(const smtp::Reply& a, const smtp::Reply& b) {
  return a.code == b.code && a.lines == b.lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the stream is cut.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);

  const smtp::ParsedReplies whole = smtp::ParseReplies(bytes);
  if (whole.consumed > bytes.size()) __builtin_trap();
  for (const smtp::Reply& reply : whole.replies) {
    if (reply.code < 0 || reply.code > 999 || reply.lines.empty()) __builtin_trap();
    (void)reply.Describe();
  }
  if (whole.error) (void)whole.error->Message();

  // What a reader holding the first `cut` bytes takes, then the rest after them.
  const smtp::ParsedReplies first = smtp::ParseReplies(bytes.substr(0, cut));
  if (first.consumed > cut) __builtin_trap();
  const smtp::ParsedReplies rest = smtp::ParseReplies(bytes.substr(first.consumed));
  if (whole.error || first.error || rest.error) return 0;
  if (first.consumed + rest.consumed != whole.consumed) __builtin_trap();
  if (first.replies.size() + rest.replies.size() != whole.replies.size()) __builtin_trap();
  for (size_t i = 0; i < whole.replies.size(); ++i) {
    const smtp::Reply& piece =
        i < first.replies.size() ? first.replies[i] : rest.replies[i - first.replies.size()];
    if (!SameReply(piece, whole.replies[i])) __builtin_trap();
  }
  return 0;
}
