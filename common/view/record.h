// How C++ data becomes template values: records described with
// Boost.Describe, their containers and field types, read in place.
// Included by value.h; not meant to be included on its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <boost/core/demangle.hpp>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "common/text/integer.h"

namespace view::detail {

// The factories that build values pointing into data someone else owns.
struct ValueAccess {
  // Stores the address and length of the characters without copying them, so owner must keep them
  // alive, or the caller must when owner is empty. Safe HTML has the same payload as plain text
  // and differs in kind alone.
  static Value Text(std::string_view text, Owner owner, Kind kind = Kind::kText) {
    Value v;
    v.kind_ = kind;
    v.payload_.s = {text.data(), text.size()};
    v.owner_ = std::move(owner);
    return v;
  }
  // The kind fixes what ops points to: ListOps for a list, MapOps for a map, RecordType for a
  // record. Null ops on a list or map means ptr is a List or Map itself. A mismatch would go
  // unnoticed, because readers cast both pointers back without a check.
  static Value Container(Kind kind, const void* ptr, const void* ops, Owner owner) {
    Value v;
    v.kind_ = kind;
    v.payload_.c = {ptr, ops};
    v.owner_ = std::move(owner);
    return v;
  }
  // The same value without keeping its payload alive: valid while `v` is.
  static Value Borrow(const Value& v) {
    Value b;
    // owner_ stays empty, which also marks the result as borrowed for code that derives children
    // from it.
    b.kind_ = v.kind_;
    b.payload_ = v.payload_;
    return b;
  }
  static const Owner& OwnerOf(const Value& v) { return v.owner_; }
  static const void* Ptr(const Value& v) { return v.payload_.c.ptr; }
  static const void* Ops(const Value& v) { return v.payload_.c.ops; }
};

// Depends on a template parameter so that a static_assert on it fires when its branch is
// instantiated, not when the template is parsed.
template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct IsSystemTimePoint : std::false_type {};
template <class D>
struct IsSystemTimePoint<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

// Declared ahead of the tables below because containers nest: a list's accessor calls MakeField,
// which may need the table of another list or map.
template <class F>
Value MakeField(const F& field, const Owner& owner);

template <class C>
const ListOps& ListOpsFor() {
  // One table per container type, with static storage, so a Value can keep its bare address for as
  // long as it likes.
  static constexpr ListOps kOps{
      [](const void* list) { return static_cast<const C*>(list)->size(); },
      [](const void* list, std::size_t i, const Owner& owner) {
        // The index is not checked here; Value::Element compares it with Size() before calling.
        return MakeField((*static_cast<const C*>(list))[i], owner);
      },
  };
  return kOps;
}

template <class K>
Value MakeKey(const K& key, const Owner& owner) {
  if constexpr (std::is_same_v<K, std::string>) {
    // A text key points into the map's own node and so needs the map's owner, while an integer key
    // is copied into the value.
    return ValueAccess::Text(key, owner);
  } else {
    static_assert(std::is_integral_v<K> && !std::is_same_v<K, bool>,
                  "map keys must be text or integers");
    return Value(key);
  }
}

template <class M>
Value FindInMap(const M& map, std::string_view key, const Owner& owner) {
  using K = typename M::key_type;
  if constexpr (std::is_same_v<K, std::string>) {
    // The copy is needed because a map ordered by std::less<std::string> can't be searched with a
    // string_view.
    auto it = map.find(std::string(key));
    return it == map.end() ? Value() : MakeField(it->second, owner);
  } else {
    const auto parsed = ::text::ParseInteger<K>(key);
    // A key that doesn't parse as the map's integer type can't be in the map, so it gives null
    // like an absent one: "abc" on a map keyed by int is a miss, not an error.
    if (!parsed) return Value();
    auto it = map.find(*parsed);
    return it == map.end() ? Value() : MakeField(it->second, owner);
  }
}

template <class M>
const MapOps& MapOpsFor() {
  static constexpr MapOps kOps{
      [](const void* map) { return static_cast<const M*>(map)->size(); },
      [](const void* map, std::string_view key, const Owner& owner) {
        return FindInMap(*static_cast<const M*>(map), key, owner);
      },
      [](const void* map, const Owner& owner, EntryVisitor visit) {
        // Visits in the map's key order and stops at the first false from visit, which is passed
        // on to the caller.
        for (const auto& [key, element] : *static_cast<const M*>(map)) {
          if (!visit(MakeKey(key, owner), MakeField(element, owner))) return false;
        }
        return true;
      },
  };
  return kOps;
}

// Each pair of record type and member gets its own plain function, so a RecordType can list fields
// of different types behind one signature.
template <class T, class D>
Value GetField(const void* record, const Owner& owner) {
  return MakeField(static_cast<const T*>(record)->*D::pointer, owner);
}

template <class T>
const RecordType& RecordTypeFor() {
  static_assert(boost::describe::has_describe_members<T>::value,
                "describe the record with BOOST_DESCRIBE_STRUCT");
  // Built on the first call, once even with several threads, and shared by all values of this
  // type.
  static const RecordType kType = [] {
    RecordType type;
    type.name = boost::core::demangle(typeid(T).name());
    using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                             boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      using D = decltype(member);
      // Takes the accessor's address without calling it, so a record holding a vector of its own
      // type doesn't re-enter this initialisation. The order of fields is the order in which
      // AppendText prints them.
      type.fields.push_back({D::name, &GetField<T, D>});
    });
    return type;
  }();
  return kType;
}

