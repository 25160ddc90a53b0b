#include "internal/handlers/public/feed_format.h"

#include <array>
#include <ctime>

#include "common/text/ascii.h"
#include "common/text/xml.h"

namespace handler::feed {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Elements whose content is not markup: a "<" inside them opens no tag.
constexpr std::array<std::string_view, 4> kRawTextElements = {"script", "style", "textarea",
                                                              "title"};

std::tm UtcParts(Time time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

std::string TwoDigits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// <name>text</name>
void Element(std::string& out, std::string_view name, std::string_view text) {
  out.append("<").append(name).append(">");
  text::AppendXml(out, text);
  out.append("</").append(name).append(">\n");
}

// <link rel="..." type="..." href="..."/>
void Link(std::string& out, std::string_view prefix, std::string_view rel, std::string_view type,
          std::string_view href) {
  out.append("<").append(prefix).append("link rel=\"").append(rel);
  out.append("\" type=\"").append(type).append("\" href=\"");
  text::AppendXml(out, href);
  out.append("\"/>\n");
}

bool IsAttributeEnd(char c) { return text::IsAsciiSpace(c) || c == '>' || c == '/' || c == '='; }

// Copies white space from html[i]; returns the index after it.
std::size_t CopySpace(std::string_view html, std::size_t i, std::string& out) {
  while (i < html.size() && text::IsAsciiSpace(html[i])) out += html[i++];
  return i;
}

bool RootRelative(std::string_view value) {
  return value.starts_with('/') && !value.starts_with("//");
}

// Copies one start tag from html[i] (at its "<"), rewriting its href and src;
// returns the index after it and sets `name` to its lower-case name.
std::size_t CopyStartTag(std::string_view html, std::size_t i, std::string_view base,
                         std::string& out, std::string& name) {
  std::size_t j = i + 1;
  while (j < html.size() && !IsAttributeEnd(html[j])) ++j;
  name = text::ToLowerAscii(html.substr(i + 1, j - i - 1));
  out.append(html.substr(i, j - i));
  while (j < html.size()) {
    j = CopySpace(html, j, out);
    if (j >= html.size()) break;
    if (html[j] == '>') {
      out += '>';
      return j + 1;
    }
    if (html[j] == '/') {
      out += html[j++];
      continue;
    }
    const std::size_t name_start = j;
    ++j;  // an attribute name has at least one character, even "=" or a quote
    while (j < html.size() && !IsAttributeEnd(html[j])) ++j;
    const std::string attribute = text::ToLowerAscii(html.substr(name_start, j - name_start));
    out.append(html.substr(name_start, j - name_start));
    j = CopySpace(html, j, out);
    if (j >= html.size() || html[j] != '=') continue;
    out += html[j++];
    j = CopySpace(html, j, out);
    if (j >= html.size()) break;
    const char quote = (html[j] == '"' || html[j] == '\'') ? html[j] : '\0';
    const std::size_t value_start = quote != '\0' ? j + 1 : j;
    std::size_t value_end = value_start;
    while (value_end < html.size() &&
           (quote != '\0' ? html[value_end] != quote
                          : !text::IsAsciiSpace(html[value_end]) && html[value_end] != '>')) {
      ++value_end;
    }
    const std::string_view value = html.substr(value_start, value_end - value_start);
    if (quote != '\0') out += quote;
    if ((attribute == "href" || attribute == "src") && RootRelative(value)) out.append(base);
    out.append(value);
    j = value_end;
    if (quote != '\0' && j < html.size()) out += html[j++];
  }
  return j;
}

// The index of the "</name" that ends a raw text element, or the end.
std::size_t RawTextEnd(std::string_view html, std::size_t from, std::string_view name) {
  const std::string closing = "</" + std::string(name);
  for (std::size_t i = from; i + closing.size() <= html.size(); ++i) {
    if (text::StartsWithIgnoreCase(html.substr(i), closing)) return i;
  }
  return html.size();
}

}  // namespace

std::string Rfc822(Time time) {
  const std::tm t = UtcParts(time);
  std::string out(kWeekdays[static_cast<std::size_t>(t.tm_wday)]);
  out.append(", ").append(TwoDigits(t.tm_mday)).append(" ");
  out.append(kMonths[static_cast<std::size_t>(t.tm_mon)]).append(" ");
  out.append(std::to_string(t.tm_year + 1900)).append(" ");
  out.append(TwoDigits(t.tm_hour)).append(":").append(TwoDigits(t.tm_min)).append(":");
  return out.append(TwoDigits(t.tm_sec)).append(" +0000");
}

std::string Rfc3339(Time time) {
  const std::tm t = UtcParts(time);
  std::string year = std::to_string(t.tm_year + 1900);
  while (year.size() < 4) year.insert(0, "0");
  return year + "-" + TwoDigits(t.tm_mon + 1) + "-" + TwoDigits(t.tm_mday) + "T" +
         TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec) + "Z";
}

