#include "internal/services/media/store.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace media {
namespace {

namespace fs = std::filesystem;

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
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d/%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()));
  return fs::path(text);
}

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
  return errors::Error(std::string(what) + " " + path.string() + ": " + reason);
}

// Writes all of `bytes` to `fd` and flushes them to the disk.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fsync(fd) == 0;
}

// A temporary name in the same folder: it starts with a dot, which the
// static files never serve.
std::string TemporaryName(const std::string& name) {
  std::array<unsigned char, 8> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) random.fill(0);
  return "." + name + "." + Hex(random.data(), random.size()) + ".tmp";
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
  return Hex(digest.data(), 8);
}

Store::Store(fs::path root, std::string url_prefix, Clock now)
    : root_(std::move(root)), url_prefix_(std::move(url_prefix)), now_(std::move(now)) {}

errors::Status Store::Prepare() const {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) return errors::Fail("media folder " + root_.string() + ": " + ec.message());
  if (access(root_.c_str(), W_OK | X_OK) != 0) {
    return errors::Fail(SystemError("media folder", root_, errno));
  }
  return {};
}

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
  const bool written = WriteAll(fd, bytes);
  const int write_error = errno;
  if (close(fd) != 0 || !written) {
    unlink(temporary.c_str());
    return errors::Fail(SystemError("write", temporary, written ? errno : write_error));
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    unlink(temporary.c_str());
    return errors::Fail(SystemError("rename", temporary, rename_error));
  }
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
  if (ec) return errors::Fail("media folder " + folder.string() + ": " + ec.message());
  if (auto written = WriteAtomically(folder / name, kept); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return url_prefix_ + "/" + (month / name).generic_string();
}

}  // namespace media
