// Reads and writes the table `tag`, and reads which tags articles carry.
// Statements join the transaction of the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/tag.h"
#include "internal/repositories/db.h"

namespace repositories {

class TagRepository {
 public:
  virtual ~TagRepository() = default;
  // Each tag linked to at least one active article, once.
  virtual errors::Result<std::vector<models::Tag>> GetAllUsed(
      const context::Context& ctx) const = 0;
  // "get: sql: no rows in result set" when no tag has the URL.
  virtual errors::Result<models::Tag> GetByURL(const context::Context& ctx,
                                               std::string_view url) const = 0;
  virtual errors::Result<models::Tag> GetByID(const context::Context& ctx,
                                              std::uint64_t id) const = 0;
  virtual errors::Result<std::vector<models::Tag>> GetAll(const context::Context& ctx) const = 0;
  // The article's tags, active or not.
  virtual errors::Result<std::vector<models::Tag>> GetByArticleID(
      const context::Context& ctx, std::uint64_t article_id) const = 0;
  // Whether any article, active or not, carries the tag. Errors come back
  // as the client reports them.
  virtual errors::Result<bool> IsUsed(const context::Context& ctx, std::uint64_t id) const = 0;
  // Stores Tag and URL; the database picks the id.
  virtual errors::Status Add(const context::Context& ctx, const models::Tag& tag) const = 0;
  virtual errors::Status Update(const context::Context& ctx, const models::Tag& tag) const = 0;
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t id) const = 0;
};

std::shared_ptr<TagRepository> InitTagRepository(std::shared_ptr<const DB> db);
std::shared_ptr<TagRepository> InitTagRepository(std::shared_ptr<const db::DB> db);

}  // namespace repositories
