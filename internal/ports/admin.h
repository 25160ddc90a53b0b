// The services the administration handlers use, each narrowed to the
// operations they call.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/article.h"
#include "internal/models/page.h"
#include "internal/models/revision.h"
#include "internal/models/revocation.h"
#include "internal/models/tag.h"
#include "internal/models/user.h"

namespace web {
class Ctx;
}

namespace admin {

// The cached public pages an administration write made stale, by their keys
// (none for an addition), on every instance.
class CacheService {
 public:
  virtual ~CacheService() = default;
  // The last statement of the write's transaction `tx`: every instance hears
  // of the keys when the transaction commits, and only then. A failure is
  // returned, and fails the write.
  virtual errors::Status AnnounceInTransaction(const context::Context& tx,
                                               const std::vector<std::string>& keys) const = 0;
  // Once that transaction committed: the pages are gone here before it
  // returns.
  virtual void Committed(const std::vector<std::string>& keys) const = 0;
  // For a write that ran alone, once it committed: the pages are gone here
  // before it returns and the others are told; a failure to tell them is
  // returned, and they are told again until they hear it.
  virtual errors::Status Invalidate(std::vector<std::string> keys) = 0;
};

// Markdown conversions, bounded in memory: a source past MaxSourceBytes is
// refused with kErrSourceTooLarge, and only a few run at once; one that
// finds no room within a short wait fails with kErrConversionBusy.
inline const errors::Kind kErrSourceTooLarge{"markdown source too large"};
inline const errors::Kind kErrConversionBusy{"markdown conversions busy"};
class MarkdownService {
 public:
  virtual ~MarkdownService() = default;
  virtual errors::Result<std::string> ToHTML(std::string_view source) const = 0;
  virtual size_t MaxSourceBytes() const = 0;
};

// A save that failed because the media folder's disk (or quota) is full:
// the author can do something about it, unlike other failures.
inline const errors::Kind kErrMediaFull{"no space left for uploads"};
// A picture the author sent, as it was kept.
struct KeptPicture {
  std::string url;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The kind of a MediaService error whose message is a refusal for the author
// (a broken or oversized picture), not a failure of the server.
inline const errors::Kind kPictureRefused{"picture refused"};

// Where uploaded pictures are kept.
class MediaService {
 public:
  virtual ~MediaService() = default;
  // Keeps the picture in `bytes` (already known to be one of the accepted
  // formats) and returns its address and size; a full disk fails with
  // kErrMediaFull, a picture the store will not keep with kPictureRefused.
  virtual errors::Result<KeptPicture> Keep(std::string_view bytes) const = 0;
};

class ConfigService {
 public:
  virtual ~ConfigService() = default;
  virtual const std::string& JWTCookie() const = 0;
  virtual std::chrono::nanoseconds JWTLifeTime() const = 0;
  // The sign-in cookie is marked Secure (the site is served over TLS).
  virtual bool SecureCookie() const { return false; }
};

// A new password has at least this many characters and at most this many
// bytes, the most GeneratePasswordHash can take.
inline constexpr std::size_t kMinPasswordCharacters = 8;
inline constexpr std::size_t kMaxPasswordBytes = 72;

class AuthService {
 public:
  virtual ~AuthService() = default;
  virtual errors::Result<std::string> GeneratePasswordHash(std::string_view password) const = 0;
  virtual bool IsCorrectPassword(std::string_view password, std::string_view hash) const = 0;
  virtual errors::Result<std::string> GenerateToken(const models::User& user) const = 0;
  virtual errors::Result<boost::json::object> GetClaims(const web::Ctx& request) const = 0;
};

// Ends sessions: sign-out ends its token, a password change every token of
// the user issued before it, on every instance.
class RevocationService {
 public:
  virtual ~RevocationService() = default;
  virtual errors::Status Revoke(const context::Context& ctx,
                                const models::Revocation& revocation) const = 0;
};

class TransactionManager {
 public:
  using Work = std::function<errors::Status(const context::Context& ctx)>;
  virtual ~TransactionManager() = default;
  virtual errors::Status ReadCommitted(const context::Context& ctx, const Work& work) const = 0;
};

class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;
  virtual errors::Result<models::ArticleListing> GetAll(const context::Context& ctx) const = 0;
  virtual errors::Result<models::Article> GetByURL(const context::Context& ctx,
                                                   std::string_view url) const = 0;
  virtual errors::Result<models::Article> GetByID(const context::Context& ctx,
                                                  std::uint64_t id) const = 0;
  virtual errors::Result<std::uint64_t> Add(const context::Context& ctx,
                                            const models::Article& article) const = 0;
  virtual errors::Status Update(const context::Context& ctx,
                                const models::Article& article) const = 0;
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t id) const = 0;
};

