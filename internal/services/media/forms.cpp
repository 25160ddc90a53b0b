#include "internal/services/media/forms.h"

#include <algorithm>
#include <charconv>

#include "common/image/probe.h"

namespace media {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHexDigits = 16;

bool IsHex(std::string_view text) {
  if (text.size() != kHexDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsDigits(std::string_view text, size_t size) {
  if (text.size() != size) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// The name's hex part and the form's size, when `name` names a form.
struct ParsedForm {
  std::string_view hex;
  uint32_t width;
  uint32_t height;
};
std::optional<ParsedForm> ParseFormName(std::string_view name) {
  constexpr std::string_view kSuffix = ".webp";
  if (name.size() < kHexDigits + 1 || !name.ends_with(kSuffix) || name[kHexDigits] != '-') {
    return std::nullopt;
  }
  const std::string_view hex = name.substr(0, kHexDigits);
  std::string_view size = name.substr(kHexDigits + 1);
  size.remove_suffix(kSuffix.size());
  const size_t x = size.find('x');
  if (!IsHex(hex) || x == std::string_view::npos) return std::nullopt;
  const auto width = Number(size.substr(0, x));
  const auto height = Number(size.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return ParsedForm{hex, *width, *height};
}

void ReadFolder(const fs::path& folder, const std::string& url_folder,
                std::map<std::string, Forms>& table) {
  std::map<std::string, std::string, std::less<>> pictures;  // hex -> file name
  std::map<std::string, Forms, std::less<>> forms;           // hex -> forms
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsPictureName(name)) {
      pictures.emplace(name.substr(0, kHexDigits), name);
    } else if (const auto form = ParseFormName(name)) {
      forms[std::string(form->hex)].push_back({form->width, form->height, url_folder + name});
    }
  }
  for (auto& [hex, list] : forms) {
    const auto picture = pictures.find(hex);
    if (picture == pictures.end()) continue;
    std::sort(list.begin(), list.end(),
              [](const FormFile& a, const FormFile& b) { return a.width < b.width; });
    table[url_folder + picture->second] = std::move(list);
  }
}

}  // namespace

std::string FormFileName(std::string_view picture_name, uint32_t width, uint32_t height) {
  return std::string(picture_name.substr(0, picture_name.find('.'))) + "-" + std::to_string(width) +
         "x" + std::to_string(height) + ".webp";
}

bool IsPictureName(std::string_view name) {
  if (name.size() < kHexDigits + 2 || name[kHexDigits] != '.' ||
      !IsHex(name.substr(0, kHexDigits))) {
    return false;
  }
  const std::string_view extension = name.substr(kHexDigits + 1);
  for (const auto format : {image::Format::kPng, image::Format::kJpeg, image::Format::kGif,
                            image::Format::kWebp, image::Format::kAvif}) {
    if (extension == image::Extension(format)) return true;
  }
  return false;
}

std::map<std::string, Forms> ReadForms(const fs::path& root, std::string_view url_prefix) {
  std::map<std::string, Forms> table;
  std::error_code ec;
  for (const auto& year : fs::directory_iterator(root, ec)) {
    const std::string y = year.path().filename().string();
    if (!IsDigits(y, 4) || !year.is_directory(ec)) continue;
    for (const auto& month : fs::directory_iterator(year.path(), ec)) {
      const std::string m = month.path().filename().string();
      if (!IsDigits(m, 2) || !month.is_directory(ec)) continue;
      ReadFolder(month.path(), std::string(url_prefix) + "/" + y + "/" + m + "/", table);
    }
  }
  return table;
}

std::shared_ptr<const Forms> FormsIndex::Find(std::string_view url) const {
  auto table = table_.load(std::memory_order_acquire);
  const auto found = table->find(url);
  if (found == table->end()) return nullptr;
  // Shares the table's lifetime: a replacement meanwhile leaves it valid.
  return std::shared_ptr<const Forms>(table, &found->second);
}

void FormsIndex::Replace(std::map<std::string, Forms> table) {
  table_.store(std::make_shared<const Table>(std::make_move_iterator(table.begin()),
                                             std::make_move_iterator(table.end())),
               std::memory_order_release);
}

void FormsIndex::Add(std::string url, Forms forms) {
  // One writer (the worker) at a time; a reader keeps whichever table it took.
  auto next = std::make_shared<Table>(*table_.load(std::memory_order_acquire));
  (*next)[std::move(url)] = std::move(forms);
  table_.store(std::move(next), std::memory_order_release);
}

}  // namespace media
