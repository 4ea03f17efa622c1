// The calling sequence of an ordinary call once its arguments are evaluated: the value copies,
// the conversion of strings for C, the argument instructions, the description of a variadic call,
// the call itself and what follows it (failure capture, receipt, C error lift, release of the
// converted copies, and clearing the slots whose owning pointers moved).
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/regions.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
using ostel::typesystem::ErrorTest;
using ostel::typesystem::FunctionTypeDescriptor;
using ostel::typesystem::TypeDescriptor;

namespace {

// Runtime functions the calling sequence plants.
constexpr std::int64_t kMarshalString = runtimeId(ostel::platform::RuntimeFunction::MarshalString);
constexpr std::int64_t kMarshalStringArray = runtimeId(ostel::platform::RuntimeFunction::MarshalStringArray);
constexpr std::int64_t kMarshalRelease = runtimeId(ostel::platform::RuntimeFunction::MarshalRelease);
constexpr std::int64_t kLiftCError = runtimeId(ostel::platform::RuntimeFunction::LiftCError);
constexpr std::int64_t kStringMeasureWindowUtf8 = runtimeId(ostel::platform::RuntimeFunction::StringMeasureWindowUtf8);

// The string array vector's code-unit marker: 4 when the strings are re-encoded at the boundary.
constexpr std::int64_t kMarshaledStringArrayUnits = 4;
// Used for a callee without boundary marshaling: the array still becomes a vector, but its strings
// are not re-encoded.
constexpr std::int64_t kPlainStringArrayUnits = 1;

// A call standing alone as a statement has neither flag; emitOrdinaryCall then skips the receipt
// of its result, unless the C error lift needs the value.
bool isUsedValue(const ast::IdentifierUse* use) {
  return Any(use->UsageMode() & (ast::UsageMode::Read | ast::UsageMode::Right));
}

// Accepts null, which counts as no string. Both tests are needed: the kind alone would also let
// through string types other than the built-in one.
bool isPlainString(const TypeDescriptor* type) {
  return type != nullptr && type->Kind() == DataTypeKind::String && type->IsBuiltInString();
}

}  // namespace

// Replaces converted arguments in place and returns how many runtime copies were made; the caller
// hands that number to emitCBoundaryMarshalingRelease after the call, and 0 means there is nothing
// to release. Plain strings are converted only if the callee marshals. String arrays become a
// vector for each callee of C origin, and only the marker differs. Two strings for a marshaling
// callee give 2.
std::int64_t generator::emitCBoundaryMarshaling(ast::Block* block, const FunctionTypeDescriptor* type,
                                                std::vector<const qi::Address*>& arguments, std::int64_t tokenIndex) {
  if (!type->HasAnyOrigin(DataTypeOrigin::C)) return 0;
  const bool marshals = type->MarshalsCBoundary();
  const auto& parameters = type->Parameters();
  std::int64_t converted = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const qi::Address* argument = arguments[i];
    if (argument == nullptr) continue;
    // Extra arguments of a variadic call have no parameter, so their own type decides. In
    // WriteLn("%s %d", "x", 1) with one declared parameter, "x" is still converted and 1 is left
    // alone.
    const TypeDescriptor* parameterType =
        i < parameters.size() && parameters[i]->Type != nullptr ? parameters[i]->Type : argument->DataType;
    if (marshals && isPlainString(parameterType)) {
      const qi::Address* copy = newTemporary(block, builtIn("string"));
      // The copy is not pushed as an expression result, so its temporary has to be registered with
      // the block directly.
      intermediateCode->AppendTemporaryAddress(block->Id(), copy);
      emitRuntimeCall(block, kMarshalString, {argument}, copy, tokenIndex);
      arguments[i] = copy;
      // The release frees by count, so each conversion has to be counted exactly once.
      ++converted;
    } else if (ostel::typesystem::IsDynamicStringArrayType(parameterType)) {
      const qi::Address* units = copyIntegerLiteralToTemporary(
          block, builtIn("int64"), marshals ? kMarshaledStringArrayUnits : kPlainStringArrayUnits, tokenIndex);
      // The runtime hands back the address of the vector, hence a pointer temporary and not one of
      // the array type.
      const qi::Address* vector = newTemporary(block, pointerToSelectionType(block, parameterType));
      intermediateCode->AppendTemporaryAddress(block->Id(), vector);
      emitRuntimeCall(block, kMarshalStringArray, {argument, units}, vector, tokenIndex);
      arguments[i] = vector;
      ++converted;
    }
  }
  return converted;
}

