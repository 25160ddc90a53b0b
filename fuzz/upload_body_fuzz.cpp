// What an upload goes through before anything is written: the strict
// multipart reader, then the picture probe on every part and on the raw
// bytes. A part's data lies inside the body, and a probed size is one the
// probe promises (1 to kMaxSide on each side).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/image/probe.h"
#include "common/web/multipart.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckProbe(std::string_view bytes) {
  const auto info = image::Probe(bytes);
  (void)image::LooksLikeSvg(bytes);
  if (!info) return;
  Require(info->width >= 1 && info->width <= image::kMaxSide);
  Require(info->height >= 1 && info->height <= image::kMaxSide);
  Require(!image::Extension(info->format).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckProbe(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider in(data, size);
  const std::string boundary = in.ConsumeRandomLengthString(80);
  const std::string body = in.ConsumeRemainingBytesAsString();
  const auto parts = web::multipart::Parse("multipart/form-data; boundary=\"" + boundary + "\"",
                                           body, web::multipart::Limits{.max_parts = 4});
  if (!parts) return 0;
  Require(parts->size() <= 4);
  for (const auto& part : *parts) {
    Require(part.data.data() >= body.data() &&
            part.data.data() + part.data.size() <= body.data() + body.size());
    Require(!part.name.empty());
    CheckProbe(part.data);
  }
  return 0;
}
