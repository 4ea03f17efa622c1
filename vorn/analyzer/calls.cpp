// Calls of functions, procedures, tasks, generators and imported signatures: where a call may
// stand, how many arguments it takes, and whether each argument fits its parameter (literal
// adoption, conformant views, owning pointers, protected declarations, stringparts at the C
// boundary). The borrow sites of views and dynamic arrays are recorded for the classifications
// after the deep pass.
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/queries.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::IdentifierKind;
using ast::NodeKind;
using ast::UsageMode;
using ts::DataTypeKind;
using ts::ParameterPassingMode;

namespace {

// True when the two masks share at least one bit, so a union such as Parameter | Variable asks for
// either kind, not for both.
bool HasKind(IdentifierKind kind, IdentifierKind bits) { return (kind & bits) != IdentifierKind::None; }
bool HasMode(UsageMode mode, UsageMode bits) { return (mode & bits) != UsageMode::None; }

// Null and nodes of another kind both give null, so callers can chain a lookup and test once at
// the end.
ast::IdentifierUse* AsUse(ast::Node* node) {
  return node != nullptr && node->Kind() == NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(node) : nullptr;
}


// A static array placed on the device.
bool IsDeviceTensor(const TypeDescriptor* type) {
  return IsKind(type, DataTypeKind::Array) && ts::PlacementClassOf(type) == ts::PlacementClass::Device;
}

// A type that answers to neither array interface gives null, which SameType below turns into a
// mismatch rather than a crash.
const TypeDescriptor* ElementTypeOf(const TypeDescriptor* type) {
  if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type)) return array->ElementType();
  if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type)) return dynamic->ElementType();
  return nullptr;
}

// Null on either side counts as different, so an element type that could not be found never passes
// for a match.
bool SameType(const TypeDescriptor* a, const TypeDescriptor* b) { return a != nullptr && b != nullptr && a->Equal(b); }

// How an argument reads in a message: its name when it is an identifier, else its text.
std::string ArgumentText(ast::Expression* argument) {
  if (auto* use = AsUse(argument)) return use->IdentifierName();
  if (argument != nullptr && argument->Kind() == NodeKind::LiteralUse) {
    return static_cast<ast::LiteralUse*>(argument)->Plain();
  }
  return argument != nullptr ? argument->String() : "";
}

// Accepts null, so the result of AsUse can be handed over untested.
bool NamesParameterOrVariable(ast::IdentifierUse* use) {
  return use != nullptr && HasKind(use->IdentifierKind(), IdentifierKind::Parameter | IdentifierKind::Variable);
}

// Dereferences its argument at once. Callers must have ruled out null first, which
// checkConformantArgument does by the order of its && operands.
bool AddressOrDereference(ast::IdentifierUse* use) {
  return HasMode(use->UsageMode(), UsageMode::Address | UsageMode::Dereference);
}

bool IsFieldPlace(ast::Expression* argument) { return std::get<2>(ast::FieldPlaceRoot(argument)); }
bool IsIndexedFieldPlace(ast::Expression* argument) { return ast::IndexedFieldPlaceRoot(argument).second; }

}  // namespace

// Null covers a missing declaration, one without a symbol yet, and a type that is no function or
// is unknown. functionCallArgumentsAnalysis then still visits the arguments but judges nothing
// about the call.
const ts::FunctionTypeDescriptor* calleeFunctionType(const ast::Declaration* declaration) {
  if (declaration == nullptr || !declaration->Symbol()) return nullptr;
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(declaration->DataType());
  return type != nullptr && !type->IsUnknown() ? type : nullptr;
}

void staticAnalysis::visitCallArguments(ast::IdentifierUse* use) {
  for (ast::Expression* argument : use->Arguments()) visit(argument);
}

