// Blocks and their declaration sections: generics, imports, constants, types, variables and the
// nested functions and procedures with their headings.
#include <algorithm>

#include "vorn/parser/parser.h"
#include "vorn/parser/parser_impl.h"

namespace vorn::parser {

namespace {

// The heading forms: a plain function or procedure, a task, a generator, a callback.
constexpr int kPlainHeading = 0;
// The form is kept apart from the keyword token because a task is parsed as a procedure, while
// generators and callbacks are parsed as functions.
constexpr int kTaskHeading = 1;
constexpr int kGeneratorHeading = 2;
constexpr int kCallbackHeading = 3;

// Variables of a library's root block carry this bit instead of local.
constexpr auto kLibraryVariable = static_cast<ast::VariableKind>(16);
// The bound variables of a conformant array parameter: local, plus a bit only they carry.
constexpr auto kConformantBound = static_cast<ast::VariableKind>(12);

// Appends copies of the elements and leaves `from` unchanged. The two arguments must be different
// vectors, because inserting a vector's own range into itself is undefined.
template <class T>
void appendAll(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Parses the declaration sections, then one statement, and hands both to the block services. It
// serves the root block as well as function bodies, which reach it again through
// functionProcedureWord(). A block is returned even when the nesting guard refuses: the sections
// and the body are then skipped, and FinishBlock gets a null statement.
ast::Block* Parser::block(ast::Block* outer, std::int64_t depth, UnitKind unitKind, const Tokens& follow) {
  NestingGuard guard(*this);
  if (depth > kMaximumBlockDepth) appendError(kNestingTooDeep, depth);

  // The counter rises before the sections are read, so an enclosing block has a smaller id than
  // the blocks nested in it.
  ++nextBlockId;
  ast::Block* result = blockServices_.PrepareBlock(arena_, outer, depth, nextBlockId);

  pushSyntheticTypeFrame();
  Declarations headingTypes;
  // functionIdentifier() left the heading's shapes in this frame. The names are copied into the
  // body's own frame and the pending declarations are set aside until the generics are known. The
  // reset keeps a nested block from taking the same frame again.
  if (pendingHeadingFrame) {
    syntheticTypeFrames.back().names = pendingHeadingFrame->names;
    headingTypes = std::move(pendingHeadingFrame->pending);
    pendingHeadingFrame.reset();
  }

  Declarations generics, imports, constants, types, variables, functions;
  // These are the bound variables of the function's conformant parameters. They must be taken
  // before any section is read, because nested functions fill the same member for their own
  // bodies. They end up ahead of the variables declared in the body.
  variables = std::move(pendingBodyDeclarations);
  pendingBodyDeclarations.clear();

  const bool rootBlock = depth == 0;
  // Only the root block depends on the unit kind. A function inside a library or object unit has
  // depth 1 or more, so it uses the ordinary section set and local variables.
  Tokens sectionStart = declarationStart;
  if (rootBlock && unitKind == UnitKind::Library) sectionStart = libraryDeclarationStart;
  if (rootBlock && unitKind == UnitKind::Object) sectionStart = objectDeclarationStart;
  const auto variableKind = rootBlock && unitKind == UnitKind::Library ? kLibraryVariable : ast::VariableKind::Local;

  ast::Statement* body = nullptr;
  if (guard.ok) {
    // Each pass tries the sections in a fixed order and any of them may be absent. A section that
    // turns up after a later one is read by the next pass, which runs as long as the current token
    // can start a section.
    do {
      if (is(Token::Generic)) appendAll(generics, genericWord());
      if (is(Token::Import)) appendAll(imports, importWord());
      if (is(Token::Constant)) appendAll(constants, constantWord());
      if (is(Token::Type)) appendAll(types, typeWord());
      if (is(Token::Variable) && (!rootBlock || unitKind != UnitKind::Object)) {
        appendAll(variables, variableWord(variableKind, false));
      }
      // `exportPending` means that constantWord() has already consumed an `export` that does not
      // belong to a constant. The function parser must run then, even though the `export` token
      // itself is gone.
      if (exportPending || In(lastToken(), functionStart) || contextSensitiveDeclarationFollows()) {
        appendAll(functions, functionProcedureWord(result, depth, unitKind, follow));
      }
      // Recovery may stop at a statement or at another section. The loop condition tells the two
      // apart.
      if (!sectionStart.Contains(lastToken())) recover(kExpectedStatement, statementStart, sectionStart);
    } while (sectionStart.Contains(lastToken()));

    body = statement(Set(follow, Token::Semicolon, Token::End));
    // An object unit's root may have only an empty compound statement as its body. Any other
    // statement kind, or a compound with content, is an error, but the parsed body is still
    // installed.
    if (rootBlock && unitKind == UnitKind::Object && body) {
      auto* compound = body->Kind() == ast::NodeKind::CompoundStatement ? static_cast<ast::CompoundStatement*>(body)
                                                                         : nullptr;
      if (!compound || !compound->Statements().empty()) appendError(kNonEmptyUnitStatement);
    }
    recover(kUnexpectedTokens, follow, noTokens);
  }

  // Shapes written in the heading stay with the body when they mention one of its generic
  // parameters; the others belong to the block that declares the function.
  std::set<std::string> genericNames;
  for (auto* g : generics) genericNames.insert(g->IdentifierName());
  Declarations stayed;
  for (auto* d : headingTypes) {
    auto* shape = static_cast<ast::DataTypeDeclaration*>(d);
    // With fewer than two frames there is no enclosing block to move the shape to, so it stays
    // here. Otherwise a shape that mentions a generic stays, since that name is declared only in
    // this block.
    if (syntheticTypeFrames.size() < 2 || ast::ShapeFormMentionsAnyName(shape, genericNames)) {
      stayed.push_back(d);
    } else {
      // This block's frame is still on top, so the enclosing one is second from the end. The move
      // has to come before the pop below. The name goes along with the declaration, so that the
      // outer frame knows both.
      auto& enclosing = syntheticTypeFrames[syntheticTypeFrames.size() - 2];
      enclosing.names.insert(d->IdentifierName());
      enclosing.pending.push_back(d);
    }
  }
  syntheticTypeFrame frame = popSyntheticTypeFrame();
  appendAll(types, stayed);
  appendAll(types, frame.pending);

  Declarations all;
  all.reserve(generics.size() + imports.size() + constants.size() + types.size() + variables.size() +
              functions.size());
  // The groups are joined in this fixed order whatever their order in the source, so generics and
  // imports come before the types, variables and functions that may refer to them.
  for (const auto* group : {&generics, &imports, &constants, &types, &variables, &functions}) appendAll(all, *group);
  blockServices_.FinishBlock(arena_, result, all, body, typeRegistry);
  return result;
}

// Reads entries of two forms: `N : int64;` declares a value parameter with its type name, and `T
// is a, b;` declares a type parameter with its constraint words. The loop also stops at an
// identifier that opens a task, generator or callback, since those words are not reserved.
Parser::Declarations Parser::genericWord() {
  nextToken();
  Declarations out;
  while (is(Token::Identifier) && !contextSensitiveDeclarationFollows()) {
    std::string name(lastTokenValue());
    std::int64_t index = lastTokenIndex();
    nextToken();
    if (is(Token::Colon)) {
      nextToken();
      std::string typeName;
      if (is(Token::Identifier)) {
        typeName = std::string(lastTokenValue());
        nextToken();
      } else {
        report(kExpectedValueParameterType);
      }
      expect(Token::Semicolon, kExpectedSemicolon);
      // An entry without a type name has already been reported and yields no declaration. The
      // semicolon is still consumed, so the next entry can be read.
      if (!typeName.empty()) {
        auto* g = newGeneric(name, index);
        g->ValueTypeName_ = std::move(typeName);
        out.push_back(g);
      }
      continue;
    }
    expect(Token::Is, kExpectedIs);
    std::vector<std::string> words;
    // A word is required after each comma. `T is a, ;` is reported, but the entry keeps the word
    // `a` and is still declared.
    while (true) {
      if (!is(Token::Identifier)) {
        report(kExpectedCapability);
        break;
      }
      words.emplace_back(lastTokenValue());
      nextToken();
      if (!is(Token::Comma)) break;
      nextToken();
    }
    expect(Token::Semicolon, kExpectedSemicolon);
    if (!words.empty()) {
      auto* g = newGeneric(name, index);
      g->ConstraintWords_ = std::move(words);
      out.push_back(g);
    }
  }
  return out;
}

Parser::Declarations Parser::importWord() {
  nextToken();
  Declarations out;
  while ((is(Token::Identifier) || is(Token::Times)) && !contextSensitiveDeclarationFollows()) {
    // `m;` alone imports a whole module. It is recorded with the name `.` and the namespace `m`,
    // and all three token positions point at the single identifier. The two advances step over the
    // name and the semicolon.
    if (is(Token::Identifier) && peekNextToken() == Token::Semicolon) {
      auto* d = arena_.Make<ast::ImportDeclaration>(".");
      d->SetNamespace(std::string(lastTokenValue()));
      d->TokenStreamIndexIdentifier = d->TokenStreamIndexAlias = d->TokenStreamIndexNamespace = lastTokenIndex();
      out.push_back(d);
      nextToken();
      nextToken();
      continue;
    }
    // The other form is `a, b = c : m;`, where the group's type text is the module name. It gives
    // one declaration per member: `a` without an alias, and `c` with the alias `b`. A group
    // without a module is dropped, as are members whose name could not be read.
    IdentifierGroup group = identifierGroup(true, true, false, false);
    if (group.typeText.empty()) continue;
    for (const auto& member : group.members) {
      if (member.name.empty()) continue;
      auto* d = arena_.Make<ast::ImportDeclaration>(member.name);
      d->AliasName_ = member.alias;
      d->SetNamespace(group.typeText);
      d->TokenStreamIndexIdentifier = member.nameIndex;
      d->TokenStreamIndexAlias = member.aliasIndex;
      d->TokenStreamIndexNamespace = group.typeIndex;
      out.push_back(d);
    }
  }
  return out;
}

// Reads entries separated by commas and closed by a semicolon, and goes on while another
// identifier or `export` follows that does not open a task, generator or callback.
Parser::Declarations Parser::constantWord() {
  nextToken();
  Declarations out;
  do {
    while (true) {
      if (auto* d = constantEntry()) out.push_back(d);
      // The consumed `export` belongs to a function heading, so the section ends at once and no
      // semicolon is demanded. functionProcedureWord() picks up the flag.
      if (exportPending) return out;
      if (!is(Token::Comma)) break;
      nextToken();
    }
    expect(Token::Semicolon, kExpectedSemicolon);
  } while ((is(Token::Identifier) || is(Token::Export)) && !contextSensitiveDeclarationFollows());
  return out;
}

ast::Declaration* Parser::constantEntry() {
  bool exported = false;
  if (is(Token::Export)) {
    nextToken();
    // Whether `export` marks a constant or a function shows only in the token after it. By then
    // the word is consumed, so a flag passes the fact on instead of stepping back.
    if (!is(Token::Identifier) || contextSensitiveDeclarationFollows()) {
      exportPending = true;
      return nullptr;
    }
    exported = true;
  }
  auto* d = constantIdentifier();
  if (d && exported) d->MarkExport();
  return d;
}

// Accepts `n = value`, `n : T = value` and `n : T = (v1, v2)`. It returns null when the name or
// the value is missing, and the caller then adds no declaration.
ast::Declaration* Parser::constantIdentifier() {
  if (!is(Token::Identifier)) {
    reportExpectedIdentifier(kExpectedIdentifier);
    return nullptr;
  }
  std::string name(lastTokenValue());
  std::int64_t nameIndex = lastTokenIndex();
  std::int64_t typeIndex = nameIndex;
  std::string typeName;
  nextToken();
  if (is(Token::Colon)) {
    nextToken();
    if (is(Token::Identifier)) {
      typeName = std::string(lastTokenValue());
      typeIndex = lastTokenIndex();
      nextToken();
    } else {
      reportExpectedIdentifier(kExpectedIdentifier);
    }
  }
  if (is(Token::Equal)) {
    nextToken();
  } else {
    // A `:=` in place of `=` is reported and then skipped, so the value behind it is still parsed.
    report(kExpectedEqual);
    if (is(Token::Becomes)) nextToken();
  }
  constexpr auto kLocal = ast::ConstantKind::Local;
  if (!typeName.empty() && is(Token::LeftParenthesis)) {
    nextToken();
    std::vector<ast::Expression*> values;
    const Tokens follow = Set(declarationStart, Token::Comma, Token::RightParenthesis, Token::Semicolon);
    while (true) {
      if (auto* e = boolean(follow)) values.push_back(e);
      if (!is(Token::Comma)) break;
      nextToken();
    }
    expect(Token::RightParenthesis, kExpectedRightParenthesis);
    if (values.empty()) return nullptr;
    // A typed constant with one value in parentheses is a plain value: `(1)` passes the expression
    // itself. `(1, 2)` passes a null value and the list of two.
    if (values.size() == 1) {
      return ast::newTypedConstantDeclaration(arena_, name, typeName, values.front(), {}, kLocal, nameIndex, typeIndex);
    }
    return ast::newTypedConstantDeclaration(arena_, name, typeName, nullptr, std::move(values), kLocal, nameIndex,
                                            typeIndex);
  }
  auto* value = boolean(Set(declarationStart, Token::Comma, Token::Semicolon));
  if (!value) return nullptr;
  if (!typeName.empty()) {
    return ast::newTypedConstantDeclaration(arena_, name, typeName, value, {}, kLocal, nameIndex, typeIndex);
  }
  return ast::newConstantDeclaration(arena_, name, value, kLocal, nameIndex);
}

// Reads consecutive functions and procedures, each with its heading, semicolon, body and closing
// semicolon. When the heading has no usable name the body is still parsed to keep the parser in
// step, and only the declaration is dropped.
Parser::Declarations Parser::functionProcedureWord(ast::Block* outer, std::int64_t depth, UnitKind unitKind,
                                                   const Tokens& follow) {
  Declarations out;
  auto headingWordFollows = [this] {
    return is(Token::Function) || is(Token::Procedure) || contextSensitiveDeclarationFollows();
  };
  while (exportPending || is(Token::Export) || is(Token::Function) || is(Token::Procedure) ||
         contextSensitiveDeclarationFollows()) {
    // The flag is cleared as soon as it is read, so that one `export` marks only one heading.
    bool exported = exportPending;
    exportPending = false;
    if (exported && !headingWordFollows()) {
      report(kMisplacedExport);
      break;
    }
    if (is(Token::Export)) {
      nextToken();
      if (!headingWordFollows()) {
        report(kMisplacedExport);
        break;
      }
      exported = true;
    }

    std::int64_t start = lastTokenIndex();
    Token kind = lastToken();
    int form = kPlainHeading;
    // `task`, `generator` and the callback word are ordinary identifiers that matter only in this
    // position. Any word other than the first two is taken as a callback.
    if (is(Token::Identifier)) {
      if (lastTokenValue() == "task") {
        kind = Token::Procedure;
        form = kTaskHeading;
      } else if (lastTokenValue() == "generator") {
        kind = Token::Function;
        form = kGeneratorHeading;
      } else {
        kind = Token::Function;
        form = kCallbackHeading;
      }
    }
    nextToken();

    ast::FunctionDeclaration* heading = functionIdentifier(kind, form);
    if (heading && exported) heading->MarkExport();
    if (heading) {
      for (auto* parameter : heading->Parameters_) {
        const auto* schema = parameter->ConformantSchema();
        if (!schema) continue;
        // A parameter `v : array[lo..hi : int64] of float64` gives the body two variables, `lo`
        // and `hi`, both of type int64. They wait in pendingBodyDeclarations until block() opens
        // the body just below.
        for (auto [name, index] : {std::pair{schema->LowName, schema->LowIndex}, {schema->HighName, schema->HighIndex}}) {
          auto* bound = arena_.Make<ast::VariableDeclaration>(name);
          bound->DataTypeName_ = schema->BoundTypeName;
          bound->TokenStreamIndexIdentifier = index;
          bound->TokenStreamIndexDataType = schema->BoundTypeIndex;
          bound->VariableKind_ = kConformantBound;
          pendingBodyDeclarations.push_back(bound);
        }
      }
    }
    expect(Token::Semicolon, kExpectedSemicolon);

    // The flag describes the body being parsed. Bodies nest, so the old value is restored
    // afterwards; otherwise the rest of an enclosing generator would be parsed with its nested
    // function's setting.
    bool savedGeneratorBody = generatorBody;
    generatorBody = form == kGeneratorHeading;
    // A callback's body is given depth 1 wherever it is declared. Other bodies lie one level below
    // the block that declares them.
    std::int64_t bodyDepth = form == kCallbackHeading ? 1 : depth + 1;
    ast::Block* body = block(outer, bodyDepth, unitKind, Set(follow, Token::Semicolon));
    generatorBody = savedGeneratorBody;

    // Taken before the closing semicolon is consumed, so the source span ends at the token right
    // after the body. It starts at the heading word, not at a preceding `export`.
    std::int64_t end = lastTokenIndex();
    expect(Token::Semicolon, kExpectedSemicolon);

    // A late section is reported but not skipped. This loop ends on it, and the loop in block()
    // reads it if the unit allows that section.
    if (is(Token::Constant) || is(Token::Type) || is(Token::Variable)) {
      report(kLateSection);
    } else if (is(Token::Import)) {
      appendError(kLateImport);
    } else {
      recover(kExpectedStatementOrFunction, Set(statementStart, functionStart), follow);
    }

    if (heading) {
      heading->SetBlock(arena_, body);
      heading->SetSourceSpan(start, end);
      out.push_back(heading);
    }
  }
  return out;
}

// Parses the name, the parameter groups, the return type and the fails clause of a heading. Null
// is returned only when the name is missing. Later errors are reported and still give a heading
// with whatever was read.
ast::FunctionDeclaration* Parser::functionIdentifier(Token keywordKind, int headingForm) {
  if (!is(Token::Identifier)) {
    reportExpectedIdentifier(kExpectedIdentifier);
    return nullptr;
  }
  std::string name(lastTokenValue());
  std::int64_t nameIndex = lastTokenIndex();
  // Opened before the parameters are read, so the heading's shapes can be kept apart from the
  // enclosing block's. block() takes the frame over when it opens the body.
  pendingHeadingFrame = std::make_unique<syntheticTypeFrame>();
  nextToken();

  if (!is(Token::LeftParenthesis)) report(kExpectedLeftParenthesis);
  nextToken();

  std::vector<ast::ParameterDeclaration*> parameters;
  // `const` applies to a single name, not to the group: in `const a, b : int64` only `a` is passed
  // by constant value.
  struct GroupName {
    Name name;
    bool constant = false;
  };
  // Commas separate both names and groups. In `a, b : int64, c : float64` the names run up to the
  // first colon, and the comma after a type starts the next group.
  while (In(lastToken(), parameterGroupStart)) {
    std::vector<GroupName> names;
    while (true) {
      bool constant = false;
      if (is(Token::Constant)) {
        constant = true;
        nextToken();
      }
      names.push_back({identifier(false), constant});
      if (!is(Token::Comma)) break;
      nextToken();
    }

    std::string typeText;
    std::int64_t typeIndex = 0;
    bool conformant = false;
    if (is(Token::Colon)) {
      nextToken();
      if ((is(Token::Array) && conformantBinderFollows()) ||
          (is(Token::Pointer) && peekNextToken() == Token::Array)) {
        conformant = true;
        bool writable = is(Token::Pointer);
        if (writable) nextToken();
        ast::ConformantSchema* schema = conformantSchema();
        if (schema) schema->Writable = writable;
        const GroupName& first = names.front();
        // A conformant parameter must stand alone in its group, because its bounds become
        // variables of the body and belong to that one parameter. A writable view cannot be
        // `const` either. In both cases the error replaces the parameter.
        if (names.size() > 1) {
          appendError(kConformantInGroup, first.name.text);
        } else if (writable && first.constant) {
          appendError(kConstantWritableView, first.name.text);
        } else if (schema && !first.name.text.empty()) {
          parameters.push_back(ast::newConformantParameterDeclaration(arena_, first.name.text, schema,
                                                                      ast::ParameterKind::Local, first.name.index));
        }
      } else if (pointerTensorFormFollows()) {
        typeIndex = lastTokenIndex();
        nextToken();
        Name shape = anonymousShapeType();
        if (!shape.text.empty()) typeText = "ptr." + shape.text;
      } else if (shapeFormFollows()) {
        Name shape = anonymousShapeType();
        typeText = shape.text;
        typeIndex = shape.index;
      } else {
        Name type = nameIdentifier(true, true);
        typeText = type.text;
        typeIndex = type.index;
        // The failure domain is made part of the type text, as in `stream of int64 fails E`,
        // because a parameter has no separate place for it here.
        if (typeText.starts_with("stream of ")) {
          Name fails = optionalFailsClause();
          if (!fails.text.empty()) typeText += " fails " + fails.text;
        }
      }
    } else {
      report(kExpectedColon);
    }

    // Nodes are made only when the group ends properly at a comma or a closing parenthesis.
    // Conformant parameters were already added above, so they are left out.
    if (!conformant && (is(Token::Comma) || is(Token::RightParenthesis))) {
      for (const auto& member : names) {
        if (member.name.text.empty() || typeText.empty()) continue;
        auto* p = arena_.Make<ast::ParameterDeclaration>(member.name.text);
        p->DataTypeName_ = typeText;
        p->TokenStreamIndexIdentifier = member.name.index;
        p->TokenStreamIndexDataType = typeIndex;
        p->ParameterKind_ = ast::ParameterKind::Local;
        p->PassingMode_ = member.constant ? ast::ParameterPassingMode::ByConstantValue
                                          : ast::ParameterPassingMode::ByValue;
        parameters.push_back(p);
      }
    }
    if (is(Token::Comma)) {
      nextToken();
    } else if (!is(Token::RightParenthesis)) {
      report(kExpectedCommaOrRightParenthesis);
    }
  }
  expect(Token::RightParenthesis, kExpectedRightParenthesis);

  Name returnType{"", -1};
  Name fails{"", -1};
  if (is(Token::Colon)) {
    nextToken();
    if (keywordKind == Token::Procedure) report(kUnexpectedReturnType);
    if (headingForm == kGeneratorHeading) {
      returnType = streamReturnType();
    } else if (shapeFormFollows()) {
      returnType = anonymousShapeType();
    } else {
      returnType = nameIdentifier(true, true);
    }
    fails = optionalFailsClause();
    if (returnType.text.empty() && fails.text.empty()) fails = optionalFailsClause();
  } else {
    // A plain function must have a return type and a generator must have a stream type, each with
    // its own error. A callback may go without one.
    if (keywordKind == Token::Function) {
      if (headingForm == kGeneratorHeading) {
        appendError(kGeneratorWithoutStream, name);
      } else if (headingForm != kCallbackHeading) {
        report(kExpectedReturnType);
      }
    }
    fails = optionalFailsClause();
  }

  auto* heading = arena_.Make<ast::FunctionDeclaration>(name);
  heading->DataTypeName_ = ast::UnknownTypeName();
  heading->TokenStreamIndexIdentifier = nameIndex;
  heading->Parameters_ = std::move(parameters);
  ast::Adopt(heading, heading->Parameters_);
  heading->FunctionKind_ = ast::FunctionKind::Local;
  if (!fails.text.empty()) heading->SetFailsDomain(fails.text, fails.index);
  // Whether a return type was read decides which flags can be set: the generator flag needs one,
  // the task flag needs its absence, and a callback is marked either way.
  if (!returnType.text.empty()) {
    heading->TokenStreamIndexDataType = returnType.index;
    heading->ReturnTypeName_ = returnType.text;
    if (headingForm == kGeneratorHeading) heading->Generator_ = true;
    if (headingForm == kCallbackHeading) heading->Callback_ = true;
  } else {
    heading->TokenStreamIndexDataType = -1;
    if (headingForm == kTaskHeading) heading->Task_ = true;
    if (headingForm == kCallbackHeading) heading->Callback_ = true;
  }
  return heading;
}

// Looks ahead from `array` without consuming anything, to tell `array[lo..hi : int64]` from an
// ordinary `array[2, 2]`. In the first, the colon is met at bracket depth 1 and the answer is
// true. In the second, the closing bracket comes first. The scan starts at token 2 because token 1
// is the opening bracket.
bool Parser::conformantBinderFollows() const {
  if (peekNextToken() != Token::LeftBracket) return false;
  std::int64_t depth = 1;
  for (std::int64_t k = 2;; ++k) {
    switch (peekTokenAt(k)) {
      case Token::LeftBracket:
        ++depth;
        break;
      case Token::RightBracket:
        if (depth == 1) return false;
        --depth;
        break;
      case Token::EndOfFile:
      case Token::RightParenthesis:
      case Token::Semicolon:
        return false;
      case Token::Colon:
        if (depth == 1) return true;
        break;
      default:
        break;
    }
  }
}

ast::ConformantSchema* Parser::conformantSchema() {
  nextToken();
  expect(Token::LeftBracket, kExpectedLeftBracket);
  Name low = identifier(false);
  expect(Token::Range, kExpectedRange);
  Name high = identifier(false);
  expect(Token::Colon, kExpectedColon);
  Name bound = nameIdentifier(false, false);
  expect(Token::RightBracket, kExpectedRightBracket);
  expect(Token::Of, kExpectedOf);
  Name element = nameIdentifier(false, true);
  // All parts are read before this test, so the parser ends up past the element type even when one
  // of them is missing. A schema therefore has all four names.
  if (low.text.empty() || high.text.empty() || bound.text.empty() || element.text.empty()) return nullptr;
  auto* schema = arena_.Make<ast::ConformantSchema>();
  schema->LowName = low.text;
  schema->HighName = high.text;
  schema->BoundTypeName = bound.text;
  schema->ElementTypeName = element.text;
  schema->LowIndex = low.index;
  schema->HighIndex = high.index;
  schema->BoundTypeIndex = bound.index;
  schema->ElementTypeIndex = element.index;
  return schema;
}

// The words `stream of` are consumed, so the result names only the element type. Parameter types
// differ: their text keeps the `stream of ` prefix. If the word is missing, the error is reported
// and a type is read anyway.
Parser::Name Parser::streamReturnType() {
  if (isWord("stream")) {
    nextToken();
    expect(Token::Of, kExpectedOf);
    return nameIdentifier(true, true);
  }
  report(kExpectedStreamType);
  return nameIdentifier(false, true);
}

ast::GenericDeclaration* Parser::newGeneric(const std::string& name, std::int64_t index) {
  auto* g = arena_.Make<ast::GenericDeclaration>(name);
  g->TokenStreamIndexIdentifier = index;
  return g;
}

}  // namespace vorn::parser
