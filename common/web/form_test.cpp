// Form parsing (url-encoded, multipart) and binding records by form key.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/web/app.h"
#include "common/web/form.h"
#include "common/web/form_binder.h"
#include "common/web/test_http.h"

namespace web {
namespace {

// Follows form data from raw text to a filled record: the parsers fill a Form, BindForm copies its
// values into a described struct by kFormKeys, and the last test goes through an App. The structs
// come first: one with a valid table, and others whose tables are wrong in one way each. Those are
// checked by static_assert on the single predicates, since calling BindForm with them would stop
// the build.
struct ArticleLikeForm {
  uint64_t ID = 0;
  std::string Title;
  // Starts as true so that a test can see an absent checkbox turn it off.
  bool IsActive = true;
  int Rating = 0;
  std::vector<std::string> Tags;
  std::vector<uint64_t> TagIDs;
  std::string Unbound = "keep";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFormKeys{{
      {"Title", "title"},
      {"IsActive", "is_active"},
      {"Rating", "rating"},
      {"Tags", "tag"},
      {"TagIDs", "tag_id"},
  }};
};
// ID and Unbound are described but have no form key, so the binder visits them and passes over
// them.
BOOST_DESCRIBE_STRUCT(ArticleLikeForm, (), (ID, Title, IsActive, Rating, Tags, TagIDs, Unbound))

// The tables BindForm refuses to compile with: each would leave a field
// silently unbound.
struct MisspeltFieldForm {
  std::string Title;
  // No described member is called Titel, so the lookup by field name fails.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kFormKeys{
      {{"Titel", "title"}}};
};
BOOST_DESCRIBE_STRUCT(MisspeltFieldForm, (), (Title))
struct EmptyKeyForm {
  std::string Title;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kFormKeys{
      {{"Title", ""}}};
};
BOOST_DESCRIBE_STRUCT(EmptyKeyForm, (), (Title))
struct FieldTwiceForm {
  std::string Title;
  // The form keys differ but the field repeats. FormKeyOf returns the first match, so "name" would
  // never be read.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kFormKeys{
      {{"Title", "title"}, {"Title", "name"}}};
};
BOOST_DESCRIBE_STRUCT(FieldTwiceForm, (), (Title))
class PrivateFieldForm {
 public:
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kFormKeys{
      {{"secret_", "secret"}}};

 private:
  std::string secret_;
  // Described as private, so the search among public members does not find secret_ although the
  // name is spelt correctly.
  BOOST_DESCRIBE_CLASS(PrivateFieldForm, (), (), (), (secret_))
};

static_assert(form_detail::EveryFormKeyNamesAField<ArticleLikeForm>());
static_assert(form_detail::NoFormKeyIsEmpty<ArticleLikeForm>());
static_assert(form_detail::NoFieldHasTwoFormKeys<ArticleLikeForm>());
static_assert(!form_detail::EveryFormKeyNamesAField<MisspeltFieldForm>());
static_assert(!form_detail::EveryFormKeyNamesAField<PrivateFieldForm>());
static_assert(!form_detail::NoFormKeyIsEmpty<EmptyKeyForm>());
static_assert(!form_detail::NoFieldHasTwoFormKeys<FieldTwiceForm>());

TEST(FormTest, UrlEncodedKeepsRepeatedKeysInOrder) {
  Form form;
  // "flag" has no '=' and gets an empty value, "&&" adds nothing, and "=empty-key" is stored under
  // the empty key. "%D0%BF" is one Cyrillic letter in UTF-8. "50%" and "%zz" hold no valid escape
  // and stay as they are.
  ParseUrlEncoded("a=1&b=x+y%21&a=%D0%BF&flag&&=empty-key&c=50%&d=%zz", form);
  EXPECT_EQ(form.GetAll("a"), (std::vector<std::string_view>{"1", "п"}));
  EXPECT_EQ(form.Get("b"), "x y!");
  EXPECT_EQ(form.Get("flag"), "");
  EXPECT_EQ(form.Get(""), "empty-key");
  EXPECT_EQ(form.Get("c"), "50%");
  EXPECT_EQ(form.Get("d"), "%zz");
  EXPECT_FALSE(form.Get("missing"));
}

TEST(FormTest, MultipartFieldsInOrderAndFilesSkipped) {
  const std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"tag\"\r\n\r\n"
      "1\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "line one\r\nline two\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n\r\n"
      "file bytes\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"tag\"\r\n\r\n"
      "2\r\n"
      "--XyZ--\r\n";
  Form form;
  // The boundary is quoted here and has to be unquoted before the search. The body also opens with
  // a preamble to skip and spells one header name in lower case.
  ASSERT_TRUE(ParseFormBody("multipart/form-data; boundary=\"XyZ\"", body, form));
  EXPECT_EQ(form.GetAll("tag"), (std::vector<std::string_view>{"1", "2"}));
  // The break between the two lines belongs to the value; the one before the next delimiter does
  // not.
  EXPECT_EQ(form.Get("title"), "line one\r\nline two");
  EXPECT_FALSE(form.Has("upload"));
}