// Runs in a fixed order: give the arguments their context, visit them, then judge where the call
// stands, then its arguments, and last its failure. Each later step relies on the types that the
// visit has settled.
void staticAnalysis::functionCallArgumentsAnalysis(ast::IdentifierUse* use, ast::Declaration* declaration) {
  const ts::FunctionTypeDescriptor* function = calleeFunctionType(declaration);
  const ts::IntrinsicKind intrinsic = function != nullptr ? function->IntrinsicKind() : ts::IntrinsicKind::None;
  // Both context steps precede the visit, so that literals and type operands are visited with what
  // the callee expects already in place.
  if (intrinsic != ts::IntrinsicKind::None) widenIntrinsicTypeOperandArguments(use, intrinsic);
  imposeAggregateLiteralArgumentContext(use, function);
  visitCallArguments(use);
  // The arguments have been visited by now, so faults inside them are reported even when the
  // callee cannot be resolved.
  if (function == nullptr) return;
  remarkRegexFindInLoop(use);
  remarkRegexPartFromMatchPosition(use);
  const std::string& name = use->IdentifierName();
  // Intrinsics are judged by their own check. The position contracts, the parameter checks and the
  // failure check below are not run for them.
  if (intrinsic != ts::IntrinsicKind::None) {
    checkIntrinsicCallArguments(use, intrinsic, name);
    return;
  }
  if (checkRegexLiteralRealization(use)) return;
  if (!enforceCallSitePositionContracts(use, function, name)) {
    // The refused call yields nothing to judge further.
    use->SetInstantiatedReturnType(ts::UnknownType());
    return;
  }
  checkCallArguments(use, function, name);
  enforceFailureConsumption(use, function, name);
}

// Reports at most one error and returns false for it. The caller then skips the argument checks,
// so `t(s)` on a task taking int64 is reported as a misplaced task and not also as a string
// argument.
bool staticAnalysis::enforceCallSitePositionContracts(ast::IdentifierUse* use, const ts::FunctionTypeDescriptor* function,
                                                      const std::string& name) {
  ast::Node* parent = use->Parent();
  if (function->IsCallback()) {
    appendError(kCallbackCalled, use->Index(), {name, name});
    return false;
  }
  // The identity test matters: the call must be the scheduled task itself, not some other
  // expression below the schedule statement.
  const bool scheduled = parent != nullptr && parent->Kind() == NodeKind::ScheduleStatement &&
                         static_cast<ast::ScheduleStatement*>(parent)->Task() == use;
  if (function->IsTask() && !scheduled) {
    appendError(kTaskCalled, use->Index(), {name, name});
    return false;
  }
  // A generator call may stand in four places: scheduled, as the argument of a stream parameter,
  // as the container of a for-in, or assigned to a target of stream type.
  if (function->IsGenerator()) {
    bool admitted = scheduled || streamParameterTargetsArgument(use);
    if (!admitted && parent != nullptr && parent->Kind() == NodeKind::ForInStatement) {
      admitted = static_cast<ast::ForInStatement*>(parent)->Container() == use;
    }
    if (!admitted && parent != nullptr && parent->Kind() == NodeKind::AssignmentStatement) {
      auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
      ast::Expression* target = assignment->Identifier();
      // The target's type decides: `s := g(3)` is admitted for a stream s, while `n := g(3)` for
      // an integer n falls through to the error.
      admitted = assignment->Expression() == use && target != nullptr && IsKind(target->DataType(), DataTypeKind::Stream);
    }
    if (!admitted) {
      appendError(kGeneratorCalled, use->Index(), {name, name});
      return false;
    }
  }
  return true;
}

// Looks one level up: the parent must be a call of a declared function, and the argument is found
// in it by pointer identity. In `pass(g(3))` the use of g is argument 0 of pass, so parameter 0
// must be a stream.
bool streamParameterTargetsArgument(ast::IdentifierUse* use) {
  ast::IdentifierUse* call = AsUse(use->Parent());
  if (call == nullptr) return false;
  ast::Declaration* declaration = call->Declaration();
  if (declaration == nullptr || declaration->Kind() != NodeKind::FunctionDeclaration) return false;
  const auto parameters = static_cast<ast::FunctionDeclaration*>(declaration)->Parameters();
  const auto& arguments = call->Arguments();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != use) continue;
    // An argument beyond the parameters, or one whose parameter has no symbol yet, has nothing to
    // match and ends as false.
    if (i >= parameters.size() || parameters[i] == nullptr || !parameters[i]->Symbol()) continue;
    return IsKind(parameters[i]->DataType(), DataTypeKind::Stream);
  }
  return false;
}

