// Assignment statements: the full order of the assignment rules (bitrecord parts, string and span
// elements, region owners, protection, storage worlds, stream binds, tracked values, literal
// adoption, borrowed pointers, pointer returns and initializer-born assignments), and the visits
// of the selection payloads.
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::IdentifierKind;
using ast::NodeKind;
using ts::DataTypeKind;

namespace {

// The diagnostic codes this code reports, whose texts stand in the message table. An argument list
// must follow the order and number of its message's places, which is why some calls pass the same
// name more than once. 5144 alone is raised as an internal error; the others go through
// appendError.
constexpr Failure kIncompatibleAssignment = 5143;
constexpr Failure kTargetNotIdentifier = 5144;
constexpr Failure kTargetNotPlace = 5145;
constexpr Failure kConstantParameterTarget = 5146;
constexpr Failure kForControlVariableTarget = 5147;
constexpr Failure kConstantParameterSource = 5148;
constexpr Failure kLocalPointerReturned = 5150;
constexpr Failure kProtectedDeclarationWritten = 5151;
constexpr Failure kBorrowedIntoOwningPlace = 5199;
constexpr Failure kBorrowedOwningReturn = 5217;
constexpr Failure kStringElementAssigned = 5225;
constexpr Failure kProgramVariableInitializer = 5231;
constexpr Failure kInitializerReadsLaterVariable = 5232;
constexpr Failure kBitrecordPartAssigned = 5274;
constexpr Failure kScheduleOutsideDeclaringActivation = 5320;
constexpr Failure kConformantParameterAssigned = 5348;
constexpr Failure kConformantBoundAssigned = 5351;
constexpr Failure kComptimeIntegerUnadmitted = 5368;
constexpr Failure kStreamBindNotGenerator = 5385;
constexpr Failure kStreamElementMismatch = 5386;
constexpr Failure kStreamDomainMissing = 5388;
constexpr Failure kBufferCapacityNotOrdinal = 5391;
constexpr Failure kStreamBindOverItself = 5412;
constexpr Failure kSpanElementAssigned = 5441;
constexpr Failure kStreamDomainMismatch = 5451;
constexpr Failure kRecordStreamOnRing = 5455;
constexpr Failure kStorageWorldsCrossed = 5481;
constexpr Failure kGeneratorOutlivedByStream = 5536;

// Accepts null and answers null for any other node, so a loop can follow a chain of selections
// until it runs out.
ast::SelectionOperation* AsSelection(ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == NodeKind::SelectionOperation
             ? static_cast<ast::SelectionOperation*>(expression)
             : nullptr;
}

bool IsIndexSelection(ast::SelectionOperation* selection) {
  return selection != nullptr && selection->Operator() == ast::SelectionOperator::Index;
}

bool IsTensor(const TypeDescriptor* type) {
  return type != nullptr && (type->IsArray() || type->Kind() == DataTypeKind::DynamicArray) && ts::IsTensorType(type);
}

// Null means that no fails domain is declared, and also that the type is neither a stream nor a
// function; callers treat both as "cannot fail".
const TypeDescriptor* FailsDomainOf(const TypeDescriptor* type) {
  if (const auto* stream = ts::AsInterface<ts::StreamTypeDescriptor>(type)) return stream->FailsDomain();
  if (const auto* function = ts::AsInterface<ts::FunctionTypeDescriptor>(type)) return function->FailsDomain();
  return nullptr;
}

const TypeDescriptor* StreamElementOf(const TypeDescriptor* type) {
  const auto* stream = ts::AsInterface<ts::StreamTypeDescriptor>(type);
  return stream != nullptr ? stream->ElementType() : nullptr;
}

// Falls back to the given type when it is not a function, so that a diagnostic has something to
// print.
const TypeDescriptor* ReturnTypeOf(const TypeDescriptor* type) {
  const auto* function = ts::AsInterface<ts::FunctionTypeDescriptor>(type);
  return function != nullptr ? function->ReturnType() : type;
}

// A view whose element type failed (a refused intrinsic answers one) stands for a reported fault.
bool ViewOfUnknown(const TypeDescriptor* type) {
  return IsKind(type, DataTypeKind::ConformantArray) && IsUnknown(ts::ConformantArrayElementType(type));
}

}  // namespace

