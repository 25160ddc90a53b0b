#include "common/web/representation.h"

#include <xxhash.h>

#include <array>

#include "common/web/compress.h"
#include "common/web/text.h"

namespace web {
namespace {

Representation::Variant MakeVariant(std::string bytes, std::string_view coding) {
  Representation::Variant variant;
  // The tag is computed from bytes before they are moved away below.
  variant.etag = EntityTag(bytes);
  variant.etag_line = "ETag: " + variant.etag + "\r\n";
  if (!coding.empty()) variant.coding_line = "Content-Encoding: " + std::string(coding) + "\r\n";
  variant.bytes = std::move(bytes);
  return variant;
}

// The compressed form as a variant when it saves anything.
std::optional<Representation::Variant> Smaller(std::optional<std::string> compressed,
                                               size_t original, std::string_view coding) {
  // Equal size is dropped too: it would cost the client decoding and save nothing.
  if (!compressed || compressed->size() >= original) return std::nullopt;
  return MakeVariant(std::move(*compressed), coding);
}

}  // namespace

bool IsCompressibleType(std::string_view content_type) {
  // Parameters are cut off first, so "text/html; charset=utf-8" is judged as "text/html"; without
  // a semicolon the whole text is kept.
  const std::string_view media = TrimSpace(content_type.substr(0, content_type.find(';')));
  if (StartsWithIgnoreCase(media, "text/")) return true;
  for (const std::string_view suffix : {"+xml", "+json"}) {
    // The size test keeps the subtraction below from wrapping on a short type. "image/svg+xml"
    // passes, a bare "+xml" does not.
    if (media.size() > suffix.size() &&
        EqualsIgnoreCase(media.substr(media.size() - suffix.size()), suffix)) {
      return true;
    }
  }
  for (const std::string_view type :
       {"application/xml", "application/json", "application/javascript"}) {
    if (EqualsIgnoreCase(media, type)) return true;
  }
  return false;
}

namespace {

std::string TagOfHash(const XXH128_hash_t& hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag(1, '"');
  for (const unsigned char byte : canonical.digest) {
    tag.push_back(kHex[byte >> 4]);
    tag.push_back(kHex[byte & 0xF]);
  }
  tag.push_back('"');
  return tag;
}

}  // namespace

std::string EntityTag(std::string_view bytes) {
  // A tag only tells versions of one resource apart: 128 bits of a fast
  // non-cryptographic hash do that as surely as a digest, at a fraction of
  // its cost on every page built.
  return TagOfHash(XXH3_128bits(bytes.data(), bytes.size()));
}

// The streaming form of the same hash gives the same digest.
struct EntityTagBuilder::State {
  State() : xxh(XXH3_createState()) { XXH3_128bits_reset(xxh); }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  XXH3_state_t* xxh;
};

EntityTagBuilder::EntityTagBuilder() : state_(std::make_unique<State>()) {}
EntityTagBuilder::~EntityTagBuilder() = default;

void EntityTagBuilder::Add(std::string_view bytes) {
  XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
}

std::string EntityTagBuilder::Finish() { return TagOfHash(XXH3_128bits_digest(state_->xxh)); }

std::shared_ptr<const Representation> Representation::Make(std::string bytes,
                                                           std::string_view content_type,
                                                           Treatment treatment) {
  auto made = std::make_shared<Representation>();
  made->compressible_ = treatment == kCompressText && bytes.size() >= kMinCompressed &&
                        IsCompressibleType(content_type);
  if (made->compressible_) {
    made->gzip_ = Smaller(GzipCompress(bytes), bytes.size(), "gzip");
    made->brotli_ = Smaller(BrotliCompress(bytes), bytes.size(), "br");
  }
  made->identity_ = MakeVariant(std::move(bytes), {});
  made->compressed_.store(true, std::memory_order_relaxed);  // not shared yet
  return made;
}

std::shared_ptr<Representation> Representation::MakeCompressedLater(std::string bytes,
                                                                    std::string_view content_type) {
  auto made = std::make_shared<Representation>();
  made->compressible_ = bytes.size() >= kMinCompressed && IsCompressibleType(content_type);
  made->identity_ = MakeVariant(std::move(bytes), {});
  made->compressed_.store(!made->compressible_, std::memory_order_relaxed);
  return made;
}

void Representation::Compress() {
  if (!CompressionPending()) return;
  const std::string& bytes = identity_.bytes;
  gzip_ = Smaller(GzipCompress(bytes), bytes.size(), "gzip");
  brotli_ = Smaller(BrotliCompress(bytes), bytes.size(), "br");
  compressed_.store(true, std::memory_order_release);
}

const Representation::Variant* Representation::Find(Coding coding) const {
  switch (coding) {
    case Coding::kBrotli:
      return compressed_.load(std::memory_order_acquire) && brotli_ ? &*brotli_ : nullptr;
    case Coding::kGzip:
      return compressed_.load(std::memory_order_acquire) && gzip_ ? &*gzip_ : nullptr;
    case Coding::kIdentity:
      return &identity_;
  }
  return &identity_;
}

}  // namespace web
