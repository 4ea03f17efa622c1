// Statements: the dispatch on the current token, assignments and calls, the branch and loop
// statements, compound, tape and concurrent blocks, select, schedule and the on-fail suffixes.
#include "vorn/parser/parser.h"
#include "vorn/parser/parser_impl.h"

namespace vorn::parser {

using ast::ConsumptionKind;

// Turns the tokens of one statement into a tree node, choosing the method by the current token
// and, for words that are also valid names, by the tokens after it. Those methods call statement
// again for their bodies and boolean for their expressions. The follow set goes down with the
// calls, widened by tokens the caller can continue from, so after an error the parser stops where
// an owner can resume. A null result means no node was made; an empty statement gives the same, so
// the caller decides whether that is an error.
ast::Statement* Parser::statement(const Tokens& follow) {
  // Counts this call as a level of nesting for as long as the guard lives. Past the limit the
  // method gives up before taking a token, so input such as a very long run of `begin` cannot use
  // up the stack.
  NestingGuard guard(*this);
  if (!guard.ok) return nullptr;
  ast::Statement* result = nullptr;
  switch (lastToken()) {
    case Token::Identifier: {
      // These words reach the parser as plain identifiers and stay usable as names, so the next
      // token decides: `next := 1` is an assignment, `next outer` a jump. The colon is tested
      // first, so `emit: while c do s` names a loop.
      const std::string_view word = lastTokenValue();
      const Token next = peekNextToken();
      if (next == Token::Colon) {
        result = loopName(follow);
      } else if (word == "next" &&
                 In(next, Token::Semicolon, Token::End, Token::Else, Token::Until, Token::Identifier)) {
        result = nextWord(follow);
      } else if (word == "fail" && next == Token::Identifier) {
        result = failWord(follow);
      } else if (word == "emit" &&
                 ((next == Token::LeftParenthesis && generatorBody) ||
                  !In(next, Token::LeftParenthesis, Token::RightParenthesis, Token::LeftBracket, Token::Comma,
                      Token::Colon, Token::Semicolon, Token::Dot, Token::Becomes))) {
        // `emit (x)` could also call a routine named emit, so with a parenthesis it counts as an
        // emit only in a generator body. The other excluded tokens keep forms like `emit := 1` and
        // `emit[2] := 1` as assignments. Anything else, as in `emit n`, begins the value.
        result = emitWord(follow);
      } else if (word == "select" && next == Token::Identifier) {
        result = selectWord(follow);
      } else if (word == "schedule" && next == Token::Identifier) {
        result = scheduleWord(follow);
      } else if (word == "concurrent" && concurrentBlockFollows(next)) {
        result = concurrentWord(follow);
      } else if (word == "synchronized" && statementStart.Contains(next)) {
        result = synchronizedWord(follow);
      } else if (word == "tape" && concurrentBlockFollows(next)) {
        result = tapeWord(follow);
      } else if (next == Token::LeftParenthesis ||
                 (next == Token::Dot && peekTokenAt(2) == Token::Identifier &&
                  peekTokenAt(3) == Token::LeftParenthesis)) {
        // Looking three tokens ahead tells `io.write(x)` from `p.x := 1`. One qualifier is the
        // most this accepts; a longer path goes to assignment.
        result = callStatement(follow);
      } else {
        result = assignment(follow);
      }
      break;
    }
    case Token::Begin:
      result = beginWord(follow);
      break;
    case Token::If:
      result = ifWord(follow);
      break;
    case Token::While:
      result = whileWord(follow);
      break;
    case Token::Dereference:
      result = assignment(follow);
      break;
    case Token::Case:
      result = caseWord(follow);
      break;
    case Token::For:
      result = forWord(follow);
      break;
    case Token::Repeat:
      result = repeatWord(follow);
      break;
    case Token::Leave:
      result = leaveWord(follow);
      break;
    case Token::Dispose:
      result = disposeWord(follow);
      break;
    case Token::Defer:
      result = deferWord(follow);
      break;
    // No statement starts here, as in front of a semicolon or `end`. Nothing is consumed and the
    // result stays null.
    default:
      break;
  }
  // Shared by all the forms above: a statement has to stop at a token of the follow set, and
  // leftovers behind it are dealt with here.
  recover(kUnexpectedAfterStatement, follow, noTokens);
  return result;
}

ast::Statement* Parser::callStatement(const Tokens& follow) {
  CallParts call = peekNextToken() == Token::Dot ? qualifiedCall(kCallableNames, UsageMode::Execute, follow)
                                                  : qualifiedNameCall("", 0, kCallableNames, UsageMode::Execute, follow);
  if (!call.use) return nullptr;
  auto* result = ast::newCallStatement(arena_, call.use, call.nameIndex, call.endIndex);
  // A call accepts `continue` in its suffix, which an assignment refuses. Because the suffix is
  // looked for here, a call that forms the whole body of a for-in loop takes it before the loop
  // can.
  if (onFailSuffixFollows()) {
    Consumption suffix = optionalConsumptionSuffix(follow, true);
    if (suffix.kind == ConsumptionKind::ConsumptionHandler) {
      result->SetOnFailHandler(suffix.binding, suffix.handler);
    } else {
      // Also reached with ConsumptionNone, when the suffix was malformed and has already been
      // reported.
      result->SetConsumption(suffix.kind);
    }
  }
  return result;
}

ast::Statement* Parser::assignment(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  ast::Expression* target = assignmentTarget(Set(follow, Token::Becomes));
  if (is(Token::Becomes)) {
    nextToken();
  } else {
    report(kExpectedBecomes);
    // `x = 1` is reported once and the equal sign is stepped over, so the value is parsed as if
    // `:=` stood there. Any other token is left for the value to begin with.
    if (is(Token::Equal)) nextToken();
  }
  ast::Expression* value = nullptr;
  bool scheduled = false;
  ast::Expression* bound = nullptr;
  // Only a following name makes this a scheduled call, as in `s := schedule work(1) buffer 8`; in
  // `x := schedule + 1` the word is an operand. The bound after `buffer` is optional.
  if (isWord("schedule") && peekNextToken() == Token::Identifier) {
    nextToken();
    value = qualifiedNameCall("", 0, kFunctionNames, kRead, follow).use;
    scheduled = true;
    if (isWord("buffer")) {
      nextToken();
      bound = boolean(follow);
    }
  } else {
    value = boolean(follow);
  }
  Consumption suffix;
  if (onFailSuffixFollows()) suffix = optionalConsumptionSuffix(follow, false);
  // Tested after the value and the suffix have been read, so the cursor stands behind the whole
  // assignment even when no node comes of it.
  if (!target || !value) return nullptr;
  auto* result = ast::newAssignmentStatement(arena_, target, value, start, lastTokenIndex());
  if (suffix.kind == ConsumptionKind::ConsumptionHandler) {
    result->SetOnFailHandler(suffix.binding, suffix.handler);
  } else if (suffix.kind != ConsumptionKind::ConsumptionNone) {
    result->SetConsumption(suffix.kind, suffix.defaultExpression);
  }
  // The flag is needed besides the bound: a scheduled call without `buffer` sets a null bound,
  // whereas a plain assignment sets none.
  if (scheduled) result->SetScheduleBound(bound);
  return result;
}

ast::Expression* Parser::assignmentTarget(const Tokens& follow) {
  bool throughPointer = false;
  std::int64_t valueIndex = 0;
  if (is(Token::Dereference)) {
    throughPointer = true;
    valueIndex = lastTokenIndex();
    nextToken();
  }
  recover(kExpectedIdentifier, {Token::Identifier}, follow);
  ast::Expression* target = nullptr;
  if (is(Token::Identifier)) {
    target = lastTokenUse(kStorageNames, throughPointer ? kWriteThrough : kWrite, ast::LiteralSign::NoSign);
    nextToken();
    // The dereference wraps the name before the selections are added, so `value p.x` is the field
    // x of what p points to. With the two steps swapped it would be the target of a pointer held
    // in p.x.
    if (throughPointer) target = ast::newMemoryOperation(arena_, ast::MemoryOperator::Dereference, target, valueIndex);
    target = parsePostfixSelections(target, follow);
  }
  recover(kUnexpectedTokens, follow, {Token::LeftParenthesis});
  return target;
}

ast::Statement* Parser::ifWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  ast::Expression* condition = boolean(Set(follow, Token::Then, Token::Else));
  if (is(Token::Then)) {
    nextToken();
  } else {
    report(kExpectedThen);
  }
  // `else` joins the follow set so that the branch stops in front of it. An inner `if` sees it
  // first: in `if a then if b then s else t` the `else` belongs to b.
  ast::Statement* thenBranch = statement(Set(follow, Token::Else));
  // `x := 1; else` is reported and the semicolon dropped, so the `else` still finds its `if`.
  // Without the lookahead this would swallow semicolons that belong to the caller. An `if` that is
  // the body of a case arm also claims a following `; else` before the case sees it.
  if (is(Token::Semicolon) && peekNextToken() == Token::Else) {
    appendError(kSemicolonBeforeElse);
    nextToken();
  }
  ast::Statement* elseBranch = nullptr;
  if (is(Token::Else)) {
    nextToken();
    elseBranch = statement(follow);
  }
  return ast::newIfStatement(arena_, condition, thenBranch, elseBranch, typeRegistry, start, lastTokenIndex());
}

