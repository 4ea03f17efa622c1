// Set, bitset, wide-integer, bitrecord, subrange, enum, error-domain and file type expressions;
// enum literals and error codes become constants of the enclosing block.
#include "ostel/typesystem/bitrecord.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/file.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/sizepolicy.h"
#include "ostel/typesystem/subrange.h"
#include "ostel/typesystem/wideinteger.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
namespace ts = ostel::typesystem;

// Only the bool of the returned pair is read here: VisitSetTypeExpression reports
// kSetElementStorage when it is false. The declaration stays outside the unnamed namespace below,
// because inside it the name would get internal linkage and denote a different function.
std::pair<const TypeDescriptor*, bool> resolveDirectOrdinalAddressingStorageType(const TypeDescriptor* type);

namespace {

// Both flags go onto each type descriptor this file builds, so the descriptors can be told from
// ones of other origin.
constexpr DataTypeOrigin kUserOrigin = DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined;

// The error-domain ids from here on belong to library contracts.
constexpr std::int32_t kFirstContractDomainId = 0x4000;

// Callers use the result without a null test, so root has to be a real block whenever the node has
// none of its own. For the fields of a bitrecord the record's block is passed as root instead of
// the outermost one.
ast::Block* BlockOf(ast::Node* node, ast::Block* root) {
  ast::Block* block = node->CurrentBlock();
  return block != nullptr ? block : root;
}

// Gives messages a text even for a null node, so error paths can pass a width expression without
// testing it first.
std::string NodeText(const ast::Node* node) { return node != nullptr ? node->String() : std::string("<nil>"); }

}  // namespace

// The descriptor is attached to the enclosing type declaration as the very last step. Each failed
// check returns before that, so a rejected set leaves the declaration's definition as it was.
void staticAnalysis::VisitSetTypeExpression(ast::SetTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kSetNeedsDataTypeParent);
  ast::Block* block = BlockOf(expression, abstractSyntax);
  const auto* registry = block->TypeRegistry();
  const std::string& spelling = expression->ElementTypeName();
  const std::int64_t at = expression->IndexPair().second;
  typeNameResolution resolution = resolveDeclarationTypeName(block, spelling, declaration);
  if (!resolution.resolved) {
    // The name is reported as missing only when neither the resolution nor the analyzer is still
    // waiting for imports. Otherwise the visit ends without a message and without a definition.
    if (!resolution.awaitsImport && !typeNamesAwaitImports) appendError(kSetElementTypeNotFound, at, {spelling});
    return;
  }
  // A name can resolve without a declaration behind it, hence the null test. The usage is recorded
  // even if one of the checks below then rejects the element type.
  if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(declaration);
  const TypeDescriptor* element = resolution.symbol->DataType();
  std::int64_t low = 0;
  std::int64_t high = 0;
  // An element that still contains a generic parameter has no known domain, so all the ordinal,
  // size and storage checks are skipped. The set is then built with low and high both at their
  // initial 0.
  if (!ts::ContainsGenericParameter(element)) {
    if (!element->IsOrdinal()) {
      appendError(kSetElementNotOrdinal, at, {spelling});
      return;
    }
    bool finite = false;
    // The order of the next checks matters: low and high are used only once finite is true, and
    // the size query needs both of them.
    std::tie(low, high, finite) = ts::OrdinalDomainBounds(element);
    if (!finite) {
      appendError(kSetElementNotFinite, at, {spelling});
      return;
    }
    if (!registry->StaticOrdinalBitSequenceByteSize(low, high).second) {
      appendError(kBitSequenceTooLarge, at, {registry->StaticObjectSizeLimit(), element});
      return;
    }
    if (!resolveDirectOrdinalAddressingStorageType(element).second) {
      appendError(kSetElementStorage, at, {spelling});
      return;
    }
  }
  declaration->SetDataTypeDefinition(ts::NewSetTypeDescriptor(registry->Arena(), declaration->IdentifierName(),
                                                              element, low, high, kUserOrigin, registry->Abi()));
}

