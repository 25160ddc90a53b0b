#include "internal/services/pages/directory.h"

#include <algorithm>

#include "internal/services/cachesync/service.h"

namespace pages {

Directory::Directory(std::shared_ptr<const Source> source)
    : source_(std::move(source)), current_(std::make_shared<const Snapshot>()) {}

errors::Status Directory::Load(const context::Context& ctx) const {
  const std::lock_guard lock(load_mu_);
  auto stamps = source_->GetActiveStamps(ctx);
  if (!stamps) return errors::Fail(errors::Wrap(std::move(stamps.error()), "read pages"));
  auto next = std::make_shared<Snapshot>();
  for (const auto& stamp : *stamps) next->urls.insert(stamp.URL);
  next->stamps = std::move(*stamps);
  current_.store(std::move(next));
  return {};
}

bool Directory::Has(std::string_view url) const { return current_.load()->urls.contains(url); }

std::shared_ptr<const std::vector<models::PageStamp>> Directory::Stamps() const {
  auto snapshot = current_.load();
  return {snapshot, &snapshot->stamps};
}

errors::Status Directory::Apply(std::string_view payload) const {
  auto notice = cachesync::DecodeNotice(payload);
  const bool names_page =
      !notice || notice->all ||
      std::any_of(notice->keys.begin(), notice->keys.end(),
                  [](const std::string& key) { return key.starts_with(kPageKeyPrefix); });
  if (!names_page) return {};
  return Load(context::Context::Background());
}

}  // namespace pages