ast::Statement* Parser::whileWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  ast::Expression* condition = boolean(Set(follow, Token::Do));
  expect(Token::Do, kExpectedDo);
  ast::Statement* body = statement(follow);
  // A condition or body that came back null is passed on as it is. The node is still made, so the
  // loop keeps its place in the tree and can be given its name.
  return ast::newWhileStatement(arena_, condition, body, typeRegistry, start, lastTokenIndex());
}

ast::Statement* Parser::repeatWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  Declarations declarations = inlineVariables({});
  const Tokens inner = Set(follow, Token::Until, Token::Semicolon);
  std::vector<ast::Statement*> statements;
  // The first statement is required, so `repeat until c` is reported. Later ones may be empty,
  // which lets `s; until c` pass.
  if (auto* first = statement(inner)) {
    statements.push_back(first);
  } else {
    report(kExpectedStatement);
  }
  // A pass begins on a semicolon, a `var` section or a statement whose separator was forgotten.
  // The last is reported and then parsed anyway, so the rest of the body is not lost.
  while (statementStart.Contains(lastToken()) || is(Token::Semicolon) || is(Token::Variable)) {
    if (is(Token::Semicolon)) {
      nextToken();
    } else if (!is(Token::Variable)) {
      report(kExpectedSemicolon);
    }
    declarations = inlineVariables(std::move(declarations));
    if (auto* s = statement(inner)) statements.push_back(s);
  }
  expect(Token::Until, kExpectedUntil);
  ast::Expression* condition = boolean(follow);
  // Built after the condition has been read, so the token range of the body, like that of the
  // loop, runs from `repeat` to behind the condition.
  auto* body = ast::newCompoundStatement(arena_, std::move(statements), start, lastTokenIndex());
  if (!declarations.empty()) body->AdoptDeclarations(declarations);
  return ast::newRepeatStatement(arena_, body, condition, typeRegistry, start, lastTokenIndex());
}

