// The template engine: loads every template of a directory once, then
// renders pages, alone or inside a layout, from shared read-only bindings.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "common/view/ast.h"
#include "common/view/value.h"

namespace view {

class Engine {
 public:
  // Templates are the files under `dir` whose names end with `extension`
  // (".html"); nothing is read before Load.
  Engine(std::filesystem::path dir, std::string extension);

  // Registers a function for templates parsed afterwards; a name that
  // matches a built-in replaces it.
  void AddFunc(std::string name, Func func);

  // Walks the directory and its subdirectories in name order and parses
  // each template, named by its relative path without the extension
  // ("admin/_layout"). Stops at the first failure and returns it; the
  // templates parsed until then stay.
  errors::Status Load();

  // After Load: parses the templates under `dir` (a deployment's own) the
  // same way, each replacing the template of its name. A file whose real
  // path lies outside `dir` (through a symbolic link) is not read; the rest
  // still load, and the status then names it. A missing `dir` loads nothing.
  errors::Status LoadOverlay(const std::filesystem::path& dir);

  // Parses `text` as the template `name` (and any it defines), replacing a
  // template of that name.
  errors::Status AddTemplate(std::string_view name, std::string_view text);

  // Renders the template `name` with `bindings` and appends the page to
  // `out` only when complete. With a layout, the layout is executed and its
  // `embed` renders the page there. Safe to call from many threads.
  errors::Status Render(std::string& out, std::string_view name, const Value& bindings,
                        std::string_view layout = {}) const;

  bool Has(std::string_view name) const;

 private:
  // Loads the templates under `dir`, named relative to `root`. With
  // `confine`, files that resolve outside the real `root` are left out and
  // the first of them is kept in `escaped`.
  errors::Status LoadDir(const std::filesystem::path& dir, const std::filesystem::path& root,
                         bool confine, std::filesystem::path& escaped);

  std::filesystem::path dir_;
  std::string extension_;
  FuncTable funcs_;
  TemplateMap templates_;
};

}  // namespace view
