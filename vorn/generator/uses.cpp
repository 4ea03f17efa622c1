// Identifier uses and assignments to plain names: loads and stores of parameters and variables.
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::TypeDescriptor;

namespace {

// Both masks carry Left, so a test for any one shared bit would confuse them; they are told apart
// only by requiring all bits of a mask, as hasAll does.
constexpr ast::UsageMode kAddressOf = ast::UsageMode::Address | ast::UsageMode::Left;
constexpr ast::UsageMode kDereferenceRead = ast::UsageMode::Read | ast::UsageMode::Dereference | ast::UsageMode::Left;

bool hasAll(ast::UsageMode mode, ast::UsageMode mask) { return (mode & mask) == mask; }

// The cast is unchecked, so the caller must already know that the type is a pointer.
const TypeDescriptor* valueTypeOf(const TypeDescriptor* pointer) {
  return static_cast<const ostel::typesystem::PointerTypeDescriptor*>(pointer)->ValueType();
}

}  // namespace

// Each type's pointer type is built once: Insert yields the slot and whether it is new, and only a
// new slot is filled. A repeated request for the same type returns the same descriptor.
const ostel::typesystem::TypeDescriptor* generator::pointerTo(const ostel::typesystem::TypeDescriptor* type) const {
  auto [kept, made] = pointerTypes.Insert(type);
  if (made) *kept = pointerTypeTo(abstractSyntax->TypeRegistry(), type);
  return *kept;
}

// A null declaration and a declaration without an intermediate symbol raise different internal
// errors. The dereference at the end relies on the second raise not returning.
const qi::SymbolPtr& generator::symbolFirstAsked(ast::Declaration* declaration) {
  if (declaration == nullptr) RaiseInternalError(kExpectedAbstractSyntaxSymbol, "none");
  const qi::SymbolPtr* symbol = knownSymbolFirstAsked(declaration);
  if (symbol == nullptr) {
    RaiseInternalError(kExpectedIntermediateCodeSymbol, getIntermediateCodeNameFromAbstractSyntaxSymbol(declaration->Symbol()));
  }
  return *symbol;
}

// Finds the symbol by name and remembers it for the declaration. A failed lookup records nothing
// and returns null, so a later request looks again.
const qi::SymbolPtr* generator::knownSymbolFirstAsked(ast::Declaration* declaration) {
  // The name is the declaration's own symbol's, which the declaration keeps.
  auto symbol = intermediateCode->Lookup(getIntermediateCodeNameFromAbstractSyntaxSymbol(declaration->Symbol()));
  if (!symbol) return nullptr;
  // The map stores the address of this held element, so the elements must stay where they are
  // while the container grows.
  const qi::SymbolPtr& held = declarationSymbolsHeld.emplace_back(std::move(symbol));
  declarationSymbols[declaration] = &held;
  return &held;
}

// With parameter set, the symbol's content must have its parameter part, since the passing mode is
// read from it without a check.
const qi::Address* generator::symbolPlaceMade(const qi::SymbolPtr& symbol, bool parameter, std::int64_t depth,
                                              qi::MemoryModifier modifier) {
  if (!parameter) return variableAddressOf(arena, *symbol, depth, modifier);
  return qi::NewParameterAddress(arena, symbol->Key(), symbol->DataType(), depth,
                                 symbol->Content()->Parameter->PassingMode, modifier);
}

const qi::Address* generator::identifierPlace(ast::IdentifierUse* use, const qi::SymbolPtr& symbol,
                                              ast::Declaration* declaration, qi::MemoryModifier modifier) {
  // A task's parameter is a variable of its body.
  const bool parameter =
      use->IdentifierKind() == ast::IdentifierKind::Parameter && symbol->EntryKind() == qi::EntryKind::Parameter;
  return symbolPlace(symbol, parameter, levelsUpTo(use, declaration), modifier);
}

