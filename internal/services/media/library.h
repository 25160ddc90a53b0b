// The uploaded pictures as the server keeps them: each is cleaned and stored
// while the upload waits, and its WebP forms are made afterwards by one
// worker thread of its own, so neither the IO threads nor the handler pool
// spend their time resizing. Pages learn of the forms from the index.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/ports/admin.h"
#include "internal/services/media/forms.h"
#include "internal/services/media/picture.h"
#include "internal/services/media/store.h"

namespace media {

// Where the pictures are without MEDIA_DIR, from a process started in
// cmd/app, and where they are served.
inline constexpr const char* kDefaultMediaDir = "../../web/uploads";
inline constexpr std::string_view kMediaPrefix = "/uploads";

// The forms of the picture file `path` (cleaned already), written beside it;
// the forms made, narrowest first.
errors::Result<Forms> WriteForms(const std::filesystem::path& path, std::string_view url,
                                 const Kept& kept);

class Library final : public admin::MediaService {
 public:
  struct Options {
    // Pictures waiting for their forms; an upload past it still is kept, and
    // `velmora-admin media rebuild` makes what was skipped.
    size_t queue_limit = 16;
    // How often the folder is read again, for forms that another instance
    // or the rebuild command made.
    std::chrono::seconds reread = std::chrono::seconds(60);
  };

  Library(std::filesystem::path root, std::string url_prefix, Options options);
  Library(std::filesystem::path root, std::string url_prefix)
      : Library(std::move(root), std::move(url_prefix), Options{}) {}
  ~Library() override;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Makes the folder when it is missing, removes the temporary files of
  // saves cut short (giving how many), reads the forms it holds and starts
  // the worker; pictures are kept only after it.
  errors::Result<size_t> Prepare();

  errors::Result<admin::KeptPicture> Keep(std::string_view bytes) const override;

  const FormsIndex& Index() const { return index_; }
  const std::filesystem::path& Root() const { return store_.Root(); }

  // Blocks until every picture queued so far has its forms (for tests).
  void WaitIdle() const;

 private:
  struct Job {
    std::filesystem::path path;
    std::string url;
    Kept kept;
  };
  void Run(std::stop_token stop);
  void MakeForms(const Job& job);

  const Store store_;
  const std::string url_prefix_;
  const Options options_;
  FormsIndex index_;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable std::deque<Job> queue_;
  mutable bool busy_ = false;
  std::jthread worker_;  // last: it stops before the members it uses go
};

}  // namespace media
