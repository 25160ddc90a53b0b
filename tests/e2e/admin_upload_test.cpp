// Picture uploads through the real binary: real encoders' pictures are
// stored by content, cleaned of their metadata, and served as stored with
// their WebP forms; the pages write the forms with srcset; every hostile
// upload is refused with a Russian text and leaves the media folder as it
// was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <unistd.h>

#include "common/image/probe.h"
#include "internal/services/media/testing.h"
#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing_support::HttpRequest;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Small enough that a body one byte past it is cheap to send.
constexpr size_t kMaxBytes = 4096;
constexpr const char* kBoundary = "----UploadBoundary7MA4YWxk";

struct Part {
  std::string name;
  std::string file_name;  // "": a plain field
  std::string type;
  std::string data;
};

std::string MultipartBody(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& part : parts) {
    body += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" +
            part.name + "\"";
    if (!part.file_name.empty()) body += "; filename=\"" + part.file_name + "\"";
    body += "\r\n";
    if (!part.type.empty()) body += "Content-Type: " + part.type + "\r\n";
    body += "\r\n" + part.data + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

std::string Sample(const std::string& name) {
  return testing_support::ReadFile(testing_support::RepoRoot() / "common" / "image" / "testdata" /
                                   name);
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root)] = testing_support::ReadFile(entry.path());
    }
  }
  return files;
}

class UploadTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    StartServer(ServerSettings(), RealTemplates());
    SignIn();
  }
  virtual std::map<std::string, std::string> ServerSettings() const {
    return {{"UPLOAD_MAX_BYTES", std::to_string(kMaxBytes)}};
  }
  virtual bool RealTemplates() const { return false; }

  HttpResponse Upload(const std::string& body, const Headers& extra = {},
                      bool signed_in = true) const {
    HttpRequest request;
    request.method = "POST";
    request.target = "/admin/upload";
    if (signed_in) request.headers = CookieHeader();
    bool typed = false;
    for (const auto& header : extra) {
      request.headers.push_back(header);
      typed = typed || header.first == "Content-Type";
    }
    if (!typed) {
      request.headers.emplace_back("Content-Type",
                                   "multipart/form-data; boundary=" + std::string(kBoundary));
    }
    request.body = body;
    return testing_support::Send(Port(), request);
  }
  HttpResponse UploadFile(const std::string& file_name, const std::string& data) const {
    return Upload(MultipartBody({{"file", file_name, "image/png", data}}));
  }

  fs::path Media() const { return server_->MediaDir(); }
};

boost::json::object Json(const HttpResponse& response) {
  EXPECT_EQ(response.Header("Content-Type"), "application/json; charset=utf-8") << response.body;
  boost::system::error_code ec;
  const auto value = boost::json::parse(response.body, ec);
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << response.body;
    return {};
  }
  return value.as_object();
}

TEST_F(UploadTest, StoresEachFormatByContentAndServesTheSameBytes) {
  for (const char* name : {"png-plain.png", "jpeg-progressive.jpg", "gif-plain.gif",
                           "webp-lossless.webp", "avif-plain.avif"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Sample(name);
    // The client's name and type say nothing: the content decides.
    const auto response = UploadFile("photo.bin", bytes);
    ASSERT_EQ(response.status, 200) << response.body;
    const auto answer = Json(response);
    const std::string url(answer.at("url").as_string());
    const std::string extension = fs::path(name).extension().string();
    EXPECT_THAT(url,
                ::testing::MatchesRegex("/uploads/[0-9]{4}/[0-9]{2}/[0-9a-f]{16}\\" + extension));
    EXPECT_EQ(answer.at("width").as_int64(), 5);
    EXPECT_EQ(answer.at("height").as_int64(), 3);
    // Kept re-encoded without its metadata, in its own format and size.
    const std::string stored =
        testing_support::ReadFile(Media() / url.substr(std::string("/uploads/").size()));
    const auto info = image::Probe(stored);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->format, image::Probe(bytes)->format);
    EXPECT_EQ(info->width, 5u);
    EXPECT_EQ(info->height, 3u);

    const auto served = Get(url);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, stored);
    EXPECT_EQ(served.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(served.Header("Cache-Control"), "public, max-age=31536000, immutable");
  }
}

TEST_F(UploadTest, TheSameBytesTwiceGiveOneFileAtOneAddress) {
  const std::string bytes = Sample("png-plain.png");
  const auto first = UploadFile("a.png", bytes);
  const auto second = UploadFile("b.png", bytes);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(Json(first).at("url"), Json(second).at("url"));
  size_t pictures = 0;
  for (const auto& [name, bytes] : Snapshot(Media())) {
    pictures += name.find('-') == std::string::npos ? 1 : 0;  // forms carry their size
  }
  EXPECT_EQ(pictures, 1u);
}

