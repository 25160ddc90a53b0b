// A cached value: shared, read-only ownership of an object of any type, with
// its type kept so a reader gets it back only as what was stored.
#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>

namespace ttl_memory_cache {

class Value {
 public:
  Value() = default;
  // Shares `object`; the cache never copies or changes it.
  template <class T>
  Value(
      std::shared_ptr<T> object)  // NOLINT(google-explicit-constructor): a handle, like the pointer
      : object_(std::const_pointer_cast<const std::remove_const_t<T>>(std::move(object))),
        type_(object_ ? &typeid(std::remove_const_t<T>) : nullptr) {}

  // The object when it was stored as a T, else nullptr.
  template <class T>
  std::shared_ptr<const T> As() const {
    if (type_ == nullptr || *type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<const T>(object_);
  }

  bool HasValue() const { return object_ != nullptr; }
  explicit operator bool() const { return HasValue(); }

 private:
  std::shared_ptr<const void> object_;
  const std::type_info* type_ = nullptr;
};

}  // namespace ttl_memory_cache