// A false ok ends the visit with no message from here; the three message codes for a non-constant,
// failing or non-ordinal width are handed to resolveOrdinalBoundExpression for that purpose.
void staticAnalysis::VisitBitsetTypeExpression(ast::BitsetTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kBitsetNeedsDataTypeParent);
  const auto* registry = BlockOf(expression, abstractSyntax)->TypeRegistry();
  const std::int64_t at = expression->WidthIndex();
  auto [width, type, ok] = resolveOrdinalBoundExpression(expression->WidthExpression(), at, kBitsetWidthNotConstant,
                                                         kBitsetWidthEvaluationFailed, kBitsetWidthNotOrdinal);
  if (!ok) return;
  // Width 1 is the smallest accepted. Testing this first means the size query below is never asked
  // about zero or a negative width.
  if (width <= 0) {
    appendError(kBitsetWidthNotPositive, at, {width});
    return;
  }
  if (!registry->StaticBitSequenceByteSize(width).second) {
    appendError(kBitSequenceTooLarge, at, {registry->StaticObjectSizeLimit(), NodeText(expression->WidthExpression())});
    return;
  }
  declaration->SetDataTypeDefinition(
      ts::NewBitsetTypeDescriptor(registry->Arena(), declaration->IdentifierName(), width, kUserOrigin, registry->Abi()));
}

// The width is evaluated step by step here, not through resolveOrdinalBoundExpression as for
// bitsets and bitrecords, so that each message gets just the one argument it has room for.
void staticAnalysis::VisitWideIntegerTypeExpression(ast::WideIntegerTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kWideIntegerNeedsDataTypeParent);
  const auto* registry = BlockOf(expression, abstractSyntax)->TypeRegistry();
  const std::int64_t at = expression->WidthIndex();
  ast::Expression* widthExpression = expression->WidthExpression();
  // This has to come first, since the steps below dereference the expression.
  if (widthExpression == nullptr) {
    appendError(kWideIntegerWidthNotConstant, at, {"<nil>"});
    return;
  }
  // The two width messages hold one placeholder: the evaluation error, and the value's type.
  if (expressionRequiresDeferredImportResolution(widthExpression)) return;
  // The expression is visited, then tested for being constant, then evaluated, so a width that is
  // not constant never reaches evaluateSubtree.
  visit(widthExpression);
  if (!widthExpression->IsConstant()) {
    appendError(kWideIntegerWidthNotConstant, at, {NodeText(widthExpression)});
    return;
  }
  calculationResult calculation(tokenHandler, registry);
  evaluateSubtree(widthExpression, calculation);
  Error failure = calculation.err;
  std::int64_t width = 0;
  // Success takes both no error and exactly one value on the stack. An evaluation that ends
  // quietly with no value or with several goes to the else branch and counts as a failure.
  if (!failure && calculation.stack.size() == 1) {
    auto [value, ordinal] = toOrdinalInteger64(calculation.stack.front().value);
    if (!ordinal) {
      appendError(kWideIntegerWidthNotOrdinal, at, {calculation.stack.front().dataType});
      return;
    }
    width = value;
  } else {
    // An error from the evaluation is kept as it is. One is made up only for a wrong number of
    // results, so the message below has a failure to show in both cases.
    if (!failure) {
      failure = ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(),
                                               ostel::errors::Severity::Error, kInvalidEvaluationResult, nullptr,
                                               NodeText(widthExpression));
    }
    appendError(kWideIntegerWidthEvaluationFailed, at, {failure});
    return;
  }
  // The bound is inclusive: 64 is rejected and 65 is the narrowest width accepted. The same test
  // catches zero and negative widths, so no separate one is needed.
  if (width <= 64) {
    appendError(kWideIntegerTooNarrow, at, {width});
    return;
  }
  if (!registry->StaticBitSequenceByteSize(width).second) {
    appendError(kWideIntegerTooWide, at, {registry->StaticObjectSizeLimit(), NodeText(widthExpression)});
    return;
  }
  declaration->SetDataTypeDefinition(ts::NewWideIntegerTypeDescriptor(
      registry->Arena(), declaration->IdentifierName(), width, expression->Signed(), kUserOrigin, registry->Abi()));
}

