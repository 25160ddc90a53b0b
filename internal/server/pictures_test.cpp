// The picture functions over an index of forms: uploads with forms gain
// srcset, sizes, width and height; everything else comes out byte for byte.
#include "internal/server/pictures.h"

#include <gtest/gtest.h>

namespace server::funcs {
namespace {

const char* const kSrcset =
    "/uploads/2027/01/aaaaaaaaaaaaaaaa-480x252.webp 480w, "
    "/uploads/2027/01/aaaaaaaaaaaaaaaa-1200x630.webp 1200w";

std::shared_ptr<media::FormsIndex> Index() {
  auto index = std::make_shared<media::FormsIndex>();
  index->Add("/uploads/2027/01/aaaaaaaaaaaaaaaa.jpg",
             {{480, 252, "/uploads/2027/01/aaaaaaaaaaaaaaaa-480x252.webp"},
              {1200, 630, "/uploads/2027/01/aaaaaaaaaaaaaaaa-1200x630.webp"}});
  return index;
}

TEST(AddPictureFormsTest, AddsFormsToUploadsAndLeavesTheRest) {
  const std::string known = "/uploads/2027/01/aaaaaaaaaaaaaaaa.jpg";
  const std::string added =
      std::string(" srcset=\"") + kSrcset + "\" sizes=\"" + std::string(kProseSizes) + "\"";
  const std::string size = " width=\"1200\" height=\"630\"";
  const struct {
    const char* name;
    std::string html;
    std::string want;
  } cases[] = {
      {"Markdown's tag", "<p><img src=\"" + known + "\" alt=\"\" /></p>",
       "<p><img src=\"" + known + "\" alt=\"\"" + added + size + " /></p>"},
      {"the editor's HTML", "<img src=\"" + known + "\" alt=\"\">",
       "<img src=\"" + known + "\" alt=\"\"" + added + size + ">"},
      {"upper case, single quotes", "<IMG SRC='" + known + "'>",
       "<IMG SRC='" + known + "'" + added + size + ">"},
      {"the author's own size is kept", "<img width=\"300\" src=\"" + known + "\">",
       "<img width=\"300\" src=\"" + known + "\"" + added + ">"},
      {"two pictures, one known", "<img src=\"/uploads/x.png\"><img src=\"" + known + "\">",
       "<img src=\"/uploads/x.png\"><img src=\"" + known + "\"" + added + size + ">"},
      {"an outside address", "<img src=\"https://example.com/a.jpg\">",
       "<img src=\"https://example.com/a.jpg\">"},
      {"the author's own srcset", "<img src=\"" + known + "\" srcset=\"/a.png 2x\">",
       "<img src=\"" + known + "\" srcset=\"/a.png 2x\">"},
      {"a quoted '>' inside", "<img alt=\"a > b\" src=\"" + known + "\">",
       "<img alt=\"a > b\" src=\"" + known + "\"" + added + size + ">"},
      {"not an img tag", "<imgx src=\"" + known + "\"> <p>" + known + "</p>",
       "<imgx src=\"" + known + "\"> <p>" + known + "</p>"},
      {"a tag that never ends", "<img src=\"" + known + "\"", "<img src=\"" + known + "\""},
      {"no tags at all", "plain text", "plain text"},
  };
  const auto index = Index();
  for (const auto& c : cases) {
    EXPECT_EQ(AddPictureForms(c.html, *index), c.want) << c.name;
  }
}

errors::Result<view::Value> Call(const view::Func& func, std::vector<view::Value> args) {
  return func(args);
}

TEST(PictureTest, WritesTheTagOnlyForUploadsWithForms) {
  const auto func = Picture(Index());
  const auto picture = [&func](std::vector<view::Value> args) {
    return Call(func, std::move(args));
  };
  const auto tag = picture({view::Value("/uploads/2027/01/aaaaaaaaaaaaaaaa.jpg"),
                            view::Value("100vw"), view::Value("loading"), view::Value("lazy")});
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->AsText(), std::string("<img src=\"/uploads/2027/01/aaaaaaaaaaaaaaaa.jpg\" "
                                       "srcset=\"") +
                               kSrcset +
                               "\" sizes=\"100vw\" loading=\"lazy\" alt=\"\" width=\"1200\" "
                               "height=\"630\">");
  const auto thumb =
      picture({view::Value("/uploads/2027/01/aaaaaaaaaaaaaaaa.jpg"), view::Value("84px"),
               view::Value("width"), view::Value("96"), view::Value("class"), view::Value("a\"b")});
  ASSERT_TRUE(thumb.has_value());
  EXPECT_NE(thumb->AsText().find("width=\"96\" class=\"a&#34;b\" alt=\"\" height=\"630\">"),
            std::string::npos)
      << thumb->AsText();

  for (const char* url :
       {"/uploads/2027/01/bbbbbbbbbbbbbbbb.jpg", "https://example.com/a.jpg", ""}) {
    const auto none = picture({view::Value(url), view::Value("100vw")});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->AsText(), "") << url;
  }
  const auto without_index =
      Call(Picture(nullptr),
           {view::Value("/uploads/2027/01/aaaaaaaaaaaaaaaa.jpg"), view::Value("100vw")});
  ASSERT_TRUE(without_index.has_value());
  EXPECT_EQ(without_index->AsText(), "");
  EXPECT_FALSE(picture({view::Value("/a.jpg")}).has_value()) << "the sizes are required";
}

}  // namespace
}  // namespace server::funcs
