#include "internal/handlers/public/documents.h"

#include "common/suspend/suspend.h"
#include "internal/handlers/public/page.h"

namespace handler {

CachedDocuments::Body CachedDocuments::Find(const std::string& name, Clock::time_point now,
                                            Clock::duration lifetime) const {
  const auto found = documents_.find(name);
  if (found == documents_.end() || now - found->second.built >= lifetime) return nullptr;
  return found->second.body;
}

Documents CachedDocuments::With(const Documents& table, const std::string& name, Body body,
                                Clock::time_point now, Clock::duration lifetime) {
  auto next = std::make_shared<CachedDocuments>();
  if (table) {
    for (const auto& [other, document] : table->documents_) {
      if (other != name && now - document.built < lifetime)
        next->documents_.emplace(other, document);
    }
  }
  if (next->documents_.size() >= kMaxDocuments) return nullptr;
  next->documents_.emplace(name, Document{std::move(body), now});
  return next;
}

errors::Status ServeDocument(web::Ctx& ctx, DocumentCache& cache, const DocumentPlace& place,
                             const DocumentClock& clock,
                             const std::function<errors::Result<std::string>()>& build) {
  const Documents table = cache.GetDocuments(place.key);
  if (table) {
    if (auto body = table->Find(place.name, clock.now(), clock.lifetime)) {
      page::SendPublic(ctx, std::move(body), place.content_type);
      return {};
    }
  }
  if (ctx.OnIoThread()) return ctx.HandOver();
  // The table is read again once claimed: one read before a deletion must
  // not come back with the new document.
  const ttl_memory_cache::Claim claim = cache.ClaimDocuments(place.key);
  const Documents base = cache.GetDocuments(place.key);
  auto built = build();
  if (!built) return std::unexpected(std::move(built.error()));
  // As for pages: a document kept for no time is sent as built.
  const auto treatment = clock.lifetime > std::chrono::nanoseconds::zero()
                             ? web::Representation::kCompressText
                             : web::Representation::kAsIs;
  std::shared_ptr<const web::Representation> body;
  const auto make = [&] {
    body = web::Representation::Make(std::move(*built), place.content_type, treatment);
  };
  // Compressing a kept document can take long: a fiber's thread serves
  // other connections meanwhile.
  if (treatment == web::Representation::kCompressText) {
    suspend::Offload(ctx.Context(), make);
  } else {
    make();
  }
  if (auto next = CachedDocuments::With(base, place.name, body, clock.now(), clock.lifetime)) {
    cache.SetDocuments(claim, std::move(next));
  }
  page::SendPublic(ctx, std::move(body), place.content_type);
  return {};
}

}  // namespace handler