ast::Statement* Parser::forWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  // The control variable must be a plain name. In `for value p := 1 to n` the dereference alone is
  // reported and skipped, which leaves p as the control variable.
  if (is(Token::Dereference)) {
    reportExpectedIdentifier(kExpectedIdentifier);
    nextToken();
  } else {
    recover(kExpectedIdentifier, {Token::Identifier},
            Set(follow, Token::Becomes, Token::In, Token::To, Token::Downto, Token::Do));
  }
  ast::IdentifierUse* control = nullptr;
  if (is(Token::Identifier)) {
    control = lastTokenUse(kStorageNames, kWrite, ast::LiteralSign::NoSign);
    nextToken();
  }
  // The start index goes along, so the range of a for-in loop begins at `for` and not at `in`.
  if (is(Token::In)) return forInTail(control, follow, start);
  if (is(Token::Becomes)) {
    nextToken();
  } else {
    report(kExpectedBecomesOrIn);
    if (is(Token::Equal)) nextToken();
  }
  ast::Expression* initial = boolean(Set(follow, Token::To, Token::Downto, Token::Do));
  // Upwards is the default, so a loop whose direction word is missing is reported but still built.
  auto direction = ast::ForDirection::ForDirectionTo;
  if (is(Token::To)) {
    nextToken();
  } else if (is(Token::Downto)) {
    direction = ast::ForDirection::ForDirectionDownto;
    nextToken();
  } else {
    report(kExpectedToOrDownto);
  }
  ast::Expression* final = boolean(Set(follow, Token::Do));
  expect(Token::Do, kExpectedDo);
  ast::Statement* body = statement(follow);
  return ast::newForStatement(arena_, control, initial, final, direction, body, typeRegistry, start,
                              lastTokenIndex());
}

