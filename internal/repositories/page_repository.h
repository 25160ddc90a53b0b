// Reads and writes the table `page`: the author's pages at top-level
// addresses. Statements join the transaction of the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/page.h"
#include "internal/ports/admin.h"
#include "internal/ports/pages.h"
#include "internal/ports/public.h"
#include "internal/repositories/db.h"

namespace repositories {

class PageRepository final : public handler::PageRepository,
                             public admin::PageRepository,
                             public pages::Source {
 public:
  explicit PageRepository(std::shared_ptr<const DB> db);

  errors::Result<std::vector<models::Page>> GetAll(const context::Context& ctx) const override;
  // "get: sql: no rows in result set" when no page has the id or address.
  errors::Result<models::Page> GetByID(const context::Context& ctx,
                                       std::uint64_t id) const override;
  errors::Result<models::Page> GetByURL(const context::Context& ctx,
                                        std::string_view url) const override;
  errors::Result<std::uint64_t> Add(const context::Context& ctx,
                                    const models::Page& page) const override;
  errors::Status Update(const context::Context& ctx, const models::Page& page) const override;
  errors::Status Delete(const context::Context& ctx, std::uint64_t id) const override;
  // The active pages' addresses and last changes, by address.
  errors::Result<std::vector<models::PageStamp>> GetActiveStamps(
      const context::Context& ctx) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<PageRepository> InitPageRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
