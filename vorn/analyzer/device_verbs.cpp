// Calls of the math unit's routines that have a device form: when an operand lives on the device,
// the call becomes a call of a device kernel instead of a generic instance. The claims judge the
// operands against the verb's device form and stamp the device verb kind and the result type,
// which the IR generator reads.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::DeviceVerbKind;
using ts::DataTypeKind;

namespace {

// 5484 carries the verb name, the rule's wants text and the type of the refused operand; 5485
// carries the name and the host tensor's type; 5486 carries the name alone.
constexpr Failure kDeviceVerbWants = 5484;
constexpr Failure kRecordingMixesWorlds = 5485;
constexpr Failure kRecordedFormHostSide = 5486;

const std::map<std::string, deviceVerbRule>& DeviceVerbRules() {
  // Built on the first call and never changed afterwards, which is why deviceVerbRuleOf may hand
  // out pointers into it. The number in a rule is the operand count, and judgeDeviceVerbOperands
  // indexes its operands by fixed position on the strength of it. A new or changed rule therefore
  // needs a count that covers the positions its case reads: AdamStep's 9 is four tensors, the step
  // count and four scalars.
  static const std::map<std::string, deviceVerbRule> rules = {
      {"RowSoftmax", {DeviceVerbKind::RowSoftmax, 1, "a device matrix over one float element type"}},
      {"TanhMap", {DeviceVerbKind::TanhMap, 1, "a device matrix over one float element type"}},
      {"LayerNorm",
       {DeviceVerbKind::LayerNorm, 3,
        "a device matrix over one float element type with device gain and bias vectors of its column count"}},
      {"CrossEntropy",
       {DeviceVerbKind::CrossEntropy, 2,
        "a device logits matrix over one float element type and a host int64 target vector or matrix of one class "
        "index per flattened logits row"}},
      {"AdamStep",
       {DeviceVerbKind::AdamStep, 9,
        "device weight, gradient, and moment tensors of one shape and element type — the weight and both moments "
        "bare device variables the kernel updates in place — a step count, and alpha, beta1, beta2, and epsilon in "
        "the element type"}},
      {"RmsNorm",
       {DeviceVerbKind::RmsNorm, 2,
        "a device matrix or static higher-rank tensor over one float element type with a device gain vector of its "
        "trailing axis"}},
      {"ReluMap",
       {DeviceVerbKind::ReluMap, 1, "a device matrix or static higher-rank tensor over one float element type"}},
      {"GeluMap",
       {DeviceVerbKind::GeluMap, 1, "a device matrix or static higher-rank tensor over one float element type"}},
      {"SiluMap",
       {DeviceVerbKind::SiluMap, 1, "a device matrix or static higher-rank tensor over one float element type"}},
      {"Dropout",
       {DeviceVerbKind::Dropout, 2, "a device activation and its device mask of one shape and float element type"}},
      {"HadamardMap", {DeviceVerbKind::HadamardMap, 2, "two device operands of one shape and float element type"}},
      {"DivideMap", {DeviceVerbKind::DivideMap, 2, "two device operands of one shape and float element type"}},
      {"AdamWStep",
       {DeviceVerbKind::AdamWStep, 10,
        "the device AdamStep positions with the decoupled decay behind epsilon, in the element type"}},
      {"ClipGradNorm",
       {DeviceVerbKind::ClipGradNorm, 2,
        "a bare device gradient variable the kernel scales in place and a ceiling in the element type; the pre-clip "
        "norm crosses back as the answer"}},
      {"SgdStep",
       {DeviceVerbKind::SgdStep, 5,
        "device weight, gradient, and velocity tensors of one shape and element type — the weight and the velocity "
        "bare device variables the kernel updates in place — and alpha and momentum in the element type"}},
  };
  return rules;
}

bool IsStaticTensor(const TypeDescriptor* type) {
  // Null and non-array types are ruled out before the tensor class is asked for, and a plain array
  // does not count as a tensor.
  return type != nullptr && type->Kind() == DataTypeKind::Array && ts::TensorClassOf(type) != ts::TensorClass::Plain;
}
bool OnDevice(const TypeDescriptor* type) {
  return type != nullptr && type->Kind() == DataTypeKind::Array && ts::IsDeviceTensorType(type);
}
bool DeviceFloatTensor(const TypeDescriptor* type) {
  return IsStaticTensor(type) && OnDevice(type) && isPrimitiveFloat(ts::TensorElementTypeOf(type));
}
// Two null types are not the same, so a missing element type fails a comparison instead of
// matching another missing one.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a != nullptr && b != nullptr && a->Equal(b); }
std::vector<ts::ArrayDimensionSpecification> DimensionsOf(const TypeDescriptor* type) {
  // A type that is not a static tensor yields an empty list, which callers must test before they
  // read the first or last dimension.
  return IsStaticTensor(type) ? static_cast<const ts::ArrayTypeDescriptor*>(type)->Dimensions()
                              : std::vector<ts::ArrayDimensionSpecification>{};
}

// A variable named as it is, neither by address nor through a dereference.
bool BareVariable(const ast::Expression* argument) {
  // A field, an element or a computed value is a different node kind and fails here, even when it
  // has the right tensor type.
  if (argument == nullptr || argument->Kind() != ast::NodeKind::IdentifierUse) return false;
  const auto* use = static_cast<const ast::IdentifierUse*>(argument);
  // Masking with both flags and comparing with None demands that neither is set; other usage flags
  // are ignored.
  return use->IdentifierKind() == ast::IdentifierKind::Variable &&
         (use->UsageMode() & (ast::UsageMode::Address | ast::UsageMode::Dereference)) == ast::UsageMode::None;
}

// One device operand is enough to claim a call. A call that mixes device and host operands is thus
// judged and refused here rather than left to the generic path.
bool AnyOnDevice(const std::vector<const TypeDescriptor*>& types) {
  for (const TypeDescriptor* type : types) {
    if (OnDevice(type)) return true;
  }
  return false;
}

}  // namespace

