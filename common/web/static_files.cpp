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
#include <utility>

#include "common/web/text.h"

namespace web::detail {
namespace {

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

bool ContainsEncoded(std::string_view raw, std::string_view code) {
  for (size_t pos = raw.find('%'); pos != std::string_view::npos; pos = raw.find('%', pos + 1)) {
    if (EqualsIgnoreCase(raw.substr(pos, 3), code)) return true;
  }
  return false;
}

int OpenAt2(int dir_fd, const char* path, uint64_t resolve) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = resolve;
  return static_cast<int>(syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

}  // namespace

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

std::optional<std::string> SafeRelativePath(std::string_view raw_path, std::string_view prefix) {
  if (raw_path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return std::nullopt;
  for (const std::string_view code : {"%2e", "%2f", "%5c", "%00"}) {
    if (ContainsEncoded(raw_path, code)) return std::nullopt;
  }
  const std::string decoded = PercentDecode(raw_path);
  std::vector<std::string_view> segments;
  for (std::string_view rest = decoded; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) segments.push_back(part);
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

const StaticFile* FileCache::FindAlias(std::string_view raw_path) const {
  const auto it = aliases_.find(raw_path);
  return it == aliases_.end() ? nullptr : it->second;
}

void FileCache::AddAlias(std::string_view raw_path, const StaticFile* file) {
  if (aliases_.size() < kMaxAliases) aliases_.emplace(std::string(raw_path), file);
}

const StaticFile* FileCache::Find(const std::string& key) const {
  const auto it = files_.find(key);
  return it == files_.end() ? nullptr : it->second.get();
}

const StaticFile* FileCache::Store(std::string key, StaticFile&& file) {
  if (file.body.size() > kMaxCachedFile || bytes_ + file.body.size() > kMaxCacheBytes)
    return nullptr;
  bytes_ += file.body.size();
  auto [it, inserted] =
      files_.emplace(std::move(key), std::make_unique<const StaticFile>(std::move(file)));
  return it->second.get();
}

StaticFiles::~StaticFiles() {
  for (const Mountpoint& mount : mounts_) {
    if (mount.root_fd >= 0) close(mount.root_fd);
  }
}

void StaticFiles::Mount(std::string prefix, std::filesystem::path root) {
  Mountpoint mount{std::move(prefix), std::move(root), -1};
  mount.root_fd = open(mount.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  mounts_.push_back(std::move(mount));
}

int StaticFiles::OpenBeneath(const Mountpoint& mount, const std::string& rel) const {
  if (mount.root_fd >= 0) {
    const int fd = OpenAt2(mount.root_fd, rel.c_str(), RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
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
  const bool inside =
      text == root_text || (text.starts_with(root_text) && text.size() > root_text.size() &&
                            (text[root_text.size()] == '/' || root_text == "/"));
  if (!inside) return -1;
  return open(resolved, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool StaticFiles::ReadFile(const Mountpoint& mount, const std::string& rel, StaticFile& out) const {
  // The mount's root is a folder: its index is opened at once, which saves
  // the main page's every request three system calls.
  std::string name = rel.empty() ? std::string("index.html") : rel;
  int fd = OpenBeneath(mount, name);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !rel.empty()) {
    close(fd);
    name = rel + "/index.html";
    fd = OpenBeneath(mount, name);
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0) st.st_mode = 0;
  }
  bool ok = S_ISREG(st.st_mode);
  if (ok) {
    out.body.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.body.size()) {
      const ssize_t n =
          pread(fd, out.body.data() + done, out.body.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.body.resize(done);  // a file that shrank while we read it
  }
  close(fd);
  if (!ok) return false;
  out.head = "HTTP/1.1 200 OK\r\nContent-Type: ";
  out.head.append(ContentTypeFor(name)).append("\r\nContent-Length: ");
  out.head.append(std::to_string(out.body.size())).append("\r\n");
  return true;
}

const StaticFile* StaticFiles::Find(std::string_view raw_path, FileCache& cache,
                                    StaticFile& scratch) const {
  if (const StaticFile* hit = cache.FindAlias(raw_path)) return hit;
  for (size_t i = 0; i < mounts_.size(); ++i) {
    const Mountpoint& mount = mounts_[i];
    std::optional<std::string> rel = SafeRelativePath(raw_path, mount.prefix);
    if (!rel) continue;
    std::string key = std::to_string(i);
    key.push_back(':');
    key.append(*rel);
    const StaticFile* found = cache.Find(key);
    if (found == nullptr) {
      StaticFile file;
      if (!ReadFile(mount, *rel, file)) continue;
      found = cache.Store(std::move(key), std::move(file));
      if (found == nullptr) {  // too big to keep: send it from `scratch`
        scratch = std::move(file);
        return &scratch;
      }
    }
    cache.AddAlias(raw_path, found);
    return found;
  }
  return nullptr;
}

}  // namespace web::detail
