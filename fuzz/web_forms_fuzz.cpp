// The request-side parsers of the framework on their own: the Cookie header,
// url-encoded and multipart bodies by content type, header parameters and the
// binding of a form into a record; and the Set-Cookie line, whose value must
// come back unchanged from a Cookie header and which must never split a header.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <boost/describe.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/web/cookie.h"
#include "common/web/form.h"
#include "common/web/form_binder.h"

namespace {

struct Record {
  std::string Title;
  bool Flag = false;
  std::int16_t Small = 0;
  std::uint64_t Big = 0;
  std::vector<std::string> Texts;
  std::vector<std::int32_t> Numbers;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFormKeys{{
      {"Title", "title"},
      {"Flag", "flag"},
      {"Small", "small"},
      {"Big", "big"},
      {"Texts", "texts"},
      {"Numbers", "numbers"},
  }};
};
BOOST_DESCRIBE_STRUCT(Record, (), (Title, Flag, Small, Big, Texts, Numbers))

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckFindCookie(std::string_view header, std::string_view name) {
  const auto value = web::FindCookie(header, name);
  if (!value || value->empty()) return;
  // A view into the header itself.
  Require(value->data() >= header.data() &&
          value->data() + value->size() <= header.data() + header.size());
}

void CheckSetCookie(FuzzedDataProvider& in) {
  web::Cookie cookie;
  cookie.name = in.ConsumeRandomLengthString(32);
  cookie.value = in.ConsumeRandomLengthString(64);
  cookie.path = in.ConsumeRandomLengthString(32);
  cookie.domain = in.ConsumeRandomLengthString(32);
  cookie.same_site = in.ConsumeRandomLengthString(16);
  cookie.max_age = in.ConsumeIntegral<int>();
  cookie.http_only = in.ConsumeBool();
  cookie.secure = in.ConsumeBool();
  const std::string line = web::FormatSetCookie(cookie);
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    Require(c >= 0x20 && c != 0x7F);
  }
  // What a browser sends back in its Cookie header is the value that was set.
  const std::string_view pair(line.data(), std::min(line.size(), line.find("; ")));
  const std::string_view name = pair.substr(0, pair.find('='));
  if (name.empty()) return;
  const auto echoed = web::FindCookie(pair, name);
  Require(echoed.has_value());
  std::string kept;
  for (const char ch : cookie.value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != ';' && c != '\\') kept += ch;
  }
  Require(*echoed == kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string cookie_header = in.ConsumeRandomLengthString(512);
  const std::string cookie_name = in.ConsumeRandomLengthString(16);
  CheckFindCookie(cookie_header, cookie_name);
  CheckSetCookie(in);

  const std::string content_type = in.ConsumeRandomLengthString(128);
  const std::string body = in.ConsumeRemainingBytesAsString();
  (void)web::MediaType(content_type);
  (void)web::HeaderParam(content_type, "boundary");
  (void)web::HeaderParam(content_type, "charset");

  web::Form form;
  if (web::ParseFormBody(content_type, body, form)) {
    Record record;
    (void)web::BindForm(form, record);
  }
  web::Form urlencoded;
  web::ParseUrlEncoded(body, urlencoded);
  Record from_query;
  (void)web::BindForm(urlencoded, from_query);
  web::Form multipart;
  (void)web::ParseMultipart(body, "XyZ", multipart);
  return 0;
}