const deviceVerbRule* deviceVerbRuleOf(const std::string& name) {
  const auto& rules = DeviceVerbRules();
  auto found = rules.find(name);
  return found != rules.end() ? &found->second : nullptr;
}

// A device vector is refused even over a float element, because the verbs that ask this need a row
// and column reading of the operand.
bool deviceVerbMatrixOfFloat(const TypeDescriptor* type) {
  const auto tensorClass = ts::TensorClassOf(type);
  return DeviceFloatTensor(type) && (tensorClass == ts::TensorClass::Matrix || tensorClass == ts::TensorClass::Tensor);
}

// Reads a tensor as a matrix: the trailing axis gives the columns and the product of the other
// axes gives the rows. Sizes 2, 3, 4 become {6, 4}, and 5, 7 stay {5, 7}. A single dimension of 9
// gives {1, 9}, since the loop does not run, and a type without static dimensions gives {0, 0}.
std::pair<std::int64_t, std::int64_t> deviceVerbFlattenedShape(const TypeDescriptor* type) {
  const auto dimensions = DimensionsOf(type);
  if (dimensions.empty()) return {0, 0};
  std::int64_t rows = 1;
  for (std::size_t i = 0; i + 1 < dimensions.size(); ++i) rows *= dimensions[i].Size;
  return {rows, dimensions.back().Size};
}

// Used for gain and bias operands. For an operand of sizes 2, 3, 4 the caller passes 4 as the
// length, so a device vector of 4 over the same element type passes and one of 6 does not.
bool deviceVerbConformingVector(const TypeDescriptor* type, const TypeDescriptor* element, std::int64_t length) {
  if (!IsStaticTensor(type) || !OnDevice(type) || ts::TensorClassOf(type) != ts::TensorClass::Vector) return false;
  const auto dimensions = DimensionsOf(type);
  return Same(ts::TensorElementTypeOf(type), element) && !dimensions.empty() && dimensions[0].Size == length;
}

bool deviceVerbTargetVector(const TypeDescriptor* type, std::int64_t rows) {
  const auto tensorClass = ts::TensorClassOf(type);
  // Unlike the other tensor operands, the targets must not be on the device.
  if (!IsStaticTensor(type) || OnDevice(type) ||
      (tensorClass != ts::TensorClass::Vector && tensorClass != ts::TensorClass::Matrix)) {
    return false;
  }
  const TypeDescriptor* element = ts::TensorElementTypeOf(type);
  if (element == nullptr || !element->IsPrimitive() || element->String() != "int64") return false;
  std::int64_t count = 1;
  for (const auto& dimension : DimensionsOf(type)) count *= dimension.Size;
  // The element counts are compared, not the shapes. Logits of sizes 2, 3, 4 flatten to 6 rows, so
  // a target vector of 6 and a target matrix of 2 by 3 both pass.
  return count == rows;
}

