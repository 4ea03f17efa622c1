// Failure channels: the 32-bit failure word of a fallible function lives in a slot set to 0 at
// entry and handed to the caller by the epilogue; `fail` stores a word and leaves; the statement
// that calls a fallible function consumes the word its call captured, as its clause says.
#include "ostel/platform/platform.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::FunctionTypeDescriptor;
using ostel::typesystem::TypeDescriptor;

namespace {

constexpr std::int64_t kChannelSlotUsage = 4;
// The code occupies the low 16 bits of the failure word, and the domain has to stay above them.
// For instance, domain word 196608 with code 5 gives 196613, and 196613 & 65535 gives back 5.
constexpr std::int64_t kFailureCodeMask = 65535;
// A fail statement records the seed and each propagation records a hop, so a trace starts where
// the failure arose and gains an entry for every routine that passes it on.
constexpr std::int64_t kFailureTraceSeed = runtimeId(ostel::platform::RuntimeFunction::FailureTraceSeed);
constexpr std::int64_t kFailureTraceHop = runtimeId(ostel::platform::RuntimeFunction::FailureTraceHop);

// Null for the root block and for a block whose function or symbol is absent. Callers treat null
// as a routine that cannot fail.
const FunctionTypeDescriptor* routineType(ast::Block* block) {
  if (block->IsRootBlock() || block->Function() == nullptr || !block->Function()->Symbol()) return nullptr;
  return asFunctionType(block->Function()->Symbol()->DataType());
}

}  // namespace

// Has to run before the statements of the block are lowered: fail and propagation look the slot up
// and raise an internal error when there is none.
void generator::setupFailureChannelSlot(ast::Block* block) {
  if (block->IsRootBlock()) return;
  ast::FunctionDeclaration* function = block->Function();
  const FunctionTypeDescriptor* type = routineType(block);
  // The runtime reads a task or generator body's failure word whether it can fail or not, and the
  // epilogue hands over only a slot's word: every such body has one, 0 unless it fails.
  const bool task = function->IsTaskDeclaration() || function->IsGeneratorDeclaration();
  if (!task && (type == nullptr || !type->IsFallible())) return;
  const TypeDescriptor* int32 = builtIn("int32");
  const qi::Address* slot = newHiddenVariable(block, block->UniqueName(U'v'), int32, kChannelSlotUsage, true);
  const std::int64_t tokenIndex = block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
  const qi::Address* zero = copyIntegerLiteralToTemporary(block, int32, 0, tokenIndex);
  // The word 0 means success. Without this store, a routine that leaves normally would hand its
  // caller whatever the slot happened to contain.
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, zero, nullptr, slot, tokenIndex);
  // The key is the block's own id, so a nested routine finds its own slot and not that of the
  // routine around it.
  failureChannelSlots[block->Id()] = slot;
}

// Null when the block has no slot. Each use gets a clone, so the stored address is not shared
// between instructions.
const qi::Address* generator::failureChannelSlotAddress(ast::Block* block) {
  auto found = failureChannelSlots.find(block->Id());
  if (found == failureChannelSlots.end()) return nullptr;
  return newSelectionBaseClone(found->second, qi::MemoryModifier::Value, nullptr);
}

// Emits nothing unless the build is Debug or Checked, so the failure path must not depend on it
// for anything but the trace.
void generator::emitFailureTraceRecord(ast::Block* block, std::int64_t function, std::int64_t tokenIndex) {
  if (!Any(options.Optimization & (ostel::platform::Optimization::Debug | ostel::platform::Optimization::Checked))) {
    return;
  }
  const TypeDescriptor* int64 = builtIn("int64");
  const TypeDescriptor* int32 = builtIn("int32");
  const std::string routine = block->IsRootBlock() ? std::string("main") : block->Function()->IdentifierName();
  const qi::Address* name = heldLiteralTemporary(block, builtIn("string"), qi::Value(routine), tokenIndex);
  // The runtime takes the name's length with it and never looks for a terminator.
  const qi::Address* data = heldDynamicArrayField(block, name, nullptr, 0, int64, tokenIndex);
  // The length word follows the 8-byte data word of the string's descriptor, hence offset 8.
  const qi::Address* length = heldDynamicArrayField(block, name, nullptr, 8, int64, tokenIndex);
  // The line stays 0 when there is no token handler or it does not know the token; the record is
  // still emitted.
  std::int64_t line = 0;
  if (tokenHandler) {
    auto [description, found] = tokenHandler->GetTokenDescription(tokenIndex);
    if (found) line = description.Line;
  }
  const qi::Address* lineLiteral = copyIntegerLiteralToTemporary(block, int32, line, tokenIndex);
  const qi::Address* units = copyIntegerLiteralToTemporary(block, int32, stringCodeUnitByteSize(), tokenIndex);
  // The runtime routine takes its arguments by position: data, length, line, code unit size. The
  // seed and the hop share this list, so a change to it concerns both.
  emitRuntimeCall(block, function, {data, length, lineLiteral, units}, nullptr, tokenIndex);
}

