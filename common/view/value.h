// The data that templates read: null, bool, integers, double, text, safe
// markup, time, list, map and records described with Boost.Describe.
// A Value is cheap to copy: big payloads are shared and never copied.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors/errors.h"

namespace view {

// Text that is already markup: inserted unchanged into element text.
struct SafeHtml {
  std::string html;
};

// A point in time shown in a fixed UTC offset; its fields Year, Month, Day,
// Hour, Minute and Second are read in that offset.
struct Time {
  std::chrono::system_clock::time_point tp;
  std::chrono::seconds utc_offset{0};
};

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kInt,
  kUint,
  kDouble,
  kText,
  kSafeHtml,
  kTime,
  kList,
  kMap,
  kRecord,
};

// The name of a kind as error messages show it ("text", "list").
std::string_view KindName(Kind kind);

namespace detail {

// Keeps a value's payload alive; empty for values that borrow from data the
// caller keeps alive (the bindings of one rendering, a parsed template).
using Owner = std::shared_ptr<const void>;

// Called for each entry of a map in ascending key order; false stops.
class EntryVisitor {
 public:
  template <class F>
  explicit EntryVisitor(F& f)
      : obj_(&f), call_([](void* obj, const Value& key, const Value& value) {
          return (*static_cast<F*>(obj))(key, value);
        }) {}
  bool operator()(const Value& key, const Value& value) const { return call_(obj_, key, value); }

 private:
  void* obj_;
  bool (*call_)(void*, const Value&, const Value&);
};

// Type-erased access to a C++ container that a record holds.
struct ListOps {
  std::size_t (*size)(const void* list);
  Value (*at)(const void* list, std::size_t i, const Owner& owner);
};
struct MapOps {
  std::size_t (*size)(const void* map);
  // Null when the key is missing (or does not parse as the key type).
  Value (*find)(const void* map, std::string_view key, const Owner& owner);
  bool (*each)(const void* map, const Owner& owner, EntryVisitor visit);
};

struct RecordField {
  std::string_view name;
  Value (*get)(const void* record, const Owner& owner);
};
// One per described type, built once: its name and fields in declared order.
struct RecordType {
  std::string name;
  std::vector<RecordField> fields;
  const RecordField* Find(std::string_view field_name) const;
};

struct ValueAccess;

}  // namespace detail

class Value {
 public:
  Value() noexcept : payload_{} {}
  Value(bool b) noexcept;
  Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) noexcept;
  Value(std::uint64_t u) noexcept;
  // Other integer types (long long, unsigned, short...) by sign.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, int> && !std::same_as<T, std::int64_t> &&
           !std::same_as<T, std::uint64_t> && !std::same_as<T, char>) Value(T i)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      *this = Value(static_cast<std::int64_t>(i));
    } else {
      *this = Value(static_cast<std::uint64_t>(i));
    }
  }
  Value(double d) noexcept;
  Value(std::string text);
  Value(std::string_view text) : Value(std::string(text)) {}
  Value(const char* text) : Value(std::string(text)) {}
  Value(SafeHtml html);
  Value(Time time) noexcept;
  Value(std::chrono::system_clock::time_point tp) noexcept : Value(Time{tp, {}}) {}
  Value(List list);
  Value(Map map);

  static Value FromList(std::shared_ptr<const List> list);
  static Value FromMap(std::shared_ptr<const Map> map);
  // A record whose fields are described with BOOST_DESCRIBE_STRUCT.
  template <class T>
  static Value Record(std::shared_ptr<const T> record);
  template <class T>
  static Value Record(T value);
  // A list of records that share one allocation.
  template <class T>
  static Value RecordList(std::vector<T> values);
  // A list that `values` keeps alive: through an aliasing pointer, its owner
  // may also keep what the records' fields view.
  template <class T>
  static Value RecordList(std::shared_ptr<const std::vector<T>> values);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsText() const { return kind_ == Kind::kText || kind_ == Kind::kSafeHtml; }
  bool IsInteger() const { return kind_ == Kind::kInt || kind_ == Kind::kUint; }

  // Accessors for the matching kind; other kinds give the zero value.
  bool AsBool() const { return kind_ == Kind::kBool && payload_.b; }
  std::int64_t AsInt() const { return kind_ == Kind::kInt ? payload_.i : 0; }
  std::uint64_t AsUint() const { return kind_ == Kind::kUint ? payload_.u : 0; }
  double AsDouble() const { return kind_ == Kind::kDouble ? payload_.d : 0.0; }
  // Text or safe markup.
  std::string_view AsText() const {
    return IsText() ? std::string_view(payload_.s.data, payload_.s.size) : std::string_view();
  }
  Time AsTime() const;
  // An integer of either sign that fits in int64.
  errors::Result<std::int64_t> ToInt64() const;

  // False, 0, null, empty text and empty lists and maps are false.
  bool Truth() const;
  // Elements of a list, entries of a map, bytes of a text; 0 otherwise.
  std::size_t Size() const;
  // The i-th element of a list; null when out of range or not a list.
  Value Element(std::size_t i) const;
  // A map entry by key text; null when missing or not a map.
  Value Lookup(std::string_view key) const;
  // `.name`: a map entry (null when missing), a record field (an error when
  // the record has none), a time field; a field of null is null.
  errors::Result<Value> Field(std::string_view name) const;
  // Visits map entries in ascending key order, or list elements with their
  // index as key; false from `visit` stops. Returns false when stopped.
  template <class F>
  bool ForEach(F&& visit) const {
    return ForEachEntry(detail::EntryVisitor(visit));
  }
  // The record's described type, or nullptr.
  const detail::RecordType* record_type() const {
    return kind_ == Kind::kRecord ? static_cast<const detail::RecordType*>(payload_.c.ops)
                                  : nullptr;
  }

  // The text form that printing uses: "" for null, decimal numbers, RFC 3339
  // times, "[a b]" lists, "map[k:v]" maps, "{v1 v2}" records.
  std::string ToText() const;
  void AppendText(std::string& out) const;

 private:
  friend struct detail::ValueAccess;

  bool ForEachEntry(detail::EntryVisitor visit) const;

  struct TextRef {
    const char* data;
    std::size_t size;
  };
  struct TimeRep {
    std::int64_t ticks;
    std::int64_t offset_seconds;
  };
  struct Container {
    const void* ptr;
    const void* ops;  // ListOps, MapOps or RecordType; null for List and Map
  };
  union Payload {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
    TextRef s;
    TimeRep t;
    Container c;
  };

  Kind kind_ = Kind::kNull;
  Payload payload_;
  detail::Owner owner_;
};

}  // namespace view

#include "common/view/record.h"