TEST_F(UploadTest, RefusesHostileUploadsAndWritesNothing) {
  ASSERT_EQ(UploadFile("kept.png", Sample("png-plain.png")).status, 200);
  const std::string png = Sample("png-plain.png");
  const std::string html = "<!doctype html><script>alert(document.cookie)</script>";
  const std::string over(kMaxBytes + 1, 'x');
  const std::string jpeg = media::testing::Jpeg(64, 32);
  const struct {
    const char* name;
    std::string body;
    Headers headers;
    bool signed_in;
    int status;
    const char* says;  // a part of the Russian text; "" for the redirect
  } cases[] = {
      {"HTML named .png",
       MultipartBody({{"file", "x.png", "image/png", html}}),
       {},
       true,
       415,
       "Это не изображение"},
      {"a script named .png",
       MultipartBody({{"file", "x.png", "image/png", "alert(1);"}}),
       {},
       true,
       415,
       "Это не изображение"},
      {"a PNG header before HTML",
       MultipartBody({{"file", "x.png", "image/png", png.substr(0, 33) + html}}),
       {},
       true,
       415,
       "Это не изображение"},
      {"a 20000 x 20000 PNG",
       MultipartBody({{"file", "x.png", "image/png", media::testing::PngHeaderOnly(20000, 20000)}}),
       {},
       true,
       415,
       "20000 × 20000"},
      {"a JPEG cut short",
       MultipartBody({{"file", "x.jpg", "image/jpeg", jpeg.substr(0, jpeg.size() / 2)}}),
       {},
       true,
       415,
       "повреждён"},
      {"an SVG",
       MultipartBody(
           {{"file", "x.svg", "image/svg+xml",
             "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>"}}),
       {},
       true,
       415,
       "SVG не принимается"},
      {"zero bytes",
       MultipartBody({{"file", "x.png", "image/png", ""}}),
       {},
       true,
       415,
       "Файл пуст"},
      {"a file one byte over the limit",
       MultipartBody({{"file", "x.png", "image/png", png + over.substr(png.size())}}),
       {},
       true,
       413,
       "не более 4096 байт"},
      {"a body past the route's limit",
       MultipartBody({{"file", "x.png", "image/png", std::string(kMaxBytes + 70 * 1024, 'x')}}),
       {},
       true,
       413,
       "Файл больше допустимого"},
      // Refused on its Content-Length before the body is read, as the
      // editor sends a picture.
      {"a body past every limit",
       MultipartBody({{"file", "x.png", "image/png", std::string(5 * 1024 * 1024, 'x')}}),
       {},
       true,
       413,
       "не более 4096 байт"},
      {"a file name with a path",
       MultipartBody({{"file", "../../etc/x.png", "image/png", png}}),
       {},
       true,
       400,
       "Имя файла"},
      {"two files",
       MultipartBody({{"file", "a.png", "image/png", png}, {"file", "b.png", "image/png", png}}),
       {},
       true,
       400,
       "по одному файлу"},
      {"no file field",
       MultipartBody({{"image", "a.png", "image/png", png}}),
       {},
       true,
       400,
       "нет файла"},
      {"a plain field besides the file",
       MultipartBody({{"file", "a.png", "image/png", png}, {"note", "", "", "hi"}}),
       {},
       true,
       400,
       "Лишние поля"},
      {"not multipart",
       "file=" + png,
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       true,
       400,
       "Запрос не разобран"},
      {"from another site",
       MultipartBody({{"file", "a.png", "image/png", png}}),
       {{"Origin", "http://evil.example"}},
       true,
       403,
       "с другого сайта"},
      {"without the cookie",
       MultipartBody({{"file", "a.png", "image/png", png}}),
       {},
       false,
       302,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Snapshot(Media());
    const auto response = Upload(c.body, c.headers, c.signed_in);
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.status == 302) {
      EXPECT_EQ(response.Header("Location"), "/admin/login");
    } else {
      EXPECT_THAT(std::string(Json(response).at("error").as_string()), HasSubstr(c.says));
    }
    EXPECT_EQ(Snapshot(Media()), before);
  }
  EXPECT_FALSE(fs::exists(Media() / ".." / ".." / "etc" / "x.png"));
}

// The real templates, with the default upload limit.
class PictureFormsTest : public UploadTest {
 protected:
  std::map<std::string, std::string> ServerSettings() const override { return {}; }
  bool RealTemplates() const override { return true; }

  // The form files beside `url`'s picture, once the worker wrote `count`.
  std::vector<std::string> AwaitForms(const std::string& url, size_t count) const {
    const fs::path picture = Media() / url.substr(std::string("/uploads/").size());
    const std::string stem = picture.stem().string() + "-";
    std::vector<std::string> forms;
    for (int i = 0; i < 200 && forms.size() < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      forms.clear();
      for (const auto& entry : fs::directory_iterator(picture.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(stem)) forms.push_back(name);
      }
    }
    std::sort(forms.begin(), forms.end());
    return forms;
  }
};