namespace {

// The code of a literal, or of a constant declared by one; not found for a code computed at run time.
std::pair<std::int64_t, bool> errorCodeOrdinal(ast::Expression* expression) {
  // The flag is needed beside the number because 0 alone could not tell a literal 0 from a code
  // that was not found.
  auto literalCode = [](ast::Expression* e) -> std::pair<std::int64_t, bool> {
    auto* literal = asLiteralUse(e);
    qi::Value value;
    if (literal == nullptr || !literalValue(literal->Value(), value) || !value.Integer()) return {0, false};
    return {*value.Integer(), true};
  };
  if (auto found = literalCode(expression); found.second) return found;
  auto* use = asIdentifierUse(expression);
  if (use == nullptr) return {0, false};
  auto* constant = dynamic_cast<ast::ConstantDeclaration*>(use->Declaration());
  // Only one step is followed. A constant declared as 5 yields 5, but a constant declared by
  // naming that constant is not found, and its value is computed by emitted code instead.
  if (constant == nullptr) return {0, false};
  return literalCode(constant->Expression());
}

}  // namespace

// The order is trace, word, deferred statements, jump. A routine without a failure domain gets no
// code at all.
void generator::VisitFailStatement(ast::FailStatement* statement) {
  ast::Block* block = blockOf(statement);
  const FunctionTypeDescriptor* type = routineType(block);
  if (type == nullptr || type->FailsDomain() == nullptr) return;
  const std::int64_t tokenIndex = statement->Index();
  emitFailureTraceRecord(block, kFailureTraceSeed, tokenIndex);
  const qi::Address* slot = failureChannelSlotAddress(block);
  if (slot == nullptr) RaiseInternalError(kExpectedIntermediateCodeSymbol, block->Function()->IdentifierName());
  const TypeDescriptor* int32 = builtIn("int32");
  const std::int64_t domainWord = failureDomainWord(type->FailsDomain());
  const qi::Address* word = nullptr;
  if (auto [code, found] = errorCodeOrdinal(statement->Code()); found) {
    // With a known code the two parts are joined here, at compile time, and a single literal is
    // emitted; code 5 in domain word 196608 becomes 196613.
    word = copyIntegerLiteralToTemporary(block, int32, code | domainWord, tokenIndex);
  } else {
    statement->Code()->Accept(*this);
    // The code is brought to int32 first, so that both operands of the Or have the type of the
    // failure word.
    const qi::Address* value = castUnlessOfType(block, loadExpressionResult(), int32, tokenIndex);
    const qi::Address* domain = copyIntegerLiteralToTemporary(block, int32, domainWord, tokenIndex);
    std::vector<std::string> labels;
    for (int i = 0; i < 3; ++i) labels.push_back(block->UniqueName(U'l'));
    word = heldInstruction(block, qi::Operation::Or, value, domain, newTemporary(block, int32), std::move(labels),
                           tokenIndex);
  }
  // The word is in the slot before any deferred code runs, so it does not have to survive in a
  // temporary across those statements.
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, word, nullptr, slot, tokenIndex);
  // The true marks a cancelling exit: the task scope is drained as cancelled and its consumption
  // step is left out.
  emitDeferredStatements(block, true, tokenIndex);
  // This path has just emitted its own copy of the deferred code. The leave label stands behind
  // the copy of the normal exit, so the jump keeps inline defers from running twice.
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(blockLeaveLabel(block)),
                                      tokenIndex);
}

// Hands the word out once and clears it, so a later statement cannot consume the failure of an
// earlier call. Callers take it before they lower a handler or a default value, which may contain
// calls of their own.
const qi::Address* generator::takePendingFailureChannel(ast::Statement* statement) {
  const qi::Address* word = pendingFailureChannel;
  pendingFailureChannel = nullptr;
  // The analyzer admits a clause only after a call that fails.
  if (word == nullptr) RaiseInternalError(kUnexpectedResult);
  (void)statement;
  return word;
}

// The result is true for success, that is for a word of 0. JumpEqual on it therefore follows the
// success path and JumpNotEqual the failure path.
const qi::Address* generator::failureSuccessTest(ast::Block* block, const qi::Address* word, std::int64_t tokenIndex) {
  const qi::Address* zero = copyIntegerLiteralToTemporary(block, builtIn("int32"), 0, tokenIndex);
  return heldInstruction(block, qi::Operation::Equal, word, zero, newTemporary(block, builtIn("bool")), {},
                         tokenIndex);
}

// Ends in a jump, so code emitted directly after it is reached only through a label. The block
// needs a slot, which the root block does not have.
void generator::emitFailurePropagation(ast::Block* block, const qi::Address* word, std::int64_t tokenIndex) {
  emitFailureTraceRecord(block, kFailureTraceHop, tokenIndex);
  const qi::Address* slot = failureChannelSlotAddress(block);
  if (slot == nullptr) RaiseInternalError(kExpectedIntermediateCodeSymbol, blockLeaveLabel(block));
  // The callee's word goes on unchanged: its domain and code are the caller's failure too.
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, word, nullptr, slot, tokenIndex);
  emitDeferredStatements(block, true, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(blockLeaveLabel(block)),
                                      tokenIndex);
}