// False means the call is left untouched: either the function has no device form or no operand is
// on the device. True means the call was claimed, not that it is valid, because refused operands
// also return true after their message. The device verb kind is stamped only on judged calls, so
// its absence marks a claimed call that failed.
bool staticAnalysis::claimDeviceVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function) {
  const deviceVerbRule* rule = deviceVerbRuleOf(function->IdentifierName());
  if (rule == nullptr) return false;
  std::vector<const TypeDescriptor*> types;
  for (ast::Expression* argument : use->Arguments()) types.push_back(argument != nullptr ? argument->DataType() : nullptr);
  if (!AnyOnDevice(types)) return false;
  auto [result, judged] = judgeDeviceVerbOperands(use, *rule, types);
  if (judged) {
    // A null result with a passing judgement means the verb has no operand-dependent result, so
    // the function's declared return type is used. If that is null too, the return type stays
    // unset while the kind is still stamped.
    if (result == nullptr) {
      const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType());
      result = type != nullptr ? type->ReturnType() : nullptr;
    }
    if (result != nullptr) use->SetInstantiatedReturnType(result);
    use->SetDeviceVerbKind(rule->kind);
  }
  return true;
}

// The recorded counterpart of claimDeviceVerbCall. Operands are judged by the value half of their
// tracked types, so both claims share one judge, and the result is wrapped as a tracked type
// again. The tag is stored on the use beside the device verb kind.
bool staticAnalysis::claimTrackedDeviceVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function,
                                                std::int64_t tag) {
  std::vector<const TypeDescriptor*> types;
  for (ast::Expression* argument : use->Arguments()) {
    types.push_back(trackedValueHalf(argument != nullptr ? argument->DataType() : nullptr));
  }
  // This stands before the rule lookup, so a recorded call with host operands alone is declined
  // without a message, even for a function that has no device form.
  if (!AnyOnDevice(types)) return false;
  const std::string name = use->IdentifierName();
  const deviceVerbRule* rule = deviceVerbRuleOf(function->IdentifierName());
  // With a device operand present there is no falling back: a function without a rule is reported
  // here, where claimDeviceVerbCall would simply decline it. The message shows the name as used at
  // the call, while the lookup goes by the declared function's name.
  if (rule == nullptr || rule->kind == DeviceVerbKind::AdamStep) {
    appendError(kRecordedFormHostSide, use->Index(), {name});
    return true;
  }
  // Runs before the judge so that a host tensor among device operands gets the more exact 5485
  // instead of the general 5484. HadamardMap on a device matrix and a host matrix ends here.
  // Scalars have the plain class and pass through to the judge.
  for (std::size_t i = 0; i < types.size(); ++i) {
    // The class targets of a cross entropy are host data by design.
    if (rule->kind == DeviceVerbKind::CrossEntropy && i == 1) continue;
    const TypeDescriptor* type = types[i];
    if (IsUnknown(type)) continue;
    const bool tensor = ts::TensorClassOf(type) != ts::TensorClass::Plain;
    if (tensor && !OnDevice(type)) {
      appendError(kRecordingMixesWorlds, use->Index(), {name, type});
      return true;
    }
  }
  auto [result, judged] = judgeDeviceVerbOperands(use, *rule, types);
  if (judged && result != nullptr) {
    auto* registry = globalRegistry->TypeRegistry();
    const TypeDescriptor* tracked = ts::NewTrackedTypeDescriptor(
        registry->Arena(), result, ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::UserDefined, registry->Abi());
    // The untracked result is the fallback when no tracked descriptor could be made, so the use
    // still gets a type.
    use->SetInstantiatedReturnType(tracked != nullptr ? tracked : result);
    use->SetRecordedVerbTag(tag);
    use->SetDeviceVerbKind(rule->kind);
  }
  return true;
}