std::string PathSegment(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (text::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::string AbsoluteLinks(std::string_view html, std::string_view base) {
  std::string out;
  out.reserve(html.size() + html.size() / 16);
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      out += html[i++];
      continue;
    }
    if (html.substr(i).starts_with("<!--")) {
      const std::size_t end = html.find("-->", i + 4);
      const std::size_t stop = end == std::string_view::npos ? html.size() : end + 3;
      out.append(html.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (i + 1 >= html.size() || !text::IsAsciiAlpha(html[i + 1])) {
      out += html[i++];
      continue;
    }
    std::string name;
    i = CopyStartTag(html, i, base, out, name);
    for (const std::string_view raw : kRawTextElements) {
      if (name != raw) continue;
      const std::size_t end = RawTextEnd(html, i, raw);
      out.append(html.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

std::string Rss(const Channel& channel) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n<channel>\n";
  Element(out, "title", channel.title);
  Element(out, "link", channel.page);
  Element(out, "description", channel.description);
  Element(out, "language", channel.language);
  Element(out, "lastBuildDate", Rfc822(channel.updated));
  Link(out, "atom:", "self", "application/rss+xml", channel.self);
  for (const Entry& entry : channel.entries) {
    out.append("<item>\n");
    Element(out, "title", entry.title);
    Element(out, "link", entry.link);
    out.append("<guid isPermaLink=\"true\">");
    text::AppendXml(out, entry.link);
    out.append("</guid>\n");
    Element(out, "pubDate", Rfc822(entry.published));
    Element(out, "description", entry.summary);
    Element(out, "content:encoded", entry.html);
    for (const std::string& category : entry.categories) Element(out, "category", category);
    out.append("</item>\n");
  }
  return out.append("</channel>\n</rss>\n");
}

std::string Atom(const Channel& channel) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xml:lang=\"";
  text::AppendXml(out, channel.language);
  out.append("\">\n");
  Element(out, "id", channel.page);
  Element(out, "title", channel.title);
  Element(out, "subtitle", channel.description);
  Element(out, "updated", Rfc3339(channel.updated));
  Link(out, "", "alternate", "text/html", channel.page);
  Link(out, "", "self", "application/atom+xml", channel.self);
  out.append("<author>\n");
  Element(out, "name", channel.author);
  out.append("</author>\n");
  for (const Entry& entry : channel.entries) {
    out.append("<entry>\n");
    Element(out, "id", entry.link);
    Element(out, "title", entry.title);
    Link(out, "", "alternate", "text/html", entry.link);
    Element(out, "published", Rfc3339(entry.published));
    Element(out, "updated", Rfc3339(entry.updated));
    Element(out, "summary", entry.summary);
    out.append("<content type=\"html\">");
    text::AppendXml(out, entry.html);
    out.append("</content>\n");
    for (const std::string& category : entry.categories) {
      out.append("<category term=\"");
      text::AppendXml(out, category);
      out.append("\"/>\n");
    }
    out.append("</entry>\n");
  }
  return out.append("</feed>\n");
}

std::string Sitemap(const std::vector<SitemapURL>& urls) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const SitemapURL& url : urls) {
    out.append("<url>\n");
    Element(out, "loc", url.loc);
    if (url.lastmod) Element(out, "lastmod", Rfc3339(*url.lastmod));
    out.append("</url>\n");
  }
  return out.append("</urlset>\n");
}

std::string Robots(std::string_view sitemap) {
  return "User-agent: *\nDisallow: /admin\nSitemap: " + std::string(sitemap) + "\n";
}

}  // namespace handler::feed