void generator::emitOnFailHandler(ast::Block* block, const qi::Address* word, ast::IdentifierUse* binding,
                                  ast::Statement* handler, std::int64_t tokenIndex) {
  const TypeDescriptor* int32 = builtIn("int32");
  // The handler's variable receives the bare code. Without the mask it would also contain the
  // domain bits and would not compare equal to the declared code.
  const qi::Address* mask = copyIntegerLiteralToTemporary(block, int32, kFailureCodeMask, tokenIndex);
  std::vector<std::string> labels;
  for (int i = 0; i < 3; ++i) labels.push_back(block->UniqueName(U'l'));
  const qi::Address* code =
      heldInstruction(block, qi::Operation::And, word, mask, newTemporary(block, int32), std::move(labels), tokenIndex);
  const qi::SymbolPtr& symbol = symbolOf(binding->Declaration());
  // The depth difference is 0 because the bound variable belongs to the routine that contains the
  // handler.
  const qi::Address* variable = variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Value);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, code, nullptr, variable, tokenIndex);
  // The handler is lowered in place after the store, so it can read the code, and it then falls
  // through to the label its caller emits.
  visitStatement(handler);
}

void generator::branchTargetAt(const std::string& label, std::int64_t tokenIndex) {
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(label), tokenIndex);
}

void generator::jumpOnTest(qi::Operation operation, const qi::Address* test, const std::string& label,
                           std::int64_t tokenIndex) {
  intermediateCode->AppendInstruction(operation, test, nullptr, labelLiteral(label), tokenIndex);
}

void generator::lowerConsumedCall(ast::CallStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t tokenIndex = statement->Index();
  // The word is taken even when the clause discards it; left pending, it would be picked up by the
  // next statement that consumes one.
  const qi::Address* word = takePendingFailureChannel(statement);
  // A call statement has no value to put in a failure's place: `use` discards it like `continue`.
  if (statement->Consumption() == ast::ConsumptionKind::ConsumptionContinue ||
      statement->Consumption() == ast::ConsumptionKind::ConsumptionUse) {
    return;
  }
  const qi::Address* success = failureSuccessTest(block, word, tokenIndex);
  const std::string done = block->UniqueName(U'l');
  jumpOnTest(qi::Operation::JumpEqual, success, done, tokenIndex);
  if (statement->Consumption() == ast::ConsumptionKind::ConsumptionHandler) {
    emitOnFailHandler(block, word, statement->HandlerBinding(), statement->HandlerStatement(), tokenIndex);
  } else {
    // Reached for every clause other than continue, use and a handler.
    emitFailurePropagation(block, word, tokenIndex);
  }
  branchTargetAt(done, tokenIndex);
}

// An identifier target takes the value from the last expression result here, while a selection
// target is left to its own lowering. Either way, a value must have been produced before each
// call.
void generator::emitAssignmentStore(ast::AssignmentStatement* statement) {
  if (statement->Identifier()->Kind() == ast::NodeKind::SelectionOperation) {
    auto* selection = static_cast<ast::SelectionOperation*>(statement->Identifier());
    selectionAssignmentStatement(statement, selection);
    return;
  }
  identifierAssignmentStatement(statement, loadExpressionResult());
}

// Expects the call to be lowered already, with its value ready for the store and its word pending.
// On failure the call's value is not stored for leave, use or a handler.
void generator::lowerConsumedAssignment(ast::AssignmentStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t tokenIndex = statement->Index();
  const qi::Address* word = takePendingFailureChannel(statement);
  const qi::Address* success = failureSuccessTest(block, word, tokenIndex);
  switch (statement->Consumption()) {
    case ast::ConsumptionKind::ConsumptionLeave: {
      const std::string stored = block->UniqueName(U'l');
      // Success jumps over the propagation, so the target is written only when the word was 0.
      jumpOnTest(qi::Operation::JumpEqual, success, stored, tokenIndex);
      emitFailurePropagation(block, word, tokenIndex);
      branchTargetAt(stored, tokenIndex);
      emitAssignmentStore(statement);
      break;
    }
    case ast::ConsumptionKind::ConsumptionUse:
    case ast::ConsumptionKind::ConsumptionHandler: {
      const std::string failed = block->UniqueName(U'l');
      const std::string done = block->UniqueName(U'l');
      jumpOnTest(qi::Operation::JumpNotEqual, success, failed, tokenIndex);
      emitAssignmentStore(statement);
      // Skips the failure part after a successful store; without it the default value or the
      // handler would run as well.
      intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(done), tokenIndex);
      branchTargetAt(failed, tokenIndex);
      if (statement->Consumption() == ast::ConsumptionKind::ConsumptionUse) {
        // The default is evaluated only on the failure path, and it supplies the new value that
        // the second store needs.
        statement->DefaultExpression()->Accept(*this);
        emitAssignmentStore(statement);
      } else {
        emitOnFailHandler(block, word, statement->HandlerBinding(), statement->HandlerStatement(), tokenIndex);
      }
      branchTargetAt(done, tokenIndex);
      break;
    }
    default:
      // Any other clause stores the call's value without branching on the word.
      emitAssignmentStore(statement);
      break;
  }
}

}  // namespace vorn::generator