class TagRepository {
 public:
  virtual ~TagRepository() = default;
  virtual errors::Result<std::vector<models::Tag>> GetAll(const context::Context& ctx) const = 0;
  virtual errors::Result<std::vector<models::Tag>> GetByArticleID(
      const context::Context& ctx, std::uint64_t article_id) const = 0;
  virtual errors::Result<models::Tag> GetByURL(const context::Context& ctx,
                                               std::string_view url) const = 0;
  virtual errors::Result<models::Tag> GetByID(const context::Context& ctx,
                                              std::uint64_t id) const = 0;
  virtual errors::Result<bool> IsUsed(const context::Context& ctx, std::uint64_t id) const = 0;
  virtual errors::Status Add(const context::Context& ctx, const models::Tag& tag) const = 0;
  virtual errors::Status Update(const context::Context& ctx, const models::Tag& tag) const = 0;
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t id) const = 0;
};

class ArticleTagRepository {
 public:
  virtual ~ArticleTagRepository() = default;
  virtual errors::Status Add(const context::Context& ctx, std::uint64_t article_id,
                             const std::vector<std::uint64_t>& tag_ids) const = 0;
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t article_id,
                                const std::vector<std::uint64_t>& tag_ids) const = 0;
  virtual errors::Status DeleteByArticleID(const context::Context& ctx,
                                           std::uint64_t article_id) const = 0;
};

// The Markdown sources of articles; an article without one is HTML.
class ArticleSourceRepository {
 public:
  virtual ~ArticleSourceRepository() = default;
  // The source, or nothing for an HTML article.
  virtual errors::Result<std::optional<std::string>> Get(const context::Context& ctx,
                                                         std::uint64_t article_id) const = 0;
  // Stores the source, replacing one the article had.
  virtual errors::Status Save(const context::Context& ctx, std::uint64_t article_id,
                              std::string_view markdown) const = 0;
  // Makes the article HTML again; an article without a source is left alone.
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t article_id) const = 0;
};

// The kept versions of articles, which every save of an article adds to in
// its own transaction.
class RevisionRepository {
 public:
  virtual ~RevisionRepository() = default;
  // Every kept version of the article, newest first, without its texts.
  virtual errors::Result<std::vector<models::Revision>> GetByArticleID(
      const context::Context& ctx, std::uint64_t article_id) const = 0;
  // One kept version of the article, texts included; the no-rows error when
  // the article has none of that id.
  virtual errors::Result<models::Revision> GetByID(const context::Context& ctx,
                                                   std::uint64_t article_id,
                                                   std::uint64_t revision_id) const = 0;
  // The version kept before that one; the no-rows error for the oldest.
  virtual errors::Result<models::Revision> GetPrevious(const context::Context& ctx,
                                                       std::uint64_t article_id,
                                                       std::uint64_t revision_id) const = 0;
  // The article as it stands now, as a version with id 0; the no-rows error
  // when there is no such article.
  virtual errors::Result<models::Revision> GetCurrent(const context::Context& ctx,
                                                      std::uint64_t article_id) const = 0;
};

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  virtual errors::Result<models::User> Get(const context::Context& ctx,
                                           std::string_view username) const = 0;
  virtual errors::Status UpdatePassword(const context::Context& ctx, std::uint64_t id,
                                        std::string_view hash) const = 0;
};

// The author's pages as the administration writes them.
class PageRepository {
 public:
  virtual ~PageRepository() = default;
  // Every page, drafts included, by address.
  virtual errors::Result<std::vector<models::Page>> GetAll(const context::Context& ctx) const = 0;
  virtual errors::Result<models::Page> GetByID(const context::Context& ctx,
                                               std::uint64_t id) const = 0;
  virtual errors::Result<models::Page> GetByURL(const context::Context& ctx,
                                                std::string_view url) const = 0;
  virtual errors::Result<std::uint64_t> Add(const context::Context& ctx,
                                            const models::Page& page) const = 0;
  // Every stored field but the id and the dates.
  virtual errors::Status Update(const context::Context& ctx, const models::Page& page) const = 0;
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t id) const = 0;
};

// The active pages' addresses that this instance routes; read again after a
// write here (the other instances read theirs when they hear of it).
class PageDirectory {
 public:
  virtual ~PageDirectory() = default;
  virtual errors::Status Load(const context::Context& ctx) const = 0;
};

// Whether an address is taken by what the server answers itself: a route,
// a static file, or a name kept for one.
class ReservedAddresses {
 public:
  virtual ~ReservedAddresses() = default;
  virtual bool IsReserved(std::string_view segment) const = 0;
};

}  // namespace admin
