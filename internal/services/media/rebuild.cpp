#include "internal/services/media/rebuild.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "internal/services/media/forms.h"
#include "internal/services/media/library.h"
#include "internal/services/media/picture.h"
#include "internal/services/media/store.h"

namespace media {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Cleaned already, with every form it can have: cleaning a JPEG again would
// only lose quality.
bool IsCurrent(const Header& header, const Forms* forms) {
  if (header.has_metadata) return false;
  std::vector<uint32_t> widths;
  if (forms != nullptr) {
    for (const auto& form : *forms) widths.push_back(form.width);
  }
  return widths == (header.animated ? std::vector<uint32_t>{} : FormWidthsFor(header.info.width));
}

// The pictures below `root`, oldest month first.
std::vector<fs::path> Pictures(const fs::path& root) {
  std::vector<fs::path> pictures;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (entry.is_regular_file(ec) && IsPictureName(entry.path().filename().string())) {
      pictures.push_back(entry.path());
    }
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

}  // namespace

RebuildCounts Rebuild(const fs::path& root, std::string_view url_prefix, std::ostream& out) {
  InitVips();
  RebuildCounts counts;
  const auto known = ReadForms(root, url_prefix);
  for (const fs::path& path : Pictures(root)) {
    const std::string relative = fs::relative(path, root).generic_string();
    const std::string url = std::string(url_prefix) + "/" + relative;
    const auto bytes = ReadAll(path);
    if (!bytes) {
      out << relative << ": cannot be read\n";
      ++counts.failed;
      continue;
    }
    const auto header = ReadHeader(*bytes);
    const auto forms = known.find(url);
    if (header && IsCurrent(*header, forms == known.end() ? nullptr : &forms->second)) {
      ++counts.current;
      continue;
    }
    auto kept = Clean(*bytes);
    if (!kept) {
      const Refusal& refusal = kept.error();
      out << relative
          << ": left as it is: " << (refusal.reason.empty() ? refusal.message : refusal.reason)
          << "\n";
      ++counts.refused;
      continue;
    }
    if (auto written = WriteAtomically(path, kept->bytes); !written) {
      out << relative << ": " << written.error().Message() << "\n";
      ++counts.failed;
      continue;
    }
    auto made = WriteForms(path, url, *kept);
    if (!made) {
      out << relative << ": " << made.error().Message() << "\n";
      ++counts.failed;
      continue;
    }
    out << relative << ": cleaned, " << made->size() << (made->size() == 1 ? " form" : " forms")
        << "\n";
    ++counts.made;
  }
  return counts;
}

}  // namespace media
