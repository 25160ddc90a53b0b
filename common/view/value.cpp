/*
 * Builds template values, reads their parts and turns them into text. The kind says which payload
 * member is in use; for a list or map, the ops pointer further chooses between a plain List or
 * Map, when null, and C++ data reached through a table of functions. Reads hand the owner down, so
 * parts of an owned value can outlive it, while parts of a borrowed value are borrowed too. Most
 * reads of an unsuitable kind give null, zero or an empty result; ToInt64 and Field report an
 * error instead.
 */
#include "common/view/value.h"

#include <limits>

#include "common/view/text_form.h"

namespace view {

using detail::ValueAccess;

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "integer";
    case Kind::kUint:
      return "unsigned integer";
    case Kind::kDouble:
      return "double";
    case Kind::kText:
      return "text";
    case Kind::kSafeHtml:
      return "safe HTML";
    case Kind::kTime:
      return "time";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
    case Kind::kRecord:
      return "record";
  }
  return "unknown";
}

// Compares names exactly, in order, and returns null when none matches; Field turns that into an
// error that names the record type.
const detail::RecordField* detail::RecordType::Find(std::string_view field_name) const {
  for (const RecordField& field : fields) {
    if (field.name == field_name) return &field;
  }
  return nullptr;
}

Value::Value(bool b) noexcept : kind_(Kind::kBool), payload_{} { payload_.b = b; }
Value::Value(std::int64_t i) noexcept : kind_(Kind::kInt), payload_{} { payload_.i = i; }
Value::Value(std::uint64_t u) noexcept : kind_(Kind::kUint), payload_{} { payload_.u = u; }
Value::Value(double d) noexcept : kind_(Kind::kDouble), payload_{} { payload_.d = d; }

Value::Value(std::string text) : payload_{} {
  auto owned = std::make_shared<const std::string>(std::move(text));
  // The view must be taken before owned is moved from. It stays valid afterwards because the
  // string object itself sits in the shared block, so even a short string held inside the object
  // doesn't move.
  std::string_view view = *owned;
  *this = ValueAccess::Text(view, std::move(owned));
}

Value::Value(SafeHtml html) : payload_{} {
  auto owned = std::make_shared<const SafeHtml>(std::move(html));
  std::string_view view = owned->html;
  *this = ValueAccess::Text(view, std::move(owned), Kind::kSafeHtml);
}

Value::Value(Time time) noexcept : kind_(Kind::kTime), payload_{} {
  // Keeps the clock's raw tick count and the offset separately, so AsTime restores the same
  // instant and the same local offset.
  payload_.t = {time.tp.time_since_epoch().count(), time.utc_offset.count()};
}

Value::Value(List list) : Value(FromList(std::make_shared<const List>(std::move(list)))) {}
Value::Value(Map map) : Value(FromMap(std::make_shared<const Map>(std::move(map)))) {}

Value Value::FromList(std::shared_ptr<const List> list) {
  // A null pointer becomes a null value, which Field accepts, rather than an empty list, which it
  // rejects.
  if (!list) return Value();
  const void* ptr = list.get();
  return ValueAccess::Container(Kind::kList, ptr, nullptr, std::move(list));
}

Value Value::FromMap(std::shared_ptr<const Map> map) {
  if (!map) return Value();
  const void* ptr = map.get();
  return ValueAccess::Container(Kind::kMap, ptr, nullptr, std::move(map));
}

Time Value::AsTime() const {
  if (kind_ != Kind::kTime) return Time{};
  return Time{
      std::chrono::system_clock::time_point(std::chrono::system_clock::duration(payload_.t.ticks)),
      std::chrono::seconds(payload_.t.offset_seconds)};
}

errors::Result<std::int64_t> Value::ToInt64() const {
  if (kind_ == Kind::kInt) return payload_.i;
  if (kind_ == Kind::kUint) {
    // Checked before the cast, which would otherwise turn large values negative.
    // 9223372036854775807 still passes; one more fails.
    if (payload_.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return errors::Fail("integer " + std::to_string(payload_.u) + " overflows int64");
    }
    return static_cast<std::int64_t>(payload_.u);
  }
  // Doubles and text end here too: 3.0 is not rounded and "3" is not parsed.
  return errors::Fail("expected an integer, got " + std::string(KindName(kind_)));
}

namespace {

// Valid only for a list whose ops is null; with a table, the pointer leads to another C++ type.
// AsMap has the same rule for maps.
const List& AsList(const Value& v) { return *static_cast<const List*>(ValueAccess::Ptr(v)); }
const Map& AsMap(const Value& v) { return *static_cast<const Map*>(ValueAccess::Ptr(v)); }

// A child read from `parent`: it shares the parent's owner, or borrows too.
Value Derive(const Value& parent, const Value& child) {
  // The plain copy carries whatever owner the child holds itself.
  return ValueAccess::OwnerOf(parent) ? child : ValueAccess::Borrow(child);
}

// Fields are read in the time's own UTC offset, not in UTC. Names must match exactly, and an
// unknown one is an error, unlike a missing map key.
errors::Result<Value> TimeField(const Time& time, std::string_view name) {
  const CivilTime civil = ToCivil(time);
  if (name == "Year") return Value(static_cast<std::int64_t>(civil.year));
  if (name == "Month") return Value(static_cast<std::int64_t>(civil.month));
  if (name == "Day") return Value(static_cast<std::int64_t>(civil.day));
  if (name == "Hour") return Value(static_cast<std::int64_t>(civil.hour));
  if (name == "Minute") return Value(static_cast<std::int64_t>(civil.minute));
  if (name == "Second") return Value(static_cast<std::int64_t>(civil.second));
  return errors::Fail("time has no field " + std::string(name));
}

}  // namespace