// A field payload names its field by text and passes no visit on, unlike the index and range
// payloads, whose children are visited.
void staticAnalysis::VisitFieldPayload(ast::FieldPayload*) {}
void staticAnalysis::VisitIndexPayload(ast::IndexPayload* node) { visitChildren(node); }
void staticAnalysis::VisitRangePayload(ast::RangePayload* node) { visitChildren(node); }

// Checks one assignment in a fixed order: visit the target, give its type to the source as
// context, visit the source, then apply the special rules before the general type comparison. Most
// findings end the visit, so an assignment usually gets the most specific message that fits.
// Moving a rule changes which message wins, and later steps rely on what earlier ones have ruled
// out.
void staticAnalysis::VisitAssignmentStatement(ast::AssignmentStatement* statement) {
  const std::int64_t at = statement->Index();
  ast::Expression* target = statement->Identifier();
  ast::Expression* source = statement->Expression();
  // The target comes first because its type is the context for the source; visited later, it would
  // leave literals and calls without an expected type.
  visit(target);
  const TypeDescriptor* targetType = target != nullptr ? target->DataType() : nullptr;
  if (targetType != nullptr && targetType->IsBitset()) {
    imposeBitsetContext(source, static_cast<const ts::BitsetTypeDescriptor*>(targetType));
  }
  // The expected type must be stored before the source is visited. An unknown target type is not
  // passed on, since it would only spread a fault to the source.
  if (source != nullptr && !IsUnknown(targetType)) {
    if (source->Kind() == NodeKind::AggregateLiteralExpression) {
      static_cast<ast::AggregateLiteralExpression*>(source)->SetResolvedDataType(targetType);
    } else if (source->Kind() == NodeKind::IdentifierUse) {
      static_cast<ast::IdentifierUse*>(source)->SetExpectedResultType(targetType);
    }
  }
  visit(statement->DefaultExpression());
  visit(source);
  // Folding may have replaced the source.
  source = statement->Expression();
  remarkAssignmentInLoop(statement);
  visit(statement->HandlerStatement());
  // Tested on the source as it stands after the visit, since a handler or default makes sense only
  // where a call can fail.
  if (statement->Consumption() != ast::ConsumptionKind::ConsumptionNone) {
    checkConsumptionHasFallibleCall(source, statement);
  }

  // The place: the target, or the operand of a memory operation target.
  const bool memoryTarget = target != nullptr && target->Kind() == NodeKind::MemoryOperation;
  // With a memory operation on p as the target, the place is p itself. The rules below look at the
  // place to tell a plain variable from a field, element or slice.
  ast::Expression* place = memoryTarget ? static_cast<ast::MemoryOperation*>(target)->Operand() : target;
  ast::SelectionOperation* placeSelection = AsSelection(place);
  const bool throughPointerOrSelection = memoryTarget || placeSelection != nullptr;

  // A whole bitrecord field may be assigned; a part of one may not.
  if (placeSelection != nullptr) {
    // The walk starts at the operand of the outermost selection, so the last step is not tested.
    // If flags is a bitrecord field of r, then r.flags passes, but for r.flags.low the walk meets
    // r.flags and refuses. Index and slice steps on the way are skipped, not taken as the end.
    for (ast::SelectionOperation* inner = AsSelection(placeSelection->Operand()); inner != nullptr;
         inner = AsSelection(inner->Operand())) {
      if (inner->Operator() != ast::SelectionOperator::Field || inner->Payload() == nullptr ||
          inner->Payload()->Kind() != NodeKind::FieldPayload) {
        continue;
      }
      auto* payload = static_cast<ast::FieldPayload*>(inner->Payload());
      if (payload->BitrecordLeaf() != nullptr) return appendError(kBitrecordPartAssigned, at, {payload->FieldName()});
    }
  }

  // Every later rule needs the identifier at the root of the target. A target without one is a
  // broken invariant and not a user error, so it raises an internal error, and the code below uses
  // baseUse without a null test.
  ast::IdentifierUse* baseUse = target != nullptr ? extractBaseIdentifierUse(target) : nullptr;
  if (baseUse == nullptr) {
    RaiseInternalError(kTargetNotIdentifier, nullptr, target != nullptr ? ast::String(target->Kind()) : "<nil>");
  }
  const std::string& name = baseUse->IdentifierName();

  if (rejectStringBufferValueCopyPosition(targetType, at, "assigned")) return;
  if (targetType != nullptr && targetType->Kind() == DataTypeKind::StringPart) {
    if (checkStringPartAssignment(statement, baseUse, throughPointerOrSelection)) return;
    // A string's bytes are windowed whole; the view's lifetime was judged just now.
    const TypeDescriptor* sourceType = source != nullptr ? source->DataType() : nullptr;
    if (sourceType != nullptr && sourceType->Kind() == DataTypeKind::String && sourceType->IsBuiltInString()) return;
  }
  // A true answer ends the visit. Otherwise the view goes on to the general rules, including the
  // one that refuses a whole conformant parameter as the target.
  if (targetType != nullptr && targetType->Kind() == DataTypeKind::ConformantArray &&
      checkSpanAssignment(statement, baseUse, throughPointerOrSelection)) {
    return;
  }
  if (IsIndexSelection(placeSelection) && placeSelection->Operand() != nullptr) {
    const TypeDescriptor* indexed = placeSelection->Operand()->DataType();
    ast::Declaration* base = baseUse->Declaration();
    // Only a span variable is refused here. An element of a conformant parameter passes on to the
    // protection check, which decides by the parameter's passing mode.
    if (indexed != nullptr && indexed->Kind() == DataTypeKind::ConformantArray && base != nullptr &&
        base->Kind() == NodeKind::VariableDeclaration) {
      return appendError(kSpanElementAssigned, at, {name});
    }
    // Elements of a built-in string are refused whatever the base is, parameter or variable.
    if (indexed != nullptr && indexed->Kind() == DataTypeKind::String && indexed->IsBuiltInString()) {
      return appendError(kStringElementAssigned, at, {name});
    }
  }

  // A value owning heap or string storage gives the scope that holds the variable a cleanup list.
  const TypeDescriptor* placeType = place != nullptr ? place->DataType() : nullptr;
  // Only a whole variable counts, not a field or element of one. Allocation expressions and the
  // return variable are left out of this marking.
  if (placeSelection == nullptr && placeType != nullptr &&
      (ts::CarriesHeapStorage(placeType) || ts::CarriesStringStorage(placeType)) && source != nullptr &&
      source->Kind() != NodeKind::AllocationExpression && !isReturnVariableUse(baseUse)) {
    markDestinationScopeAsRegionOwner(statement, place);
    // For a built-in string the scope that declares the variable is marked too, since it may lie
    // outside the scope that holds the assignment.
    if (placeType->Kind() == DataTypeKind::String && placeType->IsBuiltInString() &&
        place->Kind() == NodeKind::IdentifierUse) {
      markDeclaringScopeAsRegionOwner(static_cast<ast::IdentifierUse*>(place));
    }
  }

  // Protection: each violation is reported and the check goes on.
  if (auto effect = protectionMayApply(target) ? assignmentTargetDeclarationEffect(target) : std::nullopt) {
    if (auto policy = declarationEffectViolatesProtection(effect->Kind, effect->Access, statement)) {
      // The cases run from the particular to the general: constant parameter, for-loop control
      // variable, conformant bound, then any other protected declaration. The last branch would
      // also match the earlier ones, with a less exact message.
      if (auto* parameter = constantParameterFromProtectionPolicy(*policy)) {
        appendError(kConstantParameterTarget, at, {parameter->IdentifierName(), ts::String(parameter->PassingMode())});
      } else if (auto* control = forControlVariableFromProtectionPolicy(*policy)) {
        appendError(kForControlVariableTarget, at, {control->IdentifierName()});
      } else if (policy->Reason == declarationProtectionReason::ConformantBound) {
        appendError(kConformantBoundAssigned, at, {policy->Declaration->IdentifierName()});
      } else {
        appendError(kProtectedDeclarationWritten, at, {policy->Declaration->IdentifierName()});
      }
    }
  }
  // Concerns the parameter as a whole; an element of it has a selection and does not come here. It
  // follows the protection check, so one statement can receive both findings.
  if (placeSelection == nullptr && targetType != nullptr && targetType->Kind() == DataTypeKind::ConformantArray &&
      baseUse->Declaration() != nullptr && baseUse->Declaration()->Kind() == NodeKind::ParameterDeclaration) {
    return appendError(kConformantParameterAssigned, at, {name});
  }

  // A set constructor takes its type from the target, so this must come before the source type is
  // read below.
  if (targetType != nullptr && targetType->IsSet()) {
    adoptSetConstructorContext(source, static_cast<const ts::SetTypeDescriptor*>(targetType));
  } else if (!IsUnknown(targetType) && !targetType->IsBitset() && refuseUnresolvedSetConstructor(source, targetType)) {
    // (A bitset target typed its constructors above; one still unknown reported its own fault.)
    return;
  }

  // Read only now, because the visit, the folding and the set context above can each change the
  // source or its type.
  const TypeDescriptor* sourceType = source != nullptr ? source->DataType() : nullptr;
  // An unknown type stands for a fault already reported, so the visit ends without a second
  // message. Everything below uses both types without a null test.
  if (IsUnknown(targetType) || IsUnknown(sourceType) || ViewOfUnknown(sourceType)) return;

  // Storage worlds are reported only when placement is the sole difference: both types are moved
  // to the host and compared. Two tensors that also differ in another way fall through to the
  // general mismatch message.
  if (IsTensor(targetType) && IsTensor(sourceType) &&
      ts::IsDeviceTensorType(targetType) != ts::IsDeviceTensorType(sourceType)) {
    ts::TypeArena& types = globalRegistry->TypeRegistry()->Arena();
    if (ts::WithHostPlacement(types, targetType)->Equal(ts::WithHostPlacement(types, sourceType))) {
      return appendError(kStorageWorldsCrossed, at, {sourceType, targetType});
    }
  }

  // A stream variable is bound to a generator and not copied into, so it leaves for its own rules
  // and none of the promotions below apply to it.
  if (targetType->Kind() == DataTypeKind::Stream) return checkStreamVariableBind(statement, baseUse, targetType, sourceType);

  // Both types are compared without their tracked wrapper, and every path in this branch returns.
  // Equal inner types are accepted. If just one side is tracked, promotion is accepted too: where
  // int32 promotes to int64, a tracked int64 takes a plain int32 but not a tracked int32.
  if (targetType->Kind() == DataTypeKind::Tracked || sourceType->Kind() == DataTypeKind::Tracked) {
    auto innerOf = [](const TypeDescriptor* type) {
      const auto* tracked = ts::AsInterface<ts::TrackedTypeDescriptor>(type);
      return tracked != nullptr ? tracked->InnerType() : type;
    };
    const TypeDescriptor* targetInner = innerOf(targetType);
    const TypeDescriptor* sourceInner = innerOf(sourceType);
    const bool bothTracked = targetType->Kind() == DataTypeKind::Tracked && sourceType->Kind() == DataTypeKind::Tracked;
    if (sameOrEqualType(targetInner, sourceInner)) return;
    if (!bothTracked && ts::CanAssignWithImplicitPromotion(sourceInner, targetInner)) return;
    return appendError(kIncompatibleAssignment, at, {name, sourceType, targetType});
  }

  // Bitset slices of equal width take the target's bitset.
  if (placeSelection != nullptr && placeSelection->Operator() == ast::SelectionOperator::Slice &&
      targetType->IsBitset() && sourceType->IsBitset()) {
    const auto* a = ts::AsInterface<ts::BitsetTypeDescriptor>(targetType);
    const auto* b = ts::AsInterface<ts::BitsetTypeDescriptor>(sourceType);
    // Only the local type is replaced, so that the comparison below succeeds. An 8-bit slice takes
    // another 8-bit bitset, while a 4-bit one goes on as a different type.
    if (a != nullptr && b != nullptr && a->Width() == b->Width()) sourceType = targetType;
  }

  if (!sameOrEqualType(sourceType, targetType)) {
    // The alternatives run from left to right and stop at the first success, so the literal
    // adoptions are tried only after promotion has failed. In a generic template body a type that
    // still contains a parameter is accepted, since it cannot be compared yet.
    const bool accepted =
        ts::CanAssignWithImplicitPromotion(sourceType, targetType) ||
        adoptWideIntegerLiteral(source, sourceType, targetType) || adoptRegexLiteral(source, sourceType, targetType) ||
        isOrdinalExpressionCompatibleWithTarget(source, sourceType, targetType) ||
        (inGenericTemplateFunctionBody(statement) &&
         (ts::ContainsGenericParameter(targetType) || ts::ContainsGenericParameter(sourceType)));
    if (accepted) {
      // A nil literal becomes the value 0 of the target's pointer type, so that the literal itself
      // carries that type from here on.
      if (targetType->IsPointer() && sourceType->Kind() == DataTypeKind::Nil && source->Kind() == NodeKind::LiteralUse) {
        static_cast<ast::LiteralUse*>(source)->SetValue(std::uint64_t{0}, targetType);
      }
      // Marks the assignment as accepted: the equality test further down then holds and the place
      // rules run. Without it an accepted promotion would end in the mismatch report.
      sourceType = targetType;
    }
  }

  if (placeSelection == nullptr && ts::TensorAdoptsStaticValue(targetType, sourceType)) return;

  // From here the types agree, and what is left is whether this place may take this value. The
  // mismatch reports stand after this block.
  if (sameOrEqualType(sourceType, targetType)) {
    // A pointer of alias origin is borrowed. Stored in a field or element whose own type is not an
    // alias, it would pass for an owned one, so it is refused.
    if (placeSelection != nullptr && sourceType->HasOrigin(ts::DataTypeOrigin::Alias) &&
        !targetType->HasOrigin(ts::DataTypeOrigin::Alias)) {
      return appendError(kBorrowedIntoOwningPlace, at, {name});
    }
    const bool plainPlace = place != nullptr && (placeSelection != nullptr || place->Kind() == NodeKind::IdentifierUse);
    const bool dereferenceTarget =
        !memoryTarget || static_cast<ast::MemoryOperation*>(target)->Operator() == ast::MemoryOperator::Dereference;
    // The target must be a variable or parameter, a selection from one, or a dereference of
    // either. Any other identifier kind or memory operator is reported, and the checks below still
    // run.
    if (!dereferenceTarget || !plainPlace ||
        !Any(baseUse->IdentifierKind() & (IdentifierKind::Parameter | IdentifierKind::Variable))) {
      appendError(kTargetNotPlace, at, {name, ast::String(baseUse->IdentifierKind())});
    }
    // Copying a pointer can open a protected declaration to writes through the copy, so the source
    // is held to the protection rules as well as the target.
    if (targetType->IsPointer() && protectionMayApply(source)) {
      if (auto effect = mutableExposureDeclarationEffect(source)) {
        if (auto policy = declarationEffectViolatesProtection(effect->Kind, effect->Access, statement)) {
          if (auto* parameter = constantParameterFromProtectionPolicy(*policy)) {
            appendError(kConstantParameterSource, at,
                        {parameter->IdentifierName(), ts::String(parameter->PassingMode())});
          } else {
            appendError(kProtectedDeclarationWritten, at, {policy->Declaration->IdentifierName()});
          }
        }
      }
    }
    ast::Declaration* base = baseUse->Declaration();
    // Only an assignment to the return variable itself, with a pointer type, is judged as a return
    // value.
    if (placeSelection == nullptr && Any(baseUse->IdentifierKind() & IdentifierKind::Variable) && base != nullptr &&
        isReturnVariableUse(baseUse) && base->DataType() != nullptr && base->DataType()->IsPointer()) {
      auto [subject, safe] = isPointerReturnValueSafe(source);
      if (!safe) {
        // The two findings exclude each other. A pointer to something local is reported first; a
        // pointer that may leave the function is still refused if it is borrowed and the declared
        // result is not an alias.
        appendError(kLocalPointerReturned, at, {subject});
      } else if (!base->DataType()->HasOrigin(ts::DataTypeOrigin::Alias) &&
                 argumentIsBorrowedPointer(source, sourceType)) {
        appendError(kBorrowedOwningReturn, at);
      }
    }
    if (statement->InitializerBorn()) validateInitializerBornAssignment(statement, baseUse);
    return;
  }
  // The types differ and no rule above has accepted the source. For a compile-time integer the
  // message shows its value and the target type, which says more than two type names.
  if (sourceType->Kind() == DataTypeKind::ComptimeInteger) {
    return appendError(kComptimeIntegerUnadmitted, at, {expressionValueForDiagnostic(source), targetType});
  }
  // The general mismatch goes in as a callback, so the helper decides whether it is used. The
  // lambda captures locals by reference and must not be kept after the call.
  reportOrdinalIncompatibility(source, sourceType, targetType, at,
                               [&] { appendError(kIncompatibleAssignment, at, {name, sourceType, targetType}); });
}

