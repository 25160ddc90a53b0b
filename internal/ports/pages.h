// Where the addresses of the active pages are read from, declared below the
// page directory and the repository that answers it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/page.h"

namespace pages {

// The cache key of a page's bindings. A cache notice that names one tells
// every instance to read the active pages again.
inline constexpr std::string_view kPageKeyPrefix = "sitepage";
inline std::string PageKey(std::string_view lang_code, std::string_view url) {
  return std::string(kPageKeyPrefix).append(lang_code).append(url);
}

class Source {
 public:
  virtual ~Source() = default;
  // The active pages, by address.
  virtual errors::Result<std::vector<models::PageStamp>> GetActiveStamps(
      const context::Context& ctx) const = 0;
};

}  // namespace pages