ast::Statement* Parser::forInTail(ast::IdentifierUse* controlVariable, const Tokens& follow, std::int64_t start) {
  nextToken();
  ast::Expression* container = boolean(Set(follow, Token::Do));
  expect(Token::Do, kExpectedDo);
  ast::Statement* body = statement(follow);
  auto* result = ast::newForInStatement(arena_, controlVariable, container, body, start, lastTokenIndex());
  // Read after the body, so the loop gets what the body left. In `for e in s do f(e) on fail
  // leave` the call has taken the suffix; after `do begin f(e) end` it is still there for the
  // loop.
  applyLoopSuffix(result, follow);
  return result;
}

// The on-fail suffix of a for-in or select statement: no default value can stand for a loop.
void Parser::applyLoopSuffix(ast::Statement* loop, const Tokens& follow) {
  Consumption suffix = optionalConsumptionSuffix(follow, true);
  auto setConsumption = [&](ConsumptionKind kind) {
    // A node that is not a for-in is cast to a select without a further check, so only these two
    // kinds may be passed in.
    if (loop->Kind() == ast::NodeKind::ForInStatement) {
      static_cast<ast::ForInStatement*>(loop)->SetConsumption(kind);
    } else {
      static_cast<ast::SelectStatement*>(loop)->SetConsumption(kind);
    }
  };
  switch (suffix.kind) {
    case ConsumptionKind::ConsumptionLeave:
    case ConsumptionKind::ConsumptionContinue:
      setConsumption(suffix.kind);
      break;
    case ConsumptionKind::ConsumptionUse:
      // The default expression has been read by now, so its tokens are out of the way. It is
      // reported and dropped, and the loop keeps no consumption.
      appendError(kDefaultAfterLoop);
      break;
    case ConsumptionKind::ConsumptionHandler:
      if (loop->Kind() == ast::NodeKind::ForInStatement) {
        static_cast<ast::ForInStatement*>(loop)->SetOnFailHandler(suffix.binding, suffix.handler);
      } else {
        static_cast<ast::SelectStatement*>(loop)->SetOnFailHandler(suffix.binding, suffix.handler);
      }
      break;
    case ConsumptionKind::ConsumptionNone:
      break;
  }
}

