// Validates records described with BOOST_DESCRIBE_STRUCT against rules that
// the record names per field, and turns failures into translated messages.
//
// A record takes part by naming its rules in a static member `kRules`, pairs
// of field name and rule list (see rules.h for the rules):
//
//   struct TagForm {
//     std::string Tag;
//     std::string URL;
//     static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kRules{{
//         {"Tag", "required,max=255"}, {"URL", "required,max=255"}}};
//   };
//   BOOST_DESCRIBE_STRUCT(TagForm, (), (Tag, URL))
//
// Rules go on std::string fields only; an unknown rule, an unknown field or a
// field listed twice stops the build. Every public std::string field, with
// rules or without, must first be text (rule "text": valid UTF-8, no NUL), so
// no form value that a database would cut or refuse gets past validation.
#pragma once

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors/errors.h"
#include "common/validator/rules.h"
#include "common/validator/translator.h"

namespace validator {

class FieldError;

// Builds the message of one failure; registered per rule and locale.
using TranslationFunc = std::function<std::string(const Translator&, const FieldError&)>;
// Adds a rule's messages to a translator.
using RegisterTranslationsFunc = std::function<errors::Status(Translator&)>;
// The name a field goes by in messages.
using FieldNameFunc = std::function<std::string(std::string_view field)>;

namespace detail {
// Locale name -> rule tag -> message builder; shared with the failures a
// validator reports so they can be translated later.
using TranslationTable =
    std::map<std::string, std::map<std::string, TranslationFunc, std::less<>>, std::less<>>;
}  // namespace detail

// One failed rule on one field.
class FieldError {
 public:
  std::string struct_name;   // the record's type name, "ArticleForm"
  std::string field;         // the field's own name, "Title"
  std::string display_name;  // the name for messages, from the field-name hook
  std::string tag;           // the failed rule, "max"
  std::string param;         // its parameter, "255"; empty for none

  // "ArticleForm.Title".
  std::string Namespace() const { return struct_name + "." + field; }
  // A plain English description, for when no message is registered.
  std::string Error() const;
  // The message registered for this rule under the translator's locale, or
  // Error() when there is none or it cannot be built.
  std::string Translate(const Translator& translator) const;

 private:
  friend class Validator;
  std::shared_ptr<const detail::TranslationTable> translations_;
};

// In field order, at most one per field; empty when the record is valid.
using ValidationErrors = std::vector<FieldError>;

template <class T>
concept Validatable = boost::describe::has_describe_members<T>::value && requires {
  T::kRules;
};

namespace detail {

// "ArticleForm" for models::ArticleForm, read from the compiler's own
// spelling of the type.
template <class T>
constexpr std::string_view TypeName() {
  std::string_view text = __PRETTY_FUNCTION__;
  const std::size_t start = text.find("T = ") + 4;
  text = text.substr(start, text.find_first_of(";]", start) - start);
  int depth = 0;
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') ++depth;
    if (text[i] == '>') --depth;
    if (depth == 0 && text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      name_start = i + 2;
    }
  }
  return text.substr(name_start);
}

template <class T, class D>
using MemberType = std::remove_cvref_t<decltype(std::declval<const T&>().*D::pointer)>;

template <class T>
using PublicMembers = boost::describe::describe_members<T, boost::describe::mod_public>;

// The rule list of `field`, or "" when it has none.
template <class T>
constexpr std::string_view RulesFor(std::string_view field) {
  for (const auto& entry : T::kRules) {
    if (std::string_view(entry.first) == field) return entry.second;
  }
  return {};
}

template <class T>
constexpr bool IsTextField(std::string_view name) {
  return []<template <class...> class L, class... D>(L<D...>, std::string_view wanted) {
    return (
        (std::string_view(D::name) == wanted && std::is_same_v<MemberType<T, D>, std::string>) ||
        ...);
  }(PublicMembers<T>{}, name);
}

template <class T>
constexpr bool EveryRuleListIsValid() {
  for (const auto& entry : T::kRules) {
    if (!IsValidRuleList(entry.second)) return false;
  }
  return true;
}

template <class T>
constexpr bool EveryRuleIsOnATextField() {
  for (const auto& entry : T::kRules) {
    if (!IsTextField<T>(entry.first)) return false;
  }
  return true;
}

template <class T>
constexpr bool NoFieldIsListedTwice() {
  for (std::size_t i = 0; i < T::kRules.size(); ++i) {
    for (std::size_t j = i + 1; j < T::kRules.size(); ++j) {
      if (std::string_view(T::kRules[i].first) == std::string_view(T::kRules[j].first)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace detail

// One validator serves one request: it holds the messages registered on it
// and the field-name hook.
class Validator {
 public:
  Validator();

  template <Validatable T>
  ValidationErrors Validate(const T& record) const {
    static_assert(detail::EveryRuleListIsValid<T>(), "kRules holds an unknown or malformed rule");
    static_assert(detail::EveryRuleIsOnATextField<T>(),
                  "kRules names a field that is not a described std::string member");
    static_assert(detail::NoFieldIsListedTwice<T>(), "kRules lists a field twice");
    ValidationErrors failures;
    boost::mp11::mp_for_each<detail::PublicMembers<T>>([&](auto member) {
      using D = decltype(member);
      if constexpr (std::is_same_v<detail::MemberType<T, D>, std::string>) {
        constexpr std::string_view rules = detail::RulesFor<T>(D::name);
        if (const auto failed = FirstFailure(record.*D::pointer, rules)) {
          failures.push_back(MakeError(detail::TypeName<T>(), D::name, *failed));
        }
      }
    });
    return failures;
  }

  // Calls `register_fn` to add the rule's messages to `translator`, then
  // keeps `translate` as the message builder for `tag` under its locale.
  // Fails with the registration's error, or when `tag` already has a builder
  // for that locale and `override` is false.
  errors::Status RegisterTranslation(std::string_view tag, Translator& translator,
                                     const RegisterTranslationsFunc& register_fn,
                                     TranslationFunc translate, bool override = false);

  // Installs the hook that names fields in messages; a field for which it
  // gives "" keeps its own name.
  void RegisterTagNameFunc(FieldNameFunc hook) { field_name_ = std::move(hook); }

 private:
  FieldError MakeError(std::string_view struct_name, std::string_view field,
                       const FailedRule& failed) const;

  std::shared_ptr<detail::TranslationTable> translations_;
  FieldNameFunc field_name_;
};

}  // namespace validator
