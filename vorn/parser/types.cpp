// Type sections and type denoters, and the anonymous shape forms (arrays, spans and tensors
// written where a type name stands) with the frames that collect their synthesized declarations.
#include "ostel/typesystem/registry.h"
#include "vorn/parser/parser.h"
#include "vorn/parser/parser_impl.h"

namespace vorn::parser {

namespace {

// Turns type sections and type denoters into arena nodes, choosing the form from the current token
// and a little lookahead. The form methods share one token cursor: they note their start index,
// consume their words, and mostly report a mistake and carry on, so that a damaged type still
// yields a node. A shape written where a type name stands goes through anonymousShapeType, which
// parses it, spells its tokens into a canonical name with the help of replaceAll, and queues a
// synthesized declaration in a frame. Frames form a stack that is pushed and popped around the
// code using them, and a shape already known in one of them is not declared again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Makes the bare node that named and synthesized types share. Callers still have to set the type
// name, the token indices and, where there is one, the type expression.
ast::DataTypeDeclarationNode* Parser::newDataType(const std::string& name) {
  auto* d = arena_.Make<ast::DataTypeDeclarationNode>(name);
  d->DataTypeKind_ = ast::DataTypeKind::UserDefined;
  return d;
}

// Enters with the cursor on the word that opens the section and reads definitions until a token
// that cannot start one. The ending token is left for the caller.
Parser::Declarations Parser::typeWord() {
  nextToken();
  Declarations out;
  while (true) {
    if (is(Token::Export)) {
      nextToken();
      if (!is(Token::Identifier) || contextSensitiveDeclarationFollows()) {
        // The export word is already consumed but belongs to whatever declaration comes next, so
        // the flag carries it over to the code that parses that declaration.
        exportPending = true;
        break;
      }
      if (auto* d = typeIdentifier()) {
        d->MarkExport();
        out.push_back(d);
      }
    } else if (is(Token::Identifier) && !contextSensitiveDeclarationFollows()) {
      // The identifier was checked above and typeIdentifier consumes at least that name, so the
      // loop moves forward on each pass.
      if (auto* d = typeIdentifier()) out.push_back(d);
    } else {
      break;
    }
  }
  return out;
}

// Reads one definition, "name [of parameters] = denoter;". It returns null only when no identifier
// stands at the cursor; later mistakes are reported and a declaration is still made.
ast::Declaration* Parser::typeIdentifier() {
  if (!is(Token::Identifier)) {
    reportExpectedIdentifier(kExpectedIdentifier);
    return nullptr;
  }
  // Name and index must be read before nextToken, since both describe the token under the cursor.
  std::string name(lastTokenValue());
  std::int64_t nameIndex = lastTokenIndex();
  nextToken();

  std::vector<ast::GenericDeclaration*> parameters;
  // Parameters come either bare, as in "of T", or in parentheses: "of (K, V)" gives two entries.
  // The loop takes a further name only after a comma.
  if (is(Token::Of)) {
    nextToken();
    if (is(Token::LeftParenthesis)) {
      nextToken();
      while (is(Token::Identifier)) {
        parameters.push_back(newGeneric(std::string(lastTokenValue()), lastTokenIndex()));
        nextToken();
        if (!is(Token::Comma)) break;
        nextToken();
      }
      expect(Token::RightParenthesis, kExpectedRightParenthesis);
    } else if (is(Token::Identifier)) {
      parameters.push_back(newGeneric(std::string(lastTokenValue()), lastTokenIndex()));
      nextToken();
    }
  }
  if (is(Token::Equal)) {
    nextToken();
  } else {
    report(kExpectedEqual);
    // Writing ":=" for "=" is reported, then skipped, so the denoter behind it is still parsed. If
    // some other token stands here, nothing is skipped and the denoter starts at that token.
    if (is(Token::Becomes)) nextToken();
  }
  Denoter denoter = parseTypeDenoter(name, nameIndex);
  // Taken before expect moves on, so it is the index of the semicolon, or of the token found in
  // its place.
  std::int64_t end = lastTokenIndex();
  expect(Token::Semicolon, kExpectedSemicolon);

  auto* d = newDataType(name);
  // For a structured form this is the declared name itself; for a plain name it is the name of the
  // type referred to.
  d->DataTypeName_ = denoter.typeName;
  d->TokenStreamIndexIdentifier = nameIndex;
  d->TokenStreamIndexDataType = denoter.index;
  if (denoter.expression) d->SetTypeExpression(denoter.expression);
  // Only a generic declaration records its span of source tokens, from its name to the closing
  // semicolon.
  if (!parameters.empty()) {
    d->SetTypeParameters(std::move(parameters));
    d->SetSourceSpan(nameIndex, end);
  }
  return d;
}

// The result has two shapes. A structured form returns its expression together with the name and
// index passed in; a plain type name returns a null expression with the name and index read from
// the source.
Parser::Denoter Parser::parseTypeDenoter(const std::string& name, std::int64_t nameIndex) {
  bool packed = false;
  if (is(Token::Packed)) {
    packed = true;
    nextToken();
  }
  // The stray "packed" is only reported; the denoter after it is parsed as if the word were
  // absent.
  if (packed && !is(Token::Record) && !is(Token::Array)) report(kPackedWithoutStructure);

  ast::TypeExpression* form = nullptr;
  switch (lastToken()) {
    case Token::Identifier: {
      // These words arrive as ordinary identifiers, so the next token decides. "span" followed by
      // "of" is a span form, but "span" on its own falls through and is read as a type name.
      const std::string_view word = lastTokenValue();
      const Token next = peekNextToken();
      if (isTensorWordSpelling(word) && next == Token::LeftBracket) {
        form = tensorWord();
      } else if (isTensorWordSpelling(word) && next == Token::Of) {
        form = dynamicTensorWord();
      } else if ((word == "int" || word == "uint") && next == Token::LeftBracket) {
        form = wideIntegerWord(word == "int");
      } else if (word == "span" && next == Token::Of) {
        form = spanWord();
      } else if (word == "error" && next == Token::LeftParenthesis) {
        form = errorDomainTypeExpression();
      } else if (next == Token::Range) {
        // A lower bound that starts with a name is recognized only when ".." follows directly, as
        // in "low..high".
        form = subrangeTypeExpression();
      }
      break;
    }
    // No type name starts with a literal or a sign, so these tokens can only open a subrange such
    // as "-5..5".
    case Token::Integer:
    case Token::Unicode:
    case Token::Plus:
    case Token::Minus:
      form = subrangeTypeExpression();
      break;
    // A parenthesis here means an enumeration, so a subrange cannot begin with a parenthesized
    // bound.
    case Token::LeftParenthesis:
      form = enumTypeExpression();
      break;
    case Token::Record:
      form = recordWord(packed);
      break;
    case Token::Array:
      form = arrayWord(packed);
      break;
    case Token::Set:
      form = setWord();
      break;
    case Token::File:
      form = fileWord();
      break;
    case Token::Bitset:
      form = bitsetWord();
      break;
    case Token::Bitrecord:
      form = bitrecordWord();
      break;
    default:
      break;
  }
  // form is also null when arrayWord refuses to nest deeper, and then the denoter is read as a
  // name like any unmatched token.
  if (form) return {form, name, nameIndex};
  Name type = nameIdentifier(true, true);
  return {nullptr, type.text, type.index};
}

ast::TypeExpression* Parser::recordWord(bool packed) {
  std::int64_t index = lastTokenIndex();
  nextToken();
  std::vector<ast::RecordFieldDeclaration*> fields;
  while (is(Token::Identifier)) {
    IdentifierGroup group = identifierGroup(false, false, true, false);
    // A group such as "x, y: integer" becomes two field nodes that share one type name and type
    // index. A group without a type is dropped as a whole, and parsing goes on with the next
    // group.
    if (group.typeText.empty()) continue;
    for (const auto& member : group.members) {
      if (member.name.empty()) continue;
      auto* field = arena_.Make<ast::RecordFieldDeclaration>(member.name);
      field->DataTypeName_ = group.typeText;
      field->TokenStreamIndexIdentifier = member.nameIndex;
      field->TokenStreamIndexDataType = group.typeIndex;
      fields.push_back(field);
    }
  }
  expect(Token::End, kExpectedEnd);
  return ast::newRecordTypeExpression(arena_, std::move(fields), packed, index);
}

ast::TypeExpression* Parser::arrayWord(bool packed) {
  // arrayWord calls itself for an array element, so a long chain of "array of array of ..." would
  // otherwise recurse as deep as the source demands. On refusal it returns before consuming a
  // token.
  NestingGuard guard(*this);
  if (!guard.ok) return nullptr;
  std::int64_t index = lastTokenIndex();
  nextToken();
  // An array without brackets has no dimensions, and the negated flag is handed to the node so
  // that it can be told apart from one whose dimensions failed to parse.
  const bool bracketed = is(Token::LeftBracket);
  std::vector<ast::ArrayDimensionSpecifier*> dimensions;
  if (bracketed) dimensions = parseArrayDimensions();
  expect(Token::Of, kExpectedOf);
  std::string elementName;
  std::int64_t elementIndex = lastTokenIndex();
  if (is(Token::Identifier) && isTensorWordSpelling(lastTokenValue()) && peekNextToken() == Token::LeftBracket) {
    // An element must be given by name. An inline tensor or array is reported and then parsed only
    // to move the cursor past it: the result is discarded, elementName stays empty and
    // elementIndex keeps pointing at the start of the inner form.
    appendError(kTensorElement, lastTokenValue());
    tensorWord();
  } else if (is(Token::Array)) {
    appendError(kArrayElement, lastTokenName());
    arrayWord(false);
  } else {
    Name element = nameIdentifier(true, true);
    elementName = std::move(element.text);
    elementIndex = element.index;
  }
  return ast::newArrayTypeExpression(arena_, std::move(dimensions), std::move(elementName), packed, !bracketed, index,
                                     elementIndex);
}

// Comma lists and repeated brackets give the same flat list: "[1..2, 1..3]" and "[1..2][1..3]"
// both make two dimensions. A dimension that cannot be read is left out while the others are kept.
std::vector<ast::ArrayDimensionSpecifier*> Parser::parseArrayDimensions() {
  std::vector<ast::ArrayDimensionSpecifier*> dimensions;
  if (!is(Token::LeftBracket)) {
    report(kExpectedLeftBracket);
    return dimensions;
  }
  while (is(Token::LeftBracket)) {
    nextToken();
    if (auto* d = parseArrayDimensionSpecifier()) dimensions.push_back(d);
    while (is(Token::Comma)) {
      nextToken();
      if (auto* d = parseArrayDimensionSpecifier()) dimensions.push_back(d);
    }
    expect(Token::RightBracket, kExpectedRightBracket);
  }
  return dimensions;
}

ast::ArrayDimensionSpecifier* Parser::parseArrayDimensionSpecifier() {
  // A lone identifier before a comma or closing bracket names an index type. With anything else
  // after it, as in "n..5", it is the start of a range.
  if (is(Token::Identifier) && In(peekNextToken(), Token::Comma, Token::RightBracket)) {
    return parseArrayDimensionTypeSpecifier();
  }
  return parseArrayDimensionRangeSpecifier();
}

ast::ArrayDimensionSpecifier* Parser::parseArrayDimensionTypeSpecifier() {
  Name name = identifier(false);
  return arena_.Make<ast::ArrayDimensionTypeSpecifier>(name.text, name.index);
}

ast::ArrayDimensionSpecifier* Parser::parseArrayDimensionRangeSpecifier() {
  // The follow set holds ".." as well as the list tokens, so a bad lower bound need not cost the
  // rest of the list.
  Bound lower = parseOrdinalBoundExpression({Token::Range, Token::Comma, Token::RightBracket});
  if (!lower.made) return nullptr;
  if (!is(Token::Range)) {
    report(kExpectedRange);
    return nullptr;
  }
  nextToken();
  Bound upper = parseOrdinalBoundExpression({Token::Comma, Token::RightBracket});
  if (!upper.made) return nullptr;
  return arena_.Make<ast::ArrayDimensionRangeSpecifier>(
      ast::OrdinalRangeBound{lower.expression, upper.expression, lower.index, upper.index});
}

ast::TypeExpression* Parser::spanWord() {
  std::int64_t index = lastTokenIndex();
  // Both "span" and "of" are consumed unchecked. Callers must have seen the two tokens already, as
  // parseTypeDenoter and shapeFormFollows do.
  nextToken();
  nextToken();
  Name element = nameIdentifier(false, true);
  return ast::NewSpanTypeExpression(arena_, element.text, index, element.index);
}

ast::TypeExpression* Parser::setWord() {
  std::int64_t index = lastTokenIndex();
  nextToken();
  expect(Token::Of, kExpectedOf);
  Name element = nameIdentifier(false, true);
  return arena_.Make<ast::SetTypeExpression>(element.text, index, element.index);
}

ast::TypeExpression* Parser::fileWord() {
  std::int64_t index = lastTokenIndex();
  nextToken();
  expect(Token::Of, kExpectedOf);
  Name element = nameIdentifier(true, true);
  return arena_.Make<ast::FileTypeExpression>(element.text, index, element.index);
}

ast::TypeExpression* Parser::enumTypeExpression() {
  std::int64_t index = lastTokenIndex();
  nextToken();
  std::vector<ast::EnumTypeLiteral> literals;
  const Tokens stop{Token::Comma, Token::RightParenthesis, Token::Semicolon};
  // A missing literal is skipped without ending the list. In "(red, , blue)" the second call stops
  // at the comma and adds nothing, the loop goes on, and the result holds red and blue.
  auto readLiteral = [&] {
    recover(kExpectedIdentifier, {Token::Identifier}, stop);
    if (!is(Token::Identifier)) return;
    literals.push_back({std::string(lastTokenValue()), lastTokenIndex()});
    nextToken();
  };
  readLiteral();
  while (is(Token::Comma)) {
    nextToken();
    readLiteral();
  }
  expect(Token::RightParenthesis, kExpectedRightParenthesis);
  return arena_.Make<ast::EnumTypeExpression>(std::move(literals), index);
}

ast::TypeExpression* Parser::errorDomainTypeExpression() {
  std::int64_t index = lastTokenIndex();
  nextToken();
  // From parseTypeDenoter the parenthesis is known to follow, so this recovery matters only for a
  // call made without that lookahead.
  recover(kExpectedLeftParenthesis, {Token::LeftParenthesis},
          {Token::Identifier, Token::Comma, Token::RightParenthesis, Token::Semicolon});
  if (is(Token::LeftParenthesis)) nextToken();
  std::vector<ast::EnumTypeLiteral> codes;
  const Tokens stop{Token::Comma, Token::RightParenthesis, Token::Semicolon};
  auto readCode = [&] {
    recover(kExpectedIdentifier, {Token::Identifier}, stop);
    if (!is(Token::Identifier)) return;
    codes.push_back({std::string(lastTokenValue()), lastTokenIndex()});
    nextToken();
  };
  readCode();
  while (is(Token::Comma)) {
    nextToken();
    readCode();
  }
  expect(Token::RightParenthesis, kExpectedRightParenthesis);
  return arena_.Make<ast::ErrorDomainTypeExpression>(std::move(codes), index);
}

// Parses one bound, length, width or position, ending at a token in follow. The start index is
// returned even on failure, while made tells the caller whether expression can be used.
Parser::Bound Parser::parseOrdinalBoundExpression(const Tokens& follow) {
  std::int64_t start = lastTokenIndex();
  recover(kExpectedFactor, expressionStart, follow);
  if (expressionStart.Contains(lastToken())) {
    if (auto* e = boolean(follow)) return {e, start, true};
  }
  return {nullptr, start, false};
}

// The node gets two bounds even after errors. An unreadable lower bound becomes the int32 literal
// 0, and an unreadable upper bound reuses the lower expression, so "3..;" yields 3..3.
ast::TypeExpression* Parser::subrangeTypeExpression() {
  std::int64_t index = lastTokenIndex();
  Bound lower = parseOrdinalBoundExpression({Token::Range, Token::Semicolon});
  if (!lower.made) {
    const auto* int32 = typeRegistry->BuiltInDataType(ostel::typesystem::String(ostel::typesystem::PrimitiveDataType::Int32));
    lower = {ast::newPredefinedLiteralUse(arena_, std::int32_t{0}, int32, index), index, true};
  }
  expect(Token::Range, kExpectedRange);
  Bound upper = parseOrdinalBoundExpression({Token::Semicolon});
  if (!upper.made) upper = {lower.expression, lastTokenIndex(), true};
  return ast::newSubrangeTypeExpression(arena_, lower.expression, upper.expression, lower.index, upper.index, index);
}

ast::TypeExpression* Parser::bitsetWord() {
  std::int64_t index = lastTokenIndex();
  nextToken();
  expect(Token::LeftBracket, kExpectedLeftBracket);
  Bound width = parseOrdinalBoundExpression({Token::RightBracket});
  expect(Token::RightBracket, kExpectedRightBracket);
  return ast::newBitsetTypeExpression(arena_, width.expression, index, width.index);
}

// Serves both spellings: isSigned is true for "int[...]" and false for "uint[...]". The width is
// kept as an expression, not evaluated here.
ast::TypeExpression* Parser::wideIntegerWord(bool isSigned) {
  std::int64_t index = lastTokenIndex();
  nextToken();
  expect(Token::LeftBracket, kExpectedLeftBracket);
  Bound width = parseOrdinalBoundExpression({Token::RightBracket});
  expect(Token::RightBracket, kExpectedRightBracket);
  return ast::newWideIntegerTypeExpression(arena_, width.expression, isSigned, index, width.index);
}

ast::TypeExpression* Parser::bitrecordWord() {
  std::int64_t index = lastTokenIndex();
  nextToken();
  expect(Token::LeftBracket, kExpectedLeftBracket);
  Bound width = parseOrdinalBoundExpression({Token::RightBracket});
  expect(Token::RightBracket, kExpectedRightBracket);
  std::vector<ast::BitrecordFieldDeclaration*> fields;
  while (is(Token::Identifier)) {
    auto more = bitrecordFieldGroup();
    // One group can declare several fields, so its results are appended in source order.
    fields.insert(fields.end(), more.begin(), more.end());
  }
  expect(Token::End, kExpectedEnd);
  return ast::newBitrecordTypeExpression(arena_, width.expression, std::move(fields), index, width.index);
}

// Reads "names: type [mode] [at position];" and makes one field for each name. Type, access mode
// and pin are read once and apply to the group.
std::vector<ast::BitrecordFieldDeclaration*> Parser::bitrecordFieldGroup() {
  std::vector<Name> members{identifier(false)};
  while (is(Token::Comma)) {
    nextToken();
    members.push_back(identifier(false));
  }
  // The empty text marks a missing type; the final loop then makes no field for the group,
  // although its tokens have been consumed.
  Name type{"", 0};
  if (is(Token::Colon)) {
    nextToken();
    type = nameIdentifier(false, true);
  } else {
    report(kExpectedColon);
  }
  ast::BitrecordFieldAccessMode mode = 0;
  auto modeWord = [this] { return isWord("readonly") || isWord("writeclear"); };
  if (modeWord()) {
    // The first mode word wins: 1 for readonly, 2 for writeclear, and 0 stays when neither is
    // written. In "readonly writeclear" the mode is 1 and the second word is reported.
    mode = isWord("readonly") ? 1 : 2;
    nextToken();
    while (modeWord()) {
      appendError(kAccessModeRepeated);
      nextToken();
    }
  }
  ast::Expression* pin = nullptr;
  if (isWord("at")) {
    nextToken();
    Bound at = parseOrdinalBoundExpression({Token::Semicolon, Token::End});
    // One position cannot serve several fields, so in a group it is reported and pin stays null.
    // The expression has been parsed by then, which leaves the cursor at the semicolon as usual.
    if (members.size() > 1) {
      appendError(kPinInGroup);
    } else {
      pin = at.expression;
    }
  }
  expect(Token::Semicolon, kExpectedSemicolon);
  std::vector<ast::BitrecordFieldDeclaration*> fields;
  for (const auto& member : members) {
    if (member.text.empty() || type.text.empty()) continue;
    auto* field = ast::newBitrecordFieldDeclaration(arena_, member.text, type.text, pin, member.index, type.index);
    field->SetAccessMode(mode);
    fields.push_back(field);
  }
  return fields;
}

ast::TypeExpression* Parser::tensorWord() {
  std::int64_t index = lastTokenIndex();
  std::string word(lastTokenValue());
  nextToken();
  auto extents = parseTensorDimensions();
  // Counts only the extents that could be read, so a broken extent can also lead to a count error
  // below.
  const auto count = static_cast<std::int64_t>(extents.size());
  std::int64_t tensorClass = 1;
  if (word == "matrix") {
    tensorClass = 2;
    if (count != 2) appendError(kTensorExtentCount, word, 2, count);
  } else if (word == "tensor") {
    // "tensor" takes its class from the number of extents, capped at 3: "tensor[4]" gives 1,
    // "tensor[2, 3]" gives 2 and "tensor[2, 3, 4, 5]" gives 3. The other words have a fixed class,
    // so "matrix[3]" is reported but stays class 2.
    tensorClass = count >= 3 ? 3 : count == 2 ? 2 : 1;
  } else if (count != 1) {
    appendError(kTensorExtentCount, word, 1, count);
  }
  expect(Token::Of, kExpectedOf);
  Name element = nameIdentifier(true, true);
  auto* tensor = ast::NewTensorTypeExpression(arena_, tensorClass, std::move(extents), element.text, index, element.index);
  // "on" is consumed only when "gpu" follows it. Any other use of "on" is left untouched for the
  // code after the type.
  if (isWord("on") && peekNextToken() == Token::Identifier && peekTokenValueAt(1) == "gpu") {
    nextToken();
    nextToken();
    tensor->SetDevicePlaced();
  }
  return tensor;
}

// Unlike array dimensions, extents stand in a single pair of brackets, and each is one length
// rather than a range or an index type.
std::vector<ast::ArrayDimensionSpecifier*> Parser::parseTensorDimensions() {
  std::vector<ast::ArrayDimensionSpecifier*> extents;
  if (!is(Token::LeftBracket)) {
    report(kExpectedLeftBracket);
    return extents;
  }
  nextToken();
  if (auto* e = parseTensorDimensionLength()) extents.push_back(e);
  while (is(Token::Comma)) {
    nextToken();
    if (auto* e = parseTensorDimensionLength()) extents.push_back(e);
  }
  expect(Token::RightBracket, kExpectedRightBracket);
  return extents;
}

ast::ArrayDimensionSpecifier* Parser::parseTensorDimensionLength() {
  Bound length = parseOrdinalBoundExpression({Token::Comma, Token::RightBracket});
  if (!length.made) return nullptr;
  return arena_.Make<ast::ArrayDimensionLengthSpecifier>(length.expression, length.index);
}

ast::TypeExpression* Parser::dynamicTensorWord() {
  std::int64_t index = lastTokenIndex();
  const std::string_view word = lastTokenValue();
  const std::int64_t tensorClass = word == "matrix" ? 2 : 1;
  // Without extents nothing tells the rank of a "tensor", so it is reported and then treated as
  // class 1. "matrix of" carries its rank of 2 in the word itself.
  if (word == "tensor") appendError(kRanklessTensor);
  nextToken();
  nextToken();
  Name element = nameIdentifier(true, true);
  return ast::NewBoundlessTensorTypeExpression(arena_, tensorClass, element.text, index, element.index);
}

// Pure lookahead that moves no token. It guards anonymousShapeType, whose last branch takes
// whatever is left for a tensor form with brackets.
bool Parser::shapeFormFollows() const {
  if (is(Token::Array)) return true;
  if (!is(Token::Identifier)) return false;
  const Token next = peekNextToken();
  if (lastTokenValue() == "span") return next == Token::Of;
  return isTensorWordSpelling(lastTokenValue()) && (next == Token::Of || next == Token::LeftBracket);
}

// Looks at three tokens: the pointer sign, a tensor word and "[". A pointer to a form with "of"
// does not match.
bool Parser::pointerTensorFormFollows() const {
  return is(Token::Pointer) && peekNextToken() == Token::Identifier && isTensorWordSpelling(peekTokenValueAt(1)) &&
         peekTokenAt(2) == Token::LeftBracket;
}

// Expects shapeFormFollows to hold. The caller gets a name it can use like a written type name,
// while the declaration behind that name waits in a frame.
Parser::Name Parser::anonymousShapeType() {
  const std::int64_t start = lastTokenIndex();
  ast::TypeExpression* form = nullptr;
  if (is(Token::Array)) {
    form = arrayWord(false);
  } else if (isWord("span")) {
    form = spanWord();
  } else if (peekNextToken() == Token::Of) {
    form = dynamicTensorWord();
  } else {
    form = tensorWord();
  }
  // At the end of the file the cursor stays on the last token, which belongs to the form.
  const std::int64_t end = is(Token::EndOfFile) ? static_cast<std::int64_t>(tokenHandler->Stream()->Size())
                                                : lastTokenIndex();
  // The name comes from the tokens, not from the source's spacing, so the same shape written twice
  // gets the same name. Bounds are compared as spelled: "3" and "2 + 1" lead to different names.
  std::string name = spellTokenSpan(start, end);
  if (!form || name.empty()) return {"", start};
  // For a known shape the form just parsed is not used; the existing declaration serves this use
  // as well.
  if (!syntheticTypeKnown(name)) {
    // A pending heading frame goes first, then the innermost frame on the stack. With neither, no
    // declaration is queued, but the name is still returned.
    syntheticTypeFrame* frame = pendingHeadingFrame ? pendingHeadingFrame.get()
                                : syntheticTypeFrames.empty() ? nullptr
                                                              : &syntheticTypeFrames.back();
    if (frame) {
      auto* d = newDataType(name);
      d->DataTypeName_ = name;
      d->TokenStreamIndexIdentifier = start;
      d->TokenStreamIndexDataType = start;
      d->SetTypeExpression(form);
      // names answers later lookups, while pending keeps the declarations in the order in which
      // they were first met.
      frame->names.insert(name);
      frame->pending.push_back(d);
    }
  }
  return {name, start};
}

// Covers the tokens from first up to but not including end. An empty result means that some token
// could not be spelled, and anonymousShapeType then gives up on the name.
std::string Parser::spellTokenSpan(std::int64_t first, std::int64_t end) const {
  std::string text;
  for (std::int64_t at = first; at < end; ++at) {
    auto [description, ok] = tokenHandler->GetTokenDescription(at);
    if (!ok) return "";
    std::string_view spelling = ostel::token::Spelling(description);
    if (spelling.empty()) return "";
    if (at != first) text += ' ';
    text += spelling;
  }
  // Tokens were joined with single spaces, and these steps tighten the punctuation: "array [ 1 ..
  // 3 ] of integer" ends as "array[1..3] of integer". Changing them changes the names by which
  // equal shapes are matched.
  replaceAll(text, " [", "[");
  replaceAll(text, "[ ", "[");
  replaceAll(text, " ]", "]");
  replaceAll(text, " ,", ",");
  replaceAll(text, " ..", "..");
  replaceAll(text, ".. ", "..");
  return text;
}

// Searches the heading frame and the whole stack, so a shape first used in an outer frame is not
// declared again in an inner one.
bool Parser::syntheticTypeKnown(const std::string& name) const {
  if (pendingHeadingFrame && pendingHeadingFrame->names.contains(name)) return true;
  for (const auto& frame : syntheticTypeFrames) {
    if (frame.names.contains(name)) return true;
  }
  return false;
}

void Parser::pushSyntheticTypeFrame() { syntheticTypeFrames.emplace_back(); }

// Needs an earlier push, since back() on an empty container is undefined. The frame is moved out
// before pop_back destroys its slot, which hands the pending declarations to the caller.
syntheticTypeFrame Parser::popSyntheticTypeFrame() {
  syntheticTypeFrame frame = std::move(syntheticTypeFrames.back());
  syntheticTypeFrames.pop_back();
  return frame;
}

}  // namespace vorn::parser