// Checks that a stream variable is bound to a generator call that fits it. The order is: the
// target, the callee, lifetime, self-reference, fails domain, element type and ring limits. The
// first of these faults ends the check, so the generator is recorded as bound only when all of
// them pass.
void staticAnalysis::checkStreamVariableBind(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse,
                                             const TypeDescriptor* target, const TypeDescriptor* source) {
  const std::int64_t at = statement->Index();
  const std::string& variableName = baseUse->IdentifierName();
  if (isReturnVariableUse(baseUse)) return appendError(kStreamBindNotGenerator, at, {variableName});
  ast::Declaration* variable = baseUse->Declaration();
  if (variable != nullptr && variable->Kind() == NodeKind::VariableDeclaration) {
    // Recorded before the source is judged, so a bind that is refused below still counts as a bind
    // site of the variable.
    streamBindSites[variable].push_back({at, statement->ScheduleBound(), false});
  }

  ast::Expression* sourceExpression = statement->Expression();
  ast::IdentifierUse* call = sourceExpression != nullptr && sourceExpression->Kind() == NodeKind::IdentifierUse
                                 ? static_cast<ast::IdentifierUse*>(sourceExpression)
                                 : nullptr;
  ast::FunctionDeclaration* generator = nullptr;
  if (call != nullptr) {
    ast::Declaration* declaration = call->Declaration();
    // A call without a function declaration of its own is looked up among the generic templates by
    // name, so that a template generator is found as well.
    if (declaration != nullptr && declaration->Kind() == NodeKind::FunctionDeclaration) {
      generator = static_cast<ast::FunctionDeclaration*>(declaration);
    } else if (auto found = instantiations.templates.find(call->IdentifierName());
               found != instantiations.templates.end()) {
      generator = found->second;
    }
  }
  const TypeDescriptor* generatorType = generator != nullptr ? generator->DataType() : nullptr;
  const auto* function = ts::AsInterface<ts::FunctionTypeDescriptor>(generatorType);
  // A non-null function type implies a non-null generator, and that in turn a non-null call, so
  // both are used below without a test.
  if (function == nullptr || !(function->IsGenerator() || generator->IsGeneratorDeclaration())) {
    return appendError(kStreamBindNotGenerator, at, {variableName});
  }
  const std::string& generatorName = generator->IdentifierName();

  ast::Block* declaring = generator->CurrentBlock();
  // A generator nested in a function must not be bound to a variable of an outer scope, which
  // would outlive the activation the generator belongs to. With the generator declared in a block
  // of depth 2, a variable of depth 1 is refused and one of depth 2 passes. Generators of the root
  // block are exempt.
  if (declaring != nullptr && !declaring->IsRootBlock() && variable != nullptr &&
      variable->Depth() < declaring->Depth()) {
    ast::FunctionDeclaration* owner = declaring->Function();
    const std::string ownerName = owner != nullptr ? owner->IdentifierName() : "";
    return appendError(kGeneratorOutlivedByStream, at,
                       {variableName, generatorName, ownerName, variableName, ownerName, generatorName});
  }
  // The call's arguments may not mention the variable that is being bound, because the bind
  // replaces the stream they would read.
  if (expressionReferencesDeclaration(sourceExpression, variable)) {
    return appendError(kStreamBindOverItself, at, {variableName, variableName, variableName});
  }

  // The domain of the call's own stream type goes first; the one in the generator's declaration
  // serves only when the source type is not a stream.
  const TypeDescriptor* generatorDomain = source != nullptr && source->Kind() == DataTypeKind::Stream
                                              ? FailsDomainOf(source)
                                              : function->FailsDomain();
  const TypeDescriptor* variableDomain = FailsDomainOf(target);
  if (generatorDomain != nullptr && variableDomain == nullptr) {
    return appendError(kStreamDomainMissing, at, {generatorName, variableName, generatorDomain});
  }
  // The case of a failing generator and a variable without a domain is already gone, so this
  // catches the reverse case and two domains that differ.
  if ((generatorDomain == nullptr) != (variableDomain == nullptr) ||
      (generatorDomain != nullptr && !generatorDomain->Equal(variableDomain))) {
    return appendError(kStreamDomainMismatch, at, {generatorName, ReturnTypeOf(generatorType), variableName, target});
  }
  // Elements must match exactly, with no promotion: a generator of int32 does not bind to a stream
  // of int64.
  if (!sameOrEqualType(target, source)) {
    return appendError(kStreamElementMismatch, at, {generatorName, StreamElementOf(source), StreamElementOf(target)});
  }
  const TypeDescriptor* element = StreamElementOf(target);
  // Aggregate elements are refused only for a schedule-bound stream; an ordinary bind may carry
  // them.
  if (statement->ScheduleBound() && element != nullptr && ts::IsAggregateType(element)) {
    return appendError(kRecordStreamOnRing, at, {variableName, element, variableName});
  }
  valueBoundGenerators->insert(generator);
  // The call's name differs from the generator's when it names a specialization, which is then
  // recorded beside the generator.
  if (call->IdentifierName() != generatorName) valueBoundSpecializations->insert(call->IdentifierName());
  if (!statement->ScheduleBound()) return;
  if (ast::Expression* buffer = statement->BufferExpression()) {
    // The buffer expression is visited only here, so its type is known just for schedule-bound
    // binds that passed the checks above. A bad capacity is reported at the buffer's own position
    // and does not end the method.
    visit(buffer);
    const TypeDescriptor* capacity = buffer->DataType();
    if (!IsUnknown(capacity) && !capacity->IsOrdinal()) appendError(kBufferCapacityNotOrdinal, buffer->Index(), {capacity});
  }
  // The bind must stand in the very block that declares the generator. The blocks are compared by
  // identity, so a nested block does not qualify.
  if (statement->CurrentBlock() != declaring) appendError(kScheduleOutsideDeclaringActivation, at, {generatorName});
  recordScheduleBoundGenerator(generator, call->IdentifierName());
}