bool Value::Truth() const {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return payload_.b;
    case Kind::kInt:
      return payload_.i != 0;
    case Kind::kUint:
      return payload_.u != 0;
    case Kind::kDouble:
      // NaN differs from zero and so counts as true, while -0.0 counts as false.
      return payload_.d != 0.0;
    case Kind::kText:
    case Kind::kSafeHtml:
      return payload_.s.size != 0;
    case Kind::kList:
    case Kind::kMap:
      return Size() != 0;
    // True whatever they hold, including a default time and a record without fields.
    case Kind::kTime:
    case Kind::kRecord:
      return true;
  }
  return false;
}

std::size_t Value::Size() const {
  switch (kind_) {
    case Kind::kText:
    case Kind::kSafeHtml:
      // Counts bytes, not characters, so UTF-8 text beyond ASCII gives more than its visible
      // length.
      return payload_.s.size;
    case Kind::kList:
      return payload_.c.ops
                 ? static_cast<const detail::ListOps*>(payload_.c.ops)->size(payload_.c.ptr)
                 : AsList(*this).size();
    case Kind::kMap:
      return payload_.c.ops
                 ? static_cast<const detail::MapOps*>(payload_.c.ops)->size(payload_.c.ptr)
                 : AsMap(*this).size();
    default:
      return 0;
  }
}

Value Value::Element(std::size_t i) const {
  // This is the bounds check for both branches below, as neither the table's accessor nor the List
  // index makes one. The kind is tested first because text also has a non-zero Size().
  if (kind_ != Kind::kList || i >= Size()) return Value();
  if (payload_.c.ops) {
    return static_cast<const detail::ListOps*>(payload_.c.ops)->at(payload_.c.ptr, i, owner_);
  }
  return Derive(*this, AsList(*this)[i]);
}

Value Value::Lookup(std::string_view key) const {
  if (kind_ != Kind::kMap) return Value();
  if (payload_.c.ops) {
    return static_cast<const detail::MapOps*>(payload_.c.ops)->find(payload_.c.ptr, key, owner_);
  }
  const Map& map = AsMap(*this);
  auto it = map.find(key);
  return it == map.end() ? Value() : Derive(*this, it->second);
}

errors::Result<Value> Value::Field(std::string_view name) const {
  switch (kind_) {
    case Kind::kNull:
      // Null yields null, so a chain of fields carries on past a missing map key: if a map lacks
      // "user", reading user.Name gives null, not an error.
      return Value();
    case Kind::kMap:
      return Lookup(name);
    case Kind::kRecord: {
      // For a record, ops is the type's description, not a table of functions; it has static
      // storage and outlives the value.
      const auto* type = static_cast<const detail::RecordType*>(payload_.c.ops);
      const detail::RecordField* field = type->Find(name);
      if (field == nullptr) {
        return errors::Fail("record " + type->name + " has no field " + std::string(name));
      }
      return field->get(payload_.c.ptr, owner_);
    }
    case Kind::kTime:
      return TimeField(AsTime(), name);
    default:
      return errors::Fail("can't read field " + std::string(name) + " of a " +
                          std::string(KindName(kind_)) + " value");
  }
}

// Returns false only when visit stopped the walk. Lists pass their index, from 0, as the key;
// kinds other than list and map have no entries and return true without a call.
bool Value::ForEachEntry(detail::EntryVisitor visit) const {
  if (kind_ == Kind::kList) {
    const std::size_t n = Size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!visit(Value(static_cast<std::int64_t>(i)), Element(i))) return false;
    }
    return true;
  }
  if (kind_ != Kind::kMap) return true;
  if (payload_.c.ops) {
    return static_cast<const detail::MapOps*>(payload_.c.ops)->each(payload_.c.ptr, owner_, visit);
  }
  for (const auto& [key, element] : AsMap(*this)) {
    // The key's characters live inside the map, so the key is given the map's owner.
    if (!visit(ValueAccess::Text(key, owner_), Derive(*this, element))) return false;
  }
  return true;
}

std::string Value::ToText() const {
  std::string out;
  AppendText(out);
  return out;
}

// Nested values append to the same string, so a deep tree needs no temporary text for each level.
// Null adds nothing, but its separator stays: a list of 1, null and 3 prints as "[1  3]" with two
// spaces.
void Value::AppendText(std::string& out) const {
  switch (kind_) {
    case Kind::kNull:
      return;
    case Kind::kBool:
      out += payload_.b ? "true" : "false";
      return;
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kDouble: {
      NumberText text(*this);
      out += text.view();
      return;
    }
    case Kind::kText:
    case Kind::kSafeHtml:
      out += AsText();
      return;
    case Kind::kTime:
      AppendRfc3339(out, AsTime());
      return;
    case Kind::kList: {
      out += '[';
      const std::size_t n = Size();
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        Element(i).AppendText(out);
      }
      out += ']';
      return;
    }
    case Kind::kMap: {
      out += "map[";
      bool first = true;
      // Returning true keeps the walk going to the last entry. Keys a and b with values 1 and 2
      // give "map[a:1 b:2]".
      ForEach([&](const Value& key, const Value& element) {
        if (!first) out += ' ';
        first = false;
        key.AppendText(out);
        out += ':';
        element.AppendText(out);
        return true;
      });
      out += ']';
      return;
    }
    case Kind::kRecord: {
      out += '{';
      const auto* type = static_cast<const detail::RecordType*>(payload_.c.ops);
      // Prints field values without their names, in the order of the type's description, so a
      // record of "Ann" and 30 reads "{Ann 30}".
      for (std::size_t i = 0; i < type->fields.size(); ++i) {
        if (i > 0) out += ' ';
        type->fields[i].get(payload_.c.ptr, owner_).AppendText(out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace view
