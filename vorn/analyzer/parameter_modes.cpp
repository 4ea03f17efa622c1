// Read-only passing: a by-value aggregate parameter that its body never changes is passed without
// the copy. The call lowering still copies for an ordinary callee whose argument may overlap; the
// mode only says the callee will not write through what it gets.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ast::UsageMode;
using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::ParameterPassingMode;
namespace ts = ostel::typesystem;

namespace {

// Above this size a copy costs more than the address the callee reads through.
constexpr std::int64_t kLargestCopiedAggregate = 16;

}  // namespace

// An empty result means the parameter keeps its copy. The order of the tests matters: a dynamic
// array is accepted whatever its size, and a wide integer is turned away before its size could
// qualify it. The limit itself still copies, so a plain record of 16 bytes stays by value while
// one of 24 goes by constant address.
std::optional<ParameterPassingMode> inferredReadOnlyPassingMode(const TypeDescriptor* type) {
  if (type == nullptr || !ts::IsAggregateType(type) || type->Kind() == DataTypeKind::ConformantArray) {
    return std::nullopt;
  }
  if (ts::IsDeviceTensorType(type)) return std::nullopt;
  if (type->Kind() == DataTypeKind::DynamicArray) return ParameterPassingMode::ByConstantValue;
  if (type->IsWideInteger()) return std::nullopt;
  if ((type->HasCapability(DataTypeCapability::Plain) || ts::CarriesHeapStorage(type)) &&
      type->Size() > kLargestCopiedAggregate) {
    return ParameterPassingMode::ByConstantAddress;
  }
  return std::nullopt;
}

// Climbs from the identifier through any chain of selections, so for address x.a.b it starts at x
// and ends at the address operation. Any other node on top gives an empty result.
std::optional<ast::MemoryOperation*> enclosingAddressTake(ast::IdentifierUse* use) {
  ast::Node* node = use != nullptr ? use->Parent() : nullptr;
  while (node != nullptr && node->Kind() == NodeKind::SelectionOperation) node = node->Parent();
  if (node == nullptr || node->Kind() != NodeKind::MemoryOperation) return std::nullopt;
  auto* memory = static_cast<ast::MemoryOperation*>(node);
  if (memory->Operator() != ast::MemoryOperator::AddressOf) return std::nullopt;
  return memory;
}

// Errs towards keeping the copy: a usage that is null or not a plain identifier counts as a
// change.
bool parameterHasMutatingUse(ast::ParameterDeclaration* parameter) {
  for (ast::Expression* usage : parameter->ExpressionUsage()) {
    if (usage == nullptr || usage->Kind() != NodeKind::IdentifierUse) return true;
    auto* use = static_cast<ast::IdentifierUse*>(usage);
    const UsageMode mode = use->UsageMode();
    // An address use is judged by where the address goes. It is tolerated only when handed to a
    // read-only pointer parameter, and the write flags are then not consulted.
    if (Any(mode & UsageMode::Address)) {
      auto take = enclosingAddressTake(use);
      if (!take || !staticAnalysis::addressTakeFeedsReadOnlyPointerParameter(*take)) return true;
      continue;
    }
    if (Any(mode & (UsageMode::Write | UsageMode::Left))) return true;
  }
  return false;
}

void staticAnalysis::classifyInferredReadOnlyParameters() {
  for (ast::FunctionDeclaration* function : collectFunctionDeclarations(abstractSyntax)) {
    if (function->IsTaskDeclaration() || function->IsCallbackDeclaration() || function->IsGeneratorDeclaration()) {
      continue;
    }
    const auto* type = routineTypeOf(function);
    if (type == nullptr || type->IsVariadic()) continue;
    for (ast::ParameterDeclaration* parameter : function->Parameters()) {
      // Only parameters still passed by value are touched, so an already converted one is left
      // alone if the step runs again.
      if (parameter == nullptr || parameter->PassingMode() != ParameterPassingMode::ByValue ||
          parameter->ConformantSchema() != nullptr || !parameter->Symbol()) {
        continue;
      }
      auto mode = inferredReadOnlyPassingMode(parameter->Symbol()->DataType());
      if (!mode || parameterHasMutatingUse(parameter)) continue;
      parameter->SetPassingMode(*mode);
      // The content is copied, changed and put back so that the symbol carries the same mode as
      // the declaration.
      ast::AbstractSyntax content = parameter->Symbol()->Content();
      content.PassingMode = *mode;
      parameter->Symbol()->SetContent(std::move(content));
    }
  }
}

}  // namespace vorn::analyzer
