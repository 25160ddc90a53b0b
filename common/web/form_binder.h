// Fills a record from a posted form by form key (Ctx::BodyParser).
//
// A record takes part by being described with BOOST_DESCRIBE_STRUCT and by
// naming the form key of each bound field in a static member `kFormKeys`,
// pairs of field name and form key:
//
//   struct LoginForm {
//     std::string Username;
//     bool Remember = false;
//     static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kFormKeys{{
//         {"Username", "username"}, {"Remember", "remember"}}};
//   };
//   BOOST_DESCRIBE_STRUCT(LoginForm, (), (Username, Remember))
//
// Fields without a key are never touched. Field types and how they are set:
// - std::string: the key's first value; an absent key leaves the field as it is.
// - bool: a checkbox: true for "1", "t", "true", "on", "yes" (any case), false
//   for "0", "f", "false", "off", "no", "" and when the key is absent; any
//   other text is an error.
// - integers: decimal; an empty value is 0, other text that is not a number
//   in range is an error; an absent key leaves the field.
// - std::vector<std::string> / std::vector<integer>: every value of the key,
//   in posted order; an absent key leaves the field.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "common/errors/errors.h"
#include "common/text/integer.h"
#include "common/web/form.h"

namespace web {

template <class T>
concept HasFormKeys = requires {
  T::kFormKeys;
};

namespace form_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

errors::Status ParseBool(std::string_view text, bool& out);

template <std::integral T>
errors::Status ParseInteger(std::string_view text, T& out) {
  if (text.empty()) {
    out = 0;
    return {};
  }
  const auto value = ::text::ParseInteger<T>(text, ::text::PlusSign::kAllowed);
  if (!value) return errors::Fail("invalid number \"" + std::string(text) + "\"");
  out = *value;
  return {};
}

template <class T>
errors::Status ParseScalar(std::string_view text, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    out.assign(text);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return ParseBool(text, out);
  } else if constexpr (std::is_integral_v<T>) {
    return ParseInteger(text, out);
  } else {
    static_assert(sizeof(T) == 0, "unsupported form field type");
  }
}

template <class T>
errors::Status AssignField(const Form& form, std::string_view key, T& field) {
  if constexpr (std::is_same_v<T, bool>) {
    const auto value = form.Get(key);
    if (!value) {
      field = false;
      return {};
    }
    return ParseBool(*value, field);
  } else if constexpr (IsVector<T>::value) {
    if (!form.Has(key)) return {};
    T values;
    for (const std::string_view text : form.GetAll(key)) {
      typename T::value_type item{};
      if (auto st = ParseScalar(text, item); !st) return st;
      values.push_back(std::move(item));
    }
    field = std::move(values);
    return {};
  } else {
    const auto value = form.Get(key);
    if (!value) return {};
    return ParseScalar(*value, field);
  }
}

template <class T>
constexpr bool HasPublicMember(std::string_view name) {
  return []<template <class...> class L, class... D>(L<D...>,
                                                     [[maybe_unused]] std::string_view wanted) {
    return ((std::string_view(D::name) == wanted) || ...);
  }(boost::describe::describe_members<T, boost::describe::mod_public>{}, name);
}

// A misspelt field name or an empty key would leave the field silently
// unbound, and a second entry for one field would never be read.
template <HasFormKeys T>
constexpr bool EveryFormKeyNamesAField() {
  for (const auto& [field, key] : T::kFormKeys) {
    if (!HasPublicMember<T>(field)) return false;
  }
  return true;
}

template <HasFormKeys T>
constexpr bool NoFormKeyIsEmpty() {
  for (const auto& [field, key] : T::kFormKeys) {
    if (std::string_view(key).empty()) return false;
  }
  return true;
}

template <HasFormKeys T>
constexpr bool NoFieldHasTwoFormKeys() {
  const auto& keys = T::kFormKeys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (std::string_view(keys[i].first) == std::string_view(keys[j].first)) return false;
    }
  }
  return true;
}

template <HasFormKeys T>
constexpr std::string_view FormKeyOf(std::string_view field_name) {
  for (const auto& [field, key] : T::kFormKeys) {
    if (field == field_name) return key;
  }
  return {};
}

}  // namespace form_detail

// Sets the fields of `record` from `form` as described above; the first value
// that does not convert ends the binding with an error naming its key.
template <class T>
errors::Status BindForm(const Form& form, T& record) {
  static_assert(boost::describe::has_describe_members<T>::value,
                "describe the record with BOOST_DESCRIBE_STRUCT");
  static_assert(HasFormKeys<T>, "give the record a static kFormKeys table");
  static_assert(form_detail::EveryFormKeyNamesAField<T>(),
                "kFormKeys names a field that is not a described public member");
  static_assert(form_detail::NoFormKeyIsEmpty<T>(), "kFormKeys gives a field an empty key");
  static_assert(form_detail::NoFieldHasTwoFormKeys<T>(), "kFormKeys lists a field twice");
  errors::Status status;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto member) {
        using D = decltype(member);
        // Decided at compile time, so fields without a key may be of any type.
        constexpr std::string_view key = form_detail::FormKeyOf<T>(D::name);
        if constexpr (!key.empty()) {
          if (!status) return;
          if (auto st = form_detail::AssignField(form, key, record.*D::pointer); !st) {
            status =
                errors::Fail(errors::Wrap(st.error(), "form key \"" + std::string(key) + "\""));
          }
        }
      });
  return status;
}

}  // namespace web
