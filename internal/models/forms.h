// The administration's forms: posted fields bound by form key, each with the
// rules it is validated by.
#pragma once

#include <array>
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace models {

using FieldPair = std::pair<std::string_view, std::string_view>;

struct LoginForm {
  std::string Username;
  std::string Password;

  static constexpr std::array<FieldPair, 2> kFormKeys{
      {{"Username", "username"}, {"Password", "password"}}};
  static constexpr std::array<FieldPair, 2> kRules{
      {{"Username", "required"}, {"Password", "required"}}};
};
BOOST_DESCRIBE_STRUCT(LoginForm, (), (Username, Password))

struct ChangePasswordForm {
  std::string OldPassword;
  std::string NewPassword;

  static constexpr std::array<FieldPair, 2> kFormKeys{
      {{"OldPassword", "old_password"}, {"NewPassword", "new_password"}}};
  static constexpr std::array<FieldPair, 2> kRules{
      {{"OldPassword", "required"}, {"NewPassword", "required"}}};
};
BOOST_DESCRIBE_STRUCT(ChangePasswordForm, (), (OldPassword, NewPassword))

struct ArticleForm {
  std::uint64_t ID = 0;
  std::string Title;
  std::string Image;
  std::string URL;
  std::string Text;
  std::string PreviewText;
  std::string MetaKeywords;
  std::string MetaDescription;
  bool IsActive = false;
  std::string PublishTime;
  // How `Text` is written: "markdown", "html", or empty when the form has no
  // such field (an HTML article whose source is left as it is).
  std::string Format;
  // The chosen tags' ids as posted, in order.
  std::vector<std::string> Tags;
  // The chosen tag ids, for the page to mark; never read from the body.
  std::map<std::uint64_t, bool> ActiveTags;

  static constexpr std::array<FieldPair, 11> kFormKeys{{{"Title", "title"},
                                                        {"Image", "image"},
                                                        {"URL", "url"},
                                                        {"Text", "text"},
                                                        {"PreviewText", "preview_text"},
                                                        {"MetaKeywords", "meta_keywords"},
                                                        {"MetaDescription", "meta_description"},
                                                        {"IsActive", "is_active"},
                                                        {"PublishTime", "publish_time"},
                                                        {"Format", "format"},
                                                        {"Tags", "tag"}}};
  static constexpr std::array<FieldPair, 8> kRules{{{"Title", "required,max=255"},
                                                    {"Image", "uri,max=255"},
                                                    {"URL", "required,max=255"},
                                                    {"Text", "required"},
                                                    {"PreviewText", "max=255"},
                                                    {"MetaKeywords", "max=255"},
                                                    {"MetaDescription", "max=255"},
                                                    {"PublishTime", "required"}}};
};
BOOST_DESCRIBE_STRUCT(ArticleForm, (),
                      (ID, Title, Image, URL, Text, PreviewText, MetaKeywords, MetaDescription,
                       IsActive, PublishTime, Format, Tags, ActiveTags))

// The editor's preview request: the text as typed and how it is written.
struct PreviewForm {
  std::string Text;
  std::string Format;

  static constexpr std::array<FieldPair, 2> kFormKeys{{{"Text", "text"}, {"Format", "format"}}};
};
BOOST_DESCRIBE_STRUCT(PreviewForm, (), (Text, Format))

struct TagForm {
  std::uint64_t ID = 0;
  std::string Tag;
  std::string URL;

  static constexpr std::array<FieldPair, 2> kFormKeys{{{"Tag", "tag"}, {"URL", "url"}}};
  static constexpr std::array<FieldPair, 2> kRules{
      {{"Tag", "required,max=255"}, {"URL", "required,max=255"}}};
};
BOOST_DESCRIBE_STRUCT(TagForm, (), (ID, Tag, URL))

}  // namespace models