// The pair has three meanings: a type with true is the call's result type, null with true accepts
// the operands and leaves the declared return type in force, and null with false refuses them.
// Callers must test the flag before they read anything into a null type.
std::pair<const TypeDescriptor*, bool> staticAnalysis::judgeDeviceVerbOperands(
    ast::IdentifierUse* use, const deviceVerbRule& rule, const std::vector<const TypeDescriptor*>& types) {
  const std::string name = use->IdentifierName();
  // The count comes first because the cases below index types and arguments without further bounds
  // checks.
  if (static_cast<std::int64_t>(types.size()) != rule.arity) {
    appendError(kArgumentCount, use->Index(), {name, rule.arity, static_cast<std::int64_t>(types.size())});
    return {nullptr, false};
  }
  for (const TypeDescriptor* type : types) {
    // An operand of unknown type stops the judgement without a message from here, so the call
    // stays unstamped.
    if (IsUnknown(type)) return {nullptr, false};
  }
  // Each use returns at once, so a call gets at most one 5484, for the first operand found
  // wanting.
  auto refuse = [&](const TypeDescriptor* type) {
    appendError(kDeviceVerbWants, use->Index(), {name, rule.wants, type});
    return std::pair<const TypeDescriptor*, bool>{nullptr, false};
  };
  const auto& arguments = use->Arguments();
  switch (rule.kind) {
    // Positions: weight 0 and gradient 1 in all three. The Adam forms put the moments at 2 and 3,
    // the step count at 4 and the scalars from 5 on; SgdStep puts the velocity at 2 and its two
    // scalars at 3 and 4.
    case DeviceVerbKind::AdamStep:
    case DeviceVerbKind::AdamWStep:
    case DeviceVerbKind::SgdStep: {
      const bool sgd = rule.kind == DeviceVerbKind::SgdStep;
      const TypeDescriptor* weight = types[0];
      if (!DeviceFloatTensor(weight)) return refuse(weight);
      const std::size_t tensors = sgd ? 3 : 4;
      for (std::size_t i = 1; i < tensors; ++i) {
        if (!Same(types[i], weight)) return refuse(types[i]);
      }
      // The kernel updates the weight and the moments (or the velocity) in place.
      const std::vector<std::size_t> inPlace = sgd ? std::vector<std::size_t>{0, 2} : std::vector<std::size_t>{0, 2, 3};
      // The gradient at position 1 is left out of the list, so it may be any expression of the
      // right type.
      for (std::size_t i : inPlace) {
        if (!BareVariable(arguments[i])) return refuse(arguments[i]->DataType());
      }
      std::size_t scalars = tensors;
      if (!sgd) {
        if (!types[4]->IsPrimitive() || !types[4]->IsIntegral()) return refuse(types[4]);
        scalars = 5;
      }
      const TypeDescriptor* element = ts::TensorElementTypeOf(weight);
      // Covers the scalars to the end of the list, which is how AdamWStep's tenth operand is
      // checked without a case of its own. The type must equal the weight's element type; nothing
      // is widened here.
      for (std::size_t i = scalars; i < types.size(); ++i) {
        if (!Same(types[i], element)) return refuse(types[i]);
      }
      return {nullptr, true};
    }
    case DeviceVerbKind::ClipGradNorm: {
      if (!DeviceFloatTensor(types[0])) return refuse(types[0]);
      if (!BareVariable(arguments[0])) return refuse(arguments[0]->DataType());
      const TypeDescriptor* element = ts::TensorElementTypeOf(types[0]);
      if (!Same(types[1], element)) return refuse(types[1]);
      // The norm is a single value, so the result is the element type and not the gradient's
      // tensor type.
      return {element, true};
    }
    default: break;
  }
  const TypeDescriptor* x = types[0];
  // From here on the first operand sets the terms for the rest: its element type, its flattened
  // rows and columns, or its whole type.
  if (!deviceVerbMatrixOfFloat(x)) return refuse(x);
  const auto [rows, columns] = deviceVerbFlattenedShape(x);
  const TypeDescriptor* element = ts::TensorElementTypeOf(x);
  switch (rule.kind) {
    case DeviceVerbKind::LayerNorm:
      for (std::size_t i = 1; i <= 2; ++i) {
        if (!deviceVerbConformingVector(types[i], element, columns)) return refuse(types[i]);
      }
      break;
    case DeviceVerbKind::CrossEntropy:
      if (!deviceVerbTargetVector(types[1], rows)) return refuse(types[1]);
      // Leaves before the shared return below, because the loss is one element and not a tensor
      // shaped like the logits.
      return {element, true};
    case DeviceVerbKind::RmsNorm:
      if (!deviceVerbConformingVector(types[1], element, columns)) return refuse(types[1]);
      break;
    case DeviceVerbKind::Dropout:
    case DeviceVerbKind::HadamardMap:
    case DeviceVerbKind::DivideMap:
      if (!Same(types[1], x)) return refuse(types[1]);
      break;
    default: break;
  }
  // These verbs answer with the type of their first operand. The one-operand maps arrive through
  // the default case, having nothing left to check.
  return {x, true};
}

}  // namespace vorn::analyzer
