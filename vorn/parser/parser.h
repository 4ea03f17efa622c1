// The recursive-descent parser: turns one unit's token stream into its syntax tree, a root block
// of declarations and a statement part. Every syntax error becomes a parser diagnostic at its
// token, and follow-set recovery skips to a token the enclosing construct can continue with, so
// the tree is always complete. The parser always terminates: every loop consumes a token or
// leaves, and nesting deeper than the stack can bear is refused with a diagnostic.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/token/handler.h"
#include "ostel/token/token.h"
#include "vorn/ast/ast.h"
#include "vorn/parser/blocks.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::parser {

using ostel::errors::ErrorHandler;
using ostel::errors::Failure;
using ostel::errors::FailureMap;
using ostel::support::Error;
using ostel::token::Token;
using ostel::token::TokenHandler;
using ostel::token::Tokens;
using ostel::token::TokenStream;
using ostel::typesystem::TypeRegistry;

// The parser's messages (component parser).
const FailureMap& Failures();
constexpr Failure kUndefinedState = 2001;
constexpr Failure kUnexpectedEndOfFile = 2002;
constexpr Failure kTrailingTokens = 2003;
constexpr Failure kNestingTooDeep = 2004;
constexpr Failure kExpectedUnitKeyword = 2005;
constexpr Failure kExpectedRelation = 2006;
constexpr Failure kExpectedPeriod = 2007;
constexpr Failure kExpectedIdentifier = 2008;
constexpr Failure kExpectedIdentifierOrWildcard = 2009;
constexpr Failure kWildcardNotAlone = 2010;
constexpr Failure kWildcardAlias = 2011;
constexpr Failure kExpectedEqual = 2012;
constexpr Failure kExpectedBecomes = 2013;
constexpr Failure kExpectedNumber = 2014;
constexpr Failure kExpectedSemicolon = 2015;
constexpr Failure kExpectedColon = 2016;
constexpr Failure kExpectedStatement = 2017;
constexpr Failure kExpectedStatementOrFunction = 2018;
constexpr Failure kExpectedCommaOrRightParenthesis = 2019;
constexpr Failure kExpectedReturnType = 2020;
constexpr Failure kUnexpectedReturnType = 2021;
constexpr Failure kExpectedThen = 2022;
constexpr Failure kExpectedDo = 2023;
constexpr Failure kExpectedUntil = 2024;
constexpr Failure kExpectedToOrDownto = 2025;
constexpr Failure kExpectedOf = 2026;
constexpr Failure kSemicolonBeforeElse = 2027;
constexpr Failure kExpectedEnd = 2028;
constexpr Failure kExpectedLeftParenthesis = 2029;
constexpr Failure kExpectedRightParenthesis = 2030;
constexpr Failure kExpectedLeftBracket = 2031;
constexpr Failure kExpectedRightBracket = 2032;
constexpr Failure kExpectedRange = 2033;
constexpr Failure kPackedWithoutStructure = 2034;
constexpr Failure kExpectedFactor = 2035;
constexpr Failure kUnexpectedAfterStatement = 2036;
constexpr Failure kUnexpectedTokens = 2037;
constexpr Failure kNonEmptyUnitStatement = 2038;
constexpr Failure kBorrowedWithoutPointer = 2039;
constexpr Failure kOwningWithoutPointer = 2040;
constexpr Failure kExpectedIs = 2041;
constexpr Failure kExpectedCapability = 2042;
constexpr Failure kLateSection = 2044;
constexpr Failure kLoopNameWithoutLoop = 2045;
constexpr Failure kInitializerInGroup = 2046;
constexpr Failure kExpectedBecomesOrIn = 2047;
constexpr Failure kPinInGroup = 2048;
constexpr Failure kAbsoluteInGroup = 2049;
constexpr Failure kAbsoluteWithInitializer = 2050;
constexpr Failure kAccessModeRepeated = 2051;
constexpr Failure kExpectedOnFail = 2052;
constexpr Failure kExpectedFailBinding = 2053;
constexpr Failure kMissingFailHandler = 2054;
constexpr Failure kContinueAfterAssignment = 2055;
constexpr Failure kTaskFails = 2056;
constexpr Failure kSynchronizedWithoutStatement = 2057;
constexpr Failure kTensorExtentCount = 2058;
constexpr Failure kConformantInGroup = 2059;
constexpr Failure kConstantWritableView = 2060;
constexpr Failure kExpectedStreamType = 2061;
constexpr Failure kGeneratorWithoutStream = 2062;
constexpr Failure kDefaultAfterLoop = 2063;
constexpr Failure kMisplacedExport = 2064;
constexpr Failure kReservedWordAsName = 2065;
constexpr Failure kExpectedValueParameterType = 2066;
constexpr Failure kTensorElement = 2067;
constexpr Failure kArrayElement = 2068;
constexpr Failure kLateImport = 2069;
constexpr Failure kRanklessTensor = 2070;