ast::Statement* Parser::caseWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  caseSelector = true;
  ast::Expression* selector = boolean(Set(follow, Token::Of, Token::Else, Token::End, Token::Semicolon));
  // The flag must be down again before the labels and bodies, which are read through the same
  // boolean as the selector.
  caseSelector = false;
  expect(Token::Of, kExpectedOf);

  std::vector<ast::CaseElement*> elements;
  const Tokens lowFollow = Set(follow, Token::Comma, Token::Range, Token::Colon, Token::Else, Token::End,
                               Token::Semicolon);
  const Tokens highFollow = Set(follow, Token::Comma, Token::Colon, Token::Else, Token::End, Token::Semicolon);
  // The end of file stops the loop as well, so a case that is never closed gets to the report of
  // the missing `end`.
  while (!In(lastToken(), Token::Else, Token::End, Token::EndOfFile)) {
    std::int64_t elementStart = lastTokenIndex();
    std::vector<ast::CaseLabel> labels;
    while (true) {
      ast::CaseLabel label;
      // `1, 2` gives two labels with High unset, and `3 .. 9` gives one with Low 3 and High 9. The
      // range token is in the follow set of the low bound only, so a second one after the high
      // bound is not a place to continue from.
      label.Low = boolean(lowFollow);
      if (is(Token::Range)) {
        nextToken();
        label.High = boolean(highFollow);
      }
      if (label.Low || label.High) labels.push_back(label);
      if (!is(Token::Comma)) break;
      nextToken();
    }
    expect(Token::Colon, kExpectedColon);
    ast::Statement* body = statement(Set(follow, Token::Else, Token::End, Token::Semicolon));
    // A token that only an enclosing construct can take (the "until" of a repeat whose case
    // lacks its "end", say) makes a pass that consumes nothing: the elements end there and the
    // missing "end" is reported below.
    if (lastTokenIndex() == elementStart && labels.empty() && !body && !is(Token::Semicolon)) break;
    elements.push_back(ast::newCaseElement(arena_, std::move(labels), body, typeRegistry, elementStart,
                                           lastTokenIndex()));
    if (is(Token::Semicolon)) {
      // The stray semicolon is reported and then skipped, so the loop condition meets `else` and
      // ends the arms normally.
      if (peekNextToken() == Token::Else) appendError(kSemicolonBeforeElse);
      nextToken();
    } else if (!is(Token::Else) && !is(Token::End)) {
      report(kExpectedSemicolon);
      // An arm that took no token would be read again from the same place without end.
      if (lastTokenIndex() == elementStart) break;
    }
  }
  ast::Statement* elseBranch = nullptr;
  if (is(Token::Else)) {
    nextToken();
    // The else part is one statement and, unlike an arm, has no semicolon stepped over behind it:
    // `end` is expected next.
    elseBranch = statement(Set(follow, Token::End));
  }
  expect(Token::End, kExpectedEnd);
  return ast::newCaseStatement(arena_, selector, std::move(elements), elseBranch, typeRegistry, start,
                               lastTokenIndex());
}

// Skips the opening token without looking at it, so `begin`, `tape` and `concurrent` open the
// block themselves. When concurrent is true, failSection is written and must not be null; the
// other callers pass null.
ast::CompoundStatement* Parser::compoundBody(const Tokens& follow, bool concurrent, Consumption* failSection) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  Declarations declarations;
  std::vector<ast::Statement*> statements;
  const Tokens inner = Set(follow, Token::End, Token::Semicolon);
  // The fail section has to be recognised before statement runs, which would read `on` as a name.
  // A concurrent block may consist of that section alone.
  if (!concurrent || !onFailSuffixFollows()) {
    declarations = inlineVariables({});
    if (auto* first = statement(inner)) statements.push_back(first);
    while ((statementStart.Contains(lastToken()) || is(Token::Semicolon) || is(Token::Variable)) &&
           !(concurrent && onFailSuffixFollows())) {
      if (is(Token::Semicolon)) {
        nextToken();
        // The semicolon decides whose suffix it is. In `concurrent f(); on fail continue end` the
        // section belongs to the block; without the semicolon the call f() takes it.
        if (concurrent && onFailSuffixFollows()) break;
      } else if (!is(Token::Variable)) {
        report(kExpectedSemicolon);
      }
      declarations = inlineVariables(std::move(declarations));
      if (auto* s = statement(inner)) statements.push_back(s);
    }
  }
  if (concurrent) {
    *failSection = optionalConcurrentFailSection(Set(follow, Token::End));
    if (failSection->kind != ConsumptionKind::ConsumptionNone && is(Token::Semicolon)) nextToken();
  }
  expect(Token::End, kExpectedEnd);
  auto* result = ast::newCompoundStatement(arena_, std::move(statements), start, lastTokenIndex());
  if (!declarations.empty()) result->AdoptDeclarations(declarations);
  return result;
}

