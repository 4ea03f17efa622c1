// The tape ids of tracked places: which places carry one, how a field's id word is reached, and
// the id of any expression (its record's answer first, then its place's id); and the float64
// cells through which scalar values reach the tape.
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/tape.h"

namespace vorn::generator::tape {

namespace ts = ostel::typesystem;

namespace {

// The unit's symbol of a tracked value's declaration, which must be one of the program's
// variables: the analyzer admits tracked values nowhere else.
const qi::SymbolPtr& trackedVariableSymbol(generator& g, ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || asVariableDeclaration(declaration) == nullptr) {
    RaiseInternalError(kUnexpectedSymbolEntryKind, "a tracked place outside a variable: " + use->String());
  }
  return g.symbolOf(declaration);
}

// The id companion of a tracked variable, addressed from the node.
const qi::Address* companionPlace(generator& g, ast::Node* at, ast::IdentifierUse* use) {
  const qi::SymbolPtr& symbol = trackedVariableSymbol(g, use);
  const std::string name = symbol->Key() + ".id";
  qi::SymbolPtr companion = g.intermediateCode->Lookup(name);
  if (!companion) RaiseInternalError(kExpectedIntermediateCodeSymbol, name);
  return variableAddressOf(g.arena, *companion, g.levelsUpTo(at, use->Declaration()), qi::MemoryModifier::Value);
}

// A plain use of a tracked variable (no parameter: a tracked parameter has no id of its own).
ast::IdentifierUse* trackedVariableUse(ast::Expression* expression) {
  auto* use = asIdentifierUse(expression);
  if (use == nullptr || use->IdentifierKind() != ast::IdentifierKind::Variable) return nullptr;
  if (!ts::IsTrackedType(use->DataType())) return nullptr;
  return use;
}

}  // namespace

std::optional<fieldIndexPlace> trackedFieldPlace(ast::Expression* expression) {
  if (expression == nullptr || !ts::IsTrackedType(expression->DataType())) return std::nullopt;
  auto place = selectionFieldIndexPlace(expression);
  if (!place || place->after.empty()) return std::nullopt;
  // A field reached through a pointer lives in storage the tape cannot tie to the variable.
  const TypeDescriptor* rootType = place->root->DataType();
  if (rootType == nullptr || rootType->IsPointer()) return std::nullopt;
  return place;
}

idParts trackedPlaceIdParts(generator& g, ast::Block* block, std::int64_t token, const fieldIndexPlace& place) {
  if (place.after.empty()) RaiseInternalError(kUnexpectedSymbolEntryKind, "a tracked field place without field");
  const qi::SymbolPtr& symbol = trackedVariableSymbol(g, place.root);
  idParts parts;
  parts.base = g.symbolPlace(symbol, false, g.levelsUpTo(place.root, place.root->Declaration()),
                             qi::MemoryModifier::Value);
  if (!place.indexes.empty()) {
    const selectionChainState element = g.selectionPlaceElementBase(block, parts.base, token, place);
    parts.base = element.base;
    parts.modifier = element.modifier;
  }
  std::vector<const ts::StructureField*> path = place.after;
  const auto* registry = block->TypeRegistry();
  path.back() = ts::TrackedFieldIdView(registry->Arena(), path.back(), registry->Abi());
  parts.projection = qi::NewFieldPathProjection(path);
  return parts;
}

const qi::Address* trackedPlaceIdLoad(generator& g, ast::Block* block, std::int64_t token,
                                      const fieldIndexPlace& place) {
  const idParts parts = trackedPlaceIdParts(g, block, token, place);
  const qi::Address* base = g.cloneSelectionBaseAddress(parts.base, parts.modifier, &parts.projection);
  return g.heldInstruction(block, qi::Operation::LoadStructureField, base, nullptr,
                           g.newTemporary(block, g.builtIn("int64")), {}, token);
}

void trackedPlaceIdStore(generator& g, ast::Block* block, const qi::Address* id, std::int64_t token,
                         const fieldIndexPlace& place) {
  const idParts parts = trackedPlaceIdParts(g, block, token, place);
  g.appendProjectedStoreInstruction(parts.base, parts.modifier, &parts.projection, id, nullptr, token,
                                    qi::Operation::StoreStructureField);
}

const qi::Address* trackedExpressionId(generator& g, ast::Block* block, ast::Expression* expression,
                                       std::int64_t token) {
  if (expression == nullptr) return nullptr;
  if (auto known = g.trackedIds.find(expression); known != g.trackedIds.end()) return known->second;
  if (auto place = trackedFieldPlace(expression)) return trackedPlaceIdLoad(g, block, token, *place);
  if (ast::IdentifierUse* use = trackedVariableUse(expression)) {
    return g.heldInstruction(block, qi::Operation::LoadVariable, companionPlace(g, expression, use), nullptr,
                             g.newTemporary(block, g.builtIn("int64")), {}, token);
  }
  return nullptr;
}

const qi::Address* trackedExpressionIdOrZero(generator& g, ast::Block* block, ast::Expression* expression,
                                             std::int64_t token) {
  if (const qi::Address* id = trackedExpressionId(g, block, expression, token)) return id;
  return g.emitMaterializedIntegerLiteral(block, 0, token);
}

const qi::Address* trackedValueCellAddress(generator& g, ast::Block* block, const qi::Address* value,
                                           std::int64_t token) {
  const TypeDescriptor* float64 = g.builtIn("float64");
  if (value->DataType != float64) value = g.heldCastTemporary(block, value, float64, token);
  // A fresh cell per record: the tape copies the value, and nothing else ever names the cell.
  const qi::Address* cell = g.newHiddenVariable(block, block->UniqueName(U'v'), float64, 2);
  g.intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr, cell, token);
  return g.emitTemporaryAddress(block, cell, token);
}

void writeBackTrackedOperandId(generator& g, ast::Block* block, ast::Expression* expression, const qi::Address* id,
                               std::int64_t token) {
  if (auto place = trackedFieldPlace(expression)) {
    trackedPlaceIdStore(g, block, id, token, *place);
    return;
  }
  if (ast::IdentifierUse* use = trackedVariableUse(expression)) {
    g.intermediateCode->AppendInstruction(qi::Operation::StoreVariable, id, nullptr, companionPlace(g, expression, use),
                                          token);
  }
}

void emitTrackedAssignmentId(generator& g, ast::AssignmentStatement* statement) {
  ast::Expression* destination = statement->Identifier();
  if (!ts::IsTrackedType(destination->DataType())) return;
  ast::Block* block = g.blockOf(statement);
  const std::int64_t token = statement->Index();
  const qi::Address* id = trackedExpressionIdOrZero(g, block, statement->Expression(), token);
  if (auto place = trackedFieldPlace(destination)) {
    trackedPlaceIdStore(g, block, id, token, *place);
    return;
  }
  if (auto* use = asIdentifierUse(destination)) {
    g.intermediateCode->AppendInstruction(qi::Operation::StoreVariable, id, nullptr,
                                          companionPlace(g, statement, use), token);
  }
}

}  // namespace vorn::generator::tape