// The deepest nesting of blocks, statements, expressions and types the parser follows. Deeper
// input is refused with a diagnostic rather than risking the compiler's stack.
constexpr std::int64_t kMaximumNesting = 256;
// The deepest tree the parser builds, counting the operators of a chain («1 + 1 + …», «a.b.c…»)
// as levels: the tree services walk trees recursively, so a chain of a hundred thousand operators
// would overflow their stack. Deeper input is refused like too deep nesting.
constexpr std::int64_t kMaximumTreeDepth = 10000;
// Blocks nested deeper than this are reported, and parsed all the same.
constexpr std::int64_t kMaximumBlockDepth = 16;

// What a source file declares itself to be: none, a program, a library or an object (the
// platform's output kinds, of which a source names the first four).
using UnitKind = ostel::platform::OutputKind;

// What a parse answers. The root block and the token handler are there even when diagnostics
// were made; the caller decides from the error handler whether the unit goes on. `Err` is set
// only for an empty token list (2002), which is returned rather than reported.
struct ParseResult {
  UnitKind Kind = UnitKind::None;
  std::string Name;
  ast::Block* Root = nullptr;
  std::shared_ptr<ostel::token::TokenHandler> TokenHandler;
  Error Err;
};

// The frame in which synthesized shape types wait for the block that will hold them.
struct syntheticTypeFrame {
  std::set<std::string> names;
  std::vector<ast::Declaration*> pending;
};

class Parser {
 public:
  // Nodes are made in the arena, which must outlive the tree; blocks are opened and closed
  // through the block services.
  Parser(std::shared_ptr<const TokenStream> tokens, std::shared_ptr<ErrorHandler> errorHandler,
         const TypeRegistry* typeRegistry, ast::NodeArena& arena, BlockServices& blockServices);

  // Parses the unit. The block identifiers start above the base (the unit's index in the source
  // list times 1,000,000). A parser serves one parse: a second call is an internal failure (2001).
  ParseResult Parse(std::int64_t blockIdBase);

 private:
  friend class NestingGuard;
  friend class ChainGuard;
  using Declarations = std::vector<ast::Declaration*>;

  // One member of an identifier group: for "A = B", alias A and name B.
  struct identifierGroupMember {
    std::string name;
    std::int64_t nameIndex = 0;
    std::string alias;
    std::int64_t aliasIndex = 0;
  };
  struct IdentifierGroup {
    std::vector<identifierGroupMember> members;
    std::string typeText;
    std::int64_t typeIndex = 0;
    ast::Expression* initializer = nullptr;
    ast::Expression* absolute = nullptr;
  };
  struct Name {
    std::string text;
    std::int64_t index = 0;
  };
  struct CallParts {
    ast::IdentifierUse* use = nullptr;
    std::int64_t nameIndex = 0;
    std::int64_t endIndex = 0;
  };
  struct Consumption {
    ast::ConsumptionKind kind = ast::ConsumptionKind::ConsumptionNone;
    ast::Expression* defaultExpression = nullptr;
    ast::IdentifierUse* binding = nullptr;
    ast::Statement* handler = nullptr;
  };
  struct Denoter {
    ast::TypeExpression* expression = nullptr;
    std::string typeName;
    std::int64_t index = 0;
  };
  struct Bound {
    ast::Expression* expression = nullptr;
    std::int64_t index = 0;
    bool made = false;
  };

