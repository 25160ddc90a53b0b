/*
 * Tests validation from end to end: a described sample form is checked against its rules, and the
 * failures are translated with the Russian messages. The fixture registers the messages and a
 * field-name hook first, then most cases start from a valid form, break one or two fields and
 * compare the resulting messages. The last tests work without the fixture, to see what happens
 * with no messages registered and when registration fails.
 */
#include "common/validator/validator.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>

#include "common/validator/ru_translations.h"

namespace blog {

// Mixes field types on purpose: ID and IsActive are skipped by validation because they are not
// strings, while Note is a string without rules and so gets only the text check.
struct ArticleForm {
  uint64_t ID = 0;
  std::string Title;
  std::string Image;
  std::string URL;
  std::string PreviewText;
  std::string Note;  // no rules
  bool IsActive = false;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRules{{
      {"Title", "required,max=255"},
      {"Image", "uri,max=255"},
      {"URL", "required,max=255"},
      {"PreviewText", "max=255"},
  }};
};
BOOST_DESCRIBE_STRUCT(ArticleForm, (), (ID, Title, Image, URL, PreviewText, Note, IsActive))

}  // namespace blog

namespace validator {
namespace {

static_assert(detail::TypeName<blog::ArticleForm>() == "ArticleForm");
// The "::" inside the angle brackets must not count as the end of the qualifier, or the name would
// start at the argument. Only the prefix is compared, as the rest of the spelling depends on the
// standard library.
static_assert(detail::TypeName<std::map<int, blog::ArticleForm>>().starts_with("map<"));

// Takes a string rather than a char, so that a multi-byte letter can be repeated; std::string(n,
// c) repeats single bytes only.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// PreviewText and Note stay empty, which is valid: "max" sets no lower bound. Image must be filled
// because "uri" refuses an empty value.
blog::ArticleForm ValidForm() {
  blog::ArticleForm form;
  form.Title = "Заголовок";
  form.Image = "/img/cover.png";
  form.URL = "zagolovok";
  return form;
}

class ArticleFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterRussianTranslations(validator_, translator_));
    validator_.RegisterTagNameFunc([](std::string_view field) -> std::string {
      if (field == "Title") return "Название";
      if (field == "Image") return "Картинка";
      // Fields not named above keep their own names, which is why the expected messages say "URL"
      // and "PreviewText".
      return "";
    });
  }
  // Namespace -> Russian message.
  std::map<std::string, std::string> Messages(const blog::ArticleForm& form) const {
    // Keying by namespace loses no failure, as a field reports at most one, but it does lose their
    // order; that is tested separately.
    std::map<std::string, std::string> out;
    for (const auto& failure : validator_.Validate(form)) {
      out[failure.Namespace()] = failure.Translate(translator_);
    }
    return out;
  }
  Validator validator_;
  Translator translator_{RussianLocale()};
};

TEST_F(ArticleFormTest, ValidFormHasNoFailures) {
  EXPECT_TRUE(validator_.Validate(ValidForm()).empty());
}

TEST_F(ArticleFormTest, MessagesPerRule) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(blog::ArticleForm&);
    std::map<std::string, std::string> messages;
  };
  // The 255 Cyrillic letters take 510 bytes, so that case passes only if "max" counts characters.
  // In the NUL case the explicit length 3 is needed, since a string built from the bare literal
  // would end at the NUL; the value is also over 255 characters, which proves that the text check
  // comes first.
  const Case cases[] = {
      {"empty title",
       [](blog::ArticleForm& f) { f.Title.clear(); },
       {{"ArticleForm.Title", "Название обязательное поле"}}},
      {"255 Cyrillic letters pass", [](blog::ArticleForm& f) { f.Title = Repeat("ж", 255); }, {}},
      {"URL of 256 characters",
       [](blog::ArticleForm& f) { f.URL = std::string(256, 'u'); },
       {{"ArticleForm.URL", "URL должен содержать максимум 255 символов"}}},
      {"relative image",
       [](blog::ArticleForm& f) { f.Image = "img/cover.png"; },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"empty image",
       [](blog::ArticleForm& f) { f.Image.clear(); },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"two failing rules on one field, first one reported",
       [](blog::ArticleForm& f) { f.Image = Repeat("ж", 300); },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"two fields",
       [](blog::ArticleForm& f) {
         f.Title.clear();
         f.PreviewText = Repeat("я", 256);
       },
       {{"ArticleForm.Title", "Название обязательное поле"},
        {"ArticleForm.PreviewText", "PreviewText должен содержать максимум 255 символов"}}},
      {"NUL byte, before the other rules",
       [](blog::ArticleForm& f) { f.Title = std::string("a\0b", 3) + std::string(300, 'x'); },
       {{"ArticleForm.Title", "Название содержит недопустимые символы"}}},
      {"invalid UTF-8 in a field without rules",
       [](blog::ArticleForm& f) { f.Note = "\xD0"; },
       {{"ArticleForm.Note", "Note содержит недопустимые символы"}}},
  };
  for (const auto& c : cases) {
    // A new form for each case, so that changes do not add up.
    blog::ArticleForm form = ValidForm();
    c.change(form);
    EXPECT_EQ(Messages(form), c.messages) << c.name;
  }
}

TEST_F(ArticleFormTest, FailuresComeInFieldOrderWithTheirParts) {
  blog::ArticleForm form;  // everything empty
  form.PreviewText = std::string(300, 'p');
  const auto failures = validator_.Validate(form);
  // Fatal, because the checks below index both the failures and the four expected rows. The empty
  // Note adds no failure.
  ASSERT_EQ(failures.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"Title", "required"}, {"Image", "uri"}, {"URL", "required"}, {"PreviewText", "max"}};
  for (size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(failures[i].struct_name, "ArticleForm");
    EXPECT_EQ(failures[i].field, expected[i].first);
    EXPECT_EQ(failures[i].tag, expected[i].second);
  }
  EXPECT_EQ(failures[3].param, "255");
  EXPECT_EQ(failures[3].display_name, "PreviewText");
  EXPECT_EQ(failures[0].display_name, "Название");
}

TEST(ValidatorTest, WithoutMessagesFailuresDescribeThemselves) {
  // Neither messages nor a hook are registered, so Translate finds no entry for the locale and
  // falls back to Error().
  const Validator validator;
  blog::ArticleForm form = ValidForm();
  form.Title.clear();
  const auto failures = validator.Validate(form);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Translate(Translator(RussianLocale())),
            "Key: 'ArticleForm.Title' Error:Field validation for 'Title' failed on the "
            "'required' tag");
}

TEST(ValidatorTest, RegistrationErrorsReachTheCaller) {
  Validator validator;
  Translator translator(RussianLocale());
  ASSERT_TRUE(RegisterRussianTranslations(validator, translator));
  // The same pair is used again, so the repeat is refused.
  EXPECT_FALSE(RegisterRussianTranslations(validator, translator));

  // A new validator has no builder for "required" yet, so the duplicate check passes and the
  // callback runs. Its "{bad}" placeholder is what fails, and the message check below shows that
  // the translator's own error comes back.
  Validator fresh;
  const auto failed = fresh.RegisterTranslation(
      "required", translator, [](Translator& t) { return t.Add("x", "{bad}"); },
      [](const Translator&, const FieldError&) { return std::string(); });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("placeholder"), std::string::npos);
}

}  // namespace
}  // namespace validator
