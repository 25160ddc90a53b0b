// `articles rerender`: converts the Markdown source of every article and page
// again with today's converter (footnotes, highlighted code, …), so texts
// written before a change of the converter read like new ones. Works in
// batches, each committed with a notice that drops every instance's cache.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "cmd/admin/commands.h"

namespace admin_cli {

int ArticlesCommand(const Env& env, std::span<const std::string> args);

// The same over texts read `batch` at a time (tests make batches small).
int RerenderCommandWith(const Env& env, std::size_t batch);

}  // namespace admin_cli