// Empty because VisitBitrecordTypeExpression handles the fields in its own loop, where the running
// bit offset is known.
void staticAnalysis::VisitBitrecordFieldDeclaration(ast::BitrecordFieldDeclaration*) {}

// Fields are laid out in declaration order without gaps, and their widths must add up to the
// declared width. For a width of 16 with fields of 4 and 12 bits, offset goes 0, 4, 16 and the
// record is accepted. A bad field sets failed and the loop goes on, so one visit can report
// problems in several fields.
void staticAnalysis::VisitBitrecordTypeExpression(ast::BitrecordTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kBitrecordNeedsDataTypeParent);
  ast::Block* block = BlockOf(expression, abstractSyntax);
  const auto* registry = block->TypeRegistry();
  const std::int64_t at = expression->WidthIndex();
  auto [width, widthType, ok] =
      resolveOrdinalBoundExpression(expression->WidthExpression(), at, kBitrecordWidthNotConstant,
                                    kBitrecordWidthEvaluationFailed, kBitrecordWidthNotOrdinal);
  if (!ok) return;
  if (width <= 0) {
    appendError(kBitrecordWidthNotPositive, at, {width});
    return;
  }
  if (!registry->StaticBitSequenceByteSize(width).second) {
    appendError(kBitSequenceTooLarge, at, {registry->StaticObjectSizeLimit(), NodeText(expression->WidthExpression())});
    return;
  }
  std::int64_t offset = 0;
  std::set<std::string> seen;
  std::vector<ts::BitrecordFieldSpec> fields;
  bool failed = false;
  for (ast::BitrecordFieldDeclaration* field : expression->Fields()) {
    const std::string name = field->IdentifierName();
    const std::int64_t typeAt = field->IndexPair().second;
    // The insertion doubles as the duplicate test. A repeated name is dropped before its type is
    // looked at, so it gets no symbol and adds no width.
    if (!seen.insert(name).second) {
      appendError(kBitrecordFieldAlreadyDeclared, field->Index(), {name});
      failed = true;
      continue;
    }
    ast::Block* fieldBlock = BlockOf(field, block);
    typeNameResolution resolution = resolveDeclarationTypeName(fieldBlock, field->DataTypeName(), field);
    if (!resolution.resolved) {
      if (!resolution.awaitsImport && !typeNamesAwaitImports) {
        appendError(kBitrecordFieldTypeNotFound, typeAt, {field->DataTypeName()});
      }
      // Set even when the name only awaits an import: the record must not be built without this
      // field, though nothing is reported.
      failed = true;
      continue;
    }
    const TypeDescriptor* type = resolution.symbol->DataType();
    auto [fieldWidth, hasWidth] = ts::BitrecordFieldTypeWidth(type);
    if (!hasWidth) {
      // A subrange without a usable width gets its own message about negative bounds; other types
      // get the general one.
      appendError(type->IsSubrange() ? kBitrecordFieldNegativeSubrange : kBitrecordFieldTypeNoWidth, typeAt,
                  {name, type});
      failed = true;
      continue;
    }
    // A pin does not move the field, it only asserts where the field already falls. After fields
    // of 4 and 3 bits the offset is 7, so a pin of 7 passes and a pin of 8 is reported. A wrong
    // pin does not skip the field: its width is still added below, which keeps the offsets of
    // later fields right.
    if (field->AtExpression() != nullptr) {
      auto [pin, pinType, pinned] = resolveOrdinalBoundExpression(field->AtExpression(), field->Index(),
                                                                  kAtPinNotConstant, kAtPinEvaluationFailed,
                                                                  kAtPinNotOrdinal);
      if (!pinned) {
        failed = true;
      } else if (pin != offset) {
        appendError(kAtPinMismatch, field->Index(), {name, offset, pin});
        failed = true;
      }
    }
    field->SetSymbol(ast::NewSymbol(name, ast::EntryKind::Variable, type, ostel::errors::Component::Ast));
    if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(field);
    markReferencedTypeDeclarationsUsed(fieldBlock, type, field);
    fields.push_back({name, type, field->AccessMode()});
    offset += fieldWidth;
  }
  // Skipped fields add nothing to offset, so the sum is compared with the width only when every
  // field was accepted.
  if (failed) return;
  // This also rejects a record without fields, since offset is then 0 while width is at least 1.
  if (offset != width) {
    appendError(kBitrecordWidthsMismatch, at, {declaration->IdentifierName(), offset, width});
    return;
  }
  declaration->SetDataTypeDefinition(ts::NewBitrecordTypeDescriptor(registry->Arena(), declaration->IdentifierName(),
                                                                    width, fields, kUserOrigin, registry->Abi()));
}