// Judges the call from the outside in: callable type, argument count, device tensors, then
// argument by argument. The first three stop at their first error, which also guarantees that
// indexing the arguments by parameter position stays in range.
void staticAnalysis::checkCallArguments(ast::IdentifierUse* use, const ts::FunctionTypeDescriptor* function,
                                        const std::string& name) {
  const std::int64_t at = use->Index();
  if (!(function->IsFunction() || function->IsProcedure()) ||
      !function->HasCapability(ts::DataTypeCapability::Callable)) {
    appendError(kNotAFunctionType, at, {name, static_cast<const TypeDescriptor*>(function)});
    return;
  }
  const auto& parameters = function->Parameters();
  const auto& arguments = use->Arguments();
  const auto parameterCount = static_cast<std::int64_t>(parameters.size());
  const auto argumentCount = static_cast<std::int64_t>(arguments.size());
  // A variadic function sets a minimum and other functions an exact count. With one declared
  // parameter, three arguments pass if it is variadic and fail if it is not, while zero fail in
  // both cases.
  if (function->IsVariadic() ? argumentCount < parameterCount : argumentCount != parameterCount) {
    appendError(function->IsVariadic() ? kVariadicArgumentCount : kArgumentCount, at,
                {name, parameterCount, argumentCount});
    return;
  }
  // Scans all arguments, the variadic tail included, before any is matched with a parameter.
  for (ast::Expression* argument : arguments) {
    if (argument != nullptr && IsDeviceTensor(argument->DataType())) {
      appendError(kDeviceTensorInSignature, argument->Index(), {name});
      return;
    }
  }
  const bool inTemplate = inGenericTemplateFunctionBody(use);
  for (std::int64_t i = 0; i < parameterCount; ++i) {
    const ts::FunctionParameter* parameter = parameters[static_cast<std::size_t>(i)];
    ast::Expression* argument = arguments[static_cast<std::size_t>(i)];
    if (parameter == nullptr || argument == nullptr) continue;
    checkCallArgument(use, name, i, parameter, argument, inTemplate);
  }
  // What follows concerns only the extra arguments of C variadics, which have no parameter type to
  // be checked against.
  if (!function->IsVariadic() || !function->HasOrigin(ts::DataTypeOrigin::C)) return;
  if (ast::Declaration* callee = use->Declaration(); callee != nullptr && callee->Kind() == NodeKind::SignatureDeclaration) {
    auto* signature = static_cast<ast::SignatureDeclaration*>(callee);
    // A format function is exempt here, because a stringpart may stand in its tail: calls_test
    // shows its '%ls' being rewritten to '%.*ls'.
    if (std::get<2>(globalRegistry->IsFormatStringFunction(signature->Provenance(), signature->OriginalName()))) return;
  }
  // Starts behind the declared parameters, which the loop above has already judged.
  for (std::int64_t i = parameterCount; i < argumentCount; ++i) {
    ast::Expression* argument = arguments[static_cast<std::size_t>(i)];
    if (argument == nullptr) continue;
    if (refuseUnresolvedSetConstructor(argument, std::string("a C variadic argument"))) continue;
    if (IsKind(argument->DataType(), DataTypeKind::StringPart)) {
      appendError(kStringPartIntoCVariadic, argument->Index(), {name});
    }
  }
}

