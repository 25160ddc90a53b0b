// The upload's answers when the store fails: a full disk is the author's to
// mend, so it says so; anything else is the server's fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"
#include "internal/handlers/admin/admin.h"
#include "internal/i18n/i18n.h"

namespace admin {
namespace {

using ::testing::HasSubstr;

// Fails every save with its error.
class FailingMedia final : public MediaService {
 public:
  explicit FailingMedia(errors::Error error) : error_(std::move(error)) {}
  errors::Result<KeptPicture> Keep(std::string_view) const override {
    return errors::Fail(error_);
  }

 private:
  errors::Error error_;
};

// The tests run in this folder.
std::string SamplePNG() {
  std::ifstream in("../../../common/image/testdata/png-plain.png", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UploadTest, AStoreFailureIsAnsweredWithWhatTheAuthorCanDo) {
  ASSERT_TRUE(i18n::Init());  // the refusals come from the text tables
  const std::string png = SamplePNG();
  ASSERT_FALSE(png.empty());
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\""
      "\r\nContent-Type: image/png\r\n\r\n" +
      png + "\r\n--b--\r\n";
  const struct {
    const char* name;
    errors::Error error;
    int status;
    const char* says;
  } cases[] = {
      {"a full disk", errors::Error("write: No space left on device").WithKind(kErrMediaFull), 507,
       "не осталось места"},
      {"any other failure", errors::Error("rename: Permission denied"), 500, "попробуйте ещё раз"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::App app(web::Config{});
    app.Post("/upload", UploadHandler(std::make_shared<FailingMedia>(c.error), 1024 * 1024));
    const auto response = web::testing::ParseResponse(app.Serve(
        "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_EQ(response.status, c.status);
    const auto answer = boost::json::parse(response.body).as_object();
    EXPECT_THAT(std::string(answer.at("error").as_string()), HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace admin
