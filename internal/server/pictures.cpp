#include "internal/server/pictures.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/view/escape.h"

namespace server::funcs {
namespace {

void AppendAttr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  view::AppendHtml(out, value);
  out += '"';
}

// "u1 480w, u2 960w": the form addresses are the store's own names, which
// need no escaping.
std::string Srcset(const media::Forms& forms) {
  std::string out;
  for (const auto& form : forms) {
    if (!out.empty()) out += ", ";
    out += form.url + " " + std::to_string(form.width) + "w";
  }
  return out;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

struct Attr {
  std::string name;  // lower case
  std::string_view value;
};

// The attributes of the tag that starts at `html[begin]` ("<img") and where
// it ends (past '>'), or nothing when the tag does not end.
struct Tag {
  std::vector<Attr> attrs;
  size_t end;       // one past '>'
  size_t close_at;  // where '>' or "/>" begins
};
std::optional<Tag> ReadTag(std::string_view html, size_t begin) {
  Tag tag;
  size_t i = begin + 4;
  while (i < html.size()) {
    while (i < html.size() && IsSpace(html[i])) ++i;
    if (i >= html.size()) return std::nullopt;
    if (html[i] == '>' || (html[i] == '/' && i + 1 < html.size() && html[i + 1] == '>')) {
      tag.close_at = i;
      tag.end = html.find('>', i) + 1;
      return tag;
    }
    const size_t name_begin = i;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      ++i;
    }
    if (i == name_begin) {  // a stray '/'
      ++i;
      continue;
    }
    Attr attr;
    for (size_t k = name_begin; k < i; ++k) attr.name += Lower(html[k]);
    while (i < html.size() && IsSpace(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      if (i >= html.size()) return std::nullopt;
      if (html[i] == '"' || html[i] == '\'') {
        const size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        attr.value = html.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const size_t value_begin = i;
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') ++i;
        attr.value = html.substr(value_begin, i - value_begin);
      }
    }
    tag.attrs.push_back(std::move(attr));
  }
  return std::nullopt;
}

const Attr* FindAttr(const Tag& tag, std::string_view name) {
  for (const auto& attr : tag.attrs) {
    if (attr.name == name) return &attr;
  }
  return nullptr;
}

}  // namespace

view::Func Picture(std::shared_ptr<const media::FormsIndex> index) {
  return
      [index = std::move(index)](std::span<const view::Value> args) -> errors::Result<view::Value> {
        if (args.size() < 2 || args.size() % 2 != 0 || !args[1].IsText()) {
          return errors::Fail("picture takes an address, the sizes and pairs of name and value");
        }
        for (size_t i = 2; i < args.size(); ++i) {
          if (!args[i].IsText()) return errors::Fail("picture takes texts for names and values");
        }
        const std::shared_ptr<const media::Forms> forms =
            index && args[0].IsText() ? index->Find(args[0].AsText()) : nullptr;
        if (!forms || forms->empty()) return view::Value(std::string());

        std::string out = "<img";
        AppendAttr(out, "src", args[0].AsText());
        AppendAttr(out, "srcset", Srcset(*forms));
        AppendAttr(out, "sizes", args[1].AsText());
        bool alt = false, width = false, height = false;
        for (size_t i = 2; i < args.size(); i += 2) {
          const std::string_view name = args[i].AsText();
          alt = alt || name == "alt";
          width = width || name == "width";
          height = height || name == "height";
          AppendAttr(out, name, args[i + 1].AsText());
        }
        if (!alt) AppendAttr(out, "alt", "");
        if (!width) AppendAttr(out, "width", std::to_string(forms->back().width));
        if (!height) AppendAttr(out, "height", std::to_string(forms->back().height));
        out += '>';
        return view::Value(view::SafeHtml{std::move(out)});
      };
}

namespace {

// The rewritten HTML, or nothing when no tag changes (the common case: the
// page then renders the text it was given, without a copy).
std::optional<std::string> Rewrite(std::string_view html, const media::FormsIndex& index) {
  std::string out;
  size_t copied = 0;
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!StartsWithIgnoreCase(html.substr(at), "<img") || at + 4 >= html.size() ||
        !(IsSpace(html[at + 4]) || html[at + 4] == '/')) {
      continue;
    }
    const auto tag = ReadTag(html, at);
    if (!tag) break;
    const Attr* src = FindAttr(*tag, "src");
    const auto forms = src != nullptr ? index.Find(src->value) : nullptr;
    if (forms && !forms->empty() && FindAttr(*tag, "srcset") == nullptr) {
      size_t insert_at = tag->close_at;
      while (insert_at > at && IsSpace(html[insert_at - 1])) --insert_at;
      out.append(html.substr(copied, insert_at - copied));
      AppendAttr(out, "srcset", Srcset(*forms));
      AppendAttr(out, "sizes", kProseSizes);
      if (FindAttr(*tag, "width") == nullptr && FindAttr(*tag, "height") == nullptr) {
        AppendAttr(out, "width", std::to_string(forms->back().width));
        AppendAttr(out, "height", std::to_string(forms->back().height));
      }
      copied = insert_at;
    }
    at = tag->end - 1;
  }
  if (copied == 0) return std::nullopt;
  out.append(html.substr(copied));
  return out;
}

}  // namespace

std::string AddPictureForms(std::string_view html, const media::FormsIndex& index) {
  return Rewrite(html, index).value_or(std::string(html));
}

view::Func Pictures(std::shared_ptr<const media::FormsIndex> index) {
  return
      [index = std::move(index)](std::span<const view::Value> args) -> errors::Result<view::Value> {
        if (args.size() != 1 || !args[0].IsText()) return errors::Fail("pictures takes one text");
        if (!index) return args[0];
        auto rewritten = Rewrite(args[0].AsText(), *index);
        if (!rewritten) return args[0];
        return view::Value(std::move(*rewritten));
      };
}

void RegisterPictures(view::Engine& engine, std::shared_ptr<const media::FormsIndex> index) {
  engine.AddFunc("picture", Picture(index));
  engine.AddFunc("pictures", Pictures(std::move(index)));
}

}  // namespace server::funcs
