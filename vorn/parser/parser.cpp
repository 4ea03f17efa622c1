/*
 * Runs the parse of one unit and holds the token helpers that the grammar routines share.
 * ParseSource scans the text into a token stream, a Parser reads the heading from it, and block
 * then builds the tree kept in abstractSyntax. Scanner, parser and token handler share one error
 * handler. Routines test the handler's last token first and move on with nextToken once it is used
 * up.
 */
#include "vorn/parser/parser.h"

#include "ostel/support/text_hash.h"
#include "ostel/typesystem/registry.h"
#include "vorn/parser/parser_impl.h"
#include "vorn/scanner/scanner.h"

namespace vorn::parser {

using ostel::errors::Component;
using ostel::errors::Severity;

Parser::Parser(std::shared_ptr<const TokenStream> tokens, std::shared_ptr<ErrorHandler> errorHandler,
               const TypeRegistry* typeRegistry, ast::NodeArena& arena, BlockServices& blockServices)
    : errorHandler(errorHandler),
      tokenHandler(ostel::token::NewTokenHandler(std::move(tokens), errorHandler, Component::Parser, Failures())),
      typeRegistry(typeRegistry),
      arena_(arena),
      blockServices_(blockServices) {
  // The constructor has already moved tokens into the handler, so the stream is fetched back from
  // there. One zeroed slot per value-table entry lets lastTokenUse index without a bounds check.
  if (const auto& stream = tokenHandler->Stream()) knownHashes_.assign(stream->ValueCount(), 0);
}

std::string_view Parser::peekTokenValueAt(std::int64_t n) const {
  if (n < 1) return {};
  auto [description, ok] = tokenHandler->GetTokenDescription(lastTokenIndex() + n);
  return ok ? description.TokenValue : std::string_view();
}

ast::IdentifierUse* Parser::lastTokenUse(ast::IdentifierKind kind, ast::UsageMode mode, ast::LiteralSign sign) {
  const std::string_view name = lastTokenValue();
  const TokenStream::ValueIndex value = tokenHandler->LastTokenValueIndex();
  // Held by reference so that a computed hash stays in the table for later uses of the name.
  std::uint64_t& known = knownHashes_[value];
  if (known == 0) known = ostel::support::HashText(name);
  return ast::newIdentifierUse(arena_, name, known, kind, mode, sign, lastTokenIndex());
}

// A mismatch consumes nothing: when the semicolon after the unit name is missing, the token found
// instead is still current as the block starts.
void Parser::expect(Token t, Failure code) {
  if (is(t)) {
    nextToken();
  } else {
    report(code);
  }
}

// The word arrives as a plain identifier, so the token after it decides: "task Run" opens a
// declaration, "task := 1" does not.
bool Parser::taskDeclarationFollows() const { return isWord("task") && peekNextToken() == Token::Identifier; }
bool Parser::generatorDeclarationFollows() const {
  return isWord("generator") && peekNextToken() == Token::Identifier;
}
bool Parser::callbackDeclarationFollows() const {
  return isWord("callback") && peekNextToken() == Token::Identifier;
}
bool Parser::contextSensitiveDeclarationFollows() const {
  return taskDeclarationFollows() || generatorDeclarationFollows() || callbackDeclarationFollows();
}

void Parser::abandonDeepNesting() {
  if (abandoned_) return;
  // Must come before abandoned_ is set, which silences appendError. The 257th nesting level with
  // no open chain reports 257.
  appendError(kNestingTooDeep, nesting_ + chainLinks_);
  abandoned_ = true;
  while (nextToken()) {
  }
}

ParseResult Parser::Parse(std::int64_t blockIdBase) {
  // With a base of 0, nextBlockId is still 0 right after it is set, so used_ is needed to catch a
  // second call.
  if (used_ || nextBlockId != 0 || !errorHandler || !tokenHandler || !typeRegistry || abstractSyntax) {
    ostel::errors::RaiseFatal(Component::Parser, Failures(), kUndefinedState, nullptr);
  }
  used_ = true;
  nextToken();
  if (tokenHandler->Stream()->Empty()) {
    return {UnitKind::None, "", nullptr, tokenHandler,
            ostel::errors::NewGeneralError(Component::Parser, Failures(), Severity::Error, kUnexpectedEndOfFile,
                                           nullptr)};
  }
  nextBlockId = blockIdBase;

  UnitKind kind = UnitKind::None;
  switch (lastToken()) {
    case Token::Program:
      kind = UnitKind::Program;
      break;
    case Token::Library:
      kind = UnitKind::Library;
      break;
    case Token::Object:
      kind = UnitKind::Object;
      break;
    default:
      break;
  }
  // Without a unit keyword no block is parsed: the result has a null root and an empty Err, and
  // the diagnostic is in the error handler.
  if (kind == UnitKind::None) {
    report(kExpectedUnitKeyword);
    return {UnitKind::None, "", nullptr, tokenHandler, nullptr};
  }
  nextToken();

  std::string name;
  if (!is(Token::Identifier)) {
    reportExpectedIdentifier(kExpectedIdentifier);
    // Recovery may stop at an identifier, which then becomes the name, or at the semicolon, which
    // leaves the name empty.
    recover(kExpectedIdentifier, {Token::Identifier}, {Token::Semicolon});
  }
  if (is(Token::Identifier)) {
    name = std::string(lastTokenValue());
    nextToken();
  }
  expect(Token::Semicolon, kExpectedSemicolon);

  switch (kind) {
    case UnitKind::Program:
      parseProgram();
      break;
    case UnitKind::Library:
      parseLibrary();
      break;
    default:
      parseObject();
      break;
  }

  if (!is(Token::Dot)) report(kExpectedPeriod);
  if (!tokenHandler->IsFullyParsed()) {
    tokenHandler->SetFullyParsed();
    appendError(kTrailingTokens);
  }
  return {kind, name, abstractSyntax, tokenHandler, nullptr};
}

void Parser::parseProgram() {
  abstractSyntax = block(nullptr, 0, UnitKind::Program, Set(declarationStart, statementStart, Token::Dot));
}

void Parser::parseLibrary() {
  abstractSyntax = block(nullptr, 0, UnitKind::Library, Set(libraryDeclarationStart, statementStart, Token::Dot));
}

void Parser::parseObject() {
  // Unlike the program and library sets, this follow set has no Variable.
  abstractSyntax = block(nullptr, 0, UnitKind::Object, Set(objectDeclarationStart, statementStart, Token::Dot));
}

std::unique_ptr<Parser> NewParser(std::shared_ptr<const TokenStream> tokens, std::shared_ptr<ErrorHandler> errorHandler,
                                  const TypeRegistry* typeRegistry, ast::NodeArena& arena,
                                  BlockServices& blockServices) {
  return std::make_unique<Parser>(std::move(tokens), std::move(errorHandler), typeRegistry, arena, blockServices);
}

ParseResult ParseSource(std::string_view source, std::shared_ptr<ErrorHandler> errorHandler,
                        const TypeRegistry* typeRegistry, ast::NodeArena& arena, std::int64_t blockIdBase,
                        BlockServices& blockServices) {
  auto scanner = scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), errorHandler);
  auto tokens = std::make_shared<const TokenStream>(scanner.Scan(source));
  auto parser = NewParser(std::move(tokens), std::move(errorHandler), typeRegistry, arena, blockServices);
  // The parser dies on return, but the root lives in the arena and the result shares ownership of
  // the token handler.
  return parser->Parse(blockIdBase);
}

}  // namespace vorn::parser