void staticAnalysis::VisitSubrangeTypeExpression(ast::SubrangeTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kSubrangeNeedsDataTypeParent);
  const auto* registry = BlockOf(expression, abstractSyntax)->TypeRegistry();
  const ast::OrdinalRangeBound& range = expression->Range();
  // Both bounds are resolved before either result is tested, so mistakes in the two bounds can be
  // reported by the same visit.
  auto [low, lowType, lowOk] =
      resolveOrdinalBoundExpression(range.LowerBoundExpression, range.LowerBoundIndex, kSubrangeBoundNotConstant,
                                    kSubrangeBoundEvaluationFailed, kSubrangeBoundNotOrdinal);
  auto [high, highType, highOk] =
      resolveOrdinalBoundExpression(range.UpperBoundExpression, range.UpperBoundIndex, kSubrangeBoundNotConstant,
                                    kSubrangeBoundEvaluationFailed, kSubrangeBoundNotOrdinal);
  if (!lowOk || !highOk) return;
  // The bounds may have different types. The subrange is built on the common one, and without a
  // common type the comparison below would have no meaning.
  auto [common, found] = ts::ResolveCommonOrdinalType(lowType, highType);
  if (!found) {
    appendError(kSubrangeBoundsIncompatible, expression->Index(), {lowType, highType});
    return;
  }
  // Equal bounds are allowed: 5..5 is a subrange with one value, while 5..4 is rejected.
  if (high < low) {
    appendError(kSubrangeBoundsInvalid, expression->Index(), {low, high});
    return;
  }
  declaration->SetDataTypeDefinition(ts::NewSubrangeTypeDescriptor(registry->Arena(), declaration->IdentifierName(),
                                                                  common, low, high, kUserOrigin, registry->Abi()));
}

