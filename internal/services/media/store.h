// Uploaded pictures on disk, named by their content: <root>/<yyyy>/<mm>/
// <first 16 hex digits of SHA-256>.<ext>, so a name never changes its bytes
// and the same bytes always get the same name.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace media {

class Store {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `url_prefix` is where the root is served ("/uploads"); `now` picks the
  // month folder (in UTC) of a new file.
  Store(std::filesystem::path root, std::string url_prefix,
        Clock now = std::chrono::system_clock::now);

  // Makes the root folder when it is missing (the error names the folder)
  // and removes the temporary files of saves cut short, as by a process
  // killed mid-write. Gives how many it removed.
  errors::Result<size_t> Prepare() const;

  // The address of `bytes` under the prefix. Bytes already stored, in any
  // month, keep their address; new ones go to a temporary file in their
  // folder that is renamed into place, so no reader sees part of a file.
  // The writer holds a lock on the temporary file until it is renamed, so
  // another process preparing the same folder leaves it alone. A full disk
  // fails with admin::kErrMediaFull.
  errors::Result<std::string> Save(std::string_view bytes, std::string_view extension) const;
  // The same, for a picture kept other than it was sent: the name comes from
  // the bytes `sent`, so sending them again finds the picture kept. A file
  // of that name that holds other bytes (the same picture kept as sent, by
  // an older version) is replaced by `kept`.
  errors::Result<std::string> Save(std::string_view sent, std::string_view kept,
                                   std::string_view extension) const;

  const std::filesystem::path& Root() const { return root_; }

 private:
  // Removes the temporary files that no live writer holds in `folder`.
  size_t RemoveCutShort(const std::filesystem::path& folder) const;
  // The folder (relative to the root) that already holds `name`, if any.
  std::optional<std::filesystem::path> FindStored(const std::string& name) const;

  const std::filesystem::path root_;
  const std::string url_prefix_;
  const Clock now_;
};

// Writes `bytes` to a temporary file beside `path` and renames it into
// place, so no reader sees part of a file.
errors::Status WriteAtomically(const std::filesystem::path& path, std::string_view bytes);

// The first 16 hex digits of the SHA-256 of `bytes`.
std::string ContentName(std::string_view bytes);

}  // namespace media
