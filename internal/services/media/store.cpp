#include "internal/services/media/store.h"

#include "internal/ports/admin.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace media {
namespace {

namespace fs = std::filesystem;

// The high half of each byte comes first, so 0xBA gives "ba".
std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

// "2026/12" for the month of `when`, in UTC.
fs::path MonthFolder(std::chrono::system_clock::time_point when) {
  // floor rounds down to the start of the day, for times before the epoch too, so 23:59 on 31
  // December stays in December.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d/%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()));
  return fs::path(text);
}

// Both the length and the characters must match: for size 4, "2026" passes while "26" and "202a"
// do not.
bool IsDigits(const std::string& text, size_t size) {
  if (text.size() != size) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

errors::Error SystemError(std::string_view what, const fs::path& path, int error) {
  char buf[256];
  const char* reason = strerror_r(error, buf, sizeof buf);  // the GNU form: thread-safe
  errors::Error err(std::string(what) + " " + path.string() + ": " + reason);
  if (error == ENOSPC || error == EDQUOT) return std::move(err).WithKind(admin::kErrMediaFull);
  return err;
}

errors::Error FolderError(const fs::path& folder, const std::error_code& ec) {
  errors::Error err("media folder " + folder.string() + ": " + ec.message());
  if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT) {
    return std::move(err).WithKind(admin::kErrMediaFull);
  }
  return err;
}

// Writes all of `bytes` to `fd` and flushes them to the disk.
bool WriteAll(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so each round drops what was taken and goes on with the
  // rest. An interrupted call is repeated; a result of zero counts as failure, so the loop cannot
  // spin.
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The flush comes before Save renames the file, so the final name is not given to bytes still
  // waiting to be written.
  return fsync(fd) == 0;
}

// A temporary name in the same folder: it starts with a dot, which the
// static files never serve.
std::string TemporaryName(const std::string& name) {
  std::array<unsigned char, 8> random{};
  // Without random bytes the suffix is sixteen zeros; O_EXCL in Save then refuses the name if a
  // file already has it.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) random.fill(0);
  return "." + name + "." + Hex(random.data(), random.size()) + ".tmp";
}

bool IsTemporaryName(const std::string& name) {
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

// A writer creates its file and locks it at once; in between, its file is
// empty and new. Such a file is left for a later start.
constexpr auto kNewFileAge = std::chrono::minutes(1);

// Removes the temporary file at `path` unless a live writer holds its lock.
bool RemoveIfAbandoned(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  struct stat info {};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    const bool maybe_unlocked_yet =
        info.st_size == 0 && std::chrono::system_clock::now() - modified < kNewFileAge;
    removed = !maybe_unlocked_yet && unlink(path.c_str()) == 0;
  }
  close(fd);  // and the lock with it
  return removed;
}

// Whether the file at `path` holds `bytes` and nothing else.
bool HoldsExactly(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (fs::file_size(path, ec) != bytes.size() || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::string held(bytes.size(), '\0');
  return in.read(held.data(), static_cast<std::streamsize>(held.size())) && held == bytes;
}

}  // namespace

std::string ContentName(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // Eight of the 32 digest bytes make the 16 hex digits.
  return Hex(digest.data(), 8);
}

Store::Store(fs::path root, std::string url_prefix, Clock now)
    : root_(std::move(root)), url_prefix_(std::move(url_prefix)), now_(std::move(now)) {}

errors::Result<size_t> Store::Prepare() const {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) return errors::Fail("media folder " + root_.string() + ": " + ec.message());
  if (access(root_.c_str(), W_OK | X_OK) != 0) {
    return errors::Fail(SystemError("media folder", root_, errno));
  }
  size_t removed = 0;
  for (const auto& year : fs::directory_iterator(root_, ec)) {
    if (!IsDigits(year.path().filename().string(), 4)) continue;
    for (const auto& month : fs::directory_iterator(year.path(), ec)) {
      if (IsDigits(month.path().filename().string(), 2)) removed += RemoveCutShort(month.path());
    }
  }
  return removed;
}

size_t Store::RemoveCutShort(const fs::path& folder) const {
  std::error_code ec;
  std::vector<fs::path> temporary;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (IsTemporaryName(entry.path().filename().string())) temporary.push_back(entry.path());
  }
  size_t removed = 0;
  for (const fs::path& path : temporary) removed += RemoveIfAbandoned(path) ? 1 : 0;
  return removed;
}

// The result is relative, such as "2026/12", and serves for both the address and the path. A
// folder that cannot be opened gives an empty listing and is passed over.
std::optional<fs::path> Store::FindStored(const std::string& name) const {
  std::error_code ec;
  for (const auto& year : fs::directory_iterator(root_, ec)) {
    if (!IsDigits(year.path().filename().string(), 4)) continue;
    for (const auto& month : fs::directory_iterator(year.path(), ec)) {
      if (!IsDigits(month.path().filename().string(), 2)) continue;
      if (fs::is_regular_file(month.path() / name, ec)) {
        return year.path().filename() / month.path().filename();
      }
    }
  }
  return std::nullopt;
}

errors::Status WriteAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = path.parent_path() / TemporaryName(path.filename().string());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errors::Fail(SystemError("create", temporary, errno));
  // Held until the file is renamed and closed: a start that clears
  // abandoned files passes it by. A failed lock only loses that protection.
  flock(fd, LOCK_EX | LOCK_NB);
  const auto abandon = [&](std::string_view step, int error) {
    close(fd);
    unlink(temporary.c_str());
    return errors::Fail(SystemError(step, temporary, error));
  };
  if (!WriteAll(fd, bytes)) return abandon("write", errno);
  if (rename(temporary.c_str(), path.c_str()) != 0) return abandon("rename", errno);
  // The bytes are on the disk already (WriteAll syncs them), so closing
  // can lose nothing.
  close(fd);
  return {};
}

errors::Result<std::string> Store::Save(std::string_view bytes, std::string_view extension) const {
  return Save(bytes, bytes, extension);
}

errors::Result<std::string> Store::Save(std::string_view sent, std::string_view kept,
                                        std::string_view extension) const {
  const std::string name = ContentName(sent) + "." + std::string(extension);
  if (const auto stored = FindStored(name)) {
    // Kept as it was sent by an older version (metadata and all): what is
    // kept now takes its place, at the same address.
    const fs::path path = root_ / *stored / name;
    if (sent != kept && !HoldsExactly(path, kept)) {
      if (auto written = WriteAtomically(path, kept); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
    return url_prefix_ + "/" + (*stored / name).generic_string();
  }
  const fs::path month = MonthFolder(now_());
  const fs::path folder = root_ / month;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return errors::Fail(FolderError(folder, ec));
  if (auto written = WriteAtomically(folder / name, kept); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return url_prefix_ + "/" + (month / name).generic_string();
}

}  // namespace media