ast::Statement* Parser::beginWord(const Tokens& follow) { return compoundBody(follow, false, nullptr); }

ast::Statement* Parser::tapeWord(const Tokens& follow) {
  auto* result = compoundBody(follow, false, nullptr);
  // A tape block is parsed like a plain compound and differs by this mark.
  result->SetTapeWindow();
  return result;
}

ast::Statement* Parser::concurrentWord(const Tokens& follow) {
  Consumption failSection;
  auto* result = compoundBody(follow, true, &failSection);
  result->SetConcurrent();
  // ConsumptionNone means that there was no section or that it was malformed, and the block then
  // stays without a fail consumption.
  if (failSection.kind != ConsumptionKind::ConsumptionNone) {
    result->SetFailConsumption(failSection.kind, failSection.binding, failSection.handler);
  }
  return result;
}

ast::Statement* Parser::loopName(const Tokens& follow) {
  std::string name(lastTokenValue());
  std::int64_t nameIndex = lastTokenIndex();
  // The name and the colon are skipped unchecked, because statement comes here only after seeing
  // both.
  nextToken();
  nextToken();
  ast::Statement* loop = nullptr;
  if (is(Token::While)) {
    loop = whileWord(follow);
  } else if (is(Token::For)) {
    loop = forWord(follow);
  } else if (is(Token::Repeat)) {
    loop = repeatWord(follow);
  } else {
    // `a: x := 1` is reported, and the statement behind the colon is still parsed, without the
    // name.
    report(kLoopNameWithoutLoop);
    return statement(follow);
  }
  // The name is attached after the body has been parsed, so a `leave` or `next` inside cannot be
  // matched to the loop yet and carries its target as text.
  if (auto* named = ast::AsNamedLoop(loop)) named->SetName(name, nameIndex);
  return loop;
}

ast::Statement* Parser::leaveWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  Name target = optionalLoopTarget();
  ast::Expression* when = optionalWhenGuard(follow);
  return ast::newLeaveStatement(arena_, target.text, target.index, when, start, lastTokenIndex());
}

ast::Statement* Parser::nextWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  Name target = optionalLoopTarget();
  ast::Expression* when = optionalWhenGuard(follow);
  return ast::newNextStatement(arena_, target.text, target.index, when, start, lastTokenIndex());
}

Parser::Name Parser::optionalLoopTarget() {
  // `when` opens the guard and is never taken as a target, so `leave when c` has none. A missing
  // target is returned as an empty text with index 0.
  if (is(Token::Identifier) && lastTokenValue() != "when") {
    Name target{std::string(lastTokenValue()), lastTokenIndex()};
    nextToken();
    return target;
  }
  return {"", 0};
}

ast::Expression* Parser::optionalWhenGuard(const Tokens& follow) {
  // A null guard stands for a jump without a condition.
  if (!isWord("when")) return nullptr;
  nextToken();
  return boolean(follow);
}

