#include "common/view/engine.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/view/escaper.h"
#include "common/view/executor.h"
#include "common/view/parser.h"

namespace view {

namespace fs = std::filesystem;

Engine::Engine(fs::path dir, std::string extension)
    : dir_(std::move(dir)), extension_(std::move(extension)) {}

void Engine::AddFunc(std::string name, Func func) { funcs_[std::move(name)] = std::move(func); }

errors::Status Engine::AddTemplate(std::string_view name, std::string_view text) {
  auto parsed = Parse(name, text, funcs_);
  if (!parsed) return std::unexpected(parsed.error());
  // Escapes the whole batch before storing any of it, so a failure in one {{define}} leaves the
  // map as it was.
  for (ParsedTemplate& one : *parsed) {
    if (auto status = EscapeTemplate(one.name, one.nodes); !status) return status;
  }
  for (ParsedTemplate& one : *parsed) {
    auto tmpl = std::make_unique<Template>();
    tmpl->name = one.name;
    tmpl->nodes = std::move(one.nodes);
    tmpl->num_slots = one.num_slots;
    templates_[std::move(one.name)] = std::move(tmpl);
  }
  return {};
}

namespace {

// Whether `path` resolves to a place under the real folder `root`.
bool ResolvesUnder(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  return std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first == root.end();
}

}  // namespace

errors::Status Engine::Load() {
  fs::path escaped;
  return LoadDir(dir_, dir_, false, escaped);
}

errors::Status Engine::LoadOverlay(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {};
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return errors::Fail("walk " + dir.string() + ": " + ec.message());
  fs::path escaped;
  if (auto status = LoadDir(root, root, true, escaped); !status) return status;
  if (!escaped.empty()) {
    return errors::Fail("skipped " + escaped.string() + ": it leads outside " + dir.string());
  }
  return {};
}

errors::Status Engine::LoadDir(const fs::path& dir, const fs::path& root, bool confine,
                               fs::path& escaped) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return errors::Fail("walk " + dir.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    // Symbolic links to directories are not followed, as a walk does not.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      if (auto status = LoadDir(entry.path(), root, confine, escaped); !status) return status;
      continue;
    }
    const std::string file_name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || !file_name.ends_with(extension_)) continue;
    if (confine && !ResolvesUnder(entry.path(), root)) {
      if (escaped.empty()) escaped = entry.path();
      continue;
    }
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    if (!file) return errors::Fail("read " + entry.path().string() + ": cannot read the file");
    std::string name = entry.path().lexically_relative(root).generic_string();
    name.resize(name.size() - extension_.size());
    if (auto status = AddTemplate(name, content.str()); !status) return status;
  }
  return {};
}

bool Engine::Has(std::string_view name) const { return templates_.find(name) != templates_.end(); }

errors::Status Engine::Render(std::string& out, std::string_view name, const Value& bindings,
                              std::string_view layout) const {
  auto page = templates_.find(name);
  if (page == templates_.end()) {
    return errors::Fail("render: template " + std::string(name) + " does not exist");
  }
  const Template* outer = page->second.get();
  if (!layout.empty()) {
    auto found = templates_.find(layout);
    if (found == templates_.end()) {
      return errors::Fail("render: LayoutName " + std::string(layout) + " does not exist");
    }
    outer = found->second.get();
  }
  const Template& tmpl = *page->second;
  std::string buffer;
  const std::size_t last = tmpl.last_size.load(std::memory_order_relaxed);
  // Reserves an eighth more than the last size, so 8000 bytes give 9000. It is only a hint, hence
  // the relaxed order.
  buffer.reserve(last + last / 8);
  // The page is passed only with a layout; without one, embed has nothing to render and fails.
  Executor executor(templates_, buffer, bindings, layout.empty() ? nullptr : &tmpl);
  if (auto status = executor.Run(*outer); !status) return status;
  tmpl.last_size.store(buffer.size(), std::memory_order_relaxed);
  if (out.empty()) {
    out = std::move(buffer);
  } else {
    out += buffer;
  }
  return {};
}

}  // namespace view