  // Token access and reporting (parser.cpp).
  bool nextToken() { return tokenHandler->NextTokenDescription(); }
  Token lastToken() const { return tokenHandler->LastToken(); }
  std::int64_t lastTokenIndex() const { return tokenHandler->LastTokenIndex(); }
  std::string_view lastTokenName() const { return tokenHandler->LastTokenName(); }
  std::string_view lastTokenValue() const { return tokenHandler->LastTokenValue(); }
  Token peekNextToken() const { return tokenHandler->PeekNextToken(); }
  Token peekTokenAt(std::int64_t n) const { return tokenHandler->PeekTokenAt(n); }
  // The text of the n-th token after the current one; empty outside the stream.
  std::string_view peekTokenValueAt(std::int64_t n) const;
  bool is(Token t) const { return lastToken() == t; }
  // A use of the name the last token spells, without arguments, at that token.
  ast::IdentifierUse* lastTokenUse(ast::IdentifierKind kind, ast::UsageMode mode, ast::LiteralSign sign);
  // The current token is an identifier spelled so.
  bool isWord(std::string_view word) const { return is(Token::Identifier) && lastTokenValue() == word; }
  // Once deep nesting made the parser abandon the input, the one diagnostic that says so stands
  // alone: the routines that unwind over the end of the file report nothing more.
  template <class... A>
  void appendError(Failure code, A&&... args) {
    if (abandoned_) return;
    tokenHandler->AppendError(
        tokenHandler->NewError(ostel::errors::Severity::Error, code, std::forward<A>(args)...));
  }
  void report(Failure code) { appendError(code, lastTokenName()); }
  void expect(Token t, Failure code);
  void recover(Failure code, const Tokens& expected, const Tokens& follow) {
    if (!abandoned_) tokenHandler->Recover(code, expected, follow);
  }
  bool taskDeclarationFollows() const;
  bool generatorDeclarationFollows() const;
  bool callbackDeclarationFollows() const;
  bool contextSensitiveDeclarationFollows() const;
  // Refuses input nested too deeply: reports once and skips to the end of the file, so that
  // every routine above unwinds at once.
  void abandonDeepNesting();

  // Unit entry (parser.cpp).
  void parseProgram();
  void parseLibrary();
  void parseObject();

  // Blocks and declaration sections (declarations.cpp).
  ast::Block* block(ast::Block* outer, std::int64_t depth, UnitKind unitKind, const Tokens& follow);
  Declarations genericWord();
  Declarations importWord();
  Declarations constantWord();
  ast::Declaration* constantEntry();
  ast::Declaration* constantIdentifier();
  Declarations functionProcedureWord(ast::Block* outer, std::int64_t depth, UnitKind unitKind, const Tokens& follow);
  ast::FunctionDeclaration* functionIdentifier(Token keywordKind, int headingForm);
  bool conformantBinderFollows() const;
  ast::ConformantSchema* conformantSchema();
  Name streamReturnType();

  // Variable sections (variables.cpp).
  Declarations variableWord(ast::VariableKind variableKind, bool oneGroup);

