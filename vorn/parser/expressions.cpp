// Expressions by precedence level, literals, aggregates, set constructors, allocations, postfix
// selections and calls; and the name routines: identifiers, type names with their pointer forms
// and type arguments, identifier groups and the fails clause.
#include "vorn/parser/parser.h"
#include "vorn/parser/parser_impl.h"

namespace vorn::parser {

using ast::Expression;

// Entry point for expressions, at the lowest precedence. The levels below it, loosest first, are
// `and`, then `not`, `odd` and comparisons, then `as`, then `+ -`, then `* / mod shl shr` and the
// dot product, then factors. Nested expressions come back through this method, so the nesting
// guard sits here. Null means that no usable expression was read.
Expression* Parser::boolean(const Tokens& follow) {
  NestingGuard guard(*this);
  if (!guard.ok) return nullptr;
  const Tokens operandFollow = Set(follow, Token::Or, Token::Xor);
  Expression* left = and_(operandFollow);
  Expression* made = nullptr;
  // A long chain such as `a or b or c` deepens the tree on its left side without any recursion, so
  // the nesting guard does not see it. The chain guard counts these links and ends the loop at the
  // limit.
  ChainGuard chain(*this);
  while ((is(Token::Or) || is(Token::Xor)) && chain.Link()) {
    auto op = is(Token::Or) ? ast::LogicalOperator::Or : ast::LogicalOperator::Xor;
    std::int64_t index = lastTokenIndex();
    nextToken();
    Expression* right = and_(operandFollow);
    // Operators group to the left: `a or b or c` becomes `(a or b) or c`. If an operand failed,
    // the last complete operation is kept, so a bad third operand still leaves `a or b`. With no
    // complete operation yet the result is null.
    left = left && right ? (made = ast::newLogicalOperation(arena_, op, left, right, index)) : made;
  }
  return made ? made : left;
}

// Works like boolean() one level tighter, so `a or b and c` is read as `a or (b and c)`.
Expression* Parser::and_(const Tokens& follow) {
  const Tokens operandFollow = Set(follow, Token::And);
  Expression* left = relation(operandFollow);
  Expression* made = nullptr;
  ChainGuard chain(*this);
  while (is(Token::And) && chain.Link()) {
    std::int64_t index = lastTokenIndex();
    nextToken();
    Expression* right = relation(operandFollow);
    left = left && right ? (made = ast::newLogicalOperation(arena_, ast::LogicalOperator::And, left, right, index))
                         : made;
  }
  return made ? made : left;
}

// Handles `not`, `odd` and at most one comparison. There is no loop, so `a < b < c` is never built
// as a chain of comparisons.
Expression* Parser::relation(const Tokens& follow) {
  if (is(Token::Not)) {
    // `not` takes a whole relation as its operand, so `not a = b` negates the comparison. The
    // method calls itself without passing through boolean(), so a run of `not not not` needs its
    // own guard.
    NestingGuard guard(*this);
    if (!guard.ok) return nullptr;
    std::int64_t index = lastTokenIndex();
    nextToken();
    Expression* operand = relation(follow);
    return operand ? ast::newUnaryLogicalOperation(arena_, ast::LogicalOperator::Not, operand, index) : nullptr;
  }
  if (is(Token::Odd)) {
    std::int64_t index = lastTokenIndex();
    nextToken();
    // The operand is read at the cast level, so `odd n + 1` tests the sum. No comparison is looked
    // for after it.
    Expression* operand = cast(follow);
    return operand ? ast::newUnaryArithmeticOperation(arena_, ast::ArithmeticOperator::Odd, operand, index) : nullptr;
  }
  Expression* left = cast(Set(follow, relationalOperators));
  if (!relationalOperators.Contains(lastToken())) return left;
  // The token is known to be a relational operator, and the switch names all those handled except
  // `=`, which keeps this initial value.
  ast::ComparisonOperator op = ast::ComparisonOperator::Equal;
  switch (lastToken()) {
    case Token::NotEqual:
      op = ast::ComparisonOperator::NotEqual;
      break;
    case Token::Less:
      op = ast::ComparisonOperator::Less;
      break;
    case Token::LessEqual:
      op = ast::ComparisonOperator::LessEqual;
      break;
    case Token::Greater:
      op = ast::ComparisonOperator::Greater;
      break;
    case Token::GreaterEqual:
      op = ast::ComparisonOperator::GreaterEqual;
      break;
    case Token::In:
      op = ast::ComparisonOperator::In;
      break;
    default:
      break;
  }
  std::int64_t index = lastTokenIndex();
  nextToken();
  Expression* right = cast(follow);
  // When the right side is missing the left operand is returned alone, unlike in the operator
  // loops, which drop an incomplete first pair.
  if (left && right) return ast::newComparisonOperation(arena_, op, left, right, index);
  return left;
}

// `as` binds more loosely than arithmetic, so `a + b as float64` converts the sum. It can be
// repeated: `x as T as U` converts to T first and then to U.
Expression* Parser::cast(const Tokens& follow) {
  Expression* left = arithmetic(Set(follow, Token::As));
  Expression* made = nullptr;
  ChainGuard chain(*this);
  while (is(Token::As) && chain.Link()) {
    std::int64_t index = lastTokenIndex();
    nextToken();
    Expression* type = nullptr;
    if (is(Token::Identifier)) {
      // The target is a single identifier, recorded as a use that may only name a type. Qualified
      // names and type arguments are not read here.
      type = lastTokenUse(kTypeNames, kRead, ast::LiteralSign::NoSign);
      nextToken();
    } else {
      reportExpectedIdentifier(kExpectedIdentifier);
    }
    left = left && type ? (made = ast::newConversionOperation(arena_, ast::ConversionOperator::Cast, left, type, index))
                        : made;
  }
  return made ? made : left;
}

// Groups to the left like the levels above, which matters for subtraction: `a - b - c` is `(a - b)
// - c`.
Expression* Parser::arithmetic(const Tokens& follow) {
  const Tokens operandFollow = Set(follow, Token::Plus, Token::Minus);
  Expression* left = term(operandFollow);
  Expression* made = nullptr;
  ChainGuard chain(*this);
  while ((is(Token::Plus) || is(Token::Minus)) && chain.Link()) {
    auto op = is(Token::Plus) ? ast::ArithmeticOperator::Addition : ast::ArithmeticOperator::Subtraction;
    std::int64_t index = lastTokenIndex();
    nextToken();
    Expression* right = term(operandFollow);
    left = left && right ? (made = ast::newArithmeticOperation(arena_, op, left, right, index)) : made;
  }
  return made ? made : left;
}

// The shifts share the level of multiplication, so `total + i shl 1` adds `total` to `i shl 1`.
// They are built as logical operations, the other operators as arithmetic ones.
Expression* Parser::term(const Tokens& follow) {
  static constexpr Tokens operators{Token::Times,  Token::Divide, Token::DotProductOperator,
                                    Token::Modulo, Token::Shl,    Token::Shr};
  const Tokens operandFollow = Set(follow, operators);
  Expression* left = factor(operandFollow);
  Expression* made = nullptr;
  ChainGuard chain(*this);
  while (operators.Contains(lastToken()) && chain.Link()) {
    Token op = lastToken();
    std::int64_t index = lastTokenIndex();
    nextToken();
    Expression* right = factor(operandFollow);
    // The right operand has been consumed by now, so the loop can go on. Falling back to `made`
    // keeps the part of the chain that was complete.
    if (!left || !right) {
      left = made;
      continue;
    }
    switch (op) {
      case Token::Shl:
        made = ast::newLogicalOperation(arena_, ast::LogicalOperator::Shl, left, right, index);
        break;
      case Token::Shr:
        made = ast::newLogicalOperation(arena_, ast::LogicalOperator::Shr, left, right, index);
        break;
      default: {
        auto arithmeticOp = op == Token::Times            ? ast::ArithmeticOperator::Multiplication
                            : op == Token::Divide         ? ast::ArithmeticOperator::Division
                            : op == Token::Modulo         ? ast::ArithmeticOperator::Modulo
                                                          : ast::ArithmeticOperator::DotProduct;
        made = ast::newArithmeticOperation(arena_, arithmeticOp, left, right, index);
        break;
      }
    }
    left = made;
  }
  return made ? made : left;
}

// Reads at most one prefix (`+`, `-`, address-of or dereference), then a name, call, literal,
// parenthesized form, set or allocation, and finally the selections after it. The result is null
// if recovery stops at a token that starts none of these.
Expression* Parser::factor(const Tokens& follow) {
  Token prefix = Token::Unknown;
  std::int64_t prefixIndex = 0;
  if (In(lastToken(), Token::Plus, Token::Minus, Token::AddressOf, Token::Dereference)) {
    prefix = lastToken();
    prefixIndex = lastTokenIndex();
    nextToken();
  }
  auto sign = prefix == Token::Plus    ? ast::LiteralSign::PositiveSign
              : prefix == Token::Minus ? ast::LiteralSign::NegativeSign
                                       : ast::LiteralSign::NoSign;
  recover(kExpectedFactor, factorStart, follow);

  Expression* result = nullptr;
  // Integer and floating-point literals carry their sign themselves, so `-1.0` is one negative
  // literal. This flag keeps a Negate operation from being wrapped around it as well.
  bool signAbsorbed = false;
  auto literal = [&](ast::LiteralHint hint, ast::LiteralSign literalSign) {
    result = ast::newLiteralUse(arena_, lastTokenValue(), hint, literalSign, lastTokenIndex());
    nextToken();
  };
  switch (lastToken()) {
    case Token::Identifier: {
      // Up to three tokens of lookahead separate a call from a plain name. `m.f(` and `m.f of` are
      // qualified calls, but `p.x` alone is a name with a field selection. While a case selector
      // is read, `of` does not begin type arguments, so in `case total of` the name `total` stands
      // alone.
      const Token next = peekNextToken();
      if (next == Token::Dot && peekTokenAt(2) == Token::Identifier &&
          (peekTokenAt(3) == Token::LeftParenthesis || (peekTokenAt(3) == Token::Of && !caseSelector))) {
        result = qualifiedCall(kFunctionNames, kRead, follow).use;
      } else if (next == Token::LeftParenthesis || (next == Token::Of && !caseSelector)) {
        result = qualifiedNameCall("", 0, kFunctionNames, kRead, follow).use;
      } else {
        IdentifierKind kind = kValueNames;
        UsageMode mode = kRead;
        ast::LiteralSign nameSign = sign;
        // Behind an address-of or dereference prefix the name must denote storage, and its usage
        // mode records that it is addressed or read through, not simply read.
        if (prefix == Token::AddressOf || prefix == Token::Dereference) {
          kind = kStorageNames;
          mode = prefix == Token::AddressOf ? kAddress : kReadThrough;
          nameSign = ast::LiteralSign::NoSign;
        }
        result = lastTokenUse(kind, mode, nameSign);
        nextToken();
      }
      break;
    }
    case Token::Integer:
      literal(ast::LiteralHint::Integer, sign);
      signAbsorbed = true;
      break;
    case Token::FloatingPoint:
      literal(ast::LiteralHint::FloatingPoint, sign);
      signAbsorbed = true;
      break;
    case Token::String:
      literal(ast::LiteralHint::String, sign);
      break;
    case Token::Unicode:
      literal(ast::LiteralHint::Unicode, sign);
      break;
    case Token::MaskedInteger:
      literal(ast::LiteralHint::MaskedPattern, sign);
      break;
    case Token::RegexLiteral:
      literal(ast::LiteralHint::Regex, sign);
      break;
    case Token::Nil:
      literal(ast::LiteralHint::Nil, ast::LiteralSign::NoSign);
      break;
    case Token::LeftParenthesis:
      result = parenthesizedFactor(follow);
      break;
    case Token::LeftBracket:
      result = setConstructorExpression(follow);
      break;
    case Token::New:
      result = allocation(follow);
      break;
    default:
      break;
  }

  if (result) {
    if (prefix == Token::Minus && !signAbsorbed) {
      result = ast::newUnaryArithmeticOperation(arena_, ast::ArithmeticOperator::Negate, result, prefixIndex);
    } else if (prefix == Token::Dereference) {
      if (result->Kind() == ast::NodeKind::IdentifierUse) {
        static_cast<ast::IdentifierUse*>(result)->SetUsageMode(kReadThrough);
      }
      result = ast::newMemoryOperation(arena_, ast::MemoryOperator::Dereference, result, prefixIndex);
    }
    result = parsePostfixSelections(result, follow);
    if (prefix == Token::AddressOf && result) {
      if (result->Kind() == ast::NodeKind::IdentifierUse) {
        static_cast<ast::IdentifierUse*>(result)->SetUsageMode(kAddress);
      }
      result = ast::newMemoryOperation(arena_, ast::MemoryOperator::AddressOf, result, prefixIndex);
    }
  }
  // Tokens that cannot follow this expression are reported and skipped, except when an on-fail
  // suffix comes next, which is left unread.
  if (!onFailSuffixFollows()) recover(kUnexpectedTokens, follow, {Token::LeftParenthesis});
  return result;
}

// Parentheses either group or build an aggregate. `(a)` returns the inner expression with no node
// of its own, while `(a, b)` and `(x : 1)` build an aggregate literal.
Expression* Parser::parenthesizedFactor(const Tokens& follow) {
  std::int64_t index = lastTokenIndex();
  nextToken();
  const Tokens elementFollow = Set(follow, Token::Comma, Token::RightParenthesis);
  auto [firstName, first] = aggregateLiteralElement(elementFollow);
  // A field name makes even a single element an aggregate. Without a name, only a comma does.
  const bool aggregate = !firstName.empty() || is(Token::Comma);
  std::vector<Expression*> elements;
  std::vector<std::string> names;
  if (first) {
    elements.push_back(first);
    names.push_back(firstName);
  }
  while (is(Token::Comma)) {
    nextToken();
    auto [name, element] = aggregateLiteralElement(elementFollow);
    // Values and names are added together and must stay the same length. An unnamed element has an
    // empty name, and a failed element is left out of both lists.
    if (element) {
      elements.push_back(element);
      names.push_back(name);
    }
  }
  expect(Token::RightParenthesis, kExpectedRightParenthesis);
  if (aggregate) return ast::newAggregateLiteralExpression(arena_, std::move(elements), std::move(names), index);
  return first;
}

std::pair<std::string, Expression*> Parser::aggregateLiteralElement(const Tokens& follow) {
  std::string name;
  // A name can also begin an ordinary expression, so it counts as a field name only when a colon
  // comes right after it.
  if (is(Token::Identifier) && peekNextToken() == Token::Colon) {
    name = std::string(lastTokenValue());
    nextToken();
    nextToken();
  }
  return {name, boolean(follow)};
}

// Reads `[a, b .. c]`. Empty brackets are a valid empty set and skip the element loop without an
// error.
ast::SetConstructorExpression* Parser::setConstructorExpression(const Tokens& follow) {
  std::int64_t index = lastTokenIndex();
  nextToken();
  std::vector<ast::SetConstructorElement*> elements;
  if (!is(Token::RightBracket)) {
    const Tokens elementFollow = Set(follow, Token::Comma, Token::RightBracket);
    // Recovery moves to the start of an expression or to a comma or bracket. In the latter case
    // the element is left out and the loop goes on with the next one.
    auto readElement = [&] {
      recover(kExpectedFactor, expressionStart, elementFollow);
      if (!expressionStart.Contains(lastToken())) return;
      if (auto* element = setConstructorElement(elementFollow)) elements.push_back(element);
    };
    readElement();
    while (is(Token::Comma)) {
      nextToken();
      readElement();
    }
  }
  expect(Token::RightBracket, kExpectedRightBracket);
  return ast::newSetConstructorExpression(arena_, std::move(elements), index);
}

ast::SetConstructorElement* Parser::setConstructorElement(const Tokens& follow) {
  std::int64_t firstIndex = lastTokenIndex();
  Expression* first = boolean(Set(follow, Token::Range));
  if (!first) return nullptr;
  if (!is(Token::Range)) return ast::newSetValueElement(arena_, first, firstIndex);
  nextToken();
  recover(kExpectedFactor, expressionStart, follow);
  std::int64_t secondIndex = lastTokenIndex();
  Expression* second = expressionStart.Contains(lastToken()) ? boolean(follow) : nullptr;
  // A range without a usable upper end is dropped whole and not reduced to its lower value.
  if (!second) return nullptr;
  return ast::newSetRangeElement(arena_, first, second, firstIndex, secondIndex);
}

// Reads `new T`, then an optional `reserve` count and an optional `until` owner, in that order.
// The type is an anonymous shape or a name with type arguments. Without a type the result is null
// and the two clauses are not read.
Expression* Parser::allocation(const Tokens& follow) {
  std::int64_t index = lastTokenIndex();
  nextToken();
  Name type;
  if (shapeFormFollows()) {
    type = anonymousShapeType();
  } else if (is(Token::Identifier)) {
    type = {std::string(lastTokenValue()), lastTokenIndex()};
    nextToken();
    type.text = parameterizedTypeReference(std::move(type.text));
  } else {
    reportExpectedIdentifier(kExpectedIdentifier);
    return nullptr;
  }
  if (type.text.empty()) return nullptr;
  auto* typeUse = ast::newIdentifierUse(arena_, std::move(type.text), kTypeNames, kRead, {}, ast::LiteralSign::NoSign, type.index);
  // `until` joins the follow set so that the count expression stops in front of the owner clause.
  Expression* count = reserveCount(Set(follow, Token::Until));
  auto [owner, wholeProgram] = untilOwner();
  return ast::newAllocationExpression(arena_, typeUse, count, owner, wholeProgram, index);
}

Expression* Parser::reserveCount(const Tokens& follow) {
  if (!is(Token::Reserve)) return nullptr;
  nextToken();
  return boolean(follow);
}

// Returns the owner and a flag for the whole program. `until program` gives no owner and true, and
// `until a` gives the use of `a` and false. An absent clause and a faulty one both give no owner
// and false.
std::pair<ast::IdentifierUse*, bool> Parser::untilOwner() {
  if (!is(Token::Until)) return {nullptr, false};
  nextToken();
  if (is(Token::Program)) {
    nextToken();
    return {nullptr, true};
  }
  if (is(Token::Identifier)) {
    auto* owner = lastTokenUse(kOwnerNames, kRead, ast::LiteralSign::NoSign);
    nextToken();
    return {owner, false};
  }
  reportExpectedIdentifier(kExpectedIdentifier);
  return {nullptr, false};
}

Expression* Parser::parsePostfixSelections(Expression* operand, const Tokens& follow) {
  // Most operands have no selection after them; they leave as the loop would, whose one link
  // fits unless the operand is already as deep as the tree may grow.
  if (!operand || (!is(Token::LeftBracket) && !is(Token::Dot) && ChainGuard::Fits(*this))) return operand;
  // Each selection wraps the operand once more, so `a[i].b[j]` adds three levels to the tree
  // without recursion, and the links are counted as in the operator loops.
  ChainGuard chain(*this);
  while (operand && chain.Link()) {
    if (is(Token::LeftBracket)) {
      operand = parseIndexSelection(operand, follow);
    } else if (is(Token::Dot)) {
      auto [selected, made] = parseFieldSelection(operand, follow);
      operand = selected;
      // No field name was found after the dot. The operand is kept as it was and the loop ends.
      if (!made) break;
    } else {
      break;
    }
  }
  return operand;
}

std::pair<Expression*, bool> Parser::parseFieldSelection(Expression* operand, const Tokens& follow) {
  std::int64_t index = lastTokenIndex();
  nextToken();
  if (!is(Token::Identifier)) {
    reportExpectedIdentifier(kExpectedIdentifier);
    // Recovery may skip stray tokens and reach an identifier, which is then used as the field
    // name. If it stops elsewhere, the false in the result tells the caller that no selection was
    // made.
    recover(kExpectedIdentifier, {Token::Identifier}, follow);
    if (!is(Token::Identifier)) return {operand, false};
  }
  auto* payload = ast::newFieldPayload(arena_, std::string(lastTokenValue()), lastTokenIndex());
  nextToken();
  return {ast::newSelectionOperation(arena_, ast::SelectionOperator::Field, operand, payload, index), true};
}

Expression* Parser::parseIndexSelection(Expression* operand, const Tokens& follow) {
  std::int64_t index = lastTokenIndex();
  ast::Payload* payload = parseIndexPayload(follow);
  // The kind of payload chooses the operator: `v[1..3]` is a slice, while `v[i]` and `m[i, j]` are
  // index selections. The payload is used without a null test, so parseIndexPayload() must return
  // one even after errors.
  auto op = payload->PayloadKind() == ast::PayloadKind::RangePayload ? ast::SelectionOperator::Slice
                                                                      : ast::SelectionOperator::Index;
  return ast::newSelectionOperation(arena_, op, operand, payload, index);
}

ast::Payload* Parser::parseIndexPayload(const Tokens& follow) {
  std::int64_t index = lastTokenIndex();
  nextToken();
  const Tokens elementFollow = Set(follow, Token::Comma, Token::RightBracket);
  std::vector<Expression*> indices;
  recover(kExpectedFactor, expressionStart, elementFollow);
  if (expressionStart.Contains(lastToken())) {
    Expression* first = boolean(Set(elementFollow, Token::Range));
    // A range is recognized only as the first item, and its tail reads up to the closing bracket.
    // A range and further indices therefore cannot share one pair of brackets.
    if (first && is(Token::Range)) return parseRangePayloadTail(first, index, follow);
    if (first) indices.push_back(first);
  }
  while (is(Token::Comma)) {
    nextToken();
    recover(kExpectedFactor, expressionStart, elementFollow);
    // An index that cannot be read is left out and the next comma is tried, so the payload may
    // hold fewer indices than the source shows, or none.
    if (!expressionStart.Contains(lastToken())) continue;
    if (auto* e = boolean(elementFollow)) indices.push_back(e);
  }
  expect(Token::RightBracket, kExpectedRightBracket);
  return ast::newIndexPayload(arena_, std::move(indices), index);
}

ast::Payload* Parser::parseRangePayloadTail(Expression* lower, std::int64_t bracketIndex, const Tokens& follow) {
  nextToken();
  const Tokens upperFollow = Set(follow, Token::RightBracket);
  recover(kExpectedFactor, expressionStart, upperFollow);
  Expression* upper = expressionStart.Contains(lastToken()) ? boolean(upperFollow) : nullptr;
  expect(Token::RightBracket, kExpectedRightBracket);
  if (upper) return ast::newRangePayload(arena_, lower, upper, bracketIndex);
  // With the upper bound missing, the lower one becomes a plain index, so the caller still
  // receives a payload.
  return ast::newIndexPayload(arena_, {lower}, bracketIndex);
}

// The caller has already seen `name . name` by lookahead, so the namespace and the dot are skipped
// without a check.
Parser::CallParts Parser::qualifiedCall(IdentifierKind kind, UsageMode mode, const Tokens& follow) {
  std::string nameSpace(lastTokenValue());
  std::int64_t namespaceIndex = lastTokenIndex();
  nextToken();
  nextToken();
  return qualifiedNameCall(nameSpace, namespaceIndex, kind, mode, follow);
}

// Parses a call from its name to the closing parenthesis. An empty namespace means an unqualified
// call. Otherwise the name becomes `m.f` and its position is that of the namespace token, where
// the written name starts.
Parser::CallParts Parser::qualifiedNameCall(const std::string& nameSpace, std::int64_t namespaceIndex,
                                            IdentifierKind kind, UsageMode mode, const Tokens& follow) {
  std::string name(lastTokenValue());
  std::int64_t nameIndex = lastTokenIndex();
  if (!nameSpace.empty()) {
    name = nameSpace + "." + name;
    nameIndex = namespaceIndex;
  }
  nextToken();
  std::vector<std::string> typeArguments;
  if (is(Token::Of)) typeArguments = typeArgumentNames();
  if (!is(Token::LeftParenthesis)) report(kExpectedLeftParenthesis);
  nextToken();
  std::vector<Expression*> arguments;
  const Tokens argumentFollow = Set(follow, Token::Comma, Token::RightParenthesis, Token::Semicolon);
  // A missing comma is reported, but the next argument is still read, so `f(a b)` keeps both. The
  // loop leaves as soon as the current token cannot begin an expression.
  while (!is(Token::RightParenthesis)) {
    if (auto* argument = boolean(argumentFollow)) arguments.push_back(argument);
    if (is(Token::Comma)) {
      nextToken();
    } else if (!is(Token::RightParenthesis)) {
      report(kExpectedCommaOrRightParenthesis);
    }
    if (!expressionStart.Contains(lastToken())) break;
  }
  expect(Token::RightParenthesis, kExpectedRightParenthesis);
  auto* use = ast::newIdentifierUse(arena_, std::move(name), kind, mode, std::move(arguments), ast::LiteralSign::NoSign, nameIndex);
  if (!typeArguments.empty()) use->SetTypeArgumentNames(std::move(typeArguments));
  // The last value is read after the closing parenthesis was consumed, so it is the position of
  // the token that follows the call.
  return {use, nameIndex, lastTokenIndex()};
}

// On failure nothing is consumed and the text is empty, which callers use as the sign of a missing
// name. The star is accepted only where wildcards are allowed.
Parser::Name Parser::identifier(bool wildcardAllowed) {
  if (wildcardAllowed && is(Token::Times)) {
    Name star{"*", lastTokenIndex()};
    nextToken();
    return star;
  }
  if (is(Token::Identifier)) {
    Name name{std::string(lastTokenValue()), lastTokenIndex()};
    nextToken();
    return name;
  }
  reportExpectedIdentifier(kExpectedIdentifierOrWildcard);
  return {"", lastTokenIndex()};
}

// A keyword used as a name gets an error that shows the word itself, which says more than a
// general message about a missing identifier.
void Parser::reportExpectedIdentifier(Failure code) {
  if (auto word = ostel::token::KeywordSpelling(lastToken()); !word.empty()) {
    appendError(kReservedWordAsName, word);
  } else {
    report(code);
  }
}

// Called on `of`; reads either one argument or a list in parentheses. Integers count as arguments,
// as in `of (int64, 3)`. Arguments may have arguments of their own, which recurses through
// parameterizedTypeReference() and is why the nesting guard is needed.
std::vector<std::string> Parser::typeArgumentNames() {
  NestingGuard guard(*this);
  if (!guard.ok) return {};
  nextToken();
  std::vector<std::string> arguments;
  if (is(Token::LeftParenthesis)) {
    nextToken();
    while (is(Token::Identifier) || is(Token::Integer)) {
      if (is(Token::Integer)) {
        arguments.emplace_back(lastTokenValue());
        nextToken();
      } else {
        arguments.push_back(parameterizedTypeReference(identifier(false).text));
      }
      if (!is(Token::Comma)) break;
      nextToken();
    }
    expect(Token::RightParenthesis, kExpectedRightParenthesis);
  } else if (is(Token::Identifier)) {
    arguments.push_back(parameterizedTypeReference(identifier(false).text));
  } else if (is(Token::Integer)) {
    arguments.emplace_back(lastTokenValue());
    nextToken();
  }
  return arguments;
}

// Flattens the arguments into the type's text. `pair of (int64, 3)` keeps its parentheses and gets
// uniform spacing, while `list of (int64)` becomes `list of int64`, so both spellings of a single
// argument give the same name.
std::string Parser::parameterizedTypeReference(std::string text) {
  if (!is(Token::Of)) return text;
  std::vector<std::string> arguments = typeArgumentNames();
  if (arguments.size() == 1) return text + " of " + arguments.front();
  std::string joined;
  for (const auto& argument : arguments) {
    if (!joined.empty()) joined += ", ";
    joined += argument;
  }
  return text + " of (" + joined + ")";
}

// Returns a type name with its pointer form encoded as a prefix: a pointer to T is `ptr.T`, a
// borrowed pointer `als.ptr.T` and an owning one `own.ptr.T`. The position is that of the first
// modifier, or of the name if there is none. If the name is missing the text is empty, without any
// prefix.
Parser::Name Parser::nameIdentifier(bool pointerFormsAllowed, bool qualificationAllowed) {
  Token modifier = Token::Unknown;
  bool pointer = false;
  std::int64_t firstIndex = -1;
  if (pointerFormsAllowed) {
    if (is(Token::Borrowed) || is(Token::Owning)) {
      modifier = lastToken();
      firstIndex = lastTokenIndex();
      nextToken();
    }
    if (is(Token::Pointer)) {
      pointer = true;
      if (firstIndex < 0) firstIndex = lastTokenIndex();
      nextToken();
    }
    if (modifier == Token::Borrowed && !pointer) report(kBorrowedWithoutPointer);
    if (modifier == Token::Owning && !pointer) report(kOwningWithoutPointer);
  }
  Name name = identifier(false);
  if (name.text.empty()) return {"", name.index};
  // At most one qualifying dot is read, and only when a name follows it.
  if (qualificationAllowed && is(Token::Dot) && peekNextToken() == Token::Identifier) {
    nextToken();
    name.text += "." + std::string(lastTokenValue());
    nextToken();
  }
  std::string text = parameterizedTypeReference(std::move(name.text));
  // The prefixes are added from the inside out after the type arguments, so they apply to the
  // complete type.
  if (pointer) text = "ptr." + text;
  if (modifier == Token::Borrowed) text = "als." + text;
  if (modifier == Token::Owning) text = "own." + text;
  return {std::move(text), firstIndex >= 0 ? firstIndex : name.index};
}

Parser::Name Parser::optionalFailsClause() {
  // `fails` is not a reserved word, so it opens the clause only when another identifier follows.
  // Otherwise nothing is consumed, and the empty text tells the caller that there is no clause.
  if (!isWord("fails") || peekNextToken() != Token::Identifier) return {"", -1};
  nextToken();
  return nameIdentifier(false, false);
}

// Reads `names : type;` with optional extras, and the flags select the variant. Imports allow
// wildcards and aliases and use the type as the module name. The closing semicolon is consumed
// here, so callers must not expect it again.
Parser::IdentifierGroup Parser::identifierGroup(bool wildcardAllowed, bool aliasesAllowed, bool pointerFormsAllowed,
                                                bool initializerAllowed) {
  IdentifierGroup group;
  // Most groups name one or two: room for two at once, and the names are moved in, not copied.
  group.members.reserve(2);
  Name first = identifier(wildcardAllowed);
  const bool firstIsWildcard = first.text == "*";
  if (aliasesAllowed && is(Token::Equal)) {
    nextToken();
    Name second = identifier(wildcardAllowed);
    if (firstIsWildcard || second.text == "*") appendError(kWildcardAlias);
    // The alias is written first: `b = c` stores the member `c` with the alias `b`. What comes
    // after the equals sign is therefore the name, and what came before it the alias.
    group.members.push_back({std::move(second.text), second.index, std::move(first.text), first.index});
  } else {
    group.members.push_back({std::move(first.text), first.index, "", 0});
  }
  // A star must be the only member. Later names are read without the wildcard option, so a star
  // can be accepted only in the first entry.
  if (wildcardAllowed && firstIsWildcard && is(Token::Comma)) appendError(kWildcardNotAlone);
  while (is(Token::Comma)) {
    nextToken();
    Name name = identifier(false);
    if (aliasesAllowed && is(Token::Equal)) {
      nextToken();
      Name target = identifier(false);
      group.members.push_back({std::move(target.text), target.index, std::move(name.text), name.index});
    } else {
      group.members.push_back({std::move(name.text), name.index, "", 0});
    }
  }

  if (is(Token::Colon)) {
    nextToken();
    bool tracked = false;
    // `tracked` is an ordinary identifier and counts as a modifier only in front of another
    // identifier or `array`. In `x : tracked;` it is the name of the type.
    if (!aliasesAllowed && isWord("tracked") && In(peekNextToken(), Token::Identifier, Token::Array)) {
      tracked = true;
      nextToken();
    }
    Name type = !aliasesAllowed && shapeFormFollows() ? anonymousShapeType()
                                                       : nameIdentifier(pointerFormsAllowed, false);
    group.typeText = std::move(type.text);
    group.typeIndex = type.index;
    if (group.typeText.size() > 9 && group.typeText.starts_with("stream of ")) {
      Name fails = optionalFailsClause();
      if (!fails.text.empty()) group.typeText += " fails " + fails.text;
    }
    // Added last, so the marker stands in front of the whole type text, including a fails clause.
    if (tracked && !group.typeText.empty()) group.typeText = "trk." + group.typeText;
  } else {
    report(kExpectedColon);
  }

  if (initializerAllowed && isWord("absolute")) {
    nextToken();
    group.absolute = boolean(Set(declarationStart, Token::Comma, Token::Semicolon, Token::Becomes));
    if (group.members.size() > 1) appendError(kAbsoluteInGroup);
    if (is(Token::Becomes)) {
      appendError(kAbsoluteWithInitializer);
      // An initializer after `absolute` is an error, but its expression is still parsed and the
      // result discarded, so that the semicolon check below finds its token.
      nextToken();
      boolean(Set(declarationStart, Token::Comma, Token::Semicolon));
    }
  }
  if (initializerAllowed && is(Token::Becomes)) {
    nextToken();
    group.initializer = boolean(Set(declarationStart, Token::Comma, Token::Semicolon));
    // An initializer belongs to a single variable. For a longer group the error is reported, yet
    // the expression stays in the result.
    if (group.members.size() > 1) appendError(kInitializerInGroup);
  }
  expect(Token::Semicolon, kExpectedSemicolon);
  return group;
}

}  // namespace vorn::parser