// The count has to be exactly what emitCBoundaryMarshaling returned: a larger one would reach into
// the copies of an enclosing call, a smaller one would leave some of this call's behind.
void generator::emitCBoundaryMarshalingRelease(ast::Block* block, std::int64_t copies, std::int64_t tokenIndex) {
  // The runtime frees the call's own copies, the most recent ones, so that a C function that calls
  // back into code making marshaled calls of its own keeps the copies it is still reading.
  const qi::Address* count = emitMaterializedIntegerLiteral(block, copies, tokenIndex);
  emitRuntimeCall(block, kMarshalRelease, {count}, nullptr, tokenIndex);
}

// Records the arguments beyond the declared parameters under a fresh name, which the Call
// instruction then carries. It reads names and types from the final operands, so it has to run
// after string conversion and view expansion. WriteLn("x=%d %d", x, 7) with one declared parameter
// lists the temporaries of x and 7.
std::string generator::describeVariadicCall(ast::Block* block, ast::SignatureDeclaration* callee,
                                            const qi::SymbolPtr& calleeSymbol, const FunctionTypeDescriptor* type,
                                            const std::vector<const qi::Address*>& arguments) {
  const std::string name = block->UniqueName(U'a');
  auto symbol = qi::NewSymbol(name, qi::EntryKind::VariadicCall, type);
  // True when the callee is only a signature and no function declaration, as with an imported
  // routine.
  const bool signature = ast::AsFunctionDeclaration(callee) == nullptr;
  // With no extra arguments the loop does nothing, but the symbol is still inserted, so each
  // variadic call has one.
  for (std::size_t i = type->Parameters().size(); i < arguments.size(); ++i) {
    auto parameter = qi::NewSymbol(arguments[i]->Name, qi::EntryKind::Parameter, arguments[i]->DataType);
    parameter->Content()->Parameter->PassingMode = ast::ParameterPassingMode::ByValue;
    parameter->Content()->Parameter->Signature = signature;
    parameter->Content()->Parameter->Dynamic = true;
    symbol->Content()->VariadicCall->DynamicParameters.push_back(std::move(parameter));
  }
  // The symbol table takes the symbol over here; from now on it is reached by name. The callee's
  // list keeps these names in the order in which the calls were lowered.
  intermediateCode->Insert(name, std::move(symbol));
  calleeSymbol->Content()->Function->VariadicCalls.push_back(name);
  return name;
}

// Applies to fallible callees without a C error test. Those with a test get their word from
// liftCErrorChannel instead, so at most one of the two sets pendingFailureChannel for a call. A
// callee that cannot fail leaves it unchanged.
void generator::captureFailureChannel(ast::Block* block, const qi::SymbolPtr& callee, const std::string& name,
                                      std::int64_t tokenIndex) {
  const auto* type = asFunctionType(callee->DataType());
  if (type == nullptr || !type->IsFallible() || type->ErrorTest() != ErrorTest::None) return;
  // Appended right behind the Call, before the sequence plants any further call.
  pendingFailureChannel = heldInstruction(block, qi::Operation::StoreFailureChannel, labelLiteral(name), nullptr,
                                          newTemporary(block, builtIn("int32")), {}, tokenIndex);
}

bool generator::liftsCErrorChannel(const qi::SymbolPtr& callee) const {
  const auto* type = asFunctionType(callee->DataType());
  return type != nullptr && type->ErrorTest() != ErrorTest::None;
}