// Marks the declaration itself when it was called under its own name. Any other name is a
// specialization, which is kept by name in a set so that the generator's other uses stay unmarked.
void staticAnalysis::recordScheduleBoundGenerator(ast::Declaration* generator, const std::string& calleeName) {
  if (generator == nullptr) return;
  if (calleeName == generator->IdentifierName()) {
    if (generator->Kind() == NodeKind::FunctionDeclaration) {
      static_cast<ast::FunctionDeclaration*>(generator)->MarkScheduleBound();
    }
    return;
  }
  scheduleBoundSpecializations->insert(calleeName);
}

// Applies the two extra rules for an assignment that came from a variable's initializer: a
// program-level initializer must be constant, and no initializer may read a variable declared
// later.
void staticAnalysis::validateInitializerBornAssignment(ast::AssignmentStatement* statement, ast::IdentifierUse* baseUse) {
  ast::Declaration* declaration = baseUse->Declaration();
  ast::Block* block = statement->CurrentBlock();
  // A variable declared inside a compound statement is not at program level, even in the root
  // block, so its initializer may be computed at run time. A missing declaration or parent counts
  // as program level, the stricter choice.
  const bool programLevel = declaration == nullptr || declaration->Parent() == nullptr ||
                            declaration->Parent()->Kind() != NodeKind::CompoundStatement;
  ast::Expression* source = statement->Expression();
  if (block != nullptr && block->IsRootBlock() && programLevel && source != nullptr && !source->IsConstant()) {
    appendError(kProgramVariableInitializer, statement->Index(), {baseUse->IdentifierName()});
  }
  if (declaration != nullptr) rejectLaterVariableReadsInInitializer(source, declaration);
}