// Each constant's value is its position in names, so red, green, blue become 0, 1 and 2, and the
// first error code is 0 as well. The work is done in two rounds: every name is checked and its
// constant built first, and only then is the whole list added to the block. A reserved or taken
// name therefore leaves the block without any of them.
void staticAnalysis::declareOrdinalLiteralConstants(ast::DataTypeDeclaration* declaration,
                                                    const std::vector<ast::EnumTypeLiteral>& names,
                                                    const TypeDescriptor* type, bool errorCodes) {
  ast::Block* block = BlockOf(declaration, abstractSyntax);
  const ast::ConstantKind kind =
      ast::ConstantKind::System | (errorCodes ? ast::ConstantKind::ErrorCode : ast::ConstantKind::Enumeration);
  std::vector<ast::Declaration*> constants;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ast::EnumTypeLiteral& literal = names[i];
    if (declarationNameIsProtected(literal.IdentifierName)) {
      appendError(kEnumLiteralNameReserved, literal.IdentifierIndex, {literal.IdentifierName});
      return;
    }
    // This cannot notice a name repeated within the same list, because symbols are added only in
    // the last loop. Both callers run distinctLiteralNames first to rule that out.
    if (ast::SymbolRef found = block->SearchSymbolCurrent(literal.IdentifierName)) {
      appendError(kIdentifierAlreadyDeclared, literal.IdentifierIndex,
                  {ostel::symbols::String(found->EntryKind()), literal.IdentifierName});
      return;
    }
    ast::LiteralUse* value =
        ast::newPredefinedLiteralUse(*arena, std::any(static_cast<std::int64_t>(i)), type, literal.IdentifierIndex);
    auto* constant = ast::newConstantDeclaration(*arena, literal.IdentifierName, value, kind, literal.IdentifierIndex);
    // The literals follow their type: exporting the type exports its constants too.
    if (declaration->IsExportMarked()) constant->MarkExport();
    constants.push_back(constant);
  }
  if (Error failure = block->AppendDeclarations(constants)) {
    RaiseInternalError(errorCodes ? kErrorCodesNotRegistered : kEnumLiteralsNotRegistered, failure,
                       declaration->IdentifierName(), failure);
  }
  for (ast::Declaration* constant : constants) {
    visit(constant);
    // If the visit already gave the constant a symbol, that one is kept and nothing is added to
    // the block here.
    if (constant->Symbol()) continue;
    // Until constant declarations are analyzed, the literal's symbol carries its ordinal here so
    // that uses and bounds can read it.
    ast::AbstractSyntax content;
    content.FlatName = constant->IdentifierName();
    // Relies on the constant's first child being the LiteralUse built in the first loop, since the
    // cast is unchecked.
    content.Value = static_cast<ast::LiteralUse*>(constant->Children().front())->Value();
    ast::SymbolRef symbol = ast::NewSymbol(constant->IdentifierName(), ast::EntryKind::Constant, type,
                                           ostel::errors::Component::Ast, content);
    // The block and the constant share one symbol, so a lookup by name and a look at the
    // declaration give the same type and value.
    block->AddSymbol(constant->IdentifierName(), symbol);
    constant->SetSymbol(symbol);
    setDeclarationResolved(constant);
  }
}

// The names come back in source order, which must hold because the position becomes the ordinal.
// It stops at the first repeat: for a, b, a the message points at the third literal and gives the
// zero-based position 0 of the first. The list is then empty and the bool false.
std::pair<std::vector<std::string>, bool> staticAnalysis::distinctLiteralNames(
    const std::vector<ast::EnumTypeLiteral>& literals, Failure repeated) {
  std::map<std::string, std::size_t> positions;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    auto [first, fresh] = positions.emplace(literals[i].IdentifierName, i);
    if (!fresh) {
      appendError(repeated, literals[i].IdentifierIndex, {literals[i].IdentifierName, first->second});
      return {{}, false};
    }
    names.push_back(literals[i].IdentifierName);
  }
  return {names, true};
}

// The type is installed on the declaration and its symbol before the literals are declared,
// because every constant refers to the finished descriptor. If a literal name then clashes, the
// enum type itself stays defined.
void staticAnalysis::VisitEnumTypeExpression(ast::EnumTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kEnumNeedsDataTypeParent);
  const auto* registry = BlockOf(expression, abstractSyntax)->TypeRegistry();
  const std::string name = declaration->IdentifierName();
  const auto& literals = expression->Literals();
  if (literals.empty()) {
    appendError(kEnumEmpty, expression->Index(), {name});
    return;
  }
  auto [names, distinct] = distinctLiteralNames(literals, kEnumLiteralRepeated);
  if (!distinct) return;
  const TypeDescriptor* type = ts::NewEnumTypeDescriptor(registry->Arena(), name, names,
                                                         registry->BuiltInDataType("int32"), kUserOrigin, registry->Abi());
  declaration->SetDataTypeDefinition(type);
  if (declaration->Symbol()) declaration->Symbol()->SetDataType(type);
  declareOrdinalLiteralConstants(declaration, literals, type, false);
}