ast::Statement* Parser::deferWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  // The owner clause stands between `defer` and its statement, so it has to be read first.
  auto [owner, wholeProgram] = untilOwner();
  ast::Statement* deferred = statement(follow);
  // An empty statement passes in a block, but here it would leave nothing to defer, so the null is
  // reported.
  if (!deferred) {
    report(kExpectedStatement);
    return nullptr;
  }
  return ast::newDeferStatement(arena_, deferred, owner, wholeProgram, start, lastTokenIndex());
}

ast::Statement* Parser::disposeWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  ast::Expression* e = boolean(follow);
  // No expression, no node. Nothing more is reported at this level; failWord and emitWord handle a
  // null in the same way.
  if (!e) return nullptr;
  return ast::newDisposeStatement(arena_, e, start, lastTokenIndex());
}

ast::Statement* Parser::failWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  ast::Expression* e = boolean(follow);
  if (!e) return nullptr;
  return ast::newFailStatement(arena_, e, start, lastTokenIndex());
}

ast::Statement* Parser::emitWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  ast::Expression* value = boolean(follow);
  if (!value) return nullptr;
  return ast::newEmitStatement(arena_, value, start, lastTokenIndex());
}

ast::Statement* Parser::scheduleWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  ast::IdentifierUse* task = qualifiedNameCall("", 0, kCallableNames, UsageMode::Execute, follow).use;
  if (!task) return nullptr;
  auto* result = ast::newScheduleStatement(arena_, task, start, lastTokenIndex());
  // `into` opens a clause only in front of a name, as in `schedule work(1) into h`. Otherwise the
  // word is left for the check at the end of statement.
  if (isWord("into") && peekNextToken() == Token::Identifier) {
    nextToken();
    result->SetInto(lastTokenUse(kStorageNames, kRead, ast::LiteralSign::NoSign));
    nextToken();
  }
  return result;
}

ast::Statement* Parser::synchronizedWord(const Tokens& follow) {
  nextToken();
  ast::Statement* s = statement(follow);
  if (!s) {
    appendError(kSynchronizedWithoutStatement);
    return nullptr;
  }
  // No wrapper node is made: `synchronized total := 1` comes back as the assignment itself,
  // marked, and its token range starts at `total`.
  s->SetSynchronized();
  return s;
}

ast::Statement* Parser::selectWord(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  nextToken();
  std::vector<ast::SelectArm> arms;
  ast::Expression* timeout = nullptr;
  ast::Statement* timeoutBody = nullptr;
  // Reads one plain name. On another token it reports and returns null without moving, so the arm
  // can go on with its `in` or `do`.
  auto name = [this](UsageMode mode) -> ast::IdentifierUse* {
    if (!is(Token::Identifier)) {
      reportExpectedIdentifier(kExpectedIdentifier);
      return nullptr;
    }
    auto* use = lastTokenUse(kStorageNames, mode, ast::LiteralSign::NoSign);
    nextToken();
    return use;
  };
  while (isWord("on")) {
    nextToken();
    // Tested before the binding, so an arm cannot bind a variable called timeout. For `on x in s
    // do f(x); on timeout 5 do leave end` the result is one arm, the timeout 5 and the body
    // `leave`.
    if (isWord("timeout")) {
      nextToken();
      timeout = boolean(Set(follow, Token::Do));
      expect(Token::Do, kExpectedDo);
      timeoutBody = statement(follow);
      if (is(Token::Semicolon)) nextToken();
      continue;
    }
    ast::IdentifierUse* binding = name(kWrite);
    if (is(Token::In)) {
      nextToken();
    } else {
      report(kExpectedBecomesOrIn);
    }
    ast::IdentifierUse* stream = name(kRead);
    expect(Token::Do, kExpectedDo);
    ast::Statement* body = statement(follow);
    if (is(Token::Semicolon)) nextToken();
    // An arm that lacks a part is dropped after its tokens have been read, so the arms that are
    // kept have all three set.
    if (binding && stream && body) arms.push_back({binding, stream, body});
  }
  expect(Token::End, kExpectedEnd);
  // If the timeout expression failed to parse, its body is dropped too, so a timeout body never
  // stands alone.
  auto* result = ast::newSelectStatement(arena_, std::move(arms), timeout, timeout ? timeoutBody : nullptr, start,
                                         lastTokenIndex());
  applyLoopSuffix(result, follow);
  return result;
}