// Matches one argument with its parameter. Context is imposed on set and bitset arguments first,
// then callback slots, void pointers and conformant views leave by their own exits, and the rest
// go through type, ownership and protection checks in that order.
void staticAnalysis::checkCallArgument(ast::IdentifierUse* use, const std::string& name, std::int64_t i,
                                       const ts::FunctionParameter* parameter, ast::Expression* argument,
                                       bool inTemplate) {
  // Messages count arguments from 1, while the recorded borrow sites keep the zero-based i.
  const std::int64_t position = i + 1;
  const std::int64_t at = argument->Index();
  const TypeDescriptor* parameterType = parameter->Type;
  // A set constructor has no settled type of its own. It takes it from a set or bitset parameter,
  // and with any other parameter type it may be refused, which ends the check.
  if (const auto* set = ts::AsInterface<ts::SetTypeDescriptor>(parameterType); set != nullptr && parameterType->IsSet()) {
    adoptSetConstructorContext(argument, set);
  } else if (ast::SetConstructorExpression* constructor = contextualSetConstructorExpression(argument)) {
    const auto* bitset = ts::AsInterface<ts::BitsetTypeDescriptor>(parameterType);
    if (bitset != nullptr && parameterType->IsBitset()) {
      resolveBitsetConstructorDataType(constructor, bitset);
    } else if (refuseUnresolvedSetConstructor(argument, parameterType)) {
      return;
    }
  }
  if (const auto* bitset = ts::AsInterface<ts::BitsetTypeDescriptor>(parameterType);
      bitset != nullptr && parameterType->IsBitset()) {
    adoptBitsetSliceContext(argument, bitset);
  }
  // Must be read after the steps above, since adopting a context can change the argument's type.
  const TypeDescriptor* argumentType = argument->DataType();
  // An unknown type was the subject of an earlier finding or cannot be judged, so no follow-on
  // mismatch is reported. This is also what keeps the call around a refused generator quiet.
  if (IsUnknown(parameterType) || IsUnknown(argumentType)) return;
  // A template's own parameters are judged in each instance, where they name real types.
  if (inTemplate && (ts::ContainsGenericParameter(parameterType) || ts::ContainsGenericParameter(argumentType))) return;
  // A callback slot is filled by name: the argument must be an identifier declared as a callback
  // function. Both outcomes leave here, so the types are not compared.
  if (parameter->CallbackSlot != nullptr) {
    ast::IdentifierUse* named = AsUse(argument);
    ast::Declaration* declaration = named != nullptr ? named->Declaration() : nullptr;
    const bool callback = declaration != nullptr && declaration->Kind() == NodeKind::FunctionDeclaration &&
                          static_cast<ast::FunctionDeclaration*>(declaration)->IsCallbackDeclaration();
    if (!callback) {
      appendError(kCallbackSlotNeedsCallback, at,
                  {parameter->CallbackSlot->Name, "a value of type '" + argumentType->String() + "'"});
    }
    return;
  }
  // Where the stream comes from; the type checks below still run.
  if (IsKind(parameterType, DataTypeKind::Stream)) checkStreamArgumentSource(use, argument);
  // A pointer to void takes any pointer whatever it points to, so the value types are not
  // compared.
  if (parameterType->IsPointer()) {
    const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(parameterType);
    if (pointer != nullptr && pointer->ValueType() != nullptr && pointer->ValueType()->IsVoid() &&
        argumentType->IsPointer()) {
      return;
    }
  }
  // Views have rules of their own and leave here. The generic equality test would refuse a plain
  // array, whose type differs from the view's.
  if (IsKind(parameterType, DataTypeKind::ConformantArray)) {
    collectConformantBorrowSite(use, argument, i, parameter->Mode);
    checkConformantArgument(argument, argumentType, parameterType, parameter->Mode);
    return;
  }
  collectDynamicArrayBorrowSite(use, argument, i, parameterType);
  // The conversion goes one way. A string lends itself as a stringpart, while a stringpart at a
  // string parameter is refused further down. Only the local variable changes, not the type stored
  // in the node.
  if (IsKind(argumentType, DataTypeKind::String) && IsKind(parameterType, DataTypeKind::StringPart)) {
    argumentType = parameterType;
  }
  // The attempts run from left to right and stop at the first success. Any success makes
  // argumentType the parameter's type, so that the mismatch test below is passed.
  if (!argumentType->Equal(parameterType)) {
    const bool adopted = ts::CanAssignWithImplicitPromotion(argumentType, parameterType) ||
                         adoptWideIntegerLiteral(argument, argumentType, parameterType) ||
                         adoptRegexLiteral(argument, argumentType, parameterType) ||
                         isOrdinalExpressionCompatibleWithTarget(argument, argumentType, parameterType);
    if (adopted) {
      // Must come before the next line: retypeNilLiteral recognises nil by argumentType, which is
      // overwritten there.
      retypeNilLiteral(argument, argumentType, parameterType);
      argumentType = parameterType;
    }
  }
  // Untyped integers and stringparts get a message of their own ahead of the general mismatch,
  // which is handed over as a callback.
  if (!argumentType->Equal(parameterType)) {
    if (IsKind(argumentType, DataTypeKind::ComptimeInteger)) {
      appendError(kComptimeIntegerNotAdmitted, at, {ArgumentText(argument), parameterType});
      return;
    }
    if (IsKind(argumentType, DataTypeKind::StringPart) && IsKind(parameterType, DataTypeKind::String)) {
      appendError(kStringPartAtStringParameter, at, {position, name});
      return;
    }
    reportOrdinalIncompatibility(argument, argumentType, parameterType, at, [&] {
      appendError(kArgumentTypeMismatch, at, {position, name, parameterType, argumentType});
    });
  }
  // Ownership is judged apart from the type. A plain `pointer int32` parameter passed to an
  // `owning pointer int32` gets through the type tests and is refused at this point.
  if (parameterType->IsPointer() && parameterType->HasOrigin(ts::DataTypeOrigin::Owning) &&
      argumentIsBorrowedPointer(argument, argumentType)) {
    appendError(kBorrowedPointerToOwningParameter, at, {position, name});
  }
  // A read-only parameter cannot change what it is given, so a constant may be passed on to it.
  // The remaining lines concern parameters that could write.
  if (parameter->Mode == ParameterPassingMode::ByConstantValue ||
      parameter->Mode == ParameterPassingMode::ByConstantAddress) {
    return;
  }
  // Each step narrows the question: may protection apply, does the argument expose something
  // mutable, does that break a policy. A no at any step ends the check without a finding.
  if (!protectionMayApply(argument)) return;
  const auto effect = mutableExposureDeclarationEffect(argument);
  if (!effect) return;
  const auto policy = declarationEffectViolatesProtection(effect->Kind, effect->Access, effect->Node);
  if (!policy) return;
  // A constant parameter gets a message naming its own passing mode as well as the callee's. Other
  // protected declarations are named if the policy knows them.
  if (ast::ParameterDeclaration* constant = constantParameterFromProtectionPolicy(*policy)) {
    appendError(kConstantParameterPassedOn, at,
                {constant->IdentifierName(), ts::String(constant->PassingMode()), position,
                 ts::String(parameter->Mode), name});
  } else {
    appendError(kProtectedDeclarationThreatened, at,
                {name, policy->Declaration != nullptr ? policy->Declaration->IdentifierName() : std::string(),
                 position, ts::String(parameter->Mode)});
  }
}

