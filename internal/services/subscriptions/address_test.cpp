#include "internal/services/subscriptions/address.h"

#include <gtest/gtest.h>

namespace subscriptions {
namespace {

using P = AddressProblem;

TEST(PunycodeTest, EncodesTheSamplesOfItsDefinition) {
  // RFC 3492 section 7.1 (lower case), and labels of real domains.
  EXPECT_EQ(Punycode(U"\u043f\u0440\u0438\u043c\u0435\u0440"), "e1afmkfd");  // пример
  EXPECT_EQ(Punycode(U"b\u00fccher"), "bcher-kva");
  EXPECT_EQ(Punycode(U"m\u00fcnchen"), "mnchen-3ya");
  EXPECT_EQ(Punycode(U"\u4ed6\u4eec\u4e3a\u4ec0\u4e48\u4e0d\u8bf4\u4e2d\u6587"),
            "ihqwcrb4cv8a8dqg056pqjye");
  EXPECT_EQ(Punycode(U"\u0440\u0444"), "p1ai");  // рф
  EXPECT_EQ(Punycode(U"\U0001F600"), "e28h");
}

TEST(NormalizeAddressTest, AcceptsAddressesInTheirStoredForm) {
  const struct {
    std::string_view input;
    std::string_view want;
  } cases[] = {
      {"reader@example.com", "reader@example.com"},
      {"  Reader.Name+blog@Example.COM\t", "Reader.Name+blog@example.com"},
      {"o'brien@mail.example.org", "o'brien@mail.example.org"},
      {"user@\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84",
       "user@xn--e1afmkfd.xn--p1ai"},                        // user@пример.рф
      {"user@M\xc3\x9cnchen.de", "user@xn--mnchen-3ya.de"},  // Ü lowered
      {"a@b-c.d1", "a@b-c.d1"},
      {"reader@XN--E1AFMKFD.xn--p1ai", "reader@xn--e1afmkfd.xn--p1ai"},  // already A-labels
      {"u@\xd0\x9f\xd1\x80\xd0\xb8\xd0\x9c\xd0\xb5\xd1\x80.\xd0\xa0\xd0\xa4",
       "u@xn--e1afmkfd.xn--p1ai"},  // ПриМер.РФ
  };
  for (const auto& c : cases) {
    const auto got = NormalizeAddress(c.input);
    ASSERT_TRUE(got) << c.input << ": " << Describe(got.error());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(NormalizeAddressTest, RefusesHostileAndMalformedInput) {
  const std::string ten_kb = std::string(10 * 1024, 'a') + "@example.com";
  const struct {
    std::string input;
    P want;
  } cases[] = {
      {"", P::kEmpty},
      {"   ", P::kEmpty},
      {"reader@example.com\r\nBcc: all@example.com", P::kControl},
      {"reader@example.com\n", P::kControl},
      {"\rreader@example.com", P::kControl},
      {std::string("reader@exa\0mple.com", 19), P::kControl},
      {"reader@example.com\x7f", P::kControl},
      {"reader@example.com\xc2\x85", P::kControl},      // NEL
      {"reader@example.com\xe2\x80\xa8", P::kControl},  // line separator
      {ten_kb, P::kTooLong},
      {std::string(65, 'a') + "@example.com", P::kTooLong},
      {"a@" + std::string(64, 'b') + ".com", P::kTooLong},
      {"a@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "." +
           std::string(63, 'e') + ".com",
       P::kTooLong},
      {"reader@exam\xff"
       "ple.com",
       P::kNotUTF8},
      {"reader@\xc0\xaf"
       "example.com",
       P::kNotUTF8},                             // overlong "/"
      {"reader@\xed\xa0\x80.com", P::kNotUTF8},  // a surrogate
      {"reader@example.\xd1", P::kNotUTF8},      // cut short
      {"reader.example.com", P::kSyntax},
      {"@example.com", P::kSyntax},
      {".reader@example.com", P::kSyntax},
      {"re..ader@example.com", P::kSyntax},
      {"\"quoted\"@example.com", P::kSyntax},
      {"a b@example.com", P::kSyntax},
      {"<reader@example.com>", P::kSyntax},
      {"a,b@example.com", P::kSyntax},
      {"\xd1\x87\xd0\xb8\xd1\x82\xd0\xb0\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c@example.com", P::kSyntax},
      {"reader@", P::kDomain},
      {"reader@localhost", P::kDomain},
      {"reader@example..com", P::kDomain},
      {"reader@example.com.", P::kDomain},
      {"reader@-example.com", P::kDomain},
      {"reader@exa_mple.com", P::kDomain},
      {"reader@[127.0.0.1]", P::kDomain},
      {"reader@127.0.0.1", P::kDomain},
      {"reader@ab--cd.com", P::kDomain},  // reserved for encodings other than xn--
      {"reader@exa>mple.com", P::kDomain},
  };
  for (const auto& c : cases) {
    const auto got = NormalizeAddress(c.input);
    ASSERT_FALSE(got) << c.input.substr(0, 80) << " was taken as " << *got;
    EXPECT_EQ(got.error(), c.want) << c.input.substr(0, 80) << ": " << Describe(got.error());
  }
}

}  // namespace
}  // namespace subscriptions
