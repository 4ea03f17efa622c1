// Array constants as read-only tables of the unit, and the address a by-constant-address
// argument passes: the one the caller itself received, the argument variable's own, or a copy's.
#include "ostel/typesystem/components.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::ParameterPassingMode;
using ts::TypeDescriptor;

namespace {

// The origin bit of a pointer into a constant table.
constexpr auto kConstantTableOrigin = static_cast<ts::DataTypeOrigin>(256);

}  // namespace

// Registers the constant's values as a table named after its symbol, then emits a copyLiteral that
// puts the table's address into a new temporary. Returns that temporary with the array type, so
// the caller can select an element or load the whole array. Since the name depends only on the
// symbol key, repeated uses lead to one table, though each use gets its own temporary.
std::pair<const qi::Address*, const ts::ArrayTypeDescriptor*> generator::constantTablePointer(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || declaration->Kind() != ast::NodeKind::ConstantDeclaration) {
    RaiseInternalError(kExpectedAbstractSyntaxSymbol, use->String());
  }
  const qi::SymbolPtr& symbol = symbolOf(declaration);
  const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(symbol->DataType());
  const auto& constant = symbol->Content()->Constant;
  // Stays null when the symbol has no constant or the constant is not a list of values; the check
  // below rejects both.
  const auto* values = constant ? std::get_if<qi::ValueList>(&constant->Value.data) : nullptr;
  // The code after this dereferences array and values without another test, so it relies on the
  // raise not returning.
  if (array == nullptr || !symbol->DataType()->IsArray() || values == nullptr) {
    RaiseInternalError(kUnexpectedSymbolEntryKind, symbol->Key());
  }
  const TypeDescriptor* element = array->ElementType();
  // For an array (2, 3, 5) of int32 this registers three values with an element size of 4 bytes.
  const std::string name = intermediateCode->RegisterConstantTable("const." + symbol->Key(), element->Size(),
                                                                   element->IsFractional(), *values);
  const auto* registry = blockOf(use)->TypeRegistry();
  // The back ends leave out the nil and use-after-dispose guards of a pointer into a table.
  const TypeDescriptor* pointer =
      ts::NewPointerTypeDescriptor(registry->Arena(), array, array->Origin() | kConstantTableOrigin, registry->Abi());
  ast::Block* block = blockOf(use);
  const qi::Address* temporary = newTemporary(block, pointer);
  intermediateCode->AppendTemporaryAddress(block->Id(), temporary);
  // The literal carries the table's name as its text but has the pointer type, and the same name
  // is passed again as a label.
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral,
                                      qi::NewLiteralAddress(arena, pointer, qi::Value(name)),
                                      labelLiteral(name), temporary, use->Index());
  return {temporary, array};
}

// Loads the array as a whole value. The Indirect modifier makes the load read through the table
// pointer instead of yielding the pointer itself.
void generator::loadArrayConstantValue(ast::IdentifierUse* use) {
  auto [pointer, array] = constantTablePointer(use);
  ast::Block* block = blockOf(use);
  appendPushed(block, qi::Operation::LoadVariable,
               cloneSelectionBaseAddress(pointer, qi::MemoryModifier::Indirect, nullptr), nullptr,
               newTemporary(block, array), {}, use->Index());
}

// The modifier of source decides what is loaded: with Value it is a pointer the source already
// holds, with Address it is the address of the source's own storage. Every path of
// constantAddressArgument ends here.
const qi::Address* generator::loadConstantAddressPointer(ast::Block* block, const qi::Address* source,
                                                         const TypeDescriptor* resultType, std::int64_t tokenIndex) {
  return heldInstruction(block, qi::Operation::LoadVariable, source, nullptr, newTemporary(block, resultType), {},
                         tokenIndex);
}

// A parameter received by constant address has a pointer type, so the type it points to is what
// must equal the callee's parameter type. A null type on either side counts as no match, and the
// argument then goes on to the copying path.
bool forwardedConstantAddressTypeMatches(const TypeDescriptor* type, const TypeDescriptor* parameterType) {
  if (type == nullptr || parameterType == nullptr || !type->IsPointer()) return false;
  const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type);
  return pointer != nullptr && pointer->ValueType() != nullptr && pointer->ValueType()->Equal(parameterType);
}

