// What the parser's routines share: the token lists, the identifier kinds and usage modes they
// give the names they make, and the guard that bounds the nesting.
#pragma once

#include "vorn/parser/parser.h"

namespace vorn::parser {

using ast::IdentifierKind;
using ast::UsageMode;
using ostel::token::In;
using ostel::token::Set;

inline constexpr Tokens declarationStart{Token::Generic,  Token::Import,   Token::Constant, Token::Type,
                                         Token::Variable, Token::Function, Token::Procedure};
inline constexpr Tokens libraryDeclarationStart = declarationStart;
inline constexpr Tokens objectDeclarationStart{Token::Generic, Token::Import,   Token::Constant,
                                               Token::Type,    Token::Function, Token::Procedure};
inline constexpr Tokens functionStart{Token::Export, Token::Function, Token::Procedure};
inline constexpr Tokens parameterGroupStart{Token::Identifier, Token::Constant};
inline constexpr Tokens statementStart{Token::Dereference, Token::Identifier, Token::If,      Token::While,
                                       Token::Repeat,      Token::For,        Token::Case,    Token::Begin,
                                       Token::Leave,       Token::Dispose,    Token::Defer};
inline constexpr Tokens relationalOperators{Token::Equal,   Token::NotEqual,     Token::Less, Token::LessEqual,
                                            Token::Greater, Token::GreaterEqual, Token::In};
inline constexpr Tokens factorStart{Token::Identifier, Token::Integer,       Token::FloatingPoint, Token::Unicode,
                                    Token::String,     Token::LeftParenthesis, Token::LeftBracket, Token::New,
                                    Token::Nil,        Token::MaskedInteger, Token::RegexLiteral};
inline constexpr Tokens expressionStart = Set(factorStart, Token::Plus, Token::Minus, Token::AddressOf,
                                              Token::Dereference, Token::Not, Token::Odd);
inline constexpr Tokens noTokens{};

// Identifier kinds and usage modes of the names the parser makes.
inline constexpr IdentifierKind kValueNames = IdentifierKind::Constant | IdentifierKind::Parameter |
                                              IdentifierKind::Variable;
inline constexpr IdentifierKind kStorageNames = IdentifierKind::Parameter | IdentifierKind::Variable;
inline constexpr IdentifierKind kCallableNames = IdentifierKind::Signature | IdentifierKind::Function |
                                                 IdentifierKind::Procedure;
inline constexpr IdentifierKind kFunctionNames = IdentifierKind::Signature | IdentifierKind::Function;
inline constexpr IdentifierKind kOwnerNames = IdentifierKind::Function | IdentifierKind::Procedure;
inline constexpr IdentifierKind kTypeNames = IdentifierKind::DataType;

inline constexpr UsageMode kRead = UsageMode::Right | UsageMode::Read;
inline constexpr UsageMode kWrite = UsageMode::Left | UsageMode::Write;
inline constexpr UsageMode kWriteThrough = UsageMode::Left | UsageMode::Dereference | UsageMode::Write;
inline constexpr UsageMode kReadThrough = UsageMode::Left | UsageMode::Dereference | UsageMode::Read;
inline constexpr UsageMode kAddress = UsageMode::Left | UsageMode::Address;

// Counts one level of nesting for as long as it lives. When the level is too deep, `ok` is false
// and the input has been abandoned; the routine returns at once.
class NestingGuard {
 public:
  explicit NestingGuard(Parser& parser) : parser_(parser) {
    ok = ++parser_.nesting_ <= kMaximumNesting;
    if (!ok) parser_.abandonDeepNesting();
  }
  ~NestingGuard() { --parser_.nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

  bool ok;

 private:
  Parser& parser_;
};

// Counts the operators of one chain for as long as it lives. `Link` adds one; when the tree would
// grow deeper than the walkers can follow, the input is abandoned and `Link` gives false.
class ChainGuard {
 public:
  explicit ChainGuard(Parser& parser) : parser_(parser) {}
  ~ChainGuard() { parser_.chainLinks_ -= links_; }
  ChainGuard(const ChainGuard&) = delete;
  ChainGuard& operator=(const ChainGuard&) = delete;

  // True when one more link stays within the depth the walkers can follow.
  static bool Fits(const Parser& parser) { return parser.nesting_ + parser.chainLinks_ < kMaximumTreeDepth; }

  bool Link() {
    ++links_;
    ++parser_.chainLinks_;
    if (parser_.nesting_ + parser_.chainLinks_ <= kMaximumTreeDepth) return true;
    parser_.abandonDeepNesting();
    return false;
  }

 private:
  Parser& parser_;
  std::int64_t links_ = 0;
};

inline bool isTensorWordSpelling(std::string_view word) {
  return word == "vector" || word == "matrix" || word == "tensor";
}

}  // namespace vorn::parser
