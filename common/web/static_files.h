// Static files from a directory: path checks that keep every lookup inside
// the root, content types by extension, and a per-thread in-memory cache.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace web::detail {

// A file ready to send: its bytes and the first lines of its response.
struct StaticFile {
  std::string head;  // "HTTP/1.1 200 OK\r\nContent-Type: ...\r\nContent-Length: N\r\n"
  std::string body;
};

// The content type for a file name by its extension; unknown ones are
// application/octet-stream.
std::string_view ContentTypeFor(std::string_view file_name);

// The path below the mount for a request path as sent, or nothing when the
// path must not reach the file system: a backslash or NUL, an encoded dot,
// slash, backslash or NUL, a "." or ".." segment, or a path outside `prefix`.
// Empty segments are dropped; "" names the root directory itself.
std::optional<std::string> SafeRelativePath(std::string_view raw_path, std::string_view prefix);

// The files one IO thread has read, keyed by mount and relative path, with
// the request paths that led to them as aliases so that a repeated request
// costs one lookup. Only files up to kMaxCachedFile are kept, kMaxCacheBytes
// in all; a cached file is not read again (the static directory is
// deployment content).
class FileCache {
 public:
  static constexpr size_t kMaxCachedFile = 1 << 20;
  static constexpr size_t kMaxCacheBytes = 64 << 20;
  static constexpr size_t kMaxAliases = 16384;

  const StaticFile* FindAlias(std::string_view raw_path) const;
  void AddAlias(std::string_view raw_path, const StaticFile* file);
  const StaticFile* Find(const std::string& key) const;
  // Keeps `file` (moving from it) unless it is too big for the cache.
  const StaticFile* Store(std::string key, StaticFile&& file);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<const StaticFile>, Hash, std::equal_to<>> files_;
  std::unordered_map<std::string, const StaticFile*, Hash, std::equal_to<>> aliases_;
  size_t bytes_ = 0;
};

class StaticFiles {
 public:
  StaticFiles() = default;
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;
  ~StaticFiles();

  void Mount(std::string prefix, std::filesystem::path root);
  bool Empty() const { return mounts_.empty(); }

  // The file for `raw_path`, from `cache` or read now (then cached when it is
  // small, else held in `scratch`); nullptr when no file may be served.
  const StaticFile* Find(std::string_view raw_path, FileCache& cache, StaticFile& scratch) const;

 private:
  struct Mountpoint {
    std::string prefix;
    std::filesystem::path root;
    int root_fd = -1;
  };
  // Opens `rel` (not empty) below the mount without leaving it, symlinks included.
  int OpenBeneath(const Mountpoint& mount, const std::string& rel) const;
  bool ReadFile(const Mountpoint& mount, const std::string& rel, StaticFile& out) const;

  std::vector<Mountpoint> mounts_;
};

}  // namespace web::detail