TEST(FormTest, MalformedBodiesAreErrors) {
  // In the third case no second delimiter follows, so parsing fails at the missing end before it
  // looks at the broken header line.
  const struct {
    const char* content_type;
    const char* body;
  } cases[] = {
      {"multipart/form-data", "--x\r\n\r\nv\r\n--x--"},                      // no boundary
      {"multipart/form-data; boundary=x", "no delimiter here"},              // no part
      {"multipart/form-data; boundary=x", "--x\r\nbroken header\r\n\r\nv"},  // no end
      {"application/json", "{}"},
  };
  for (const auto& c : cases) {
    Form form;
    EXPECT_FALSE(ParseFormBody(c.content_type, c.body, form)) << c.content_type << " " << c.body;
  }
  Form empty;
  // With neither a type nor a body there is nothing to parse, and that counts as success.
  EXPECT_TRUE(ParseFormBody("", "", empty));
}

TEST(FormBinderTest, FillsFieldsByFormKey) {
  Form form;
  // The repeated keys are posted out of sorted order, so the vectors show that posted order is
  // kept. ID=9 matches no form key and is ignored.
  ParseUrlEncoded("title=Hello&is_active=on&rating=-3&tag=b&tag=a&tag_id=7&tag_id=2&ID=9", form);
  ArticleLikeForm record;
  ASSERT_TRUE(BindForm(form, record));
  EXPECT_EQ(record.Title, "Hello");
  EXPECT_TRUE(record.IsActive);
  EXPECT_EQ(record.Rating, -3);
  EXPECT_EQ(record.Tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(record.TagIDs, (std::vector<uint64_t>{7, 2}));
  EXPECT_EQ(record.ID, 0u);  // no form key
  EXPECT_EQ(record.Unbound, "keep");
}

TEST(FormBinderTest, AbsentKeysKeepValuesButUncheckBooleans) {
  ArticleLikeForm record;
  record.Title = "stored";
  record.Tags = {"x"};
  Form form;
  // Only rating is posted, with an empty value that reads as 0. A browser sends nothing for an
  // unchecked box, so a missing is_active has to mean false, while a missing title or tag leaves
  // the stored value.
  ParseUrlEncoded("rating=", form);
  ASSERT_TRUE(BindForm(form, record));
  EXPECT_EQ(record.Title, "stored");
  EXPECT_FALSE(record.IsActive);
  EXPECT_EQ(record.Rating, 0);
  EXPECT_EQ(record.Tags, (std::vector<std::string>{"x"}));
}

TEST(FormBinderTest, BooleanSpellings) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True", "on", "yes"}) {
    ArticleLikeForm record;
    // Starts from the opposite value, so a true afterwards must come from the binding. The second
    // loop gets the same effect from the default of true.
    record.IsActive = false;
    Form form;
    form.Add("is_active", yes);
    ASSERT_TRUE(BindForm(form, record)) << yes;
    EXPECT_TRUE(record.IsActive) << yes;
  }
  for (const char* no : {"0", "f", "false", "False", "off", ""}) {
    ArticleLikeForm record;
    Form form;
    form.Add("is_active", no);
    ASSERT_TRUE(BindForm(form, record)) << no;
    EXPECT_FALSE(record.IsActive) << no;
  }
}

TEST(FormBinderTest, ValuesThatDoNotConvertAreErrors) {
  // "%2B" decodes to '+', so that text is "+-5" with two signs; a bare '+' would become a space.
  // 99999999999 is above the largest 32-bit int, 2147483647. In the last body 1 converts, but -2
  // does not fit an unsigned field, and one bad item fails the whole list.
  for (const char* body : {"rating=abc", "rating=12x", "rating=99999999999", "rating=%2B-5",
                           "is_active=maybe", "tag_id=1&tag_id=-2"}) {
    Form form;
    ParseUrlEncoded(body, form);
    ArticleLikeForm record;
    const auto status = BindForm(form, record);
    ASSERT_FALSE(status) << body;
    // BindForm wraps the conversion error in text that names the form key.
    EXPECT_NE(status.error().Message().find("form key"), std::string::npos);
  }
}

TEST(CtxFormTest, FormValueAndBodyParserThroughTheApp) {
  // The app is never started: Serve takes a whole request as text and returns the response as
  // text.
  App app(Config{});
  app.Post("/f", [](Ctx& ctx) -> errors::Status {
    ArticleLikeForm record;
    if (auto st = ctx.BodyParser(record); !st) {
      // The handler answers the failure itself and returns success, so the status is 422 and the
      // body is the binding's message.
      ctx.Status(422);
      ctx.SendString(st.error().Message());
      return {};
    }
    // Joins four sources in one line: the bound record, FormValue, the query and the number of
    // tags. The title is sent in both the query and the body, so the answer shows which one each
    // call reads.
    ctx.SendString(record.Title + "|" + ctx.FormValue("title").value_or("-") + "|" +
                   std::string(ctx.Query("q").value_or("-")) + "|" +
                   std::to_string(record.Tags.size()));
    return {};
  });
  const std::string body = "title=Body&tag=1&tag=2";
  auto response =
      testing::ParseResponse(app.Serve("POST /f?title=Query&q=%D1%8F HTTP/1.1\r\nHost: "
                                       "t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                       "Content-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(response.body, "Body|Query|я|2");  // FormValue prefers the query

  // text/csv is neither of the two form types, so BodyParser fails whatever the body holds.
  response = testing::ParseResponse(app.Serve(
      "POST /f HTTP/1.1\r\nHost: t\r\nContent-Type: text/csv\r\nContent-Length: 3\r\n\r\na,b"));
  EXPECT_EQ(response.status, 422);
}

}  // namespace
}  // namespace web
