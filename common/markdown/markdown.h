// Markdown to HTML with the usual extensions (tables, strikethrough,
// autolinks, task lists, footnotes), fenced code marked with its language and
// highlighted when the language is known, and headings that carry stable,
// unique id anchors. Raw HTML in the source is kept.
#pragma once

#include <string>
#include <string_view>

namespace markdown {

struct Options {
  // What a footnote's link back to where it is cited is called for a screen
  // reader, in the reader's language; empty keeps the converter's English
  // "Back to content".
  std::string_view footnote_back_label;
};

// The HTML of a Markdown source. Blank or empty input gives "".
std::string ToHTML(std::string_view source, const Options& options = {});

// An anchor for a heading text: ASCII letters and digits in lower case,
// Cyrillic transliterated to Latin, every other run of characters one
// hyphen, none at either end. Empty when nothing is left.
std::string Slug(std::string_view text);

}  // namespace markdown
