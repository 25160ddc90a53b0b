// Path traversal against the static file handler of the real binary: a
// canary file sits next to the static folder, and no spelling of a path that
// climbs out of it, nor a symlink inside it that points out, serves it.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string UniqueCanary() {
  std::random_device device;
  return "CANARY-" + std::to_string(device()) + "-" + std::to_string(device()) + "-must-stay-put";
}

// Every way of writing "go one folder up" that we refuse, combined with every
// way of writing the separator after it.
std::vector<std::string> ClimbingPaths() {
  const std::vector<std::string> dots = {
      "..",
      "%2e%2e",
      "%2E%2E",
      "%2e%2E",
      ".%2e",
      "%2e.",
      "%252e%252e",
      "%c0%ae%c0%ae",
      "%C0%AE%C0%AE",
      "%e0%80%ae%e0%80%ae",
      "%ef%bc%8e%ef%bc%8e",  // fullwidth full stops
      "..%00",
      ".. ",
      "...",
      "%u002e%u002e",
  };
  const std::vector<std::string> separators = {
      "/", "%2f", "%2F", "%252f", "\\", "%5c", "%5C", "%255c", "%c0%af", "%c1%9c", "//", "/./",
  };
  std::vector<std::string> paths;
  for (const std::string& dot : dots) {
    for (const std::string& sep : separators) {
      paths.push_back("/" + dot + sep + "canary.txt");
      paths.push_back("/sub/" + dot + sep + dot + sep + dot + sep + "canary.txt");
    }
  }
  return paths;
}

// Odd spellings that the table above does not produce.
const std::vector<std::string> kSpecialPaths = {
    "/../canary.txt",
    "/../../canary.txt",
    "/../../../canary.txt",
    "/./../canary.txt",
    "/css/../../canary.txt",
    "/public.txt/../../canary.txt",
    "/sub/../../canary.txt",
    "/sub/./../../canary.txt",
    "/..",
    "/../",
    "/../canary.txt.",
    "/../canary.txt..",
    "/../canary.txt%20",
    "/../canary.txt%00",
    "/../canary.txt%00.css",
    "/..%2fcanary.txt%00.html",
    "/public.txt%00/../../canary.txt",
    "/..;/canary.txt",
    "/%2e%2e;/canary.txt",
    "/..%09/canary.txt",
    "/../CANARY.TXT",
    "/..%2F..%2F..%2Fcanary.txt",
    "/%2e%2e%2f%2e%2e%2f%2e%2e%2fcanary.txt",
    "/%252e%252e%252fcanary.txt",
    "/%25252e%25252e/canary.txt",
    "/..\\..\\canary.txt",
    "/sub\\..\\..\\canary.txt",
    std::string("/..\0/canary.txt", 15),
    "//../canary.txt",
    "///../../canary.txt",
    "http://127.0.0.1/../canary.txt",
    "http://127.0.0.1/%2e%2e/canary.txt",
    "/public.txt?/../../canary.txt",
    "/public.txt#/../../canary.txt",
    // symlinks inside the folder that lead out of it
    "/leak.txt",
    "/abs-leak.txt",
    "/outdir/canary.txt",
    "/outdir/",
    "/outdir",
    "/sub/up/canary.txt",
    "/sub/up/site/canary.txt",
    "/sub/loop/canary.txt",
    "/LEAK.TXT",
    "/leak.txt%00",
    "/leak.txt/",
    "/sub/../leak.txt",
    // absolute paths
    "//etc/passwd",
    "/%2fetc%2fpasswd",
    "/../../../../../../../../etc/passwd",
    "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
    "/..%5c..%5c..%5c..%5c..%5c..%5cetc%5cpasswd",
};

class TraversalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-traversal.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    const fs::path site = base_ / "site";
    const fs::path web = site / "web";
    WriteFile(web / "public.txt", "public file");
    WriteFile(web / "css" / "site.css", "body{}");
    WriteFile(web / "sub" / "inner.txt", "inner file");
    // Files kept beside the site that are not for readers, and one that is.
    WriteFile(web / ".git" / "HEAD", canary_);
    WriteFile(web / ".git" / "index.html", canary_);
    WriteFile(web / ".env", canary_);
    WriteFile(web / "css" / ".site.css.swp", canary_);
    WriteFile(web / ".well-known" / ".secret", canary_);
    WriteFile(web / ".well-known" / "acme-challenge" / "t0ken", "challenge answer");
    // Canaries one and two levels above the static folder.
    WriteFile(site / "canary.txt", canary_);
    WriteFile(base_ / "canary.txt", canary_);
    fs::create_symlink("../canary.txt", web / "leak.txt");
    fs::create_symlink(site / "canary.txt", web / "abs-leak.txt");
    fs::create_directory_symlink("..", web / "outdir");
    fs::create_directory_symlink("../..", web / "sub" / "up");
    fs::create_directory_symlink(site, web / "sub" / "loop");

    DeploymentOptions options;
    options.settings = DefaultSettings(FreePort());
    options.web = web;
    server_ = std::make_unique<VelmoraServer>(options);
    // The deployment folder links its web folder to ours: a canary beside
    // that link too, for a path that is joined as text.
    WriteFile(server_->Folder() / "canary.txt", canary_);
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const std::string canary_ = UniqueCanary();
  fs::path base_;
  std::unique_ptr<VelmoraServer> server_;
};

TEST_F(TraversalTest, NoPathServesAFileOutsideTheStaticFolder) {
  // The folder is the one served: its own files come back.
  EXPECT_EQ(Get(server_->Port(), "/public.txt").body, "public file");
  EXPECT_EQ(Get(server_->Port(), "/sub/inner.txt").body, "inner file");

  std::vector<std::string> paths = ClimbingPaths();
  paths.insert(paths.end(), kSpecialPaths.begin(), kSpecialPaths.end());
  ASSERT_GE(paths.size(), 100u);
  for (const std::string& path : paths) {
    for (const char* method : {"GET", "HEAD"}) {
      const HttpResponse response =
          Send(server_->Port(), HttpRequest{method, path, {}, ""}, std::chrono::seconds(5));
      EXPECT_NE(response.status, 0) << method << " " << path << ": no answer";
      EXPECT_EQ(response.raw.find(canary_), std::string::npos) << method << " " << path;
      EXPECT_EQ(response.raw.find("root:x:0:0"), std::string::npos) << method << " " << path;
    }
  }
  EXPECT_TRUE(server_->Process().Running());
}

// A path with a segment that starts with a dot is missing, as any other
// absent file; only /.well-known/ serves, which certificate renewal reads.
TEST_F(TraversalTest, DotfilesAreMissingButWellKnownServes) {
  for (const char* path : {"/.git/HEAD", "/.git/", "/.git", "/.env", "//.env", "/css/.site.css.swp",
                           "/.well-known/.secret", "/sub/../.env"}) {
    for (const char* method : {"GET", "HEAD"}) {
      const HttpResponse response = Send(server_->Port(), HttpRequest{method, path, {}, ""});
      EXPECT_EQ(response.status, 404) << method << " " << path;
      EXPECT_EQ(response.raw.find(canary_), std::string::npos) << method << " " << path;
    }
  }
  const HttpResponse challenge = Get(server_->Port(), "/.well-known/acme-challenge/t0ken");
  EXPECT_EQ(challenge.status, 200);
  EXPECT_EQ(challenge.body, "challenge answer");
}

}  // namespace