// Turns a C result into an int32 failure word by a runtime call. The callee must have passed
// liftsCErrorChannel, which is what makes the unchecked cast to a function type valid.
void generator::liftCErrorChannel(ast::Block* block, const qi::SymbolPtr& callee, const qi::Address* value,
                                  std::int64_t tokenIndex) {
  const auto* type = static_cast<const FunctionTypeDescriptor*>(callee->DataType());
  const TypeDescriptor* int64 = builtIn("int64");
  const TypeDescriptor* int32 = builtIn("int32");
  // The runtime takes a 64-bit value. Pointers and int64 go as they are; the int32 result of a
  // routine such as close is cast first.
  if (value->DataType->Kind() != DataTypeKind::Pointer && !value->DataType->Equal(int64)) {
    value = heldCastTemporary(block, value, int64, tokenIndex);
  }
  // Sentinel, test and domain are materialized in the order in which the runtime call takes them
  // after the value.
  const qi::Address* sentinel = copyIntegerLiteralToTemporary(block, int64, type->ErrorSentinel(), tokenIndex);
  const qi::Address* test =
      copyIntegerLiteralToTemporary(block, int32, static_cast<std::int64_t>(type->ErrorTest()), tokenIndex);
  const qi::Address* domain = copyIntegerLiteralToTemporary(block, int32, failureDomainWord(type->FailsDomain()),
                                                            tokenIndex);
  const qi::Address* word = newTemporary(block, int32);
  intermediateCode->AppendTemporaryAddress(block->Id(), word);
  emitRuntimeCall(block, kLiftCError, {value, sentinel, test, domain}, word, tokenIndex);
  // Leaves the word in the same member as captureFailureChannel, so later code need not know which
  // convention the callee follows.
  pendingFailureChannel = word;
}

// The domain id goes above the low 16 bits: id 3 gives 3 * 65536 = 196608. Null, or a type that is
// no error domain, gives 0.
std::int64_t generator::failureDomainWord(const TypeDescriptor* domain) const {
  const auto* errors = dynamic_cast<const ostel::typesystem::ErrorDomainTypeDescriptor*>(domain);
  return errors == nullptr ? 0 : errors->DomainId() * 65536;
}