// Walks the whole initializer. The callback returns true on every path, so the walk goes on after
// a finding and each offending read gets its own message.
void staticAnalysis::rejectLaterVariableReadsInInitializer(ast::Node* node, ast::Declaration* declaration) {
  walkSubtree(node, [&](ast::Node* current) {
    if (current->Kind() != NodeKind::IdentifierUse) return true;
    auto* use = static_cast<ast::IdentifierUse*>(current);
    ast::Declaration* read = use->Declaration();
    if (read == nullptr || read->Kind() != NodeKind::VariableDeclaration) return true;
    const auto kind = static_cast<ast::VariableDeclaration*>(read)->VariableKind();
    // System and return variables have no place in the declaration order that a reader could
    // follow, so they are left out.
    if (Any(kind & (ast::VariableKind::System | ast::VariableKind::Return))) return true;
    // Position in the source decides, and only within one block. If a is declared at token 5 and b
    // at token 9, then a's initializer may not read b, but b's may read a. A variable that reads
    // itself has equal positions and is reported too.
    if (read->CurrentBlock() != declaration->CurrentBlock() || read->Index() < declaration->Index()) return true;
    appendError(kInitializerReadsLaterVariable, use->Index(), {declaration->IdentifierName(), use->IdentifierName()});
    return true;
  });
}

}  // namespace vorn::analyzer