  // Statements (statements.cpp).
  ast::Statement* statement(const Tokens& follow);
  ast::Statement* callStatement(const Tokens& follow);
  ast::Statement* assignment(const Tokens& follow);
  ast::Expression* assignmentTarget(const Tokens& follow);
  ast::Statement* ifWord(const Tokens& follow);
  ast::Statement* caseWord(const Tokens& follow);
  ast::Statement* whileWord(const Tokens& follow);
  ast::Statement* repeatWord(const Tokens& follow);
  ast::Statement* forWord(const Tokens& follow);
  ast::Statement* forInTail(ast::IdentifierUse* controlVariable, const Tokens& follow, std::int64_t start);
  ast::Statement* beginWord(const Tokens& follow);
  ast::Statement* tapeWord(const Tokens& follow);
  ast::Statement* concurrentWord(const Tokens& follow);
  ast::Statement* leaveWord(const Tokens& follow);
  ast::Statement* nextWord(const Tokens& follow);
  ast::Statement* loopName(const Tokens& follow);
  ast::Statement* deferWord(const Tokens& follow);
  ast::Statement* disposeWord(const Tokens& follow);
  ast::Statement* failWord(const Tokens& follow);
  ast::Statement* emitWord(const Tokens& follow);
  ast::Statement* scheduleWord(const Tokens& follow);
  ast::Statement* synchronizedWord(const Tokens& follow);
  ast::Statement* selectWord(const Tokens& follow);
  // The statements of "begin", "tape" and "concurrent" up to (and with) their "end".
  ast::CompoundStatement* compoundBody(const Tokens& follow, bool concurrent, Consumption* failSection);
  Declarations inlineVariables(Declarations declarations);
  bool concurrentBlockFollows(Token t) const;
  // Asked after nearly every operand and statement, and nearly always false: inline.
  bool onFailSuffixFollows() const { return isWord("on") && peekNextToken() == Token::Identifier; }
  Name optionalLoopTarget();
  ast::Expression* optionalWhenGuard(const Tokens& follow);
  Consumption optionalConsumptionSuffix(const Tokens& follow, bool allowContinue);
  Consumption optionalConcurrentFailSection(const Tokens& follow);
  void applyLoopSuffix(ast::Statement* loop, const Tokens& follow);

  // Expressions and names (expressions.cpp).
  // The levels between boolean, relation and factor are compiled into their callers: every
  // operand passes all of them, and a call per level was a large part of their cost. They are
  // defined in expressions.cpp, so only that file calls them.
  ast::Expression* boolean(const Tokens& follow);
  [[gnu::always_inline]] inline ast::Expression* and_(const Tokens& follow);
  ast::Expression* relation(const Tokens& follow);
  [[gnu::always_inline]] inline ast::Expression* cast(const Tokens& follow);
  [[gnu::always_inline]] inline ast::Expression* arithmetic(const Tokens& follow);
  [[gnu::always_inline]] inline ast::Expression* term(const Tokens& follow);
  ast::Expression* factor(const Tokens& follow);
  ast::Expression* parenthesizedFactor(const Tokens& follow);
  std::pair<std::string, ast::Expression*> aggregateLiteralElement(const Tokens& follow);
  ast::SetConstructorExpression* setConstructorExpression(const Tokens& follow);
  ast::SetConstructorElement* setConstructorElement(const Tokens& follow);
  ast::Expression* allocation(const Tokens& follow);
  ast::Expression* parsePostfixSelections(ast::Expression* operand, const Tokens& follow);
  std::pair<ast::Expression*, bool> parseFieldSelection(ast::Expression* operand, const Tokens& follow);
  ast::Expression* parseIndexSelection(ast::Expression* operand, const Tokens& follow);
  ast::Payload* parseIndexPayload(const Tokens& follow);
  ast::Payload* parseRangePayloadTail(ast::Expression* lower, std::int64_t bracketIndex, const Tokens& follow);
  CallParts qualifiedCall(ast::IdentifierKind kind, ast::UsageMode mode, const Tokens& follow);
  CallParts qualifiedNameCall(const std::string& nameSpace, std::int64_t namespaceIndex, ast::IdentifierKind kind,
                              ast::UsageMode mode, const Tokens& follow);
  Name identifier(bool wildcardAllowed);
  void reportExpectedIdentifier(Failure code);
  std::vector<std::string> typeArgumentNames();
  std::string parameterizedTypeReference(std::string text);
  Name nameIdentifier(bool pointerFormsAllowed, bool qualificationAllowed);
  Name optionalFailsClause();
  IdentifierGroup identifierGroup(bool wildcardAllowed, bool aliasesAllowed, bool pointerFormsAllowed,
                                  bool initializerAllowed);
  std::pair<ast::IdentifierUse*, bool> untilOwner();
  ast::Expression* reserveCount(const Tokens& follow);

