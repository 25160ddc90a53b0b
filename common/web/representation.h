// A response body made once and sent by many responses: its bytes, their
// strong entity tag, and for text of at least kMinCompressed bytes the same
// bytes in gzip and Brotli, each with its own tag. Everything a response
// needs of it is ready, so sending it costs no hashing, no compression and
// no allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// Content codings, in the order of preference when a client accepts several
// equally.
enum class Coding : unsigned char { kBrotli, kGzip, kIdentity };

class Representation {
 public:
  static constexpr size_t kMinCompressed = 1024;

  struct Variant {
    std::string bytes;
    std::string etag;       // quoted: "\"…\""
    std::string etag_line;  // "ETag: …\r\n"
    // "Content-Encoding: …\r\n" for a compressed one, else empty.
    std::string coding_line;
  };

  // Whether Make may compress; kAsIs for bodies made for a single response.
  enum Treatment { kCompressText, kAsIs };

  // Hashes `bytes` and, when `content_type` is text and they are long
  // enough, compresses them; a compressed form not smaller than the bytes
  // is not kept.
  static std::shared_ptr<const Representation> Make(std::string bytes,
                                                    std::string_view content_type,
                                                    Treatment treatment = kCompressText);
  // Like Make, but the compressed forms are left for Compress, which another
  // thread may run while this one is sent: until they are made, Find gives
  // the identity alone. Compressible() holds from the start, so its
  // responses say at once that they vary by Accept-Encoding.
  static std::shared_ptr<Representation> MakeCompressedLater(std::string bytes,
                                                             std::string_view content_type);
  // Makes the compressed forms left for later and shows them to every
  // reader; once, from one thread.
  void Compress();
  // Compressed forms are still to come from Compress.
  bool CompressionPending() const {
    return compressible_ && !compressed_.load(std::memory_order_acquire);
  }

  const std::string& Bytes() const { return identity_.bytes; }
  // The variant in `coding`, or nothing when there is none.
  const Variant* Find(Coding coding) const;
  const Variant& Identity() const { return identity_; }
  // Text long enough to be compressed: its responses vary by Accept-Encoding.
  bool Compressible() const { return compressible_; }
  bool Has(Coding coding) const { return Find(coding) != nullptr; }

 private:
  Variant identity_;
  std::optional<Variant> gzip_;
  std::optional<Variant> brotli_;
  bool compressible_ = false;
  // gzip_ and brotli_ are made and may be read; they are not touched after.
  std::atomic<bool> compressed_{false};
};

// Whether bodies of this media type are worth compressing: text, scripts,
// styles, SVG, XML and JSON.
bool IsCompressibleType(std::string_view content_type);

// A strong entity tag for `bytes`: a quoted digest of them.
std::string EntityTag(std::string_view bytes);

// The same tag for bytes that come in pieces, such as a file read in slices.
class EntityTagBuilder {
 public:
  EntityTagBuilder();
  ~EntityTagBuilder();
  EntityTagBuilder(const EntityTagBuilder&) = delete;
  EntityTagBuilder& operator=(const EntityTagBuilder&) = delete;

  void Add(std::string_view bytes);
  // The tag of all the bytes added.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace web
