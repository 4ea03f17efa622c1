// Borrow snapshots: a variable lent to a read-only conformant or dynamic-array parameter is read
// by the callee in the caller's own storage, so where the callee could change that storage during
// the call the lend becomes a snapshot. The result is a mark for the generator; nothing is reported.
#include "ostel/typesystem/components.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::ParameterPassingMode;
namespace ts = ostel::typesystem;

namespace {

// The unit function's own routine type comes first; for a call renamed to a generic instance that
// is the clone's type. The type behind the call's declaration answers when there is none.
const ts::FunctionTypeDescriptor* CalledFunctionType(ast::IdentifierUse* call, ast::FunctionDeclaration* function) {
  if (const auto* type = routineTypeOf(function)) return type;
  return calleeFunctionType(call->Declaration());
}

// The mode in the function's declaration wins. The function type answers when there is no unit
// function or its list has no entry at this index, and by value is the last resort.
ParameterPassingMode BorrowSiteParameterMode(ast::IdentifierUse* call, std::size_t index) {
  if (call->Declaration() == nullptr) return ParameterPassingMode::ByValue;
  ast::FunctionDeclaration* function = calledFunction(call);
  if (function != nullptr && function->Parameters().size() > index && function->Parameters()[index] != nullptr) {
    return function->Parameters()[index]->PassingMode();
  }
  const auto* type = CalledFunctionType(call, function);
  if (type != nullptr && type->Parameters().size() > index && type->Parameters()[index] != nullptr) {
    return type->Parameters()[index]->Mode;
  }
  return ParameterPassingMode::ByValue;
}

// Another writable pointer parameter of the callee may name the lent storage.
bool WritablePointerMayOverlap(const ts::FunctionTypeDescriptor* type, std::size_t index,
                               const TypeDescriptor* viewed) {
  const auto& parameters = type->Parameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // The lent parameter itself and read-only ones are passed over. In `both(other, address gd)`
    // index 0 is skipped, and index 1, a writable pointer to Nums, is tested against the viewed
    // Nums.
    if (i == index || parameters[i] == nullptr || ts::IsReadOnly(parameters[i]->Mode)) continue;
    const auto* pointer = dynamic_cast<const ts::PointerTypeDescriptor*>(parameters[i]->Type);
    if (pointer != nullptr && ts::TypeMayOverlapStorage(pointer->ValueType(), viewed)) return true;
  }
  return false;
}

}  // namespace

ast::FunctionDeclaration* calledFunction(ast::IdentifierUse* call) {
  if (auto callee = calleeDeclaration(call)) return *callee;
  ast::Declaration* origin = call->Declaration() != nullptr ? ast::rootOrigin(call->Declaration()) : nullptr;
  if (origin == nullptr || origin->Kind() != NodeKind::FunctionDeclaration) return nullptr;
  return static_cast<ast::FunctionDeclaration*>(origin);
}

bool staticAnalysis::borrowSiteNeedsSnapshot(const borrowSite& site) const {
  ast::IdentifierUse* call = site.Call;
  if (call->Declaration() == nullptr || !call->Declaration()->Symbol()) return true;
  ast::FunctionDeclaration* function = calledFunction(call);
  const auto* type = CalledFunctionType(call, function);
  if (type == nullptr) return true;
  // Summaries are keyed by cells declared outside the callee, so a write through a pointer
  // parameter is judged here, by type alone.
  if (WritablePointerMayOverlap(type, static_cast<std::size_t>(site.Position), site.ViewedType)) return true;
  ast::Declaration* lent = site.Root->Declaration();
  const ast::Declaration* cell = lent != nullptr ? ast::rootOrigin(lent) : nullptr;
  const bool callbackWritten = callbackWrittenCells.count(cell) != 0 || callbackWrittenCells.count(lent) != 0;
  auto summary = function != nullptr ? sharedEffectSummaries.find(function) : sharedEffectSummaries.end();
  if (summary != sharedEffectSummaries.end()) {
    // Either declaration may be the key, so both modes are or-ed: read 1 with write 2 gives 3, and
    // 3 & 2 demands a copy, while a read alone gives 1 & 2 = 0.
    const auto mode = summary->second.touches.Mode(cell) | summary->second.touches.Mode(lent);
    if ((mode & kSharedTouchWrite) != 0 || summary->second.touchesImportedGlobals) return true;
    return summary->second.crossesCBoundary && callbackWritten;
  }
  // Without a summary only the type's flags remain. They name no cell, so a shared touch counts
  // against whichever variable is lent.
  if (type->TouchesShared()) return true;
  return type->CrossesCBoundary() && callbackWritten;
}

// Run this after borrowSites, sharedEffectSummaries and callbackWrittenCells are filled: with an
// empty callback set, a lend across the C boundary would miss the writes of callbacks.
void staticAnalysis::classifyBorrowSnapshots() {
  // Nothing renames or moves a use in this step: each use resolves once.
  ast::DeclarationMemo declarations;
  for (const borrowSite& site : borrowSites) {
    if (site.Call == nullptr || site.Root == nullptr) continue;
    // A writable lend has to stay in the caller's storage, because writes into a copy would not
    // reach it.
    if (!ts::IsReadOnly(BorrowSiteParameterMode(site.Call, static_cast<std::size_t>(site.Position)))) continue;
    if (!borrowSiteNeedsSnapshot(site)) continue;
    site.Root->MarkBorrowSnapshotDemanded();
    if (IsKind(site.ViewedType, DataTypeKind::DynamicArray)) markEnclosingScopeAsRegionOwner(site.Call);
  }
}

}  // namespace vorn::analyzer
