/*
 * Walks the body front to back with a single offset. Parse checks the type and boundary, then for
 * each part finds the blank line that ends its headers, hands those lines to ReadHeaders, and
 * searches for the next CRLF plus delimiter to bound the data. A part's data stays a view into the
 * caller's body, so the body must outlive the parts. The first violation ends the parse with an
 * error, and parts read before it are dropped.
 */
#include "common/web/multipart.h"

#include "common/web/form.h"
#include "common/web/text.h"

namespace web::multipart {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// RFC 2046's bchars: a space may not end the boundary.
bool IsValidBoundary(std::string_view boundary) {
  // The empty test comes first because back() on an empty view is undefined.
  if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
  for (const char c : boundary) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Fills the part's name, file name and type from its header lines.
errors::Status ReadHeaders(std::string_view headers, Part& part) {
  int dispositions = 0;
  while (!headers.empty()) {
    // Parse cuts the headers off before their blank line, so the last line has no CRLF: npos then
    // makes substr take all that is left and empties headers, which ends the loop.
    const size_t eol = headers.find(kCrlf);
    const std::string_view line = headers.substr(0, eol);
    headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsValidHeaderName(line.substr(0, colon))) {
      return errors::Fail("multipart: malformed part header");
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimSpace(line.substr(colon + 1));
    if (EqualsIgnoreCase(name, "Content-Disposition")) {
      if (++dispositions > 1) return errors::Fail("multipart: two Content-Disposition lines");
      if (MediaType(value) != "form-data") return errors::Fail("multipart: not form-data");
      // A missing name becomes "" and is refused after the loop together with an empty one, while
      // a missing filename stays nullopt.
      part.name = HeaderParam(value, "name").value_or("");
      part.file_name = HeaderParam(value, "filename");
    } else if (EqualsIgnoreCase(name, "Content-Type")) {
      part.content_type = std::string(value);
    } else if (EqualsIgnoreCase(name, "Content-Transfer-Encoding")) {
      return errors::Fail("multipart: encoded part");
    }
  }
  if (dispositions == 0 || part.name.empty()) return errors::Fail("multipart: part has no name");
  return {};
}

}  // namespace

errors::Result<std::vector<Part>> Parse(std::string_view content_type, std::string_view body,
                                        const Limits& limits) {
  if (MediaType(content_type) != "multipart/form-data") {
    return errors::Fail("multipart: not multipart/form-data");
  }
  const std::optional<std::string> boundary = HeaderParam(content_type, "boundary");
  if (!boundary || !IsValidBoundary(*boundary)) return errors::Fail("multipart: invalid boundary");
  const std::string delimiter = "--" + *boundary;
  const std::string separator = std::string(kCrlf) + delimiter;
  // The first delimiter has no CRLF before it, so it is matched apart from the separator used
  // between parts.
  if (!body.starts_with(delimiter) || body.substr(delimiter.size(), 2) != kCrlf) {
    return errors::Fail("multipart: body does not start with the boundary");
  }
  size_t pos = delimiter.size() + 2;
  std::vector<Part> parts;
  for (;;) {
    // Tested before a part is read, so a body with exactly max_parts parts still returns at its
    // closing delimiter; only one more part fails.
    if (parts.size() == limits.max_parts) return errors::Fail("multipart: too many parts");
    // The 4 extra bytes leave room for the blank line, so headers of exactly max_header_bytes
    // pass: a limit of 4096 searches 4100 bytes and no further.
    const std::string_view window = body.substr(pos, limits.max_header_bytes + 4);
    if (window.starts_with(kCrlf)) return errors::Fail("multipart: part has no name");
    const size_t headers_end = window.find("\r\n\r\n");
    if (headers_end == std::string_view::npos) {
      return errors::Fail("multipart: part headers too long or unterminated");
    }
    Part part;
    if (auto read = ReadHeaders(window.substr(0, headers_end), part); !read) {
      return std::unexpected(std::move(read.error()));
    }
    // headers_end counts from the window, which starts at pos; the 4 skips the CRLF pair. For an
    // empty file the separator begins right here, giving empty data.
    const size_t data_start = pos + headers_end + 4;
    const size_t data_end = body.find(separator, data_start);
    if (data_end == std::string_view::npos) return errors::Fail("multipart: unexpected end");
    part.data = body.substr(data_start, data_end - data_start);
    parts.push_back(std::move(part));
    pos = data_end + separator.size();
    // pos is at most body.size() after the match, so substr cannot throw; at the very end it
    // yields "", which is refused below.
    const std::string_view after = body.substr(pos, 2);
    if (after == "--") {
      const std::string_view rest = body.substr(pos + 2);
      if (!rest.empty() && rest != kCrlf) return errors::Fail("multipart: data after the end");
      return parts;
    }
    if (after != kCrlf) return errors::Fail("multipart: malformed boundary line");
    pos += 2;
  }
}

}  // namespace web::multipart