TEST_F(PictureFormsTest, APhotoIsKeptWithoutItsPositionAndThePagesOfferItsForms) {
  const fs::path scratch = server_->MediaDir().parent_path();
  const std::string photo = media::testing::WithExif(
      media::testing::Jpeg(1200, 630), scratch / "photo.jpg",
      {"-GPSLatitude=55.7558", "-GPSLatitudeRef=N", "-GPSLongitude=37.6173", "-n"});
  const auto response = Upload(MultipartBody({{"file", "photo.jpg", "image/jpeg", photo}}));
  ASSERT_EQ(response.status, 200) << response.body;
  const std::string url(Json(response).at("url").as_string());
  const std::string stem = fs::path(url).stem().string();
  EXPECT_FALSE(
      media::testing::ExifTags(Get(url).body, scratch / "served.jpg").contains("GPSLatitude"));

  ASSERT_EQ(AwaitForms(url, 2),
            (std::vector<std::string>{stem + "-480x252.webp", stem + "-960x504.webp"}));
  const std::string folder = url.substr(0, url.rfind('/') + 1);
  const auto form = Get(folder + stem + "-480x252.webp");
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.Header("Content-Type"), "image/webp");
  EXPECT_EQ(form.Header("Cache-Control"), "public, max-age=31536000, immutable");

  const Fields article = {{"title", "С картинкой"}, {"image", url},
                          {"url", "with-picture"},  {"text", "Вот она:\n\n![](" + url + ")\n"},
                          {"format", "markdown"},   {"preview_text", ""},
                          {"meta_keywords", ""},    {"meta_description", ""},
                          {"is_active", "true"},    {"publish_time", "2024-05-06"}};
  ASSERT_EQ(Post("/admin/article/add", article).status, 302);
  const Fields outside = {{"title", "Чужая картинка"},
                          {"image", "https://example.com/cover.jpg"},
                          {"url", "outside-picture"},
                          {"text", "<p><img src=\"https://example.com/in.jpg\" alt=\"\"></p>"},
                          {"preview_text", ""},
                          {"meta_keywords", ""},
                          {"meta_description", ""},
                          {"is_active", "true"},
                          {"publish_time", "2024-05-05"}};
  ASSERT_EQ(Post("/admin/article/add", outside).status, 302);

  const std::string srcset =
      "srcset=\"" + folder + stem + "-480x252.webp 480w, " + folder + stem + "-960x504.webp 960w\"";
  const auto main_page = Get("/");
  ASSERT_EQ(main_page.status, 200);
  EXPECT_THAT(main_page.body, HasSubstr("<img src=\"" + url + "\" " + srcset + " sizes=\""));
  EXPECT_THAT(main_page.body, HasSubstr("loading=\"lazy\" alt=\"\" width=\"960\" height=\"504\">"));
  // An outside address is written as it always was.
  EXPECT_THAT(main_page.body, HasSubstr("<img src=\"https://example.com/cover.jpg\" alt=\"\" "
                                        "loading=\"lazy\" width=\"1200\" height=\"630\">"));

  const auto page = Get("/article/with-picture");
  ASSERT_EQ(page.status, 200);
  // The cover, and the picture inside the text.
  EXPECT_THAT(page.body, HasSubstr("<img src=\"" + url + "\" " + srcset +
                                   " sizes=\"(min-width: 1024px) 760px, 100vw\" alt=\"\" "
                                   "width=\"960\" height=\"504\">"));
  EXPECT_THAT(page.body, HasSubstr("<img src=\"" + url + "\" alt=\"\" " + srcset +
                                   " sizes=\"(min-width: 46rem) 46rem, 100vw\" width=\"960\" "
                                   "height=\"504\" />"));
  const auto other = Get("/article/outside-picture");
  EXPECT_THAT(other.body, HasSubstr("<img src=\"https://example.com/in.jpg\" alt=\"\"></p>"));
}

}  // namespace
}  // namespace admin_e2e

namespace admin_e2e {
namespace {

class UploadStartTest : public AdminTest {};

// A server killed mid-upload leaves its temporary file; the next start
// removes it and says so, and leaves the pictures alone.
TEST_F(UploadStartTest, AStartRemovesTheFilesOfUploadsCutShort) {
  const fs::path media =
      fs::temp_directory_path() / ("velmora-leftovers-" + std::to_string(getpid()));
  fs::remove_all(media);
  const fs::path month = media / "2026" / "12";
  fs::create_directories(month);
  const fs::path leftover = month / ".0123456789abcdef.png.00112233aabbccdd.tmp";
  testing_support::WriteFile(leftover, std::string(64 * 1024, 'p'));
  fs::last_write_time(leftover, fs::last_write_time(leftover) - std::chrono::hours(1));
  testing_support::WriteFile(month / "0123456789abcdef.png", Sample("png-plain.png"));

  StartServer({{"MEDIA_DIR", media.string()}});
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(month / "0123456789abcdef.png"));
  const std::string logs = server_->StdoutOnce(
      [](const std::string& out) { return out.find("cut short") != std::string::npos; });
  EXPECT_THAT(logs, HasSubstr("removed 1 temporary upload files cut short"));
  fs::remove_all(media);
}

}  // namespace
}  // namespace admin_e2e