// Gives a nil literal the pointer type of its target and the value zero as uint64, so the node no
// longer carries the nil type. Arguments that are not literals keep theirs.
void staticAnalysis::retypeNilLiteral(ast::Expression* argument, const TypeDescriptor* argumentType,
                                      const TypeDescriptor* pointerType) {
  if (!IsKind(argumentType, DataTypeKind::Nil) || !pointerType->IsPointer()) return;
  if (argument->Kind() != NodeKind::LiteralUse) return;
  static_cast<ast::LiteralUse*>(argument)->SetValue(std::uint64_t{0}, pointerType);
}

// Three ways in: a view passed on as it is, a read-only view over an array place, and a writable
// view, which wants the address spelt out. Element types must be equal in all of them, with no
// promotion: an int64 array does not fit an int32 view.
void staticAnalysis::checkConformantArgument(ast::Expression* argument, const TypeDescriptor* argumentType,
                                             const TypeDescriptor* parameterType, ParameterPassingMode mode) {
  const std::int64_t at = argument->Index();
  const TypeDescriptor* element = ts::ConformantArrayElementType(parameterType);
  const bool writable = mode != ParameterPassingMode::ByConstantValue;
  if (argumentType->Equal(parameterType)) {
    // A writable view must come from one that is writable itself, or a constant view could be
    // written through the callee.
    if (writable && !conformantArgumentViewIsWritable(argument)) {
      appendError(kReadOnlyViewToWritable, at, {ArgumentText(argument)});
    }
    return;
  }
  if (!writable) {
    const bool isStatic = IsKind(argumentType, DataTypeKind::Array) && SameType(ElementTypeOf(argumentType), element);
    const bool isDynamic =
        IsKind(argumentType, DataTypeKind::DynamicArray) && SameType(ElementTypeOf(argumentType), element);
    if (!isStatic && !isDynamic) {
      appendError(kConformantTypeMismatch, at, {argumentType, parameterType, element});
      return;
    }
    // The argument must be a place or an array result. Fields serve both array kinds; indexed
    // fields, function results and signatures serve static arrays only; a parameter or variable
    // must be named plainly, without address or dereference.
    ast::IdentifierUse* named = AsUse(argument);
    const bool admitted =
        IsFieldPlace(argument) || (isStatic && IsIndexedFieldPlace(argument)) ||
        (isStatic && named != nullptr &&
         HasKind(named->IdentifierKind(), IdentifierKind::Signature | IdentifierKind::Function) &&
         !AddressOrDereference(named)) ||
        (NamesParameterOrVariable(named) && !AddressOrDereference(named));
    if (!admitted) appendError(kConformantArgumentNotAPlace, at, {parameterType, ArgumentText(argument)});
    return;
  }
  // The type judged here is that of the operand, not the pointer type of the address expression.
  if (auto [place, found] = conformantAddressedArrayArgument(argument); found) {
    const TypeDescriptor* placeType = place->DataType();
    // A static array fits from any admitted place. A dynamic array does not fit when it is reached
    // through an indexed field.
    const bool fits = (IsKind(placeType, DataTypeKind::Array) && SameType(ElementTypeOf(placeType), element)) ||
                      (IsKind(placeType, DataTypeKind::DynamicArray) && SameType(ElementTypeOf(placeType), element) &&
                       !IsIndexedFieldPlace(place));
    if (!fits) appendError(kConformantTypeMismatch, at, {placeType, parameterType, element});
    return;
  }
  // A bare array, as in `fill(a)`, gets the message that asks for the address. Anything else is a
  // plain type mismatch.
  if (IsKind(argumentType, DataTypeKind::Array) || IsKind(argumentType, DataTypeKind::DynamicArray)) {
    appendError(kWritableViewNeedsAddress, at, {parameterType, ArgumentText(argument)});
  } else {
    appendError(kConformantTypeMismatch, at, {argumentType, parameterType, element});
  }
}

