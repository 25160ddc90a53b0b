// Splits template source into text and the tokens of `{{ }}` actions, with
// trim markers applied and comments dropped.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace view {

enum class TokenType {
  kText,
  kLeftDelim,
  kRightDelim,
  kIdentifier,  // a function name or keyword
  kField,       // ".Name"
  kVariable,    // "$" or "$name"
  kDot,         // "."
  kString,      // quoted; `text` holds the decoded value
  kRawString,   // backquoted; `text` holds the content
  kNumber,
  kPipe,
  kLeftParen,
  kRightParen,
  kDeclare,  // ":="
  kAssign,   // "="
  kComma,
  kEof,
};

struct Token {
  TokenType type;
  std::string text;
  int line = 1;
  bool space_before = false;  // white space separates it from the previous token
};

// A syntax error at a line; the caller adds the template's name.
struct SyntaxError {
  int line;
  std::string message;
};

std::expected<std::vector<Token>, SyntaxError> Lex(std::string_view source);

}  // namespace view
