#include "common/smtp/letter.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/text/base64.h"
#include "common/text/utf8.h"

namespace smtp {
namespace {

namespace json = boost::json;

// What Python's email package (default policy) reads from `letter`.
json::object Parsed(const std::string& letter) {
  const auto path =
      std::filesystem::temp_directory_path() / ("letter-" + std::to_string(::getpid()) + ".eml");
  std::ofstream(path, std::ios::binary) << letter;
  const std::string command =
      "python3 " VELMORA_SOURCE_DIR "/common/smtp/testdata/parse_letter.py " + path.string();
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  boost::system::error_code ec;
  const json::value value = json::parse(out, ec);
  EXPECT_FALSE(ec) << "the parser printed: " << out;
  return value.is_object() ? value.as_object() : json::object{};
}

Letter Sample() {
  return Letter{.from_name = "Velmora",
                .from_address = "blog@velmora.test",
                .to = "reader@xn--e1afmkfd.xn--p1ai",
                .subject = "A new article",
                .text = "Read it here.\n",
                .html = "",
                .message_id = "<42.7@velmora.test>",
                .date = std::chrono::sys_days(std::chrono::year{2027} / 1 / 5) +
                        std::chrono::hours(1) + std::chrono::minutes(8),
                .headers = {}};
}

TEST(LetterTest, AMimeParserReadsBackWhatWasWritten) {
  const std::string long_russian =
      "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x8f \xd1\x81\xd1\x82\xd0\xb0\xd1\x82\xd1\x8c\xd1\x8f: "
      "\xc2\xab\xd0\x9e \xd0\xb4\xd0\xbb\xd0\xb8\xd0\xbd\xd0\xbd\xd1\x8b\xd1\x85 "
      "\xd0\xb7\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xba\xd0\xb0\xd1\x85 \xd0\xb8 "
      "\xd0\xbf\xd0\xb8\xd1\x81\xd1\x8c\xd0\xbc\xd0\xb0\xd1\x85\xc2\xbb \xf0\x9f\x93\xac";
  struct Case {
    std::string name;
    Letter letter;
  };
  std::vector<Case> cases;
  cases.push_back({"plain ASCII", Sample()});
  Letter russian = Sample();
  russian.from_name =
      "\xd0\x91\xd0\xbb\xd0\xbe\xd0\xb3 "
      "\"\xd0\x92\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbc\xd0\xbe\xd1\x80\xd0\xb0\"";
  russian.subject = long_russian;
  russian.text = long_russian + "\n\n.\nA line that starts with a full stop, and a long one: " +
                 std::string(300, 'x') + "\n";
  cases.push_back({"Russian, long", russian});
  Letter both = russian;
  both.html = "<p style=\"margin:0\">" + long_russian + "</p>\n";
  both.headers = {{"List-Id", "Velmora <velmora.test>"},
                  {"List-Unsubscribe",
                   "<https://velmora.test/unsubscribe?token=abc.def>, <mailto:blog@velmora.test>"},
                  {"List-Unsubscribe-Post", "List-Unsubscribe=One-Click"}};
  cases.push_back({"text and HTML", both});
  Letter long_ascii = Sample();
  long_ascii.subject = "A subject in plain ASCII that runs well past the length of one header line";
  cases.push_back({"long ASCII subject", long_ascii});

  for (const Case& c : cases) {
    auto composed = ComposeLetter(c.letter, "=_b0undary42");
    ASSERT_TRUE(composed) << c.name << ": " << composed.error().Message();
    for (std::size_t start = 0, end; (end = composed->find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      EXPECT_LE(end - start, 78u) << c.name << ": " << composed->substr(start, end - start);
    }
    // Each encoded word must decode on its own (RFC 2047 section 5), even
    // where a reader would join a character split between two.
    const std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=)");
    for (std::sregex_iterator it(composed->begin(), composed->end(), word), end; it != end; ++it) {
      const auto bytes = text::Base64Decode((*it)[1].str());
      ASSERT_TRUE(bytes) << (*it)[0];
      EXPECT_TRUE(text::IsValidUtf8(*bytes)) << c.name << ": " << (*it)[0];
    }
    const json::object got = Parsed(*composed);
    EXPECT_EQ(got.at("defects").as_array().size(), 0u) << c.name << ": " << json::serialize(got);
    EXPECT_EQ(json::value_to<std::string>(got.at("from_name")), c.letter.from_name) << c.name;
    EXPECT_EQ(json::value_to<std::string>(got.at("from_address")), c.letter.from_address);
    EXPECT_EQ(json::value_to<std::string>(got.at("subject")), c.letter.subject) << c.name;
    EXPECT_EQ(json::value_to<std::string>(got.at("date")), "2027-01-05T01:08:00+00:00");
    EXPECT_EQ(json::value_to<std::string>(got.at("message_id")), c.letter.message_id);
    const auto& parts = got.at("parts").as_array();
    const bool has_html = !c.letter.html.empty();
    EXPECT_EQ(json::value_to<std::string>(got.at("type")),
              has_html ? "multipart/alternative" : "text/plain");
    ASSERT_EQ(parts.size(), has_html ? 2u : 1u) << c.name;
    EXPECT_EQ(json::value_to<std::string>(parts[0].as_array()[0]), "text/plain");
    EXPECT_EQ(json::value_to<std::string>(parts[0].as_array()[1]), "utf-8");
    EXPECT_EQ(json::value_to<std::string>(parts[0].as_array()[2]), c.letter.text) << c.name;
    if (has_html) {
      EXPECT_EQ(json::value_to<std::string>(parts[1].as_array()[0]), "text/html");
      EXPECT_EQ(json::value_to<std::string>(parts[1].as_array()[2]), c.letter.html);
      EXPECT_EQ(json::value_to<std::string>(got.at("list_unsubscribe")),
                "<https://velmora.test/unsubscribe?token=abc.def>, <mailto:blog@velmora.test>");
    }
  }
}

TEST(LetterTest, RefusesHeaderInjection) {
  const struct {
    std::string name;
    void (*spoil)(Letter&);
  } cases[] = {
      {"CR LF in the recipient", [](Letter& l) { l.to = "a@b.test\r\nBcc: all@b.test"; }},
      {"LF in the sender", [](Letter& l) { l.from_address = "blog@b.test\n"; }},
      {"NUL in the identifier", [](Letter& l) { l.message_id = std::string("<1@b\0>", 6); }},
      {"empty recipient", [](Letter& l) { l.to.clear(); }},
      {"CR LF in a further header",
       [](Letter& l) {
         l.headers = {{"List-Id", "x\r\nBcc: all@b.test"}};
       }},
      {"colon in a header's name",
       [](Letter& l) {
         l.headers = {{"Bcc: a@b.test\r\nX", "y"}};
       }},
  };
  for (const auto& c : cases) {
    Letter letter = Sample();
    c.spoil(letter);
    EXPECT_FALSE(ComposeLetter(letter, "=_b")) << c.name;
  }
  // The texts the author writes are encoded, so a line break in them is
  // harmless: it cannot start a header.
  Letter titled = Sample();
  titled.subject = "Title\r\nBcc: all@b.test";
  titled.from_name = "Blog\r\nBcc: all@b.test";
  auto composed = ComposeLetter(titled, "=_b");
  ASSERT_TRUE(composed);
  EXPECT_EQ(composed->find("\r\nBcc:"), std::string::npos);
}

}  // namespace
}  // namespace smtp
