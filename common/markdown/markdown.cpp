#include "common/markdown/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/highlight/highlight.h"
#include "common/text/ascii.h"
#include "common/text/utf8.h"
#include "common/text/xml.h"

namespace markdown {
namespace {

// Raw HTML stays: the author is the only writer, as with HTML articles.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_FOOTNOTES;
constexpr std::array<const char*, 4> kExtensions = {"table", "strikethrough", "autolink",
                                                    "tasklist"};

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct BufferFree {
  void operator()(char* text) const { cmark_get_default_mem_allocator()->free(text); }
};

// The library keeps its extension registry in a process-wide table that
// must be filled once before any parser looks into it.
void RegisterExtensionsOnce() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// Russian letters in Latin, lower case, indexed from U+0430 (а) to U+044F
// (я); ё (U+0451) is handled apart.
constexpr std::array<std::string_view, 32> kCyrillic = {
    "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "y",    "k", "l", "m", "n", "o",  "p",
    "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "shch", "",  "y", "",  "e", "yu", "ya"};

// The Latin spelling of a Cyrillic letter of either case; nullptr for any
// other code point.
const std::string_view* Transliterated(char32_t cp) {
  static constexpr std::string_view kYo = "e";
  if (cp == U'ё' || cp == U'Ё') return &kYo;
  if (cp >= U'А' && cp <= U'Я') cp += U'а' - U'А';
  if (cp >= U'а' && cp <= U'я') return &kCyrillic[cp - U'а'];
  return nullptr;
}

// All text below `node`, as a reader sees it (markup left out).
std::string PlainText(cmark_node* node) {
  std::string text;
  const std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(node),
                                                                     &cmark_iter_free);
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* current = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(current);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
      if (const char* literal = cmark_node_get_literal(current)) text += literal;
    } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
      text += ' ';
    }
  }
  return text;
}

// The slug of a heading, made unique among those already given out by a
// numbered suffix; a heading with no usable text is a "section". The
// footnotes' own anchors ("fn-x", "fnref-x-2") are never given to a heading.
std::string UniqueAnchor(std::string_view heading, std::set<std::string>& taken) {
  std::string base = Slug(heading);
  if (base.empty()) base = "section";
  if (base.starts_with("fn-") || base.starts_with("fnref-")) base = "section-" + base;
  std::string anchor = base;
  for (int n = 1; taken.contains(anchor); ++n) anchor = base + "-" + std::to_string(n);
  taken.insert(anchor);
  return anchor;
}

std::vector<cmark_node*> NodesOfType(cmark_node* root, cmark_node_type type) {
  std::vector<cmark_node*> nodes;
  const std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root),
                                                                     &cmark_iter_free);
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == type) nodes.push_back(node);
  }
  return nodes;
}

using Node = std::unique_ptr<cmark_node, NodeFree>;

// The renderer writes headings without attributes, so each heading becomes
// a bare block holding one inline piece that opens and closes its own tag
// around the heading's contents (a block's own tags get line breaks). The
// headings taken out are handed back, to be freed only after rendering:
// inline pieces such as autolinks may still point into a heading's text.
std::vector<Node> AnchorHeadings(cmark_node* root) {
  std::vector<Node> replaced;
  std::set<std::string> taken;
  for (cmark_node* heading : NodesOfType(root, CMARK_NODE_HEADING)) {
    const std::string level = std::to_string(cmark_node_get_heading_level(heading));
    const std::string open =
        "<h" + level + " id=\"" + UniqueAnchor(PlainText(heading), taken) + "\">";
    const std::string close = "</h" + level + ">";
    cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node* tag = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
    cmark_node_set_on_enter(tag, open.c_str());
    cmark_node_set_on_exit(tag, close.c_str());
    while (cmark_node* child = cmark_node_first_child(heading)) {
      cmark_node_unlink(child);
      cmark_node_append_child(tag, child);
    }
    cmark_node_append_child(block, tag);
    cmark_node_insert_before(heading, block);
    cmark_node_unlink(heading);
    replaced.emplace_back(heading);
  }
  return replaced;
}

// The first word of a fence's info string, which names the code's language.
std::string_view FenceLanguage(cmark_node* code) {
  const char* info = cmark_node_get_fence_info(code);
  std::string_view word = info != nullptr ? info : "";
  return word.substr(0, word.find_first_of(" \t"));
}

// Fenced code in a language the highlighter knows is written out whole as a
// bare block, marked as the renderer marks it; any other stays as it is.
void HighlightCode(cmark_node* root) {
  for (cmark_node* code : NodesOfType(root, CMARK_NODE_CODE_BLOCK)) {
    const std::string_view language = FenceLanguage(code);
    const char* literal = cmark_node_get_literal(code);
    if (language.empty() || literal == nullptr) continue;
    const std::optional<std::string> highlighted = highlight::ToHTML(language, literal);
    if (!highlighted) continue;
    const std::string html = "<pre><code class=\"language-" + std::string(language) + "\">" +
                             *highlighted + "</code></pre>";
    cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node_set_on_enter(block, html.c_str());
    cmark_node_set_on_exit(block, "");
    cmark_node_insert_before(code, block);
    cmark_node_unlink(code);
    cmark_node_free(code);
  }
}

// The renderer names every back link in English; the name is swapped for
// the caller's. Only the renderer writes this attribute right after its own
// marker: an author's raw HTML is not touched unless it copies both.
void NameBackLinks(std::string& html, std::string_view label) {
  static constexpr std::string_view kEnglish =
      "data-footnote-backref aria-label=\"Back to content\"";
  std::string named = "data-footnote-backref aria-label=\"";
  text::AppendXml(named, label);
  named += '"';
  for (std::size_t at = html.find(kEnglish); at != std::string::npos;
       at = html.find(kEnglish, at + named.size())) {
    html.replace(at, kEnglish.size(), named);
  }
}

}  // namespace

std::string Slug(std::string_view text) {
  std::string slug;
  bool gap = false;
  while (!text.empty()) {
    const auto cp = text::DecodeUtf8(text);
    const std::size_t size = cp ? cp->size : 1;
    const std::string_view* latin = cp ? Transliterated(cp->value) : nullptr;
    const char byte = text.front();
    text.remove_prefix(size);
    std::string_view piece;
    std::string ascii;
    if (latin != nullptr) {
      piece = *latin;
      if (piece.empty()) continue;  // the hard and soft signs are silent
    } else if (size == 1 && text::IsAsciiAlnum(byte)) {
      ascii = std::string(1, text::AsciiLower(byte));
      piece = ascii;
    } else {
      gap = true;
      continue;
    }
    if (gap && !slug.empty()) slug += '-';
    gap = false;
    slug += piece;
  }
  return slug;
}

std::string ToHTML(std::string_view source, const Options& options) {
  RegisterExtensionsOnce();
  const std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), source.data(), source.size());
  const Node root(cmark_parser_finish(parser.get()));
  const std::vector<Node> replaced_headings = AnchorHeadings(root.get());
  HighlightCode(root.get());
  const std::unique_ptr<char, BufferFree> html(
      cmark_render_html(root.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  if (!html) return {};
  std::string out(html.get());
  if (!options.footnote_back_label.empty()) NameBackLinks(out, options.footnote_back_label);
  return out;
}

}  // namespace markdown
