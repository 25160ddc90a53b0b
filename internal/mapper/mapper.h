// Converters between stored records, view records and the administration's
// forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "internal/dto/dto.h"
#include "internal/dto/page.h"
#include "internal/models/article.h"
#include "internal/models/forms.h"
#include "internal/models/page.h"
#include "internal/models/tag.h"

namespace web {
class Ctx;
}

namespace mapper {

// The request only supplies the language of the display dates. The lists
// take their records by value: a caller done with them moves them in, and
// their texts move on instead of being copied (a whole article each).
std::vector<dto::ArticlePreview> ToArticlePreviewDTOList(
    const web::Ctx& request, std::vector<models::ArticlePreview> previews);
// The administration's list: its records view the listing's result, which
// the list keeps, so no article text is copied.
dto::ArticleList ToArticleDTOList(const web::Ctx& request, models::ArticleListing articles);
// The administration list's note on each active article dated after `now`
// ("Запланирована на 5 января, 10:00", in the site's time, `offset` from
// UTC), by the article's id.
std::map<std::uint64_t, std::string> ScheduledNotes(const web::Ctx& request,
                                                    const models::ArticleListing& articles,
                                                    std::chrono::system_clock::time_point now,
                                                    std::chrono::minutes offset = {});
dto::Article ToArticleDTO(const web::Ctx& request, const models::Article& article);
std::vector<dto::Tag> ToTagDTOList(const std::vector<models::Tag>& tags);

// The article editor's form from a stored article and its linked tags.
models::ArticleForm ToArticleForm(const models::Article& article,
                                  const std::vector<models::Tag>& tags);
// "YYYY-MM-DD" as the start of that day in UTC, or "YYYY-MM-DDTHH:MM[:SS]"
// (the editor's date and time while scheduling) as that moment in UTC; fails
// for any other text and for a day or time that does not exist (2020-02-30,
// 2023-13-01, 10:60).
errors::Result<std::chrono::system_clock::time_point> ParseFormDate(std::string_view text);
// A stored article from a posted form; fails when the publish date does not
// read as YYYY-MM-DD.
errors::Result<models::Article> ToArticle(const models::ArticleForm& form);
models::Tag ToTag(const models::TagForm& form);

// An author's page as its public page and the administration's list show it.
dto::Page ToPageDTO(const web::Ctx& request, const models::Page& page);
// The page editor's form: a Markdown page shows its source, an HTML one its
// HTML.
models::PageForm ToPageForm(const models::Page& page);

}  // namespace mapper
