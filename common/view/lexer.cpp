/*
 * Scans template source in one forward pass, switching between literal text and the inside of an
 * action. Run calls LexText until the input is used up; LexText emits the text before the next
 * opening delimiter and hands over to LexAction, which either drops a comment or emits tokens up
 * to the closing delimiter. The steps share a position, a line counter and a flag by which a
 * trimming close tells the next LexText to strip leading space. The first error ends the scan, and
 * no tokens are returned with it.
 */
#include "common/view/lexer.h"

#include <algorithm>

#include "common/text/ascii.h"
#include "common/text/utf8.h"

namespace view {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// The white space between words of an action: narrower than text::IsAsciiSpace,
// since form feeds and vertical tabs are not part of the language.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Names of functions, fields and variables: a letter or "_", then also digits.
bool IsNameStart(char c) { return text::IsAsciiAlpha(c) || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || text::IsAsciiDigit(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  std::expected<std::vector<Token>, SyntaxError> Run() {
    while (pos_ < src_.size()) {
      if (auto status = LexText(); !status) return std::unexpected(status.error());
    }
    // The parser clamps its look-ahead to the last token, so the list has to end with kEof, even
    // for an empty source.
    Emit(TokenType::kEof, "", false);
    return std::move(tokens_);
  }

 private:
  using Status = std::expected<void, SyntaxError>;

  std::unexpected<SyntaxError> Fail(std::string message) const {
    return std::unexpected(SyntaxError{line_, std::move(message)});
  }

  void Emit(TokenType type, std::string text, bool space_before) {
    tokens_.push_back(Token{type, std::move(text), line_, space_before});
  }

  // Moves to `to`, counting the lines passed.
  void Advance(std::size_t to) {
    // `to` must not lie before pos_, since the newlines are counted over the range between the
    // two.
    line_ += static_cast<int>(std::count(src_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                         src_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    pos_ = to;
  }

  bool LeftTrimAt(std::size_t open) const {
    const std::size_t dash = open + kOpen.size();
    // The dash trims only with white space after it: `{{- 3}}` trims and prints 3, while `{{-3}}`
    // is the number -3.
    return dash + 1 < src_.size() && src_[dash] == '-' && IsSpace(src_[dash + 1]);
  }

  Status LexText() {
    const std::size_t open = src_.find(kOpen, pos_);
    std::size_t begin = pos_;
    std::size_t end = open == std::string_view::npos ? src_.size() : open;
    // The flag is cleared even when no text stands before the next action, so a trim reaches no
    // further than that action.
    if (trim_next_text_) {
      while (begin < end && IsSpace(src_[begin])) ++begin;
      trim_next_text_ = false;
    }
    const bool left_trim = open != std::string_view::npos && LeftTrimAt(open);
    if (left_trim) {
      while (end > begin && IsSpace(src_[end - 1])) --end;
    }
    // Stepping over the trimmed space first gives the text token the line of its first kept
    // character. The next Advance then counts the newlines in the text and in its trimmed tail.
    Advance(begin);
    if (end > begin) Emit(TokenType::kText, std::string(src_.substr(begin, end - begin)), false);
    Advance(open == std::string_view::npos ? src_.size() : open);
    if (open == std::string_view::npos) return {};
    pos_ += kOpen.size() + (left_trim ? 2 : 0);
    return LexAction();
  }

  // After the comment's "*/": optional space, then "}}" or " -}}".
  Status LexCommentEnd() {
    std::size_t p = pos_;
    while (p < src_.size() && IsSpace(src_[p])) ++p;
    if (src_.substr(p).starts_with(kClose)) {
      Advance(p + kClose.size());
      return {};
    }
    if (p > pos_ && src_.substr(p).starts_with("-}}")) {
      Advance(p + 3);
      trim_next_text_ = true;
      return {};
    }
    return Fail("comment must be followed by the closing }}");
  }

  Status LexAction() {
    std::size_t p = pos_;
    while (p < src_.size() && IsSpace(src_[p])) ++p;
    if (src_.substr(p).starts_with("/*")) {
      const std::size_t close = src_.find("*/", p + 2);
      if (close == std::string_view::npos) return Fail("unclosed comment");
      Advance(close + 2);
      return LexCommentEnd();
    }
    Emit(TokenType::kLeftDelim, "", false);
    bool space = false;
    while (true) {
      if (pos_ >= src_.size()) return Fail("unclosed action");
      const char c = src_[pos_];
      if (IsSpace(c)) {
        std::size_t q = pos_;
        while (q < src_.size() && IsSpace(src_[q])) ++q;
        Advance(q);
        // This close is looked for only after white space; in `{{x-}}` the dash reaches LexToken
        // and fails as an unexpected character.
        if (src_.substr(pos_).starts_with("-}}")) {
          Emit(TokenType::kRightDelim, "", true);
          pos_ += 3;
          trim_next_text_ = true;
          return {};
        }
        space = true;
        continue;
      }
      if (src_.substr(pos_).starts_with(kClose)) {
        Emit(TokenType::kRightDelim, "", space);
        pos_ += kClose.size();
        return {};
      }
      if (auto status = LexToken(space); !status) return status;
      space = false;
    }
  }

  // Reads one token at pos_, which LexAction has checked to be inside the source and not white
  // space. At the last character `next` is '\0', which matches none of the tests on it.
  Status LexToken(bool space) {
    const char c = src_[pos_];
    const char next = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    switch (c) {
      case '|':
        return Single(TokenType::kPipe, space);
      case '(':
        return Single(TokenType::kLeftParen, space);
      case ')':
        return Single(TokenType::kRightParen, space);
      case ',':
        return Single(TokenType::kComma, space);
      case '=':
        return Single(TokenType::kAssign, space);
      case ':':
        if (next != '=') return Fail("expected := after :");
        Emit(TokenType::kDeclare, ":=", space);
        pos_ += 2;
        return {};
      case '"':
        return LexQuoted(space);
      case '`':
        return LexRaw(space);
      case '$':
        return LexVariable(space);
      case '.':
        if (text::IsAsciiDigit(next)) return LexNumber(space);
        return LexDotOrFields(space);
      default:
        break;
    }
    // A sign only ever starts a number. `1-2` becomes the tokens 1 and -2 with no space between
    // them, which the parser then rejects.
    if (text::IsAsciiDigit(c) ||
        ((c == '+' || c == '-') && (text::IsAsciiDigit(next) || next == '.'))) {
      return LexNumber(space);
    }
    if (IsNameStart(c)) {
      std::size_t q = pos_;
      while (q < src_.size() && IsNameChar(src_[q])) ++q;
      Emit(TokenType::kIdentifier, std::string(src_.substr(pos_, q - pos_)), space);
      pos_ = q;
      return LexFieldsAfterTerm();
    }
    return Fail(std::string("unexpected character '") + c + "' in action");
  }

  Status Single(TokenType type, bool space) {
    Emit(type, std::string(1, src_[pos_]), space);
    ++pos_;
    // Lets `(f .X).Name` take a field of the parenthesized result.
    if (type == TokenType::kRightParen) return LexFieldsAfterTerm();
    return {};
  }

  // ".a.b" right after a term (no space) continues it as a field chain.
  Status LexFieldsAfterTerm() {
    // These tokens carry space_before = false, which is how the parser tells `$x.Name` from `$x
    // .Name`. A dot with no name after it is left for the caller.
    while (pos_ + 1 < src_.size() && src_[pos_] == '.' && IsNameStart(src_[pos_ + 1])) {
      std::size_t q = pos_ + 1;
      while (q < src_.size() && IsNameChar(src_[q])) ++q;
      Emit(TokenType::kField, std::string(src_.substr(pos_ + 1, q - pos_ - 1)), false);
      pos_ = q;
    }
    return {};
  }

  Status LexDotOrFields(bool space) {
    if (pos_ + 1 < src_.size() && IsNameStart(src_[pos_ + 1])) {
      const std::size_t before = tokens_.size();
      if (auto status = LexFieldsAfterTerm(); !status) return status;
      // LexFieldsAfterTerm marks its fields as unspaced, but here the first one starts a term of
      // its own and needs the real spacing. The check above guarantees that at least one field was
      // added, so the index exists.
      tokens_[before].space_before = space;
      return {};
    }
    Emit(TokenType::kDot, ".", space);
    ++pos_;
    return {};
  }

  // The token's text keeps the "$", and a lone "$" is valid.
  Status LexVariable(bool space) {
    std::size_t q = pos_ + 1;
    while (q < src_.size() && IsNameChar(src_[q])) ++q;
    Emit(TokenType::kVariable, std::string(src_.substr(pos_, q - pos_)), space);
    pos_ = q;
    return LexFieldsAfterTerm();
  }

  // Only finds where the literal ends; underscores stay in the text, and the parser's ParseNumber
  // checks and converts it.
  Status LexNumber(bool space) {
    std::size_t q = pos_;
    if (src_[q] == '+' || src_[q] == '-') ++q;
    auto digits = [&](auto accept) {
      while (q < src_.size() && (accept(src_[q]) || src_[q] == '_')) ++q;
    };
    if (q + 1 < src_.size() && src_[q] == '0' &&
        std::string_view("xXoObB").find(src_[q + 1]) != std::string_view::npos) {
      q += 2;
      // Hex digits are accepted after all three prefixes, so `0b12` passes here and is refused by
      // ParseNumber.
      digits(text::IsAsciiHexDigit);
    } else {
      digits(text::IsAsciiDigit);
      if (q < src_.size() && src_[q] == '.') {
        ++q;
        digits(text::IsAsciiDigit);
      }
      if (q < src_.size() && (src_[q] == 'e' || src_[q] == 'E')) {
        ++q;
        if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
        digits(text::IsAsciiDigit);
      }
    }
    // Stops a number from running into a name or a second dot: `12ab` fails with "12a" in the
    // message, `1.2.3` with "1.2.".
    if (q < src_.size() && (IsNameChar(src_[q]) || src_[q] == '.')) {
      return Fail("bad number syntax: " + std::string(src_.substr(pos_, q + 1 - pos_)));
    }
    Emit(TokenType::kNumber, std::string(src_.substr(pos_, q - pos_)), space);
    pos_ = q;
    return {};
  }

  Status LexRaw(bool space) {
    const std::size_t close = src_.find('`', pos_ + 1);
    if (close == std::string_view::npos) return Fail("unterminated raw string");
    // Emitted before advancing, so a string spanning lines carries the line of its opening
    // backquote.
    Emit(TokenType::kRawString, std::string(src_.substr(pos_ + 1, close - pos_ - 1)), space);
    Advance(close + 1);
    return {};
  }

  Status LexQuoted(bool space) {
    std::string value;
    std::size_t q = pos_ + 1;
    while (true) {
      // A newline cannot get into the literal, raw or after a backslash, so pos_ can be set at the
      // end without counting lines.
      if (q >= src_.size() || src_[q] == '\n') return Fail("unterminated quoted string");
      const char c = src_[q];
      if (c == '"') break;
      if (c != '\\') {
        value += c;
        ++q;
        continue;
      }
      if (++q >= src_.size()) return Fail("unterminated quoted string");
      const char e = src_[q++];
      switch (e) {
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        case 'a':
          value += '\a';
          break;
        case 'b':
          value += '\b';
          break;
        case 'f':
          value += '\f';
          break;
        case 'v':
          value += '\v';
          break;
        case '\\':
        case '"':
        case '\'':
          value += e;
          break;
        case 'x':
        case 'u':
        case 'U': {
          const int count = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          char32_t cp = 0;
          // Exactly `count` digits are required. Eight hex digits fill 32 bits, so cp cannot
          // overflow before the range check.
          for (int i = 0; i < count; ++i, ++q) {
            const int d = q < src_.size() ? text::HexDigitValue(src_[q]) : -1;
            if (d < 0) return Fail("bad escape in quoted string");
            cp = cp * 16 + static_cast<char32_t>(d);
          }
          if (e == 'x') {
            value += static_cast<char>(cp);
          } else {
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
              return Fail("bad code point in quoted string");
            }
            text::AppendUtf8(value, cp);
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            // Octal escapes take exactly three digits: \101 is 65, "A", while \400 is 256 and does
            // not fit a byte.
            int octal = e - '0';
            for (int i = 0; i < 2; ++i, ++q) {
              if (q >= src_.size() || src_[q] < '0' || src_[q] > '7') {
                return Fail("bad escape in quoted string");
              }
              octal = octal * 8 + (src_[q] - '0');
            }
            if (octal > 255) return Fail("bad escape in quoted string");
            value += static_cast<char>(octal);
            break;
          }
          return Fail(std::string("unknown escape \\") + e + " in quoted string");
      }
    }
    Emit(TokenType::kString, std::move(value), space);
    pos_ = q + 1;
    return {};
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  // Set by a trimming close and consumed by the next LexText.
  bool trim_next_text_ = false;
  std::vector<Token> tokens_;
};

}  // namespace

// Tokens own copies of their text, so the result may outlive `source`.
std::expected<std::vector<Token>, SyntaxError> Lex(std::string_view source) {
  return Lexer(source).Run();
}

}  // namespace view