// Decides whether a variable's own address may be passed. Null means that it may not and that the
// caller has to make a copy; nothing is emitted in either case.
const qi::Address* generator::constantAddressDirectVariable(ast::IdentifierUse* callee, ast::Expression* argument,
                                                            const TypeDescriptor* parameterType) {
  auto* use = asIdentifierUse(argument);
  if (use == nullptr || use->IdentifierKind() != ast::IdentifierKind::Variable) return nullptr;
  ast::Declaration* variable = use->Declaration();
  if (variable == nullptr || variable->Kind() != ast::NodeKind::VariableDeclaration) return nullptr;
  ast::Declaration* target = callee->Declaration();
  if (target == nullptr) return nullptr;
  auto* function = ast::AsFunctionDeclaration(target);
  const bool signature = target->Kind() == ast::NodeKind::SignatureDeclaration;
  // Only declared signatures and generic instantiations go further; an argument to an ordinary
  // routine is copied. Past this point function is non-null whenever signature is false, which the
  // Provenance call below depends on.
  if (!signature && (function == nullptr || !Any(function->FunctionKind() & ast::FunctionKind::GenericInstantiation))) {
    return nullptr;
  }
  const auto* calleeType =
      target->Symbol() ? ts::AsInterface<ts::FunctionTypeDescriptor>(target->Symbol()->DataType()) : nullptr;
  if (calleeType == nullptr) return nullptr;
  const TypeDescriptor* argumentType = use->DataType();
  // Looks for another parameter through which the callee could reach the argument's storage.
  // Constant parameters and plain types are passed over, a pointer is accepted only if its target
  // cannot overlap the argument's type, and anything else forces a copy. So (const x : Big; n :
  // int64) qualifies, while a pointer to Big in place of n does not.
  for (const ts::FunctionParameter* parameter : calleeType->Parameters()) {
    if (parameter->Mode == ParameterPassingMode::ByConstantValue ||
        parameter->Mode == ParameterPassingMode::ByConstantAddress) {
      continue;
    }
    const TypeDescriptor* type = parameter->Type;
    if (type == nullptr) return nullptr;
    if (type->HasCapability(ts::DataTypeCapability::Plain)) continue;
    const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type);
    if (pointer == nullptr || !type->IsPointer()) return nullptr;
    if (ts::TypeMayOverlapStorage(pointer->ValueType(), argumentType)) return nullptr;
  }
  const qi::SymbolPtr* found = knownSymbolOf(variable);
  if (found == nullptr) return nullptr;
  const qi::SymbolPtr& symbol = *found;
  // The address is passed without a conversion, so the variable's type must equal the parameter's
  // type exactly.
  if (symbol->EntryKind() != qi::EntryKind::Variable || parameterType == nullptr ||
      !symbol->DataType()->Equal(parameterType)) {
    return nullptr;
  }
  // Static variables skip the depth test, but for an instantiation they need a non-empty
  // provenance. Other variables must be used at the depth where they are declared, so one that
  // belongs to an enclosing activation is copied.
  if (symbol->Content()->Variable->Static) {
    if (!signature && function->Provenance().empty()) return nullptr;
  } else if (use->Depth() != variable->Depth()) {
    return nullptr;
  }
  return variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Address);
}

// Tries three ways in order: forward an address the caller itself received, take the variable's
// own address, or copy the value and take the copy's address. The first two emit a single
// loadVariable; the last evaluates the argument, stores it and then loads the address.
const qi::Address* generator::constantAddressArgument(ast::Block* block, ast::IdentifierUse* callee,
                                                      ast::Expression* argument, const TypeDescriptor* parameterType,
                                                      std::int64_t tokenIndex) {
  if (auto* use = asIdentifierUse(argument);
      use != nullptr && use->IdentifierKind() == ast::IdentifierKind::Parameter && use->Declaration() != nullptr) {
    const qi::SymbolPtr& symbol = symbolOf(use->Declaration());
    if (symbol->EntryKind() == qi::EntryKind::Parameter &&
        symbol->Content()->Parameter->PassingMode == ParameterPassingMode::ByConstantAddress &&
        forwardedConstantAddressTypeMatches(symbol->DataType(), parameterType)) {
      // The depth difference lets a nested routine forward a parameter of a routine that encloses
      // it.
      const qi::Address* received = qi::NewParameterAddress(
          arena, symbol->Key(), symbol->DataType(), use->Depth() - use->Declaration()->Depth(),
          ParameterPassingMode::ByConstantAddress, qi::MemoryModifier::Value);
      return loadConstantAddressPointer(block, received, symbol->DataType(), tokenIndex);
    }
  }
  const TypeDescriptor* pointer = pointerTo(parameterType);
  if (const qi::Address* variable = constantAddressDirectVariable(callee, argument, parameterType)) {
    return loadConstantAddressPointer(block, variable, pointer, tokenIndex);
  }
  // The argument leaves its value as the expression result, which must be fetched before anything
  // else is lowered.
  argument->Accept(*this);
  const qi::Address* value = loadExpressionResult();
  // The copy needs storage of its own because a temporary holding the value gives no address to
  // pass.
  const qi::Address* hidden = forInHiddenVariable(block, parameterType);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr, hidden, tokenIndex);
  return loadConstantAddressPointer(block, cloneSelectionBaseAddress(hidden, qi::MemoryModifier::Address, nullptr),
                                    pointer, tokenIndex);
}

// The MaySuspend stamp on the symbol of the callee's root origin decides when there is one, even
// against the function type. Without such a function declaration the type answers, and with
// neither the answer is false.
bool calleeMaySuspend(ast::Declaration* callee, const TypeDescriptor* functionType) {
  ast::Declaration* origin = callee != nullptr ? ast::rootOrigin(callee) : nullptr;
  if (auto* function = ast::AsFunctionDeclaration(origin); function != nullptr && function->Symbol()) {
    return function->Symbol()->Content().MaySuspend;
  }
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(functionType);
  return type != nullptr && type->MaySuspend();
}

}  // namespace vorn::generator
