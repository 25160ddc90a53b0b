#include "internal/services/media/library.h"

#include "common/context/context.h"
#include "common/logger/logger.h"

namespace media {

namespace fs = std::filesystem;

errors::Result<Forms> WriteForms(const fs::path& path, std::string_view url, const Kept& kept) {
  auto made = MakeForms(kept);
  if (!made) return std::unexpected(std::move(made.error()));
  const std::string_view folder_url = url.substr(0, url.rfind('/') + 1);
  Forms forms;
  for (const Form& form : *made) {
    const std::string name = FormFileName(path.filename().string(), form.width, form.height);
    if (auto written = WriteAtomically(path.parent_path() / name, form.webp); !written) {
      return std::unexpected(std::move(written.error()));
    }
    forms.push_back({form.width, form.height, std::string(folder_url) + name});
  }
  return forms;
}

Library::Library(fs::path root, std::string url_prefix, Options options)
    : store_(std::move(root), url_prefix), url_prefix_(std::move(url_prefix)), options_(options) {}

// The worker stops (std::jthread asks and joins) before the members it uses go.
Library::~Library() = default;

errors::Result<size_t> Library::Prepare() {
  auto removed = store_.Prepare();
  if (!removed) return std::unexpected(std::move(removed.error()));
  InitVips();
  index_.Replace(ReadForms(store_.Root(), url_prefix_));
  if (!worker_.joinable()) {
    worker_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
  }
  return *removed;
}

errors::Result<admin::KeptPicture> Library::Keep(std::string_view bytes) const {
  auto kept = Clean(bytes);
  if (!kept) {
    if (!kept.error().reason.empty()) {
      logger::Info(context::Context::Background(), "picture refused: " + kept.error().reason);
    }
    return std::unexpected(errors::Error(kept.error().message).WithKind(admin::kPictureRefused));
  }
  auto url = store_.Save(bytes, kept->bytes, image::Extension(kept->info.format));
  if (!url) return std::unexpected(std::move(url.error()));
  admin::KeptPicture answer{*url, kept->info.width, kept->info.height};
  if (kept->animated || index_.Find(*url)) return answer;

  std::lock_guard lock(mutex_);
  if (queue_.size() >= options_.queue_limit) {
    logger::Warnf(context::Context::Background(), "picture forms skipped, too many waiting: %s",
                  *url);
    return answer;
  }
  const fs::path path = store_.Root() / fs::path(url->substr(url_prefix_.size() + 1));
  queue_.push_back(Job{path, *url, std::move(*kept)});
  changed_.notify_all();
  return answer;
}

void Library::WaitIdle() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Library::MakeForms(const Job& job) {
  auto forms = WriteForms(job.path, job.url, job.kept);
  if (!forms) {
    logger::Error(context::Context::Background(),
                  errors::Wrap(std::move(forms.error()), "picture forms of " + job.url).Message());
    return;
  }
  index_.Add(job.url, std::move(*forms));
}

void Library::Run(std::stop_token stop) {
  auto next_read = std::chrono::steady_clock::now() + options_.reread;
  while (!stop.stop_requested()) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, stop, next_read, [this] { return !queue_.empty(); });
    if (stop.stop_requested()) return;
    if (queue_.empty()) {
      lock.unlock();
      index_.Replace(ReadForms(store_.Root(), url_prefix_));
      next_read = std::chrono::steady_clock::now() + options_.reread;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    MakeForms(job);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace media
