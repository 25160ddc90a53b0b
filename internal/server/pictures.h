// The template functions that give an uploaded picture its WebP forms:
// `picture` writes a whole <img> with srcset, sizes, width and height, and
// `pictures` adds the same to the uploads an article's HTML shows. A picture
// without forms (an outside address, an upload older than its forms) comes
// out as it did before either existed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/view/engine.h"
#include "internal/services/media/forms.h"

namespace server::funcs {

// The "sizes" given to pictures inside an article's text.
inline constexpr std::string_view kProseSizes = "(min-width: 46rem) 46rem, 100vw";

// picture URL SIZES [NAME VALUE]...: the <img> of URL with its forms, the
// attributes given (alt is always there, empty unless given), and the
// widest form's width and height unless given; an empty text when URL has
// no forms, so that `with` falls back to the plain tag.
view::Func Picture(std::shared_ptr<const media::FormsIndex> index);

// pictures HTML: HTML whose <img> tags of uploads with forms, and without a
// srcset of their own, gain srcset, sizes and (when missing) width and
// height; everything else byte for byte as it was.
std::string AddPictureForms(std::string_view html, const media::FormsIndex& index);
view::Func Pictures(std::shared_ptr<const media::FormsIndex> index);

// Registers picture and pictures; `index` may be null (no uploads here).
void RegisterPictures(view::Engine& engine, std::shared_ptr<const media::FormsIndex> index);

}  // namespace server::funcs
