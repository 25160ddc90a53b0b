/*
 * Turns posted text into ordered key/value entries. ParseFormBody picks a parser by media type,
 * and both parsers append to the form through Add without clearing it, so earlier entries stay, as
 * do those read before an error. The multipart parser uses HeaderParam, which also extracts the
 * boundary, to read each part's name.
 */
#include "common/web/form.h"

#include "common/web/text.h"

namespace web {

void Form::Add(std::string key, std::string value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

bool Form::Has(std::string_view key) const { return Get(key).has_value(); }

// Scans in posted order, so the first of repeated keys wins. The view points into the form's own
// string: a later Add may move the entries and Clear destroys them, so copy what must live longer.
std::optional<std::string_view> Form::Get(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> Form::GetAll(std::string_view key) const {
  std::vector<std::string_view> values;
  for (const auto& [k, v] : entries_) {
    if (k == key) values.emplace_back(v);
  }
  return values;
}

void ParseUrlEncoded(std::string_view text, Form& form) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // "a=1&&b=2" has an empty pair, which is dropped; "=x" is not empty and is kept under the
    // empty key.
    if (pair.empty()) continue;
    // Only the first '=' splits, so "a=b=c" gives "b=c" for a. Decoding comes after the splitting,
    // so an escaped %26 or %3D stays part of its key or value.
    const size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    form.Add(std::move(key), std::move(value));
  }
}

// Skips the text before the first ';' and reads one parameter per pass; names match in any case
// and the first match wins. A quoted value is consumed whole, so the ';' in name="a;b" does not
// end it.
std::optional<std::string> HeaderParam(std::string_view v, std::string_view name) {
  const auto skip_blanks = [&v](size_t i) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    return i;
  };
  size_t i = v.find(';');
  while (i != std::string_view::npos) {
    i = skip_blanks(i + 1);
    const size_t key_start = i;
    while (i < v.size() && v[i] != '=' && v[i] != ';') ++i;
    const std::string_view key = TrimSpace(v.substr(key_start, i - key_start));
    std::string value;
    if (i < v.size() && v[i] == '=') {
      i = skip_blanks(i + 1);
      if (i < v.size() && v[i] == '"') {
        for (++i; i < v.size() && v[i] != '"'; ++i) {
          // A backslash makes the next character literal, so an escaped quote does not close the
          // value.
          if (v[i] == '\\' && i + 1 < v.size()) ++i;
          value.push_back(v[i]);
        }
      } else {
        const size_t value_start = i;
        while (i < v.size() && v[i] != ';') ++i;
        value = std::string(TrimSpace(v.substr(value_start, i - value_start)));
      }
    }
    // A parameter without '=' is found with an empty value, which differs from nullopt for an
    // absent one.
    if (EqualsIgnoreCase(key, name)) return value;
    i = v.find(';', std::min(i, v.size()));
  }
  return std::nullopt;
}

std::string MediaType(std::string_view content_type) {
  return ToLowerAscii(TrimSpace(content_type.substr(0, content_type.find(';'))));
}

errors::Status ParseMultipart(std::string_view body, std::string_view boundary, Form& form) {
  if (boundary.empty() || boundary.size() > 200) return errors::Fail("multipart: invalid boundary");
  const std::string delimiter = "--" + std::string(boundary);
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return errors::Fail("multipart: NextPart: EOF");
  for (;;) {
    // On each pass pos stands at the "--" of a delimiter.
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return {};  // closing delimiter
    // The rest of the delimiter line may hold transport padding.
    const size_t line_end = body.find("\r\n", pos);
    if (line_end == std::string_view::npos) return errors::Fail("multipart: unexpected end");
    const size_t headers_start = line_end + 2;
    // This may find the blank line of a later part; the comparison with next below rejects that as
    // a malformed header.
    const size_t headers_end = body.find("\r\n\r\n", headers_start);
    // The line break before a delimiter belongs to the delimiter, so a value keeps its inner
    // breaks but not that last one.
    const size_t next = body.find("\r\n" + delimiter, headers_start);
    if (next == std::string_view::npos) return errors::Fail("multipart: unexpected end");
    std::string_view headers;
    size_t content_start = 0;
    if (body.substr(headers_start, 2) == "\r\n") {
      content_start = headers_start + 2;  // a part without headers
    } else if (headers_end != std::string_view::npos && headers_end < next) {
      headers = body.substr(headers_start, headers_end - headers_start);
      content_start = headers_end + 4;
    } else {
      return errors::Fail("multipart: malformed part header");
    }
    std::optional<std::string> name;
    bool is_file = false;
    while (!headers.empty()) {
      const size_t eol = headers.find("\r\n");
      const std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return errors::Fail("multipart: malformed part header");
      if (!EqualsIgnoreCase(TrimSpace(line.substr(0, colon)), "content-disposition")) continue;
      const std::string_view value = line.substr(colon + 1);
      name = HeaderParam(value, "name");
      // An empty file name still marks a file, as when a browser posts a file input with nothing
      // chosen.
      is_file = HeaderParam(value, "filename").has_value();
    }
    if (name && !is_file)
      form.Add(std::move(*name), std::string(body.substr(content_start, next - content_start)));
    // Steps over the line break only, so the next pass starts at the delimiter itself.
    pos = next + 2;
  }
}

errors::Status ParseFormBody(std::string_view content_type, std::string_view body, Form& form) {
  const std::string type = MediaType(content_type);
  if (type == "application/x-www-form-urlencoded") {
    ParseUrlEncoded(body, form);
    return {};
  }
  if (type == "multipart/form-data") {
    // Read from the original header, not from the lower-cased type, because the boundary's case
    // matters.
    const std::optional<std::string> boundary = HeaderParam(content_type, "boundary");
    if (!boundary) return errors::Fail("multipart: boundary is missing");
    return ParseMultipart(body, *boundary, form);
  }
  if (type.empty() && body.empty()) return {};
  return errors::Fail("unsupported content type \"" + type + "\"");
}

}  // namespace web
