#include "common/highlight/highlight.h"

// The library's headers use Qt's bare keywords; this file needs none of them.
#define QT_NO_KEYWORDS

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QString>

#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "common/text/ascii.h"
#include "common/text/utf8.h"

namespace highlight {
namespace {

namespace ksh = KSyntaxHighlighting;

// A fence's info word longer than this, or with other characters, names no
// language: it is not looked up at all.
constexpr std::size_t kMaxLanguage = 32;

std::string Lower(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = text::AsciiLower(c);
  return lower;
}

bool IsLanguageWord(std::string_view word) {
  if (word.empty() || word.size() > kMaxLanguage) return false;
  for (const char c : word) {
    if (!text::IsAsciiAlnum(c) && c != '+' && c != '#' && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

// The class of a token's kind; empty for plain text, which gets no span.
std::string_view ClassOf(ksh::Theme::TextStyle style) {
  using S = ksh::Theme::TextStyle;
  switch (style) {
    case S::Normal:
      return {};
    case S::Keyword:
      return "hl-keyword";
    case S::ControlFlow:
      return "hl-keyword";
    case S::Function:
      return "hl-function";
    case S::Variable:
      return "hl-variable";
    case S::Operator:
      return "hl-operator";
    case S::BuiltIn:
      return "hl-builtin";
    case S::Extension:
      return "hl-builtin";
    case S::Preprocessor:
      return "hl-preprocessor";
    case S::Import:
      return "hl-preprocessor";
    case S::Attribute:
      return "hl-attribute";
    case S::Char:
      return "hl-string";
    case S::String:
      return "hl-string";
    case S::VerbatimString:
      return "hl-string";
    case S::SpecialString:
      return "hl-string";
    case S::SpecialChar:
      return "hl-special";
    case S::DataType:
      return "hl-type";
    case S::DecVal:
      return "hl-number";
    case S::BaseN:
      return "hl-number";
    case S::Float:
      return "hl-number";
    case S::Constant:
      return "hl-constant";
    case S::Comment:
      return "hl-comment";
    case S::Documentation:
      return "hl-comment";
    case S::Annotation:
      return "hl-comment";
    case S::CommentVar:
      return "hl-comment";
    case S::RegionMarker:
      return "hl-comment";
    case S::Information:
      return "hl-alert";
    case S::Warning:
      return "hl-alert";
    case S::Alert:
      return "hl-alert";
    case S::Error:
      return "hl-error";
    case S::Others:
      return "hl-other";
  }
  return {};
}

void AppendEscaped(std::string& out, QStringView piece) {
  const QByteArray utf8 = piece.toUtf8();
  for (const char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// Writes one line at a time: the library reports each token's range in the
// line, and whatever it does not report is plain text.
class HtmlWriter final : public ksh::AbstractHighlighter {
 public:
  explicit HtmlWriter(const ksh::Definition& definition) { setDefinition(definition); }

  std::string Write(const QString& code) {
    ksh::State state;
    int start = 0;
    while (start <= code.size()) {
      int end = code.indexOf(u'\n', start);
      const bool last = end < 0;
      if (last) end = code.size();
      line_ = QStringView(code).mid(start, end - start);
      written_ = 0;
      state = highlightLine(line_, state);
      Put({}, line_.mid(written_));
      Close();
      if (last) break;
      html_ += '\n';
      start = end + 1;
    }
    return std::move(html_);
  }

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    if (offset > written_) Put({}, line_.mid(written_, offset - written_));
    Put(ClassOf(format.textStyle()), line_.mid(offset, length));
    written_ = offset + length;
  }

 private:
  // Appends a piece of the line; neighbours of one kind share a span.
  void Put(std::string_view name, QStringView piece) {
    if (piece.isEmpty()) return;
    if (name != open_) {
      Close();
      if (!name.empty()) {
        html_ += "<span class=\"";
        html_ += name;
        html_ += "\">";
      }
      open_ = name;
    }
    AppendEscaped(html_, piece);
  }

  void Close() {
    if (!open_.empty()) html_ += "</span>";
    open_ = {};
  }

  QStringView line_;
  int written_ = 0;
  std::string_view open_;
  std::string html_;
};

// The library reads its definitions lazily and shares them between users,
// and is not safe to use from two threads at once: one set per process,
// behind a lock (code is converted when an article is saved, not per read).
class Engine {
 public:
  Engine() {
    for (const ksh::Definition& definition : repository_.definitions()) {
      if (definition.isHidden()) continue;
      by_name_.emplace(Lower(definition.name().toStdString()), definition);
    }
  }

  std::optional<std::string> ToHTML(std::string_view language, std::string_view code) {
    const std::scoped_lock lock(mutex_);
    const ksh::Definition definition = Find(language);
    if (!definition.isValid()) return std::nullopt;
    HtmlWriter writer(definition);
    return writer.Write(QString::fromUtf8(code.data(), static_cast<int>(code.size())));
  }

 private:
  // A language by its own name ("Python", "C++") or by a file name ending
  // ("py", "cpp", "js"), as authors write fences.
  ksh::Definition Find(std::string_view language) const {
    const std::string key = Lower(language);
    if (const auto found = by_name_.find(key); found != by_name_.end()) return found->second;
    const ksh::Definition by_ending =
        repository_.definitionForFileName(QString::fromStdString("code." + key));
    return by_ending.isHidden() ? ksh::Definition() : by_ending;
  }

  std::mutex mutex_;
  ksh::Repository repository_;
  std::map<std::string, ksh::Definition> by_name_;
};

}  // namespace

std::optional<std::string> ToHTML(std::string_view language, std::string_view code) {
  // Qt's strings of this version count in int.
  if (code.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
    return std::nullopt;
  }
  if (!IsLanguageWord(language) || !text::IsValidUtf8(code)) return std::nullopt;
  static Engine engine;
  return engine.ToHTML(language, code);
}

}  // namespace highlight
