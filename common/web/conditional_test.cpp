// Shared bodies on the wire: which coding a request gets, when it is told
// 304, and the Cache-Control that errors and cookies force.
#include "common/web/conditional.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

// Text that compresses well and is well over the threshold.
std::string LongText() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "<p>paragraph " + std::to_string(i) + " of the page</p>\n";
  return text;
}

TEST(ChooseCodingTest, FollowsTheWeightsOfAcceptEncoding) {
  const auto both = Representation::Make(LongText(), kTextHtml);
  ASSERT_TRUE(both->Has(Coding::kBrotli) && both->Has(Coding::kGzip));
  const struct {
    const char* header;
    Coding expected;
  } cases[] = {
      {"", Coding::kIdentity},  // absent
      {"br", Coding::kBrotli},
      {"gzip", Coding::kGzip},
      {"x-gzip", Coding::kGzip},
      {"gzip, deflate, br", Coding::kBrotli},  // a tie goes to Brotli
      {"GZIP, BR", Coding::kBrotli},
      {"br;q=0.5, gzip;q=0.8", Coding::kGzip},
      {"gzip;q=1.0, br;q=0.999", Coding::kGzip},
      {"br ; q=0.3 , gzip ; q=0.3", Coding::kBrotli},
      {"identity", Coding::kIdentity},
      {"identity;q=1, gzip;q=0.5", Coding::kIdentity},  // identity weighs more
      {"gzip;q=0.5", Coding::kGzip},                    // identity is unnamed but not above
      {"*", Coding::kBrotli},
      {"*;q=0", Coding::kIdentity},  // nothing acceptable: identity all the same
      {"br;q=0, *", Coding::kGzip},
      {"br;q=0, gzip;q=0", Coding::kIdentity},
      {"deflate, compress", Coding::kIdentity},
      {"br;q=2, gzip", Coding::kGzip},       // a weight out of range spoils its item
      {"br;q=0.1234, gzip", Coding::kGzip},  // more than three decimals too
      {"br;q=abc", Coding::kIdentity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCoding(c.header, *both), c.expected) << c.header;
  }
  // A coding the body lacks is never chosen.
  const auto plain = Representation::Make(LongText(), "image/png");
  const auto short_text = Representation::Make("<p>short</p>", kTextHtml);
  for (const auto* body : {plain.get(), short_text.get()}) {
    EXPECT_FALSE(body->Compressible());
    EXPECT_EQ(ChooseCoding("br, gzip", *body), Coding::kIdentity);
  }
}

TEST(RepresentationTest, VariantsDecodeToTheBytesAndEachHasItsOwnTag) {
  const std::string text = LongText();
  const auto body = Representation::Make(text, "application/rss+xml; charset=utf-8");
  ASSERT_TRUE(body->Compressible());
  const struct {
    Coding coding;
    const char* name;
  } codings[] = {{Coding::kIdentity, ""}, {Coding::kGzip, "gzip"}, {Coding::kBrotli, "br"}};
  std::set<std::string> tags;
  for (const auto& c : codings) {
    const Representation::Variant* variant = body->Find(c.coding);
    ASSERT_NE(variant, nullptr) << c.name;
    EXPECT_EQ(testing::Decode(c.name, variant->bytes), text) << c.name;
    EXPECT_EQ(variant->etag, EntityTag(variant->bytes)) << c.name;
    tags.insert(variant->etag);
  }
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_LT(body->Find(Coding::kBrotli)->bytes.size(), text.size() / 4);
  // The same bytes, the same tag; one byte more, another.
  EXPECT_EQ(Representation::Make(text, kTextHtml)->Identity().etag, body->Identity().etag);
  EXPECT_NE(Representation::Make(text + " ", kTextHtml)->Identity().etag, body->Identity().etag);
  EXPECT_FALSE(Representation::Make(text, kTextHtml, Representation::kAsIs)->Compressible());
}

TEST(RepresentationTest, CompressibleTypes) {
  for (const char* type :
       {"text/html; charset=utf-8", "text/css; charset=utf-8", "text/javascript; charset=utf-8",
        "image/svg+xml", "application/xml", "application/atom+xml; charset=utf-8",
        "application/json", "application/manifest+json", "text/plain; charset=utf-8"}) {
    EXPECT_TRUE(IsCompressibleType(type)) << type;
  }
  for (const char* type : {"image/png", "font/woff2", "application/octet-stream", "application/zip",
                           "application/wasm", "+xml"}) {
    EXPECT_FALSE(IsCompressibleType(type)) << type;
  }
}