// Ids count up from errorDomainBase: with a base of 0 the first is 1 and the last is 0x3FFF, or
// 16383. Since counting starts one above a base that is not negative, 0 is free to mean that no id
// was left. The sum is formed in 64 bits before the limit test, so it cannot wrap around.
std::int32_t staticAnalysis::nextErrorDomainId(std::int64_t at) {
  const std::int64_t id = static_cast<std::int64_t>(errorDomainBase) + errorDomainCount + 1;
  // The counter is left alone on this path, so each further domain is refused and reported as
  // well.
  if (id >= kFirstContractDomainId) {
    appendError(kTooManyErrorDomains, at, {kFirstContractDomainId - 1});
    return 0;
  }
  ++errorDomainCount;
  return static_cast<std::int32_t>(id);
}

// Follows the same path as an enum, with a domain id added. Changes to the order of installing the
// type and declaring the constants apply to both.
void staticAnalysis::VisitErrorDomainTypeExpression(ast::ErrorDomainTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kErrorDomainNeedsDataTypeParent);
  const auto* registry = BlockOf(expression, abstractSyntax)->TypeRegistry();
  const std::string name = declaration->IdentifierName();
  const auto& codes = expression->Codes();
  if (codes.empty()) {
    appendError(kErrorDomainEmpty, expression->Index(), {name});
    return;
  }
  auto [names, distinct] = distinctLiteralNames(codes, kErrorCodeRepeated);
  if (!distinct) return;
  // A domain built in an earlier pass keeps the id that pass gave it.
  const TypeDescriptor* existing = declaration->DataTypeDefinition();
  std::int32_t id = 0;
  // Only the id is taken over; the descriptor is built anew from the current names. Without this,
  // each repeated visit would use up another id and change the domain's identity.
  if (!IsUnknown(existing) && existing->IsErrorDomain()) {
    id = static_cast<const ts::ErrorDomainTypeDescriptor*>(existing)->DomainId();
  } else {
    id = nextErrorDomainId(expression->Index());
    // nextErrorDomainId has already reported the problem.
    if (id == 0) return;
  }
  const TypeDescriptor* type = ts::NewErrorDomainTypeDescriptor(
      registry->Arena(), name, id, names, registry->BuiltInDataType("int32"), kUserOrigin, registry->Abi());
  declaration->SetDataTypeDefinition(type);
  if (declaration->Symbol()) declaration->Symbol()->SetDataType(type);
  declareOrdinalLiteralConstants(declaration, codes, type, true);
}

// Unlike a set, a file puts no ordinal or size demands on its element type here; only a direct
// pointer to a pointer is refused.
void staticAnalysis::VisitFileTypeExpression(ast::FileTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kFileNeedsDataTypeParent);
  ast::Block* block = BlockOf(expression, abstractSyntax);
  const auto* registry = block->TypeRegistry();
  const std::int64_t at = expression->IndexPair().second;
  typeNameResolution resolution = resolveDeclarationTypeName(block, expression->ElementTypeName(), declaration);
  if (!resolution.resolved) {
    if (!resolution.awaitsImport && !typeNamesAwaitImports) {
      appendError(kFileElementTypeNotFound, at, {expression->ElementTypeName()});
    }
    return;
  }
  // Tested before the usage is recorded, so a refused element type is not counted as used by this
  // declaration.
  if (resolution.directNestedPointer) {
    appendError(kDirectPointerToPointer, at);
    return;
  }
  if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(declaration);
  declaration->SetDataTypeDefinition(ts::NewFileTypeDescriptor(registry->Arena(), declaration->IdentifierName(),
                                                               resolution.symbol->DataType(), kUserOrigin,
                                                               registry->Abi()));
}

}  // namespace vorn::analyzer
