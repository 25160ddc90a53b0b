#include "internal/services/site/service.h"

#include "common/logger/logger.h"
#include "internal/services/cachesync/service.h"
#include "internal/services/site/rows.h"

namespace site {
namespace {

std::string DropEverything() {
  return cachesync::EncodeNotices(cachesync::Notice{.all = true, .keys = {}}).front();
}

}  // namespace

Service::Service(std::shared_ptr<const Store> store, std::shared_ptr<cachesync::Pages> pages)
    : store_(std::move(store)),
      pages_(std::move(pages)),
      current_(std::make_shared<const Settings>()) {}

std::shared_ptr<const Settings> Service::Current() const { return current_.load(); }

void Service::Swap(Settings settings) const {
  current_.store(std::make_shared<const Settings>(std::move(settings)));
}

errors::Status Service::Load(const context::Context& ctx) const {
  auto rows = store_->GetAll(ctx);
  if (!rows) return errors::Fail(errors::Wrap(std::move(rows.error()), "load site settings"));
  Read read = FromRows(*rows);
  for (const std::string& problem : read.problems) logger::Warnf(ctx, "%s", problem);
  Swap(std::move(read.settings));
  return {};
}

errors::Status Service::Apply(const context::Context& ctx, std::string_view notice) const {
  if (auto decoded = cachesync::DecodeNotice(notice); decoded && !decoded->all) return {};
  return Load(ctx);
}

errors::Status Service::Save(const context::Context& ctx, const Settings& settings) {
  const Rows rows = ToRows(settings);
  if (auto saved = store_->Save(ctx, rows.set, rows.cleared, cachesync::kChannel, DropEverything());
      !saved) {
    return errors::Fail(errors::Wrap(std::move(saved.error()), "save site settings"));
  }
  // Read back through the same path as every other instance, so that this
  // one shows exactly what they show (the intro's HTML included).
  Swap(FromRows(rows.set).settings);
  pages_->Clear();
  return {};
}

}  // namespace site