// The literal's text becomes the label of the use. Array constants return before that step and get
// no label here.
void generator::lowerConstantUse(ast::Block* block, ast::IdentifierUse* use) {
  const qi::SymbolPtr& symbol = symbolOf(use->Declaration());
  const qi::Value& value = symbol->Content()->Constant->Value;
  // Array constants live in read-only tables, loaded through the table's address.
  if (std::holds_alternative<qi::ValueList>(value.data)) {
    loadArrayConstantValue(use);
    return;
  }
  if (value.IsNil()) stop(use, "constant of type " + symbol->DataType()->String());
  // The debug information names a constant's data by the label of its first use.
  use->SetLabel(*pushCopiedLiteral(block, symbol->DataType(), value, use->Index())->Value.Text());
}

void generator::VisitIdentifierUse(ast::IdentifierUse* use) {
  ast::Block* block = blockOf(use);
  switch (use->IdentifierKind()) {
    case ast::IdentifierKind::DataType:
      return;
    case ast::IdentifierKind::Constant:
      lowerConstantUse(block, use);
      return;
    // Naming a routine is lowered as a call, so the use never reaches the loads below.
    case ast::IdentifierKind::Signature:
    case ast::IdentifierKind::Function:
    case ast::IdentifierKind::Procedure:
      lowerCall(use);
      return;
    case ast::IdentifierKind::Parameter:
    case ast::IdentifierKind::Variable:
      break;
    default:
      RaiseInternalError(kUnrecognizedIdentifierKind, ast::String(use->IdentifierKind()));
  }
  const qi::SymbolPtr& symbol = symbolOf(use->Declaration());
  // A task's parameter lives in a variable of its body, filled from the argument words.
  if (use->IdentifierKind() == ast::IdentifierKind::Parameter && symbol->EntryKind() == qi::EntryKind::Variable) {
    loadTaskParameterLocal(block, use, symbol);
    return;
  }
  loadNamedPlace(block, use, symbol, use->IdentifierKind() == ast::IdentifierKind::Parameter);
}

// Chooses the memory modifier and the type of the temporary together, as they must agree. For a
// variable of type int64, a plain read gives Value and an int64 temporary, and an address use
// gives Address and a pointer to int64. For a variable of type pointer to string, a dereferencing
// read gives Indirect and a string temporary.
void generator::loadNamedPlace(ast::Block* block, ast::IdentifierUse* use, const qi::SymbolPtr& symbol,
                               bool parameter) {
  ast::Declaration* declaration = use->Declaration();
  const TypeDescriptor* type = symbol->DataType();
  const ast::UsageMode mode = use->UsageMode();
  const TypeDescriptor* loaded = type;
  qi::MemoryModifier modifier = qi::MemoryModifier::Value;
  // The symbol's type is already a pointer here. An address use therefore loads that pointer
  // unchanged, with Value, and other uses read through it. Falling into the general address case
  // would give the address of the parameter's own slot, one level too many.
  if (parameter && symbol->Content()->Parameter->PassingMode == ast::ParameterPassingMode::ByConstantAddress) {
    if (!hasAll(mode, kAddressOf)) {
      loaded = valueTypeOf(type);
      modifier = qi::MemoryModifier::Indirect;
    }
  } else if (hasAll(mode, kAddressOf)) {
    loaded = pointerTo(type);
    modifier = qi::MemoryModifier::Address;
  } else if (hasAll(mode, kDereferenceRead)) {
    // This check must precede valueTypeOf, which casts without looking at the kind.
    if (type->Kind() != DataTypeKind::Pointer) RaiseInternalError(kDereferenceOfNonPointer, symbol->Key(), type->String());
    loaded = valueTypeOf(type);
    modifier = qi::MemoryModifier::Indirect;
  }
  const qi::Address* place = symbolPlace(symbol, parameter, levelsUpTo(use, declaration), modifier);
  // The temporary has the type chosen above, not the symbol's, because an address or dereferencing
  // use yields a different type from the one declared.
  const qi::Address* temporary = newTemporary(block, loaded);
  storeExpressionResult(block, temporary);
  intermediateCode->AppendInstruction(qi::Operation::LoadVariable, place, nullptr, temporary, use->Index());
}

}  // namespace vorn::generator
