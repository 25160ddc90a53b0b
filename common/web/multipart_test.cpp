// The strict multipart reader: what browsers and curl send is read part by
// part; every way out of shape is refused rather than guessed at.
#include "common/web/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace web::multipart {
namespace {

// The boundary itself starts with four dashes, so a delimiter line, which puts "--" before it,
// starts with six.
const std::string kType = "multipart/form-data; boundary=----B0undary";

// Builds one whole part, from its delimiter line to the CRLF after the data. That CRLF belongs to
// the delimiter that follows, so parts can be joined end to end and closed with kEnd; a part
// without a successor is unterminated. The name and data go in unescaped.
std::string FilePart(std::string_view name, std::string_view data) {
  return "------B0undary\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
         "\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n" + std::string(data) + "\r\n";
}
// The closing delimiter with the one CRLF that may follow it.
const std::string kEnd = "------B0undary--\r\n";

TEST(MultipartTest, ReadsEachPartAsSent) {
  // Data may hold CRLFs and dashes that are not the delimiter.
  const std::string body = FilePart("file", "\x89PNG\r\n--B0undary\r\n") +
                           "------B0undary\r\ncontent-disposition: Form-Data; name=note\r\n\r\n"
                           "hi\r\n" +
                           kEnd;
  // The body is a named local because each part's data points into it and is read below.
  const auto parts = Parse(kType, body);
  ASSERT_TRUE(parts.has_value()) << parts.error().Message();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].file_name, "a.png");
  EXPECT_EQ((*parts)[0].content_type, "image/png");
  // The CRLF at the end of the data survives: FilePart adds another after it, and only that one is
  // taken as part of the separator.
  EXPECT_EQ((*parts)[0].data, "\x89PNG\r\n--B0undary\r\n");
  // This part's header differs in letter case from the first and has an unquoted name; both must
  // read the same way.
  EXPECT_EQ((*parts)[1].name, "note");
  // No filename parameter gives nullopt, which tells a plain field from a file.
  EXPECT_EQ((*parts)[1].file_name, std::nullopt);
  EXPECT_EQ((*parts)[1].data, "hi");
}

// The empty data leaves the headers' blank line directly followed by the separator, so the search
// for the separator has to start at the first data byte.
TEST(MultipartTest, TakesAnEmptyFileAndAQuotedBoundaryWithoutAFinalCrlf) {
  const std::string body = FilePart("file", "") + "------B0undary--";
  const auto parts = Parse("Multipart/Form-Data; boundary=\"----B0undary\"", body);
  ASSERT_TRUE(parts.has_value()) << parts.error().Message();
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].data, "");
}

// Each body must be refused, whichever error it meets first. "Cut in the data" drops three bytes,
// the final CRLF and the last letter of "data", so no separator is found. "Data after the close"
// puts text behind the CRLF that is still allowed there. "Headers past the limit" pads with 5000
// bytes against the default limit of 4096, so the blank line lies outside the searched window.
TEST(MultipartTest, RefusesBodiesOutOfShape) {
  const std::string one = FilePart("file", "data");
  const struct {
    const char* name;
    std::string type;
    std::string body;
  } cases[] = {
      {"url-encoded type", "application/x-www-form-urlencoded", one + kEnd},
      {"no boundary", "multipart/form-data", one + kEnd},
      {"boundary too long", "multipart/form-data; boundary=" + std::string(71, 'b'), one + kEnd},
      {"boundary with a character outside bchars", "multipart/form-data; boundary=\"B0und@ry\"",
       "--B0und@ry\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n--B0und@ry--"},
      {"a preamble", kType, "preamble\r\n" + one + kEnd},
      {"no closing delimiter", kType, one},
      {"cut in the data", kType, one.substr(0, one.size() - 3)},
      {"data after the close", kType, one + kEnd + "<script>"},
      {"padding after a delimiter", kType,
       "------B0undary  \r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n" + kEnd},
      {"part without headers", kType, "------B0undary\r\n\r\nx\r\n" + kEnd},
      {"part without a name", kType,
       "------B0undary\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nx\r\n" + kEnd},
      {"disposition other than form-data", kType,
       "------B0undary\r\nContent-Disposition: attachment; name=\"file\"\r\n\r\nx\r\n" + kEnd},
      {"two dispositions", kType,
       "------B0undary\r\nContent-Disposition: form-data; name=\"a\"\r\n"
       "Content-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n" +
           kEnd},
      {"an encoded part", kType,
       "------B0undary\r\nContent-Disposition: form-data; name=\"file\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\neA==\r\n" +
           kEnd},
      {"a header line without a colon", kType,
       "------B0undary\r\nContent-Disposition: form-data; name=\"file\"\r\nbroken\r\n\r\nx\r\n" +
           kEnd},
      {"headers past the limit", kType,
       "------B0undary\r\nContent-Disposition: form-data; name=\"file\"\r\nX-Pad: " +
           std::string(5000, 'p') + "\r\n\r\nx\r\n" + kEnd},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since the expectation reads the same for all of them.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.type, c.body).has_value());
  }
}

// Three parts under a limit of 3 pass because the closing delimiter returns before the count is
// tested again; a fourth part reaches that test and fails.
TEST(MultipartTest, RefusesMorePartsThanTheLimit) {
  std::string body;
  for (int i = 0; i < 3; ++i) body += FilePart("file", "x");
  // A temporary body is enough here: only success is read, not the views into it.
  EXPECT_TRUE(Parse(kType, body + kEnd, Limits{.max_parts = 3}).has_value());
  EXPECT_FALSE(Parse(kType, body + FilePart("file", "x") + kEnd, Limits{.max_parts = 3}));
}

}  // namespace
}  // namespace web::multipart
