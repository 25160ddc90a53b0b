// Static files from a directory: path checks that keep every lookup inside
// the root, content types by extension, and a per-thread in-memory cache
// that follows the files on disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/web/representation.h"

namespace web::detail {

// A file too big to hold in memory, sent from its open descriptor for the
// request that opened it: its size and strong entity tag as they were then.
struct OpenFile {
  OpenFile(int descriptor, size_t bytes, std::string tag);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  const int fd;
  const size_t size;
  const std::string etag;       // quoted, as Representation::Variant's
  const std::string etag_line;  // "ETag: …\r\n"
};

// A file ready to send: its body (shared by every thread that read this
// version) or, past FileCache::kMaxCachedFile, its open descriptor; its type
// and when it last changed.
struct StaticFile {
  std::shared_ptr<const Representation> body;
  // Set instead of `body` for a file sent in slices, never read whole.
  std::shared_ptr<const OpenFile> stream;
  std::string_view content_type;
  int64_t modified = 0;       // seconds since the epoch
  std::string last_modified;  // the same as an HTTP date
  // From a mount whose names change with their bytes: cached for a year.
  bool immutable = false;
  size_t Size() const { return body ? body->Bytes().size() : 0; }
  // Set in the caller's scratch when Find answers from the cache: the version
  // being sent stays alive while the cache moves on to a newer one.
  std::shared_ptr<const StaticFile> pinned;
};

// What a file looked like on disk when it was read: a change to it (an edit
// in place or a new file put in its place) changes at least one of these.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The content type for a file name by its extension; unknown ones are
// application/octet-stream.
std::string_view ContentTypeFor(std::string_view file_name);

// The path below the mount for a request path as sent, or nothing when the
// path must not reach the file system: a backslash or NUL, an encoded dot,
// slash, backslash or NUL, a segment that starts with a dot (but for a first
// segment ".well-known"), or a path outside `prefix`.
// Empty segments are dropped; "" names the root directory itself.
std::optional<std::string> SafeRelativePath(std::string_view raw_path, std::string_view prefix);

// The files one IO thread has read, keyed by mount and relative path, with
// the request paths that led to them as aliases so that a repeated request
// costs one lookup. Only files up to kMaxCachedFile are kept, kMaxCacheBytes
// in all. The disk is looked at again at most once per kRecheckAfter per
// file, so edits, deletions and files put in place reach readers within it.
// A request path that named no file is remembered as such for as long: the
// pages that the routes answer cost no failed open per request.
class FileCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxCachedFile = 1 << 20;
  static constexpr size_t kMaxCacheBytes = 64 << 20;
  static constexpr size_t kMaxAliases = 16384;
  // Misses come from any path a client makes up: past this many the list
  // starts afresh.
  static constexpr size_t kMaxMisses = 4096;
  static constexpr Clock::duration kRecheckAfter = std::chrono::seconds(1);

  // Where a cached file comes from and what it looked like when read.
  struct Origin {
    size_t mount = 0;
    std::string name;  // below the mount, a folder's index included
    FileStamp stamp;
    // Changed less than a second before it was read: a write in the same
    // tick of the file system's clock would leave the stamp as it is.
    bool recent = false;
  };
  struct Entry {
    std::shared_ptr<const StaticFile> file;  // shared with connections still sending it
    Origin origin;
    Clock::time_point checked;
    std::vector<std::string_view> aliases;  // keys of the aliases that lead here
    std::string_view key;                   // its own key in the cache
  };