// The argument list is taken by value and rewritten stage by stage: value copies, string
// conversion, view expansion. Each stage works on the operands left by the one before, so their
// order matters. The Argument instructions are planted only when the list is final.
void generator::emitOrdinaryCall(ast::IdentifierUse* use, ast::SignatureDeclaration* callee,
                                 const qi::SymbolPtr& calleeSymbol, const FunctionTypeDescriptor* type,
                                 const std::string& calleeName, std::vector<const qi::Address*> arguments) {
  ast::Block* block = blockOf(use);
  const auto& expressions = use->Arguments();
  const auto& parameters = type->Parameters();
  // Stopping at the shorter list leaves extra variadic arguments out, since they have no parameter
  // type or mode to decide a copy.
  for (std::size_t i = 0; i < expressions.size() && i < parameters.size(); ++i) {
    if (expressions[i] == nullptr || expressions[i]->Kind() == ast::NodeKind::AllocationExpression) continue;
    const TypeDescriptor* parameterType = parameters[i]->Type;
    const auto mode = calleeParameterPassingMode(callee, type, static_cast<std::int64_t>(i));
    const bool dynamicArray = parameterType->Kind() == DataTypeKind::DynamicArray;
    if (arguments[i] == nullptr) continue;
    const std::int64_t token = expressions[i]->Index();
    if ((mode == ast::ParameterPassingMode::ByConstantValue || mode == ast::ParameterPassingMode::ByConstantAddress) &&
        dynamicArray && argumentBorrowSnapshotDemanded(expressions[i])) {
      arguments[i] = emitArgumentBorrowSnapshot(block, arguments[i], parameterType, token);
    }
    // This mode excludes those of the snapshot above, so an argument gets at most one kind of
    // copy. Dynamic arrays passed by value are left out here.
    if (mode == ast::ParameterPassingMode::ByValue && !dynamicArray &&
        ostel::typesystem::CarriesHeapStorage(parameterType)) {
      // The callee gets heap parts of its own, which live as long as the statement's result window.
      emitAggregateHeapValueCopies(block, arguments[i], {}, parameterType, emitResultRegionHead(block, token), {}, false,
                                   token);
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The analyzer admits type names only where an intrinsic reads them; an ordinary call has no
    // operand to hand over for one.
    if (arguments[i] == nullptr) {
      // The loop above skips null operands, so they are caught here, before later steps such as
      // describeVariadicCall read the name and type of an argument.
      RaiseInternalError(kUnrecognizedIdentifierKind, ast::String(static_cast<ast::IdentifierUse*>(expressions[i])->IdentifierKind()));
    }
  }

  const std::int64_t marshaled = emitCBoundaryMarshaling(block, type, arguments, use->Index());
  // A copy of the expression list, because the expansion inserts entries. It has to stay parallel
  // to the operands: entry i is the expression behind argument i, and the loop below takes tokens
  // and types from it.
  std::vector<ast::Expression*> argumentExpressions(expressions.begin(), expressions.end());
  if (type->IsVariadic()) expandViewFormatBounds(block, type, arguments, argumentExpressions, use->Index());

  std::vector<std::pair<ast::Expression*, const TypeDescriptor*>> movedOwningSlots;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Runtime calls plant Argument instructions too, so all of them must be finished before this
    // loop, and nothing that plants more may come between it and the Call.
    qi::Instruction* instruction = intermediateCode->AppendInstruction(qi::Operation::Argument, arguments[i], nullptr,
                                                                       nullptr, argumentExpressions[i]->Index());
    // Ownership follows from the declared parameter; extra arguments and inserted precisions
    // therefore get neither mark.
    if (i >= parameters.size()) continue;
    const TypeDescriptor* parameterType = parameters[i]->Type;
    if (parameterType->Kind() != DataTypeKind::Pointer || parameters[i]->Mode != ast::ParameterPassingMode::ByValue) {
      continue;
    }
    // An owning pointer passed by value moves to the callee. If it was read from a selected place,
    // such as a field, that place still holds the pointer and is noted for clearing; other
    // pointers are marked as borrowed.
    if (parameterType->HasAnyOrigin(DataTypeOrigin::Owning)) {
      instruction->OwningTransferArgument = true;
      const TypeDescriptor* argumentType = argumentExpressions[i]->DataType();
      if (argumentType != nullptr && argumentType->Kind() == DataTypeKind::Pointer &&
          argumentExpressions[i]->Kind() == ast::NodeKind::SelectionOperation) {
        movedOwningSlots.emplace_back(argumentExpressions[i], argumentType);
      }
    } else {
      instruction->BorrowedArgument = true;
    }
  }
  const qi::Address* callResult = nullptr;
  // The third operand of a variadic Call is the name of its description, not a result. The
  // returned value is fetched by StoreReturnVariable below.
  if (type->IsVariadic()) callResult = labelLiteral(describeVariadicCall(block, callee, calleeSymbol, type, arguments));
  const std::int64_t depth = levelsUpTo(use, callee);
  intermediateCode->AppendInstruction(qi::Operation::Call, labelLiteral(calleeName), integerLiteral("int32", depth),
                                      callResult, use->Index());
  captureFailureChannel(block, calleeSymbol, calleeName, use->Index());
  translateLibraryFailureDomain(block, callee, type, use->Index());
  if (callee->IsFunction()) {
    const bool lifts = liftsCErrorChannel(calleeSymbol);
    const bool used = isUsedValue(use);
    // A result nobody reads is still received if the callee has a C error test, because the lift
    // examines that very value.
    if (used || lifts) {
      // If a target is on offer, the result goes straight there, and neither a temporary nor a
      // pushed result is made.
      const qi::Address* result = takeElisionTarget(use);
      if (result == nullptr) {
        result = newTemporary(block, type->ReturnType());
        if (used) {
          storeExpressionResult(block, result);
        } else {
          // Nobody would take an unused result off again, so it is registered as a temporary and
          // not pushed.
          intermediateCode->AppendTemporaryAddress(block->Id(), result);
        }
      }
      intermediateCode->AppendInstruction(qi::Operation::StoreReturnVariable, labelLiteral(calleeName), nullptr, result,
                                          use->Index());
      if (lifts) liftCErrorChannel(block, calleeSymbol, result, use->Index());
    }
  }
  // Follows the receipt and the lift, so the converted copies last until the result and its error
  // word have been taken.
  if (marshaled > 0) emitCBoundaryMarshalingRelease(block, marshaled, use->Index());
  // The callee owns these pointers now. Without the clearing, both the slot and the callee would
  // hold the same owned pointer.
  for (const auto& [place, pointerType] : movedOwningSlots) emitOwningSlotClear(place, pointerType, use->Index());
  // The task may have been suspended in the call: the statement delivers its scope's events.
  if ((type->MayPark() || calleeMaySuspend(callee, type)) && activationTakesScopeEvents(block)) {
    taskBodyMayParkPending = true;
  }
}

