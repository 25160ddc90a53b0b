// Posted forms: the ordered key/value pairs of a query string, an
// application/x-www-form-urlencoded body or a multipart/form-data body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/errors.h"

namespace web {

// Keys may repeat; their values keep the order in which they were sent.
class Form {
 public:
  void Add(std::string key, std::string value);
  bool Has(std::string_view key) const;
  // The first value of `key`.
  std::optional<std::string_view> Get(std::string_view key) const;
  // Every value of `key`, in order.
  std::vector<std::string_view> GetAll(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// "a=1&b=x+y&a=%32": pairs split at '&' (';' is not a separator), '+' is a
// space, escapes are decoded; a pair without '=' has an empty value.
void ParseUrlEncoded(std::string_view text, Form& form);

// The form fields of a multipart/form-data body; parts that carry a file name
// are files, not fields, and are skipped.
errors::Status ParseMultipart(std::string_view body, std::string_view boundary, Form& form);

// The parameter `name` of a header value such as
// `multipart/form-data; boundary="x"`, unquoted.
std::optional<std::string> HeaderParam(std::string_view header_value, std::string_view name);

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view content_type);

// Parses `body` by its Content-Type: url-encoded or multipart. An empty body
// without a content type is an empty form; any other type is an error.
errors::Status ParseFormBody(std::string_view content_type, std::string_view body, Form& form);

}  // namespace web
