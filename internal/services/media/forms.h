// Which uploads have WebP forms, read from the media folder: a form lives
// beside its picture as <name>-<width>x<height>.webp. Pages ask here while
// they render, so a lookup takes no lock and sends no statement; the table
// is replaced whole when forms are made or the folder is read again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

struct FormFile {
  uint32_t width;
  uint32_t height;
  std::string url;
  bool operator==(const FormFile&) const = default;
};

// The forms of one picture, narrowest first; the widest has the picture's
// proportions, so its size is the one a page gives the picture.
using Forms = std::vector<FormFile>;

// "<name>-<width>x<height>.webp" for the picture file `name` ("3f2a….png").
std::string FormFileName(std::string_view picture_name, uint32_t width, uint32_t height);

// Whether `name` is a picture as the store names it (16 hex digits and one
// of the accepted extensions), not a form or a temporary file.
bool IsPictureName(std::string_view name);

// The forms on disk of every picture in the folder `root`, served under
// `url_prefix`; pictures without forms are left out.
std::map<std::string, Forms> ReadForms(const std::filesystem::path& root,
                                       std::string_view url_prefix);

class FormsIndex {
 public:
  // The forms of the picture at `url`, or nothing (an outside address, a
  // picture uploaded before forms were made, forms still being made).
  std::shared_ptr<const Forms> Find(std::string_view url) const;

  void Replace(std::map<std::string, Forms> table);
  void Add(std::string url, Forms forms);

 private:
  using Table = std::map<std::string, Forms, std::less<>>;
  std::atomic<std::shared_ptr<const Table>> table_{std::make_shared<const Table>()};
};

}  // namespace media
