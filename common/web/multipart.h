// A strict reader of multipart/form-data bodies that carry files: every part
// with its name, file name and content as a view into the body. Unlike
// ParseMultipart (form.h), which takes the fields of a form as leniently as
// browsers send them, anything out of shape is refused here, within limits
// on the parts and their headers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"

namespace web::multipart {

struct Part {
  std::string name;
  std::optional<std::string> file_name;  // present when the part is a file
  std::string content_type;              // as sent; "" when none
  std::string_view data;                 // into the body
};

struct Limits {
  size_t max_parts = 8;
  // The header lines of one part together.
  size_t max_header_bytes = 4096;
};

// The parts of `body` under the Content-Type `content_type`, which must be
// multipart/form-data with a boundary of 1 to 70 characters (RFC 2046). The
// body starts with the first delimiter line and ends with the closing one
// (and at most a CRLF after it); each part has header lines and exactly one
// Content-Disposition "form-data" with a non-empty name. A part that would
// need decoding (Content-Transfer-Encoding) is refused.
errors::Result<std::vector<Part>> Parse(std::string_view content_type, std::string_view body,
                                        const Limits& limits = {});

}  // namespace web::multipart
