#include "cmd/admin/articles_command.h"

#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/markdown/markdown.h"
#include "internal/i18n/i18n.h"
#include "internal/repositories/cache_notice_repository.h"
#include "internal/repositories/markdown_text_repository.h"
#include "internal/repositories/site_setting_repository.h"
#include "internal/repositories/transaction_manager.h"
#include "internal/services/cachesync/service.h"
#include "internal/services/site/rows.h"

namespace admin_cli {
namespace {

using repositories::MarkdownOwner;
using repositories::MarkdownText;

constexpr std::size_t kBatch = 100;

struct Store {
  std::shared_ptr<repositories::SiteSettingRepository> site;
  std::shared_ptr<repositories::MarkdownTextRepository> texts;
  std::shared_ptr<repositories::CacheNoticeRepository> notices;
  std::shared_ptr<repositories::TransactionManager> tm;
};

errors::Result<Store> OpenStore(const Env& env) {
  auto settings = env.load_config();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto pool = OpenDatabase(*settings);
  if (!pool) return std::unexpected(std::move(pool.error()));
  const std::shared_ptr<const db::DB> shared(*pool);
  const auto statements = repositories::NewDB(shared);
  return Store{
      .site = repositories::InitSiteSettingRepository(statements),
      .texts = repositories::InitMarkdownTextRepository(statements),
      .notices = repositories::InitCacheNoticeRepository(statements),
      .tm = std::make_shared<repositories::TransactionManager>(shared),
  };
}

std::string_view Noun(MarkdownOwner owner) {
  return owner == MarkdownOwner::kArticle ? "article" : "page";
}

struct Tally {
  std::size_t read = 0;
  std::size_t changed = 0;
};

// A text whose new HTML differs from the stored one.
struct Change {
  const MarkdownText* text;
  std::string html;
  bool stored = false;
};

// Stores one batch's changes and the notice that drops every cache, in one
// transaction: the pages go stale exactly when the new texts are in.
errors::Status StoreBatch(const Store& store, MarkdownOwner owner, std::vector<Change>& changes) {
  return store.tm->ReadCommitted(
      context::Context::Background(), [&](const context::Context& tx) -> errors::Status {
        bool any = false;
        for (Change& change : changes) {
          auto stored =
              store.texts->SetHTML(tx, owner, change.text->ID, change.text->Markdown, change.html);
          if (!stored) return errors::Fail(std::move(stored.error()));
          change.stored = *stored;
          any = any || *stored;
        }
        if (!any) return {};
        for (const std::string& payload : cachesync::EncodeNotices({.all = true, .keys = {}})) {
          if (auto sent = store.notices->Announce(tx, payload); !sent) return sent;
        }
        return {};
      });
}

// What the server's editor names the footnotes' back links: the site's
// language read as the server reads it.
errors::Result<std::string> FootnoteBackLabel(const Store& store) {
  if (auto loaded = i18n::Init(); !loaded) return errors::Fail(std::move(loaded.error()));
  auto rows = store.site->GetAll(context::Context::Background());
  if (!rows) return errors::Fail(std::move(rows.error()));
  const site::Read read = site::FromRows(*rows);
  return i18n::T(i18n::Supported(read.settings.language), "footnote_back");
}

errors::Status Rerender(const Env& env, const Store& store, const markdown::Options& options,
                        MarkdownOwner owner, std::size_t batch, Tally& tally) {
  const auto ctx = context::Context::Background();
  for (std::uint64_t after = 0;;) {
    auto texts = store.texts->After(ctx, owner, after, batch);
    if (!texts) return errors::Fail(std::move(texts.error()));
    if (texts->empty()) return {};
    after = texts->back().ID;
    tally.read += texts->size();
    std::vector<Change> changes;
    for (const MarkdownText& text : *texts) {
      std::string html = markdown::ToHTML(text.Markdown, options);
      if (html != text.Text) changes.push_back({&text, std::move(html)});
    }
    if (changes.empty()) continue;
    if (auto stored = StoreBatch(store, owner, changes); !stored) return stored;
    for (const Change& change : changes) {
      env.out << Noun(owner) << " " << change.text->ID << " (" << change.text->URL
              << "): " << (change.stored ? "converted again" : "edited meanwhile, left as saved")
              << "\n";
      tally.changed += change.stored ? 1 : 0;
    }
  }
}

}  // namespace

int RerenderCommandWith(const Env& env, std::size_t batch) {
  auto store = OpenStore(env);
  if (!store) return Failed(env, store.error().Message());
  const auto label = FootnoteBackLabel(*store);
  if (!label) return Failed(env, label.error().Message());
  const markdown::Options options{.footnote_back_label = *label};
  Tally tally;
  for (const MarkdownOwner owner : {MarkdownOwner::kArticle, MarkdownOwner::kPage}) {
    if (auto done = Rerender(env, *store, options, owner, batch, tally); !done) {
      env.out << tally.changed << " of " << tally.read << " Markdown texts converted again\n";
      return Failed(env, done.error().Message());
    }
  }
  env.out << tally.changed << " of " << tally.read << " Markdown texts converted again";
  env.out << (tally.changed > 0 ? "; every cached page was dropped\n" : "\n");
  return kOK;
}

int ArticlesCommand(const Env& env, std::span<const std::string> args) {
  if (args.size() != 1 || args[0] != "rerender") {
    env.err << kProgram << " articles: expected \"rerender\"\n" << Usage();
    return kUsage;
  }
  return RerenderCommandWith(env, kBatch);
}

}  // namespace admin_cli
