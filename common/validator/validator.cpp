/*
 * Builds field failures and turns them into messages through a table of builders keyed by locale
 * and rule tag. The validator fills the table on registration and hands each failure a shared
 * pointer to it, so a failure can still be translated after its validator is gone.
 */
#include "common/validator/validator.h"

namespace validator {

std::string FieldError::Error() const {
  return "Key: '" + Namespace() + "' Error:Field validation for '" + field + "' failed on the '" +
         tag + "' tag";
}

std::string FieldError::Translate(const Translator& translator) const {
  // Null in a FieldError that MakeError did not build.
  if (translations_ == nullptr) return Error();
  const auto locale = translations_->find(translator.LocaleName());
  if (locale == translations_->end()) return Error();
  const auto builder = locale->second.find(tag);
  // An empty std::function counts as no message, since calling it would throw.
  if (builder == locale->second.end() || !builder->second) return Error();
  return builder->second(translator, *this);
}

Validator::Validator() : translations_(std::make_shared<detail::TranslationTable>()) {}

errors::Status Validator::RegisterTranslation(std::string_view tag, Translator& translator,
                                              const RegisterTranslationsFunc& register_fn,
                                              TranslationFunc translate, bool override) {
  auto& builders = (*translations_)[translator.LocaleName()];
  if (!override && builders.contains(tag)) {
    return errors::Fail("translation for tag \"" + std::string(tag) + "\" already registered");
  }
  // The texts go in before the builder, so a failed registration leaves no builder behind for the
  // tag.
  if (register_fn) {
    if (const auto registered = register_fn(translator); !registered) return registered;
  }
  builders[std::string(tag)] = std::move(translate);
  return {};
}

FieldError Validator::MakeError(std::string_view struct_name, std::string_view field,
                                const FailedRule& failed) const {
  FieldError error;
  error.struct_name = struct_name;
  error.field = field;
  error.display_name = field_name_ ? field_name_(field) : std::string();
  // Covers both a missing hook and a hook that returned "".
  if (error.display_name.empty()) error.display_name = field;
  error.tag = failed.tag;
  error.param = failed.param;
  error.translations_ = translations_;
  return error;
}

}  // namespace validator
