/*
 * Checks a JSON text in two passes over the same bytes. The first pass parses it into a value and
 * settles whether it is valid JSON and an object. The second pass drives an event parser whose
 * handler keeps a stack of name sets and stops at the first repeat. The value from the first pass
 * is returned only when the second one finds nothing.
 */
#include "common/jwt/strict_json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <string>
#include <unordered_set>
#include <vector>

namespace jwt {
namespace {

// Event handler that only watches member names, one set per open object.
class DuplicateKeyFinder {
 public:
  // The parser reads these four limits from its handler; the largest size_t means that this pass
  // sets no size limit of its own.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool found() const { return found_; }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::json::error_code&) { return true; }
  // A set per object lets the same name appear at different levels or in siblings, as "b" does in
  // {"b":1,"a":{"b":2}}.
  bool on_object_begin(boost::json::error_code&) {
    open_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) {
    return true;
  }
  bool on_string(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  // A name can arrive in several pieces, already decoded; they collect in key_ until on_key brings
  // the last one.
  bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view last, std::size_t, boost::json::error_code& ec) {
    key_.append(last.data(), last.size());
    const bool fresh = open_.back().insert(std::move(key_)).second;
    // A moved-from string has an unspecified value, and a refused insert may leave the name in
    // place, so the buffer is emptied before the next name.
    key_.clear();
    if (!fresh) {
      found_ = true;
      ec = boost::json::error::syntax;  // stop reading at the first repeat
      return false;
    }
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(int64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_uint64(uint64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_bool(bool, boost::json::error_code&) { return true; }
  bool on_null(boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  std::vector<std::unordered_set<std::string>> open_;
  std::string key_;
  bool found_ = false;
};

}  // namespace

errors::Result<boost::json::object> ParseObjectStrict(std::string_view text) {
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec) return errors::Fail("invalid JSON");
  if (!value.is_object()) return errors::Fail("not a JSON object");

  boost::json::basic_parser<DuplicateKeyFinder> finder(boost::json::parse_options{});
  finder.write_some(false, text.data(), text.size(), ec);
  // Tested before ec, because a repeat sets ec too and would otherwise be reported as "invalid
  // JSON".
  if (finder.handler().found()) return errors::Fail("duplicate member name");
  if (ec) return errors::Fail("invalid JSON");
  return std::move(value.as_object());
}

}  // namespace jwt
