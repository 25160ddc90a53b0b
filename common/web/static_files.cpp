#include "common/web/static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/suspend/blocking.h"
#include "common/web/cookie.h"
#include "common/web/text.h"

namespace web::detail {
namespace {

// Keys are lower case because ContentTypeFor lowers the extension before comparing. The array size
// must equal the number of rows: a larger one would add empty pairs, and an empty key would match
// a name that ends in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kContentTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wasm", "application/wasm"},
    {"zip", "application/zip"},
    {"webmanifest", "application/manifest+json"},
}};

// Compares the three characters at each percent sign with `code`, so "a%2Eb" matches "%2e". The
// search moves on by one character only, which lets "%%2e" match at its second percent sign.
bool ContainsEncoded(std::string_view raw, std::string_view code) {
  for (size_t pos = raw.find('%'); pos != std::string_view::npos; pos = raw.find('%', pos + 1)) {
    if (EqualsIgnoreCase(raw.substr(pos, 3), code)) return true;
  }
  return false;
}

// `how` starts zeroed because the kernel rejects a mode when no file is created. O_NONBLOCK keeps
// the open of a FIFO from waiting for a writer; callers check the file type afterwards. On failure
// this returns -1 with errno set.
int OpenAt2(int dir_fd, const char* path, uint64_t resolve) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = resolve;
  return static_cast<int>(syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

constexpr int64_t kSecondNs = 1'000'000'000;

int64_t Nanoseconds(const timespec& ts) { return int64_t{ts.tv_sec} * kSecondNs + ts.tv_nsec; }

// ctime is part of the stamp because a program can set mtime back after an edit, while that very
// call moves ctime forward.
FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim),
                   Nanoseconds(st.st_ctim)};
}

// Coarse clocks are read from the vDSO: no system call, a few nanoseconds.
FileCache::Clock::time_point CoarseNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return FileCache::Clock::time_point(std::chrono::nanoseconds(Nanoseconds(ts)));
}

// Wall-clock time, since Read compares it with a file's ctime; the monotonic clock above has a
// different starting point.
int64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return Nanoseconds(ts);
}

// Reads into `out` at `offset` until it is full or the file ends; how many
// bytes it got.
size_t ReadAt(int fd, char* out, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { Close(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
  }
  int fd_ = -1;
};

}  // namespace

// Only the last path component counts, so the dot in "v1.2/readme" is not taken for an extension.
// "app.JS" looks up "js"; "a.tar.gz" looks up "gz", which is not in the table and gets the
// default.
std::string_view ContentTypeFor(std::string_view file_name) {
  const size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ToLowerAscii(file_name.substr(dot + 1));
  for (const auto& [known, type] : kContentTypes) {
    if (known == ext) return type;
  }
  return "application/octet-stream";
}

constexpr std::string_view kWellKnown = ".well-known";

// Splits the decoded path into segments, then strips those of `prefix`. With prefix "/static",
// "/static//css/a.css" gives "css/a.css", while "/static2/a.css" is refused because whole segments
// are compared. An empty prefix strips nothing. The result never starts with a slash, which
// OpenBeneath needs when it joins it to the root.
std::optional<std::string> SafeRelativePath(std::string_view raw_path, std::string_view prefix) {
  // The length is given explicitly because the NUL would otherwise end the literal after the
  // backslash.
  if (raw_path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return std::nullopt;
  // Checked before decoding: afterwards an encoded slash could not be told from a real separator.
  for (const std::string_view code : {"%2e", "%2f", "%5c", "%00"}) {
    if (ContainsEncoded(raw_path, code)) return std::nullopt;
  }
  const std::string decoded = PercentDecode(raw_path);
  // These views point into `decoded`, which has to stay alive and unchanged until `rel` is built.
  std::vector<std::string_view> segments;
  for (std::string_view rest = decoded; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty()) continue;
    // "." and "..", and dotfiles such as .git or .env, which are kept beside
    // the site rather than published; only /.well-known/ is meant for clients.
    if (part.starts_with('.') && !(segments.empty() && part == kWellKnown)) return std::nullopt;
    segments.push_back(part);
  }
  size_t skip = 0;
  for (std::string_view rest = prefix; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty()) continue;
    if (skip >= segments.size() || segments[skip] != part) return std::nullopt;
    ++skip;
  }
  std::string rel;
  for (size_t i = skip; i < segments.size(); ++i) {
    if (!rel.empty()) rel.push_back('/');
    rel.append(segments[i]);
  }
  return rel;
}

FileCache::FileCache() : FileCache(CoarseNow) {}