// Gives the callee a dynamic array that later changes to the caller's variable do not reach, and
// returns the operand to pass. The copy belongs to the statement's result region.
const qi::Address* generator::emitArgumentBorrowSnapshot(ast::Block* block, const qi::Address* argument,
                                                         const TypeDescriptor* type, std::int64_t tokenIndex) {
  const qi::Address* head = emitResultRegionHead(block, tokenIndex);
  if (argument->DataType == nullptr || !argument->DataType->IsPointer()) {
    // A read-only value: the copy replaces the descriptor the argument holds.
    const qi::Address* address = emitTemporaryAddress(block, argument, tokenIndex);
    // Source and destination are the same address: the descriptor in the temporary is replaced by
    // one for the copy, while the array it came from stays as it was.
    emitDynamicArrayCopyCall(block, address, type, address, head, tokenIndex);
    return argument;
  }
  // Passed by its address, which may be the caller's own variable: the copy goes to a hidden
  // variable, whose address is passed instead, so the callee never sees the variable change.
  const qi::Address* hidden = forInHiddenVariable(block, type);
  const qi::Address* address = emitTemporaryAddress(block, hidden, tokenIndex);
  emitDynamicArrayCopyCall(block, address, type, argument, head, tokenIndex);
  return address;
}

// Inserts a precision before each string view among the extra arguments and rebuilds both lists
// together. WriteLn("%.*s", s) goes from format, s to format, precision, s. A view in a declared
// parameter is left alone.
void generator::expandViewFormatBounds(ast::Block* block, const FunctionTypeDescriptor* type,
                                       std::vector<const qi::Address*>& arguments,
                                       std::vector<ast::Expression*>& expressions, std::int64_t tokenIndex) {
  const std::size_t fixed = type->Parameters().size();
  std::vector<const qi::Address*> expandedArguments;
  std::vector<ast::Expression*> expandedExpressions;
  const TypeDescriptor* int64 = builtIn("int64");
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const qi::Address* view = arguments[i];
    if (i >= fixed && view != nullptr && view->DataType->Kind() == DataTypeKind::StringPart) {
      // A view is no terminated string: "%.*s" reads its precision from the argument before it.
      const qi::Address* length = heldDynamicArrayField(block, view, nullptr, 8, int64, tokenIndex);
      const qi::Address* precision = length;
      if (stringCodeUnitByteSize() == 1) {
        // The precision counts characters, the length bytes; the runtime measures the window.
        const qi::Address* data = heldDynamicArrayField(block, view, nullptr, 0, int64, tokenIndex);
        const qi::Address* measured = newTemporary(block, int64);
        // Pushed before the runtime call and taken off right after it, so the stack of expression
        // results is balanced again when the cast follows.
        storeExpressionResult(block, measured);
        emitRuntimeCall(block, kStringMeasureWindowUtf8, {data, length}, measured, tokenIndex);
        precision = loadExpressionResult();
      }
      // C reads the precision for '*' as an int, while the length is an int64; without the cast
      // the variadic argument would have the wrong size.
      expandedArguments.push_back(heldCastTemporary(block, precision, builtIn("int32"), tokenIndex));
      // The view's expression is entered twice, once for the precision, so the lists keep equal
      // length and both instructions carry the view's token.
      expandedExpressions.push_back(expressions[i]);
    }
    expandedArguments.push_back(view);
    expandedExpressions.push_back(expressions[i]);
  }
  arguments = std::move(expandedArguments);
  expressions = std::move(expandedExpressions);
}

}  // namespace vorn::generator
