// Calls of the math unit's tape-recorded verbs with tracked operands. Such a call is no ordinary
// generic call: it is claimed, its arguments are judged against the verb's recorded form over
// their value halves, the verb is instantiated over those plain types, and the call answers a
// tracked result and carries the verb's tag, which the IR generator reads to record it.
#include <map>
#include <string>
#include <vector>

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeCapability;
using ts::DataTypeKind;

namespace {

// Each report carries the call's name, a text of what was wanted and one operand's type, so a
// rule's text has to read as a description of operands.
constexpr Failure kTrackedVerbWants = 5473;

// A growable vector has kind DynamicArray, so it fails here even when its tensor class is the
// wanted one. Null fails too, which lets callers pass an operand's type unchecked.
bool StaticTensorOf(const TypeDescriptor* type, ts::TensorClass wanted) {
  return type != nullptr && type->Kind() == DataTypeKind::Array && ts::TensorClassOf(type) == wanted;
}
// These texts go into the message and decide nothing. What is accepted rests on the test functions
// in the same row, so a change to one calls for a change to the other.
const char* const kVectorWants = "a vector over one float element type";
const char* const kMatrixWants = "a matrix over one float element type";
const char* const kTwoVectors = "two vectors of one shape and float element type";
const char* const kTwoMatrices = "two matrices of one shape and float element type";

// A row holds the tag, the operand count, one test for all operands or a list of tests by
// position, whether the operands must have equal types, the message text and whether the verb
// reduces. Sum has tag 12, one operand and reduces; Tanh leaves the last field out and keeps its
// operand's shape. A positional list replaces the single test and needs as many entries as the
// operand count, since it is indexed by operand. Verbs may share a tag, as Hadamard and Dropout
// share 13.
const std::map<std::string, trackedVerbRule>& TrackedVerbRules() {
  static const std::map<std::string, trackedVerbRule> rules = {
      {"Sum", {12, 1, trackedVerbTensorOfFloat, {}, false, "a vector or matrix over one float element type", true}},
      {"Hadamard", {13, 2, trackedVerbVectorOfFloat, {}, true, kTwoVectors}},
      {"HadamardMap", {13, 2, trackedVerbMatrixOfFloat, {}, true, kTwoMatrices}},
      {"Dropout",
       {13, 2, trackedVerbMatrixOfFloat, {}, true,
        "an activation matrix and its mask of one shape and float element type"}},
      {"Tanh", {14, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"Exp", {15, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"Ln", {16, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"Sqrt", {17, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"Softmax", {18, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"RowSoftmax", {20, 1, trackedVerbMatrixOfFloat, {}, false, kMatrixWants}},
      {"TanhMap", {21, 1, trackedVerbMatrixOfFloat, {}, false, kMatrixWants}},
      {"LayerNorm",
       {22, 3, nullptr, {trackedVerbMatrixOfFloat, trackedVerbVectorOfFloat, trackedVerbVectorOfFloat}, false,
        "a matrix over one float element type with gain and bias vectors of its column count"}},
      {"CrossEntropy",
       {23, 2, nullptr, {trackedVerbMatrixOfFloat, trackedVerbIndexTensor}, false,
        "a logits matrix over one float element type and an int64 target vector or matrix of one class index per "
        "logits row",
        true}},
      {"RmsNorm",
       {25, 2, nullptr, {trackedVerbMatrixOfFloat, trackedVerbVectorOfFloat}, false,
        "a matrix over one float element type with a gain vector of its column count"}},
      {"Relu", {26, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"ReluMap", {26, 1, trackedVerbMatrixOfFloat, {}, false, kMatrixWants}},
      {"Gelu", {27, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"GeluMap", {27, 1, trackedVerbMatrixOfFloat, {}, false, kMatrixWants}},
      {"Silu", {28, 1, trackedVerbVectorOfFloat, {}, false, kVectorWants}},
      {"SiluMap", {28, 1, trackedVerbMatrixOfFloat, {}, false, kMatrixWants}},
      {"MseLoss", {29, 2, trackedVerbTensorOfFloat, {}, true, "two tensors of one shape and float element type", true}},
      {"Divide", {35, 2, trackedVerbVectorOfFloat, {}, true, kTwoVectors}},
      {"DivideMap", {35, 2, trackedVerbMatrixOfFloat, {}, true, kTwoMatrices}},
  };
  return rules;
}

}  // namespace

// What a recorded verb's parameter binds over a plain value half. The library writes the verbs
// over elements ('x : T') or growable vectors ('v : vector of T'), while the recorded forms take
// static tensors: a static tensor meeting either binds the parameter to its element type.
std::vector<ts::TypeArgumentBinding> staticAnalysis::recordedVerbBindings(
    ast::Block* block, const std::vector<ast::GenericDeclaration*>& effective, const TypeDescriptor* pattern,
    const TypeDescriptor* concrete) {
  // Plain arrays and types that are no static array skip this shortcut and go to the general
  // inference below.
  if (concrete != nullptr && concrete->Kind() == DataTypeKind::Array &&
      ts::TensorClassOf(concrete) != ts::TensorClass::Plain) {
    // A growable vector the unit spells itself carries its element parameter inside.
    if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(pattern); dynamic != nullptr) {
      // With 'vector of T' the element is what may be the generic, so the match below sees T
      // rather than the vector around it.
      pattern = dynamic->ElementType();
    }
    if (const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(pattern); generic != nullptr) {
      const std::string& spelled = generic->ParameterName();
      for (ast::GenericDeclaration* parameter : effective) {
        const std::string& name = parameter->IdentifierName();
        // The generic may be spelled as the bare parameter or as the whole phrase. For T, the
        // spellings 'T', 'vector of T' and 'matrix of T' match; against vector[3] of float64 each
        // binds T to float64.
        if (spelled == name || spelled == "vector of " + name || spelled == "matrix of " + name) {
          // The binding is filed under the parameter's own name, not the phrase, because the claim
          // looks it up by that name.
          return {{name, ts::TensorElementTypeOf(concrete), generic->Constraint()}};
        }
      }
    }
  }
  // A pattern that names no parameter, such as the plain int64 target of CrossEntropy, also ends
  // here when its operand is a static tensor.
  return inferredBindings(block, effective, pattern, concrete);
}

// Extents are not looked at: vector[3] and vector[4] both pass, and a verb that needs equal ones
// says so in its row.
bool trackedVerbVectorOfFloat(const TypeDescriptor* type) {
  return StaticTensorOf(type, ts::TensorClass::Vector) && isPrimitiveFloat(ts::TensorElementTypeOf(type));
}
// A tensor of higher rank fails this test as it stands; it passes in a claim because it is
// flattened to a matrix first.
bool trackedVerbMatrixOfFloat(const TypeDescriptor* type) {
  return StaticTensorOf(type, ts::TensorClass::Matrix) && isPrimitiveFloat(ts::TensorElementTypeOf(type));
}
bool trackedVerbTensorOfFloat(const TypeDescriptor* type) {
  return type != nullptr && type->Kind() == DataTypeKind::Array && ts::TensorClassOf(type) != ts::TensorClass::Plain &&
         isPrimitiveFloat(ts::TensorElementTypeOf(type));
}
// The element must be exactly int64, so a target vector of int32 is refused.
bool trackedVerbIndexTensor(const TypeDescriptor* type) {
  if (!StaticTensorOf(type, ts::TensorClass::Vector) && !StaticTensorOf(type, ts::TensorClass::Matrix)) return false;
  const TypeDescriptor* element = ts::TensorElementTypeOf(type);
  return element != nullptr && element->IsPrimitive() && element->String() == "int64";
}

// The table is a static that is not changed after it is built, so the returned pointer stays valid
// between calls. Null means the name has no row.
const trackedVerbRule* trackedVerbRuleOf(const std::string& name) {
  const auto& rules = TrackedVerbRules();
  auto found = rules.find(name);
  return found != rules.end() ? &found->second : nullptr;
}

// Folds the leading dimensions of a higher-rank tensor into rows and keeps the last as columns:
// tensor[4, 2, 3] becomes matrix[8, 3]. Other types, null included, come back unchanged. The claim
// uses the folded type for tests and bindings, while the call's result keeps the original shape.
const TypeDescriptor* staticAnalysis::flattenedRecordedInner(const TypeDescriptor* type) {
  if (!StaticTensorOf(type, ts::TensorClass::Tensor)) return type;
  const auto dimensions = static_cast<const ts::ArrayTypeDescriptor*>(type)->Dimensions();
  // Without this return, reading the last dimension below would be undefined.
  if (dimensions.empty()) return type;
  std::int64_t rows = 1;
  for (std::size_t i = 0; i + 1 < dimensions.size(); ++i) rows *= dimensions[i].Size;
  auto* registry = globalRegistry->TypeRegistry();
  auto dimension = [&](std::int64_t size) {
    ts::ArrayDimensionSpecification made;
    made.IndexType = registry->BuiltInDataType("int64");
    made.LowerBound = 0;
    made.Size = size;
    return made;
  };
  return ts::NewMatrixTypeDescriptor(registry->Arena(), "", ts::TensorElementTypeOf(type), type->Origin(),
                                     registry->Abi(), dimension(rows), dimension(dimensions.back().Size));
}

// False leaves the call to the ordinary generic analysis and comes before this function reports or
// changes anything. True means the call is dealt with, which includes a refused one. A refused
// call gets no new name, result type or tag here.
bool staticAnalysis::claimTrackedVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function,
                                          const ts::FunctionTypeDescriptor* type) {
  // The row is found by the declaration's name alone. The namespace the function came from is not
  // tested here, so the caller has to settle that first.
  const trackedVerbRule* rule = trackedVerbRuleOf(function->IdentifierName());
  if (rule == nullptr) return false;
  const auto& arguments = use->Arguments();
  bool anyTracked = false;
  for (ast::Expression* argument : arguments) {
    if (argument != nullptr && IsKind(argument->DataType(), DataTypeKind::Tracked)) anyTracked = true;
  }
  if (!anyTracked) return false;
  // Device operands get the first say, before the count and the host forms are judged; once that
  // claim succeeds, the checks below do not run.
  if (claimTrackedDeviceVerbCall(use, function, rule->tag)) return true;
  const std::string name = use->IdentifierName();
  const std::int64_t at = use->Index();
  // This must come before the loop below, which indexes the positional tests by operand.
  // LayerNorm(tm, gain) stops here with two operands for three.
  if (static_cast<std::int64_t>(arguments.size()) != rule->arity) {
    appendError(kArgumentCount, at, {name, rule->arity, static_cast<std::int64_t>(arguments.size())});
    return true;
  }
  auto refuse = [&](const TypeDescriptor* got, const std::string& wants) {
    appendError(kTrackedVerbWants, at, {name, wants, got});
    return true;
  };
  // Tracked and plain operands may be mixed, as in Hadamard(tv, v), so both are reduced to value
  // types before they are compared.
  std::vector<const TypeDescriptor*> inner;
  for (ast::Expression* argument : arguments) inner.push_back(trackedValueHalf(argument != nullptr ? argument->DataType() : nullptr));
  // There is a first entry, because at least one argument was found to be tracked.
  const TypeDescriptor* first = inner[0];
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const TypeDescriptor* t = inner[i];
    // An operand of unknown type ends the claim without a message from here.
    if (IsUnknown(t)) return true;
    // Growable tensors would fail the form test anyway; catching them first gives a message about
    // extents instead of the row's general text.
    if (IsKind(t, DataTypeKind::DynamicArray) && ts::TensorClassOf(t) != ts::TensorClass::Plain) {
      return refuse(t, "static extents — the recorded verbs' plain bodies are shaped over static extents in this "
                       "delivery");
    }
    const auto test = rule->arguments.empty() ? rule->argument : rule->arguments[i];
    // The form is tested on the flattened type but equality on the original one, so tensor[4, 2,
    // 3] is not compared as if it were matrix[8, 3].
    if (!test(flattenedRecordedInner(t)) || (rule->sameShape && !t->Equal(first))) return refuse(t, rule->wants);
  }
  if (type == nullptr) return true;

  // Bind the verb's type parameters over the plain value halves.
  const auto effective = ast::EffectiveTypeParametersOf(function);
  // Capabilities asked for by the declaration and by the matched patterns are joined, and the
  // bound type must have them all.
  std::map<std::string, DataTypeCapability> constraints;
  for (ast::GenericDeclaration* parameter : effective) {
    const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(parameter->DataType());
    if (parameter->Symbol() && generic != nullptr) constraints[parameter->IdentifierName()] |= generic->Constraint();
  }
  ast::Block* block = use->CurrentBlock() != nullptr ? use->CurrentBlock() : abstractSyntax;
  ts::TypeBindings binding;
  const auto& parameters = type->Parameters();
  for (std::size_t j = 0; j < parameters.size() && j < inner.size(); ++j) {
    if (parameters[j]->Type == nullptr) continue;
    for (const ts::TypeArgumentBinding& found :
         recordedVerbBindings(block, effective, parameters[j]->Type, flattenedRecordedInner(inner[j]))) {
      constraints[found.ParameterName] |= found.Constraint;
      auto held = binding.find(found.ParameterName);
      // Operands that share a parameter must agree on it. In LayerNorm, a float64 matrix with a
      // float32 gain passes both form tests, then fails here because T is already float64.
      if (held != binding.end() && !held->second->Equal(found.Concrete)) return refuse(found.Concrete, rule->wants);
      binding[found.ParameterName] = found.Concrete;
    }
  }
  // Each parameter needs a binding of its own sort, a value for a value parameter and a type
  // otherwise. Capabilities are checked for types alone. The message names the first operand,
  // since no single one is at fault.
  for (ast::GenericDeclaration* parameter : effective) {
    auto held = binding.find(parameter->IdentifierName());
    if (held == binding.end()) return refuse(first, rule->wants);
    const bool valueArgument = IsKind(held->second, DataTypeKind::ValueArgument);
    if (parameter->IsValueParameter() != valueArgument) return refuse(first, rule->wants);
    if (!valueArgument && !held->second->HasAllCapabilities(constraints[parameter->IdentifierName()])) {
      return refuse(first, rule->wants);
    }
  }
  const ts::FunctionTypeDescriptor* instance = instantiateFunctionType(function, type, binding);
  for (std::size_t j = 0; j < instance->Parameters().size() && j < arguments.size(); ++j) {
    const TypeDescriptor* parameterType = instance->Parameters()[j]->Type;
    // A conformant array parameter takes a named place, so calls, selections and other expressions
    // are refused, as is a name used with address or dereference.
    if (!IsKind(parameterType, DataTypeKind::ConformantArray)) continue;
    const auto* named =
        arguments[j] != nullptr && arguments[j]->Kind() == ast::NodeKind::IdentifierUse
            ? static_cast<ast::IdentifierUse*>(arguments[j])
            : nullptr;
    const auto places = ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable |
                        ast::IdentifierKind::Signature | ast::IdentifierKind::Function;
    const bool admitted = named != nullptr && (named->IdentifierKind() & places) != ast::IdentifierKind::None &&
                          (named->UsageMode() & (ast::UsageMode::Address | ast::UsageMode::Dereference)) ==
                              ast::UsageMode::None;
    if (!admitted) {
      appendError(kConformantArgumentNotAPlace, arguments[j] != nullptr ? arguments[j]->Index() : at,
                  {parameterType->String(), arguments[j] != nullptr ? arguments[j]->String() : std::string()});
      return true;
    }
  }
  // The instance is requested after the last refusal, so a refused call requests none and keeps
  // its name.
  use->SetIdentifierName(requestInstance(use, function, binding));
  // The library's plain bodies are written over elements or growable vectors, so the recorded
  // result is read from the verb's shape: a reduction answers the element type, every other verb
  // its first operand's own shape (a rank-N tensor included).
  const TypeDescriptor* result = rule->reduces ? ts::TensorElementTypeOf(first) : first;
  // With no known result the call stays claimed and renamed, but gets neither a result type nor a
  // tag.
  if (result == nullptr || IsUnknown(result) || IsUnknown(instance->ReturnType())) return true;
  auto* registry = globalRegistry->TypeRegistry();
  const TypeDescriptor* tracked = ts::NewTrackedTypeDescriptor(
      registry->Arena(), result, ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::UserDefined, registry->Abi());
  // Sum over tracked vector[3] of float64 answers tracked float64, while Tanh answers the tracked
  // vector. The plain result stands in if no tracked type could be made.
  use->SetInstantiatedReturnType(tracked != nullptr ? tracked : result);
  use->SetRecordedVerbTag(rule->tag);
  return true;
}

}  // namespace vorn::analyzer