  // Types (types.cpp).
  Declarations typeWord();
  ast::Declaration* typeIdentifier();
  Denoter parseTypeDenoter(const std::string& name, std::int64_t nameIndex);
  ast::TypeExpression* recordWord(bool packed);
  ast::TypeExpression* arrayWord(bool packed);
  ast::TypeExpression* setWord();
  ast::TypeExpression* fileWord();
  ast::TypeExpression* spanWord();
  ast::TypeExpression* enumTypeExpression();
  ast::TypeExpression* errorDomainTypeExpression();
  ast::TypeExpression* subrangeTypeExpression();
  ast::TypeExpression* bitsetWord();
  ast::TypeExpression* wideIntegerWord(bool isSigned);
  ast::TypeExpression* bitrecordWord();
  ast::TypeExpression* tensorWord();
  ast::TypeExpression* dynamicTensorWord();
  std::vector<ast::BitrecordFieldDeclaration*> bitrecordFieldGroup();
  std::vector<ast::ArrayDimensionSpecifier*> parseArrayDimensions();
  std::vector<ast::ArrayDimensionSpecifier*> parseTensorDimensions();
  ast::ArrayDimensionSpecifier* parseArrayDimensionSpecifier();
  ast::ArrayDimensionSpecifier* parseArrayDimensionTypeSpecifier();
  ast::ArrayDimensionSpecifier* parseArrayDimensionRangeSpecifier();
  ast::ArrayDimensionSpecifier* parseTensorDimensionLength();
  Bound parseOrdinalBoundExpression(const Tokens& follow);
  bool shapeFormFollows() const;
  bool pointerTensorFormFollows() const;
  Name anonymousShapeType();
  std::string spellTokenSpan(std::int64_t first, std::int64_t end) const;
  bool syntheticTypeKnown(const std::string& name) const;
  void pushSyntheticTypeFrame();
  syntheticTypeFrame popSyntheticTypeFrame();
  ast::DataTypeDeclarationNode* newDataType(const std::string& name);
  ast::GenericDeclaration* newGeneric(const std::string& name, std::int64_t index);

  std::int64_t nextBlockId = 0;
  std::shared_ptr<ErrorHandler> errorHandler;
  std::shared_ptr<TokenHandler> tokenHandler;
  const TypeRegistry* typeRegistry;
  ast::Block* abstractSyntax = nullptr;
  Declarations pendingBodyDeclarations;
  std::unique_ptr<syntheticTypeFrame> pendingHeadingFrame;
  std::vector<syntheticTypeFrame> syntheticTypeFrames;
  bool exportPending = false;
  bool generatorBody = false;
  bool caseSelector = false;

  ast::NodeArena& arena_;
  BlockServices& blockServices_;
  bool used_ = false;
  std::int64_t nesting_ = 0;
  // Operators of the chains open on the current path.
  std::int64_t chainLinks_ = 0;
  bool abandoned_ = false;
  // The HashText of each name by its entry in the stream's value table, 0 until first needed. A
  // unit names a few hundred identifiers tens of thousands of times, each use needs its name's
  // hash, and all uses of a name share one entry: a name is hashed once. (A text whose hash is 0
  // is merely hashed at every use.)
  std::vector<std::uint64_t> knownHashes_;
};

// A parser over the token list that reports into the error handler, with the default block
// services unless others are given.
std::unique_ptr<Parser> NewParser(std::shared_ptr<const TokenStream> tokens, std::shared_ptr<ErrorHandler> errorHandler,
                                  const TypeRegistry* typeRegistry, ast::NodeArena& arena,
                                  BlockServices& blockServices = DefaultBlockServices());

// Scans and parses one source text: the scanner's and the parser's diagnostics go to the error
// handler, and the tree is made in the arena. This is the parse phase of one compilation unit.
ParseResult ParseSource(std::string_view source, std::shared_ptr<ErrorHandler> errorHandler,
                        const TypeRegistry* typeRegistry, ast::NodeArena& arena, std::int64_t blockIdBase,
                        BlockServices& blockServices = DefaultBlockServices());

}  // namespace vorn::parser
