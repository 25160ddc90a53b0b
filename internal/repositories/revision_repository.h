// The table `article_revision`: the versions that saves of articles replaced,
// which a trigger of the schema keeps. Statements join the transaction of the
// caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/revision.h"
#include "internal/ports/admin.h"
#include "internal/repositories/db.h"

namespace repositories {

class RevisionRepository final : public admin::RevisionRepository {
 public:
  explicit RevisionRepository(std::shared_ptr<const DB> db);

  errors::Result<std::vector<models::Revision>> GetByArticleID(
      const context::Context& ctx, std::uint64_t article_id) const override;
  errors::Result<models::Revision> GetByID(const context::Context& ctx, std::uint64_t article_id,
                                           std::uint64_t revision_id) const override;
  errors::Result<models::Revision> GetPrevious(const context::Context& ctx,
                                               std::uint64_t article_id,
                                               std::uint64_t revision_id) const override;
  errors::Result<models::Revision> GetCurrent(const context::Context& ctx,
                                              std::uint64_t article_id) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<RevisionRepository> InitRevisionRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