// Picks the form at compile time from the field's type. Scalars and times are copied; text and
// containers point into the field, which must outlive the result unless owner holds it. The bool
// test has to precede the integral one, since std::is_integral_v is true for bool as well.
template <class F>
Value MakeField(const F& field, const Owner& owner) {
  if constexpr (std::is_same_v<F, Value>) {
    return owner ? field : ValueAccess::Borrow(field);
  } else if constexpr (std::is_same_v<F, bool>) {
    return Value(field);
  } else if constexpr (std::is_integral_v<F>) {
    static_assert(!std::is_same_v<F, char>, "a char field is neither text nor a number");
    return Value(field);
  } else if constexpr (std::is_floating_point_v<F>) {
    return Value(static_cast<double>(field));
  } else if constexpr (std::is_same_v<F, std::string> || std::is_same_v<F, std::string_view>) {
    return ValueAccess::Text(field, owner);
  } else if constexpr (std::is_same_v<F, SafeHtml>) {
    return ValueAccess::Text(field.html, owner, Kind::kSafeHtml);
  } else if constexpr (std::is_same_v<F, Time>) {
    return Value(field);
  } else if constexpr (IsSystemTimePoint<F>::value) {
    // The clock's own duration is the one Time stores. The zero offset makes such a field read and
    // print as UTC, with a final "Z".
    return Value(Time{std::chrono::time_point_cast<std::chrono::system_clock::duration>(field),
                      std::chrono::seconds(0)});
  } else if constexpr (IsOptional<F>::value) {
    // An empty optional becomes null; a full one is shown as its content, with no trace of the
    // wrapper.
    return field.has_value() ? MakeField(*field, owner) : Value();
  } else if constexpr (IsSharedPtr<F>::value) {
    if (!field) return Value();
    // Owned parents hand ownership on; borrowed ones stay borrowed.
    return MakeField(*field, owner ? Owner(field) : Owner());
  } else if constexpr (std::is_same_v<F, List>) {
    // Null ops tells the readers in Value to treat the pointer as a List rather than go through a
    // table.
    return ValueAccess::Container(Kind::kList, &field, nullptr, owner);
  } else if constexpr (std::is_same_v<F, Map>) {
    return ValueAccess::Container(Kind::kMap, &field, nullptr, owner);
  } else if constexpr (IsVector<F>::value) {
    return ValueAccess::Container(Kind::kList, &field, &ListOpsFor<F>(), owner);
  } else if constexpr (IsStdMap<F>::value) {
    return ValueAccess::Container(Kind::kMap, &field, &MapOpsFor<F>(), owner);
  } else if constexpr (boost::describe::has_describe_members<F>::value) {
    return ValueAccess::Container(Kind::kRecord, &field, &RecordTypeFor<F>(), owner);
  } else {
    static_assert(kAlwaysFalse<F>, "this field type cannot be shown in a template");
  }
}

}  // namespace view::detail

namespace view {

template <class T>
Value Value::Record(std::shared_ptr<const T> record) {
  if (!record) return Value();
  // Read before the call below, because arguments are evaluated in no fixed order and the move
  // could empty record first.
  const T* ptr = record.get();
  return detail::ValueAccess::Container(Kind::kRecord, ptr, &detail::RecordTypeFor<T>(),
                                        std::move(record));
}

template <class T>
Value Value::Record(T value) {
  if constexpr (detail::IsSharedPtr<T>::value) {
    using U = typename T::element_type;
    // Adding const selects the overload above, which also turns a null pointer into a null value.
    // Without this branch the pointer itself would be wrapped as if it were a record.
    return Record(std::shared_ptr<const U>(std::move(value)));
  } else {
    return Record(std::make_shared<const T>(std::move(value)));
  }
}

template <class T>
Value Value::RecordList(std::vector<T> values) {
  return RecordList(std::make_shared<const std::vector<T>>(std::move(values)));
}

template <class T>
Value Value::RecordList(std::shared_ptr<const std::vector<T>> values) {
  if (!values) return Value();
  const void* ptr = values.get();
  return detail::ValueAccess::Container(Kind::kList, ptr, &detail::ListOpsFor<std::vector<T>>(),
                                        std::move(values));
}

}  // namespace view