FileCache::FileCache(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

FileCache::Entry* FileCache::FindAlias(std::string_view raw_path) {
  const auto it = aliases_.find(raw_path);
  return it == aliases_.end() ? nullptr : it->second;
}

// Once the table is full, new paths are not added; they still work through the slower lookup by
// key. The stored view points at the map's own key, which stays put when the table rehashes. It is
// listed only on a real insertion, so Erase finds each listed alias exactly once.
void FileCache::AddAlias(std::string_view raw_path, Entry& entry) {
  if (aliases_.size() >= kMaxAliases) return;
  const auto [it, inserted] = aliases_.emplace(std::string(raw_path), &entry);
  if (inserted) entry.aliases.push_back(it->first);
}

FileCache::Entry* FileCache::Find(std::string_view key) {
  const auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

bool FileCache::KnownMissing(std::string_view raw_path) {
  const auto it = misses_.find(raw_path);
  if (it == misses_.end()) return false;
  if (now_() - it->second < kRecheckAfter) return true;
  misses_.erase(it);
  return false;
}

void FileCache::NoteMissing(std::string_view raw_path) {
  if (misses_.size() >= kMaxMisses) misses_.clear();
  misses_.insert_or_assign(std::string(raw_path), now_());
}

std::shared_ptr<const Representation> SharedBodies::Share(const std::string& key, std::string bytes,
                                                          std::string_view content_type) {
  {
    std::lock_guard lock(mutex_);
    const auto found = bodies_.find(key);
    if (found != bodies_.end()) {
      if (auto kept = found->second.lock(); kept && kept->Bytes() == bytes) return kept;
    }
  }
  // Made outside the lock: other threads read other files meanwhile.
  std::shared_ptr<Representation> made =
      Representation::MakeCompressedLater(std::move(bytes), content_type);
  {
    std::lock_guard lock(mutex_);
    auto& slot = bodies_[key];
    if (auto kept = slot.lock(); kept && kept->Bytes() == made->Bytes()) return kept;
    slot = made;
    if (bodies_.size() >= kSweepAt) {
      std::erase_if(bodies_, [](const auto& entry) { return entry.second.expired(); });
    }
  }
  if (made->CompressionPending()) compressor_.Add(made);
  return made;
}

BackgroundCompressor::~BackgroundCompressor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundCompressor::Add(std::weak_ptr<Representation> body) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(body));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void BackgroundCompressor::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Representation> body = queue_.front().lock();
    queue_.pop_front();
    if (!body) continue;
    lock.unlock();
    body->Compress();
    body.reset();  // the last holder may be this thread: freed outside the lock too
    lock.lock();
  }
}

OpenFile::OpenFile(int descriptor, size_t bytes, std::string tag)
    : fd(descriptor), size(bytes), etag(std::move(tag)), etag_line("ETag: " + etag + "\r\n") {}

OpenFile::~OpenFile() {
  if (fd >= 0) close(fd);
}

namespace {

// The tag EntityTag gives the file's bytes, read through a slice at a time.
SharedTags::Tag TagOfBytesIn(int fd, size_t size) {
  constexpr size_t kSlice = 64 * 1024;
  std::string slice(kSlice, '\0');
  EntityTagBuilder tag;
  size_t done = 0;
  while (done < size) {
    const size_t n =
        ReadAt(fd, slice.data(), std::min(kSlice, size - done), static_cast<off_t>(done));
    if (n == 0) break;  // shrank since it was opened
    tag.Add(std::string_view(slice.data(), n));
    done += n;
  }
  return SharedTags::Tag{tag.Finish(), done};
}

}  // namespace

SharedTags::Tag SharedTags::Of(const std::string& key, int fd, const FileStamp& stamp,
                               bool recent) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = tags_.find(key); found != tags_.end() && found->second.stamp == stamp) {
      return found->second.tag;
    }
  }
  // Read outside the lock: other threads send other files meanwhile.
  Tag tag = TagOfBytesIn(fd, static_cast<size_t>(stamp.size));
  if (recent) return tag;
  std::lock_guard lock(mutex_);
  if (tags_.size() >= kMaxNames && !tags_.contains(key)) tags_.clear();
  tags_.insert_or_assign(key, Known{stamp, tag});
  return tag;
}

// `old_size` must already be counted in `bytes_`, or the unsigned subtraction would wrap. With the
// cache exactly full, replacing 300 KiB by 200 KiB fits, but by 400 KiB does not. Nothing is
// evicted to make room.
bool FileCache::Fits(size_t old_size, size_t new_size) const {
  return new_size <= kMaxCachedFile && bytes_ - old_size + new_size <= kMaxCacheBytes;
}

FileCache::Entry* FileCache::Store(std::string key, StaticFile&& file, Origin origin) {
  // A file sent in slices holds a descriptor, not bytes: kept, it would
  // hold one per thread and file.
  if (file.stream || !Fits(0, file.Size())) return nullptr;
  bytes_ += file.Size();
  Entry entry{
      std::make_shared<const StaticFile>(std::move(file)), std::move(origin), now_(), {}, {}};
  const auto it = files_.insert_or_assign(std::move(key), std::move(entry)).first;
  it->second.key = it->first;
  return &it->second;
}

