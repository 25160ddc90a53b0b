// What the revision pages and the edit page's save share: which fields two
// kept versions differ in, and the form that restoring a version saves.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/web/ctx.h"
#include "internal/models/forms.h"
#include "internal/models/revision.h"

namespace admin::detail {

// The form key of a save's body that names the kept version to restore.
inline constexpr std::string_view kRestoreKey = "restore";

// The fields whose values differ from `before` to `after`, by their form
// keys in the form's order ("title", "url", "format", "text", ...); the texts
// are compared by digest, so versions from a list compare too.
std::vector<std::string_view> ChangedFields(const models::Revision& before,
                                            const models::Revision& after);

// The kept version a save's body asks to restore: nothing when the body
// names none (or cannot be read, which reading the form then reports); an
// error when the value is no id.
errors::Result<std::optional<std::uint64_t>> RestoreRequested(web::Ctx& ctx);

// The form that restoring `revision` saves, as if the author had typed it:
// its values, its text as it was written, and those of its tags that still
// exist (`existing_tags`), in id order.
models::ArticleForm RestoredForm(const models::Revision& revision,
                                 const std::set<std::uint64_t>& existing_tags);

}  // namespace admin::detail