TEST(ValidatorTest, IfNoneMatchAndHttpDates) {
  const std::string tag = "\"abc\"";
  const struct {
    const char* header;
    bool match;
  } tags[] = {
      {"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\", \"abc\"", true}, {"*", true},
      {"", false},       {"\"abcd\"", false}, {"abc", false},           {"\"ABC\"", false},
  };
  for (const auto& c : tags) EXPECT_EQ(NoneMatchHas(c.header, tag), c.match) << c.header;

  constexpr int64_t kNov6 = 784111777;  // 1994-11-06 08:49:37 UTC
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } dates[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6},
      {"Sun Nov  6 08:49:37 1994", kNov6},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"06 Nov 1994", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : dates) EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;
}

// Routes that send one shared body, as the public pages do.
class SharedBodyTest : public ::testing::Test {
 protected:
  SharedBodyTest() {
    app_.Get("/page", [this](Ctx& ctx) -> errors::Status {
      ctx.SetRepresentation(page_, kTextHtml);
      ctx.Set("Cache-Control", "public, no-cache");
      ctx.Set("Vary", "Origin");
      return {};
    });
    app_.Get("/cookie", [this](Ctx& ctx) -> errors::Status {
      ctx.SetRepresentation(page_, kTextHtml);
      ctx.Set("Cache-Control", "public, no-cache");
      ctx.SetCookie(Cookie{.name = "a", .value = "b"});
      return {};
    });
    app_.Get("/missing", [this](Ctx& ctx) -> errors::Status {
      ctx.SetRepresentation(page_, kTextHtml);
      ctx.Set("Cache-Control", "public, no-cache");
      ctx.Status(404);
      return {};
    });
    app_.Post("/page", [this](Ctx& ctx) -> errors::Status {
      ctx.SetRepresentation(page_, kTextHtml);
      return {};
    });
  }

  testing::Response Send(const std::string& method, const std::string& target,
                         const std::string& headers = "") {
    return testing::ParseResponse(
        app_.Serve(method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n"),
        method == "HEAD");
  }

  const std::string text_ = LongText();
  const std::shared_ptr<const Representation> page_ = Representation::Make(text_, kTextHtml);
  App app_{Config{}};
};

TEST_F(SharedBodyTest, EachCodingWithItsTagAndA304ForTheTagHeld) {
  const struct {
    const char* accept;
    const char* coding;
  } cases[] = {{"", ""},         {"br", "br"}, {"gzip", "gzip"}, {"gzip;q=0.9, br;q=0.8", "gzip"},
               {"identity", ""}, {"*;q=0", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    const std::string accept =
        *c.accept ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : "";
    const auto get = Send("GET", "/page", accept);
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(get.Header("Content-Encoding").value_or(""), c.coding);
    EXPECT_EQ(testing::Decode(c.coding, get.body), text_);
    EXPECT_EQ(get.Header("Vary"), "Origin, Accept-Encoding");
    EXPECT_EQ(get.Header("Cache-Control"), "public, no-cache");
    const std::string etag = get.Header("ETag").value_or("");
    EXPECT_EQ(etag, EntityTag(get.body));

    const auto head = Send("HEAD", "/page", accept);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    for (const char* name : {"Content-Length", "Content-Encoding", "ETag", "Vary"}) {
      EXPECT_EQ(head.Header(name), get.Header(name)) << name;
    }

    for (const std::string& held : {etag, "\"other\", W/" + etag}) {
      const auto again = Send("GET", "/page", accept + "If-None-Match: " + held + "\r\n");
      EXPECT_EQ(again.status, 304) << held;
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.Header("ETag"), etag);
      EXPECT_EQ(again.Header("Vary"), get.Header("Vary"));
      EXPECT_EQ(again.Header("Cache-Control"), get.Header("Cache-Control"));
      EXPECT_EQ(again.Header("Content-Length"), std::nullopt);
      EXPECT_EQ(again.Header("Content-Type"), std::nullopt);
    }
  }
  // Another coding's tag does not match this coding's body.
  const std::string identity_tag = Send("GET", "/page").Header("ETag").value_or("");
  EXPECT_EQ(
      Send("GET", "/page", "Accept-Encoding: br\r\nIf-None-Match: " + identity_tag + "\r\n").status,
      200);
}

TEST_F(SharedBodyTest, ErrorsCookiesAndOtherMethodsAreNeitherTaggedNorStored) {
  const auto cookie = Send("GET", "/cookie", "Accept-Encoding: br\r\n");
  EXPECT_EQ(cookie.status, 200);
  EXPECT_EQ(cookie.Header("Cache-Control"), "no-store");
  const auto missing = Send("GET", "/missing", "Accept-Encoding: br\r\n");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("Cache-Control"), "no-store");
  EXPECT_EQ(missing.Header("ETag"), std::nullopt);
  EXPECT_EQ(missing.body, text_);
  const auto post = Send("POST", "/page", "Content-Length: 0\r\nAccept-Encoding: br\r\n");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.Header("ETag"), std::nullopt);
  EXPECT_EQ(post.Header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(post.body, text_);
}

}  // namespace
}  // namespace web