bool FileCache::Replace(Entry& entry, StaticFile&& file, Origin origin) {
  const size_t old_size = entry.file->Size();
  if (file.stream || !Fits(old_size, file.Size())) return false;
  bytes_ = bytes_ - old_size + file.Size();
  entry.file = std::make_shared<const StaticFile>(std::move(file));
  entry.origin = std::move(origin);
  entry.checked = now_();
  return true;
}

// The order matters: the alias views and the size are read while the entry exists, and the last
// line destroys it. The caller must not touch `entry` afterwards.
void FileCache::Erase(Entry& entry) {
  for (const std::string_view alias : entry.aliases) aliases_.erase(aliases_.find(alias));
  bytes_ -= entry.file->Size();
  files_.erase(files_.find(entry.key));
}

StaticFiles::~StaticFiles() {
  for (const Mountpoint& mount : mounts_) {
    if (mount.root_fd >= 0) close(mount.root_fd);
  }
}

// Position in the list sets both the search order and the index used in cache keys and origins, so
// mounts are only appended. If the root cannot be opened, `root_fd` stays -1 and OpenBeneath
// resolves the root by path on each call.
void StaticFiles::Mount(std::string prefix, std::filesystem::path root, bool immutable) {
  Mountpoint mount{std::move(prefix), std::move(root), -1, immutable};
  mount.root_fd = open(mount.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  mounts_.push_back(std::move(mount));
}

bool StaticFiles::TakesFirstSegment(std::string_view segment) const {
  for (const Mountpoint& mount : mounts_) {
    std::string_view prefix = mount.prefix;
    while (prefix.starts_with('/')) prefix.remove_prefix(1);
    if (!prefix.empty()) {
      if (EqualsIgnoreCase(prefix.substr(0, prefix.find('/')), segment)) return true;
      continue;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it(mount.root, error), end; !error && it != end;
         it.increment(error)) {
      if (EqualsIgnoreCase(it->path().filename().native(), segment)) return true;
    }
  }
  return false;
}

int StaticFiles::OpenBeneath(const Mountpoint& mount, const std::string& rel) const {
  if (mount.root_fd >= 0) {
    const int fd = OpenAt2(mount.root_fd, rel.c_str(), RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    // Only ENOSYS leads to the fallback; any other failure, such as a missing file or a link that
    // leaves the root, is final.
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  // Kernels before openat2: resolve the whole path and check that it stays
  // under the resolved root.
  char resolved_root[PATH_MAX];
  char resolved[PATH_MAX];
  if (realpath(mount.root.c_str(), resolved_root) == nullptr) return -1;
  const std::filesystem::path full = mount.root / rel;
  if (realpath(full.c_str(), resolved) == nullptr) return -1;
  const std::string_view root_text(resolved_root);
  const std::string_view text(resolved);
  // The slash check keeps root "/srv/www" from accepting "/srv/www2/a". Root "/" needs its own
  // case, because in "/etc" the character after the root is "e", not a slash.
  const bool inside =
      text == root_text || (text.starts_with(root_text) && text.size() > root_text.size() &&
                            (text[root_text.size()] == '/' || root_text == "/"));
  if (!inside) return -1;
  return open(resolved, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// The stamp is taken from the open descriptor rather than the path, so it describes the file that
// will be read even if the name is replaced meanwhile.
struct StaticFiles::Opened {
  UniqueFd fd;
  std::string name;
  FileStamp stamp;
};

std::optional<StaticFiles::Opened> StaticFiles::Locate(const Mountpoint& mount,
                                                       const std::string& rel) const {
  // The mount's root is a folder: its index is opened at once, which saves
  // the main page's every request three system calls.
  std::string name = rel.empty() ? std::string("index.html") : rel;
  UniqueFd fd(OpenBeneath(mount, name));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::nullopt;
  // A request for "docs" goes on to "docs/index.html", and the assignment closes the folder's
  // descriptor. With an empty `rel` the index was already tried, so a folder of that name fails
  // the regular-file test below.
  if (S_ISDIR(st.st_mode) && !rel.empty()) {
    name = rel + "/index.html";
    fd = UniqueFd(OpenBeneath(mount, name));
    if (!fd || fstat(fd.get(), &st) != 0) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return Opened{std::move(fd), std::move(name), StampOf(st)};
}

// `name` already includes any index, so no folder step is needed. If a folder now stands at that
// name, this fails, Current drops the entry and Find starts over with Locate.
std::optional<StaticFiles::Opened> StaticFiles::Reopen(const Mountpoint& mount,
                                                       std::string name) const {
  UniqueFd fd(OpenBeneath(mount, name));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Opened{std::move(fd), std::move(name), StampOf(st)};
}

namespace {

std::string ReadBytes(int fd, size_t size) {
  if (size > FileCache::kMaxCachedFile) suspend::MayBlock("a whole read of a large static file");
  std::string bytes(size, '\0');
  bytes.resize(ReadAt(fd, bytes.data(), bytes.size(), 0));  // a file that shrank while we read it
  return bytes;
}

// Reads the file and notes where it came from. A file small enough to be
// cached gets the body all threads share; a bigger one is not read but kept
// open, to be sent in slices, with the tag of the bytes it holds.
std::pair<StaticFile, FileCache::Origin> Read(size_t mount, UniqueFd& fd, std::string name,
                                              const FileStamp& stamp, SharedBodies& bodies,
                                              SharedTags& tags) {
  StaticFile file;
  file.content_type = ContentTypeFor(name);
  const bool recent = stamp.ctime_ns + kSecondNs > RealNowNs();
  const std::string key = std::to_string(mount) + ":" + name;
  if (static_cast<size_t>(stamp.size) > FileCache::kMaxCachedFile) {
    SharedTags::Tag tag = tags.Of(key, fd.get(), stamp, recent);
    file.stream = std::make_shared<const OpenFile>(fd.release(), tag.size, std::move(tag.etag));
  } else {
    file.body =
        bodies.Share(key, ReadBytes(fd.get(), static_cast<size_t>(stamp.size)), file.content_type);
  }
  file.modified = stamp.mtime_ns / kSecondNs;
  file.last_modified =
      HttpDate(std::chrono::system_clock::time_point(std::chrono::seconds(file.modified)));
  return {std::move(file), FileCache::Origin{mount, std::move(name), stamp, recent}};
}

const StaticFile* Pin(const FileCache::Entry& entry, StaticFile& scratch) {
  // Comparing first avoids touching the shared reference count when the same version is asked for
  // again.
  if (scratch.pinned != entry.file) scratch.pinned = entry.file;
  return entry.file.get();
}

}  // namespace

const StaticFile* StaticFiles::Current(FileCache::Entry& entry, FileCache& cache,
                                       StaticFile& scratch) const {
  if (!cache.Due(entry)) return Pin(entry, scratch);
  std::optional<Opened> opened = Reopen(mounts_[entry.origin.mount], entry.origin.name);
  if (!opened) {
    cache.Erase(entry);
    return nullptr;
  }
  if (opened->stamp == entry.origin.stamp && !entry.origin.recent) {
    cache.MarkChecked(entry);
    return Pin(entry, scratch);
  }
  auto [file, origin] =
      Read(entry.origin.mount, opened->fd, std::move(opened->name), opened->stamp, bodies_, tags_);
  file.immutable = mounts_[entry.origin.mount].immutable;
  if (cache.Replace(entry, std::move(file), std::move(origin))) return Pin(entry, scratch);
  cache.Erase(entry);  // grew too big to keep: send it from `scratch`
  // NOLINTNEXTLINE(bugprone-use-after-move): Replace leaves a file it refuses untouched
  scratch = std::move(file);
  return &scratch;
}

const StaticFile* StaticFiles::Find(std::string_view raw_path, FileCache& cache,
                                    StaticFile& scratch) const {
  if (FileCache::Entry* entry = cache.FindAlias(raw_path)) {
    if (const StaticFile* file = Current(*entry, cache, scratch)) return file;
  }
  scratch.pinned.reset();
  if (cache.KnownMissing(raw_path)) return nullptr;
  for (size_t i = 0; i < mounts_.size(); ++i) {
    const Mountpoint& mount = mounts_[i];
    const std::optional<std::string> rel = SafeRelativePath(raw_path, mount.prefix);
    if (!rel) continue;
    std::string key = std::to_string(i);
    key.push_back(':');
    key.append(*rel);
    if (FileCache::Entry* entry = cache.Find(key)) {
      if (const StaticFile* file = Current(*entry, cache, scratch)) {
        if (file != &scratch) cache.AddAlias(raw_path, *entry);
        return file;
      }
    }
    // Not cached, or gone since.
    std::optional<Opened> opened = Locate(mount, *rel);
    if (!opened) continue;
    auto [file, origin] =
        Read(i, opened->fd, std::move(opened->name), opened->stamp, bodies_, tags_);
    file.immutable = mount.immutable;
    FileCache::Entry* stored = cache.Store(std::move(key), std::move(file), std::move(origin));
    if (stored == nullptr) {  // too big to keep: send it from `scratch`
      // NOLINTNEXTLINE(bugprone-use-after-move): Store leaves a file it refuses untouched
      scratch = std::move(file);
      return &scratch;
    }
    cache.AddAlias(raw_path, *stored);
    return Pin(*stored, scratch);
  }
  cache.NoteMissing(raw_path);
  return nullptr;
}

}  // namespace web::detail