// Appends the variables of consecutive `var` sections to the list passed in and hands it back.
// Callers move their list through here before each statement, which keeps the order of writing.
Parser::Declarations Parser::inlineVariables(Declarations declarations) {
  while (is(Token::Variable)) {
    auto more = variableWord(ast::VariableKind::Local, true);
    declarations.insert(declarations.end(), more.begin(), more.end());
  }
  return declarations;
}

bool Parser::concurrentBlockFollows(Token t) const {
  // `end` admits an empty block and `var` one that opens with declarations. With other tokens, as
  // in `tape := 1`, the word stays a name.
  return statementStart.Contains(t) || t == Token::End || t == Token::Variable;
}

Parser::Consumption Parser::optionalConsumptionSuffix(const Tokens& follow, bool allowContinue) {
  Consumption out;
  if (!onFailSuffixFollows()) return out;
  nextToken();
  if (isWord("fail")) {
    nextToken();
  } else {
    report(kExpectedOnFail);
  }
  if (is(Token::Leave)) {
    nextToken();
    out.kind = ConsumptionKind::ConsumptionLeave;
  } else if (isWord("use") && peekNextToken() != Token::Do) {
    nextToken();
    out.defaultExpression = boolean(follow);
    out.kind = ConsumptionKind::ConsumptionUse;
  } else if (isWord("continue") && peekNextToken() != Token::Do) {
    nextToken();
    // The misplaced `continue` is reported, but the kind is still set, so the assignment node
    // records it.
    if (!allowContinue) appendError(kContinueAfterAssignment);
    out.kind = ConsumptionKind::ConsumptionContinue;
  } else if (is(Token::Identifier)) {
    std::string bindingName(lastTokenValue());
    auto* binding = ast::newIdentifierUse(arena_, bindingName, kStorageNames, kWrite, {}, ast::LiteralSign::NoSign,
                                          lastTokenIndex());
    nextToken();
    expect(Token::Do, kExpectedDo);
    if (auto* handler = statement(follow)) {
      out = {ConsumptionKind::ConsumptionHandler, nullptr, binding, handler};
    } else {
      // The kind stays ConsumptionNone, so a binding without a handler is not passed on.
      appendError(kMissingFailHandler, bindingName);
    }
  } else {
    report(kExpectedFailBinding);
  }
  return out;
}

Parser::Consumption Parser::optionalConcurrentFailSection(const Tokens& follow) {
  Consumption out;
  if (!onFailSuffixFollows()) return out;
  nextToken();
  if (isWord("fail")) {
    nextToken();
  } else {
    report(kExpectedOnFail);
  }
  // A concurrent block knows only `continue` and a handler. `leave` is not an identifier and ends
  // in the report below, while in `on fail use 0` the word `use` is taken as a binding and the
  // missing `do` is reported.
  if (isWord("continue") && peekNextToken() != Token::Do) {
    nextToken();
    out.kind = ConsumptionKind::ConsumptionContinue;
  } else if (is(Token::Identifier)) {
    std::string bindingName(lastTokenValue());
    auto* binding = ast::newIdentifierUse(arena_, bindingName, kStorageNames, kWrite, {}, ast::LiteralSign::NoSign,
                                          lastTokenIndex());
    nextToken();
    expect(Token::Do, kExpectedDo);
    if (auto* handler = statement(follow)) {
      out = {ConsumptionKind::ConsumptionHandler, nullptr, binding, handler};
    } else {
      appendError(kMissingFailHandler, bindingName);
    }
  } else {
    report(kExpectedFailBinding);
  }
  return out;
}

}  // namespace vorn::parser