  // Reads the kernel's coarse monotonic clock: no system call.
  FileCache();
  // `now` is read once per lookup that reaches the cache.
  explicit FileCache(std::function<Clock::time_point()> now);
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  Entry* FindAlias(std::string_view raw_path);
  void AddAlias(std::string_view raw_path, Entry& entry);
  Entry* Find(std::string_view key);
  // Whether `raw_path` named no file at a look younger than kRecheckAfter.
  bool KnownMissing(std::string_view raw_path);
  void NoteMissing(std::string_view raw_path);
  // Keeps `file` (moving from it) unless it is too big for the cache.
  Entry* Store(std::string key, StaticFile&& file, Origin origin);
  // Puts a newer version of the entry's file in its place (moving from
  // `file`); false, with `file` untouched, when it is too big to keep.
  bool Replace(Entry& entry, StaticFile&& file, Origin origin);
  // Forgets the entry and every alias that led to it.
  void Erase(Entry& entry);
  // Whether the disk is due to be looked at again for this entry.
  bool Due(const Entry& entry) const { return now_() - entry.checked >= kRecheckAfter; }
  void MarkChecked(Entry& entry) const { entry.checked = now_(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  bool Fits(size_t old_size, size_t new_size) const;

  std::function<Clock::time_point()> now_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> files_;
  std::unordered_map<std::string, Entry*, Hash, std::equal_to<>> aliases_;
  std::unordered_map<std::string, Clock::time_point, Hash, std::equal_to<>> misses_;
  size_t bytes_ = 0;
};

// Makes the compressed forms of new bodies on a thread of its own, one body
// at a time, so that no IO thread waits for them; a body that nobody holds
// any more when its turn comes is skipped.
class BackgroundCompressor {
 public:
  BackgroundCompressor() = default;
  // What is still queued is dropped; the body being compressed is finished.
  ~BackgroundCompressor();
  BackgroundCompressor(const BackgroundCompressor&) = delete;
  BackgroundCompressor& operator=(const BackgroundCompressor&) = delete;

  // Queues `body`, made with Representation::MakeCompressedLater.
  void Add(std::weak_ptr<Representation> body);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::weak_ptr<Representation>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // started with the first body
};

// The bodies of the files that every thread has read, one per file and
// version, so that a version is hashed and compressed once however many
// threads read it. Consulted when a thread reads a file, never on a hit.
class SharedBodies {
 public:
  // The body kept under `key` when it holds the same bytes, else a new one
  // made of them, kept from now on. A new text body goes as it is until its
  // compressed forms, made in the background, are ready.
  std::shared_ptr<const Representation> Share(const std::string& key, std::string bytes,
                                              std::string_view content_type);

 private:
  // Gone versions are swept once the table holds this many names.
  static constexpr size_t kSweepAt = 1024;
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<const Representation>> bodies_;
  BackgroundCompressor compressor_;  // destroyed first: it may hold bodies still
};

// The entity tags of the files too big to keep, one per file and version,
// so that a version is read through once to hash it, however many requests
// and threads send it.
class SharedTags {
 public:
  struct Tag {
    std::string etag;
    size_t size = 0;  // what was read: less than the stamp's when it shrank
  };
  // The tag kept under `key` for `stamp`, else the one of the bytes that
  // `fd` holds now, read in slices (and kept unless `recent`: a write in
  // the same tick of the file system's clock would leave the stamp as it
  // is).
  Tag Of(const std::string& key, int fd, const FileStamp& stamp, bool recent);

 private:
  struct Known {
    FileStamp stamp;
    Tag tag;
  };
  // Past this many names the table starts again: files deleted long ago
  // leave their entries behind.
  static constexpr size_t kMaxNames = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, Known> tags_;
};

class StaticFiles {
 public:
  StaticFiles() = default;
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;
  ~StaticFiles();

  // `immutable`: the mount's files never change under their names (see
  // StaticFile::immutable).
  void Mount(std::string prefix, std::filesystem::path root, bool immutable = false);
  bool Empty() const { return mounts_.empty(); }
  // Whether a mount takes paths that begin with `segment` (any letter case):
  // its prefix begins so, or a folder mounted at "/" holds such a name now.
  bool TakesFirstSegment(std::string_view segment) const;

  // The file for `raw_path`, from `cache` or read now (then cached when it is
  // small, else held in `scratch`, opened to be sent in slices when it is
  // too big to read whole); nullptr when no file may be served. The
  // file stays valid while the caller keeps `scratch` and makes no other
  // Find with it, even when the cache meanwhile reads a newer version.
  const StaticFile* Find(std::string_view raw_path, FileCache& cache, StaticFile& scratch) const;

 private:
  struct Opened;
  struct Mountpoint {
    std::string prefix;
    std::filesystem::path root;
    int root_fd = -1;
    bool immutable = false;
  };
  // Opens `rel` (not empty) below the mount without leaving it, symlinks included.
  int OpenBeneath(const Mountpoint& mount, const std::string& rel) const;
  // The regular file for `rel`, or a folder's index; nothing when there is none.
  std::optional<Opened> Locate(const Mountpoint& mount, const std::string& rel) const;
  // Exactly the regular file `name`, as Locate found it before.
  std::optional<Opened> Reopen(const Mountpoint& mount, std::string name) const;
  // The cached file if it is still current, else the file as it is now
  // (cached again, or in `scratch` when too big); nullptr, with the entry
  // forgotten, when it is gone.
  const StaticFile* Current(FileCache::Entry& entry, FileCache& cache, StaticFile& scratch) const;

  std::vector<Mountpoint> mounts_;
  mutable SharedBodies bodies_;
  mutable SharedTags tags_;
};

}  // namespace web::detail
