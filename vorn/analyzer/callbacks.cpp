// Callback arguments: a routine declared as a callback is passed by name, never called, to the
// parameter of an imported function whose contract declares a during-call slot, and it must
// have the slot's shape exactly; its body reaches no enclosing routine's frame, since the foreign
// caller gives it no link to one.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::NodeKind;

namespace {

bool IsCallbackDeclaration(const ast::Declaration* declaration) {
  return declaration != nullptr && declaration->Kind() == NodeKind::FunctionDeclaration &&
         static_cast<const ast::FunctionDeclaration*>(declaration)->IsCallbackDeclaration();
}

}  // namespace

const ts::CallbackSlot* callbackSlotForArgument(ast::IdentifierUse* use) {
  ast::Node* parent = use->Parent();
  if (parent == nullptr || parent->Kind() != NodeKind::IdentifierUse) return nullptr;
  auto* call = static_cast<ast::IdentifierUse*>(parent);
  ast::Declaration* callee = call->Declaration();
  if (callee == nullptr) return nullptr;
  const auto& arguments = call->Arguments();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != use) continue;
    const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(callee->DataType());
    if (type == nullptr || i >= type->Parameters().size()) return nullptr;
    return type->Parameters()[i]->CallbackSlot;
  }
  return nullptr;
}

bool callbackTypeSatisfiesSlotType(const TypeDescriptor* callback, const TypeDescriptor* slot) {
  if (callback == nullptr || slot == nullptr) return callback == slot;
  if (const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(slot);
      pointer != nullptr && slot->IsPointer() && pointer->ValueType() != nullptr && pointer->ValueType()->IsVoid()) {
    return callback->IsPointer();
  }
  return callback->String() == slot->String();
}

bool callbackShapeMatchesSlot(const ts::FunctionTypeDescriptor* callback, const ts::FunctionTypeDescriptor* slot) {
  const auto& mine = callback->Parameters();
  const auto& wanted = slot->Parameters();
  if (mine.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (mine[i]->Mode != wanted[i]->Mode || !callbackTypeSatisfiesSlotType(mine[i]->Type, wanted[i]->Type)) return false;
  }
  const TypeDescriptor* result = callback->ReturnType();
  const TypeDescriptor* slotResult = slot->ReturnType();
  // A procedure answers nothing on either side.
  if ((result == nullptr || result->IsVoid()) && (slotResult == nullptr || slotResult->IsVoid())) return true;
  return callbackTypeSatisfiesSlotType(result, slotResult);
}

bool staticAnalysis::admitCallbackArgument(ast::IdentifierUse* use, ast::Declaration* declaration) {
  const ts::CallbackSlot* slot = callbackSlotForArgument(use);
  const std::int64_t at = use->Index();
  if (!IsCallbackDeclaration(declaration)) {
    if (slot == nullptr) return false;
    appendError(kCallbackSlotNeedsCallback, at, {slot->Name, routineKindNoun(declaration)});
    return true;
  }
  if (slot == nullptr) {
    appendError(kCallbackOutsideSlot, at, {use->IdentifierName()});
    return true;
  }
  if (slot->Class == ts::CallbackSlotClass::Registered) {
    appendError(kRegisteredCallbackSlot, at, {slot->Name});
    return true;
  }
  const auto* mine = ts::AsInterface<ts::FunctionTypeDescriptor>(declaration->DataType());
  const auto* wanted = ts::AsInterface<ts::FunctionTypeDescriptor>(slot->Signature);
  if (mine != nullptr && wanted != nullptr && !callbackShapeMatchesSlot(mine, wanted)) {
    appendError(kCallbackShapeMismatch, at, {use->IdentifierName(), slot->Name, slot->Signature, declaration->DataType()});
    return true;
  }
  auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
  use->SetIdentifierKind(function->IsFunction() ? ast::IdentifierKind::Function : ast::IdentifierKind::Procedure);
  declaration->AddExpressionUsage(use);
  return true;
}

bool staticAnalysis::scanUnitForCallback() {
  unitCallbackState = 0;
  if (abstractSyntax == nullptr) return false;
  // Routines are declared in the declaration lists of blocks only; templates are read too, since
  // an instance copies their nested callbacks. An explicit stack keeps nesting off the C++ stack.
  std::vector<ast::Block*> pending{abstractSyntax};
  while (!pending.empty()) {
    ast::Block* block = pending.back();
    pending.pop_back();
    if (block == nullptr || block->DeclarationScope() == nullptr) continue;
    for (ast::Declaration* declaration : block->DeclarationScope()->Declarations()) {
      if (declaration == nullptr || declaration->Kind() != NodeKind::FunctionDeclaration) continue;
      auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
      if (function->IsCallbackDeclaration()) {
        unitCallbackState = 1;
        return true;
      }
      pending.push_back(function->Block());
    }
  }
  return false;
}

void staticAnalysis::refuseCallbackUplevelReach(ast::IdentifierUse* use, ast::Declaration* declaration) {
  // Without a callback anywhere in the unit, none stands between a use and its declaring routine.
  if (!unitDeclaresCallback()) return;
  ast::FunctionDeclaration* declaring = ast::NearestEnclosingFunction(declaration);
  if (declaring == nullptr) return;
  // Bounded by the nesting of routines, which the parser bounds.
  for (ast::FunctionDeclaration* function = ast::NearestEnclosingFunction(use);
       function != nullptr && function != declaring; function = ast::NearestEnclosingFunction(function)) {
    if (function->IsCallbackDeclaration()) {
      appendError(kCallbackReachesEnclosingFrame, use->Index(), {function->IdentifierName(), use->IdentifierName()});
      return;
    }
  }
}

}  // namespace vorn::analyzer