// Returns the operand of an address-of operation, provided it is a field, an indexed field, a
// parameter or a variable. The flag says whether one was found; the pointer is null otherwise.
std::pair<ast::Expression*, bool> conformantAddressedArrayArgument(ast::Expression* argument) {
  if (argument == nullptr || argument->Kind() != NodeKind::MemoryOperation) return {nullptr, false};
  auto* operation = static_cast<ast::MemoryOperation*>(argument);
  if (operation->Operator() != ast::MemoryOperator::AddressOf) return {nullptr, false};
  ast::Expression* place = operation->Operand();
  if (place == nullptr) return {nullptr, false};
  if (IsFieldPlace(place) || IsIndexedFieldPlace(place) || NamesParameterOrVariable(AsUse(place))) {
    return {place, true};
  }
  return {nullptr, false};
}

// Only a named parameter can be a writable view, and only if it was not passed by constant value.
// Any other expression counts as read-only.
bool conformantArgumentViewIsWritable(ast::Expression* argument) {
  ast::IdentifierUse* use = AsUse(argument);
  if (use == nullptr) return false;
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || declaration->Kind() != NodeKind::ParameterDeclaration) return false;
  return static_cast<ast::ParameterDeclaration*>(declaration)->PassingMode() != ParameterPassingMode::ByConstantValue;
}

// Records a borrow where a constant view parameter is laid over an array. An argument that is
// already a view is skipped, as no new view over an array arises there.
void staticAnalysis::collectConformantBorrowSite(ast::IdentifierUse* call, ast::Expression* argument,
                                                 std::int64_t position, ParameterPassingMode mode) {
  if (mode != ParameterPassingMode::ByConstantValue && mode != ParameterPassingMode::ByConstantAddress) return;
  if (IsKind(argument->DataType(), DataTypeKind::ConformantArray)) return;
  recordBorrowSite(borrowSiteKind::Conformant, call, argument, position);
}

// Both sides must be dynamic arrays. The passing mode plays no part, unlike for views.
void staticAnalysis::collectDynamicArrayBorrowSite(ast::IdentifierUse* call, ast::Expression* argument,
                                                   std::int64_t position, const TypeDescriptor* parameterType) {
  if (!IsKind(parameterType, DataTypeKind::DynamicArray) || !IsKind(argument->DataType(), DataTypeKind::DynamicArray)) {
    return;
  }
  recordBorrowSite(borrowSiteKind::DynamicArray, call, argument, position);
}

// Follows the access path down to its base, so a field or element is recorded under the variable
// it belongs to. A base that is no parameter or variable, such as a function result, leaves no
// record.
void staticAnalysis::recordBorrowSite(borrowSiteKind kind, ast::IdentifierUse* call, ast::Expression* argument,
                                      std::int64_t position) {
  auto [path, found] = ast::CollectExpressionAccessPath(argument);
  ast::IdentifierUse* root = found ? AsUse(path.Base) : nullptr;
  if (!NamesParameterOrVariable(root)) return;
  borrowSites.push_back({kind, call, root, argument->DataType(), position});
}

}  // namespace vorn::analyzer
