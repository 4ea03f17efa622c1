// Stream variables: a bind closes what the variable held and opens a new instance, a
// schedule-bound one hands that instance to a channel; a for-in over a stream variable or
// parameter pulls from its handle without opening or closing; leaving the function closes the
// handles of its own stream variables, the last declared first. A schedule into a channel attaches
// one more producer to a channel a stream variable holds.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

constexpr std::int64_t kChannelStart = runtimeId(RuntimeFunction::ChannelStart);
constexpr std::int64_t kChannelAttach = runtimeId(RuntimeFunction::ChannelAttach);

}  // namespace

const qi::Address* generator::streamVariablePlace(ast::IdentifierUse* use) {
  if (use == nullptr || use->Declaration() == nullptr) RaiseInternalError(kUnexpectedResult);
  const qi::SymbolPtr& symbol = symbolOf(use->Declaration());
  return identifierPlace(use, symbol, use->Declaration(), qi::MemoryModifier::Value);
}

bool generator::lowerStreamVariableBind(ast::AssignmentStatement* statement, const TypeDescriptor* target) {
  const ts::StreamTypeDescriptor* stream = streamTypeOf(target);
  if (stream == nullptr) return false;
  ast::Block* block = blockOf(statement);
  const std::int64_t token = statement->Index();
  ast::IdentifierUse* call = asIdentifierUse(statement->Expression());
  if (call == nullptr) RaiseInternalError(kUnexpectedResult);
  const qi::Address* place = streamVariablePlace(asIdentifierUse(statement->Identifier()));
  const TypeDescriptor* instanceType = place->DataType;
  if (loweringDeferredStatements > 0) deferredStreamBinds.insert(block->Id());
  emitStreamClose(place, instanceType, block, token);
  const qi::Address* instance = generatorOpenInstanceFor(call, block, stream->ElementType(), instanceType, token);
  if (statement->ScheduleBound()) {
    const TypeDescriptor* int64 = builtIn("int64");
    const qi::Address* buffer = nullptr;
    if (statement->BufferExpression() != nullptr) {
      statement->BufferExpression()->Accept(*this);
      buffer = castUnlessOfType(block, loadExpressionResult(), int64, token);
    } else {
      buffer = copyIntegerLiteralToTemporary(block, int64, 0, token);
    }
    const qi::Address* size = copyIntegerLiteralToTemporary(block, int64, stream->ElementType()->Size(), token);
    const qi::Address* fails = copyIntegerLiteralToTemporary(block, int64, stream->FailsDomain() != nullptr ? 1 : 0, token);
    instance = runtimeCallResult(block, kChannelStart, {instance, buffer, size, fails}, instanceType, token);
  }
  appendProjectedStoreInstruction(place, qi::MemoryModifier::Value, nullptr, instance, nullptr, token,
                                  qi::Operation::StoreVariable);
  return true;
}

void generator::generateForInStreamVariable(ast::ForInStatement* statement, ast::Block* block,
                                            const qi::Address* control) {
  const std::int64_t token = statement->Index();
  const ts::StreamTypeDescriptor* stream = streamTypeOf(statement->Container()->DataType());
  const qi::Address* place = streamVariablePlace(asIdentifierUse(statement->Container()));
  const TypeDescriptor* instanceType = place->DataType;
  const auto [head, next, exit] = takeLoopLabels(block);
  const bool readsFailure =
      statement->Consumption() != ast::ConsumptionKind::ConsumptionNone && stream->FailsDomain() != nullptr;
  // Only an exhausted stream reaches the failure read; a leave of the loop passes over it.
  const std::string pullExit = readsFailure ? block->UniqueName(U'l') : exit;
  auto pullAndLoad = [&](const std::string&) {
    forInStreamPull(block, place, instanceType, pullExit, token);
    forInStreamElement(block, place, instanceType, stream->ElementType(), control, token);
  };
  auto failureRead = [&] {
    if (!readsFailure) return;
    branchTargetAt(pullExit, token);
    lowerStreamConsumption(statement->Consumption(), statement->HandlerBinding(), statement->HandlerStatement(), block,
                           streamFailureWord(block, place, instanceType, token), token);
  };
  forInLoopShape(statement, pullAndLoad, [] {}, head, next, exit, failureRead);
}

void generator::emitStreamVariableCloses(ast::Block* block, std::int64_t tokenIndex) {
  const auto& declarations = block->DeclarationScope()->DeclarationList();
  for (auto it = declarations.rbegin(); it != declarations.rend(); ++it) {
    ast::Declaration* declaration = *it;
    if (declaration->Kind() != ast::NodeKind::VariableDeclaration || !declaration->Symbol()) continue;
    if (streamTypeOf(declaration->DataType()) == nullptr) continue;
    const qi::SymbolPtr& symbol = symbolOf(declaration);
    emitStreamClose(symbolPlace(symbol, false, 0, qi::MemoryModifier::Value), symbol->DataType(), block, tokenIndex);
  }
}

void generator::lowerScheduleIntoChannel(ast::ScheduleStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t token = statement->Index();
  ast::IdentifierUse* task = statement->Task();
  auto* function = task != nullptr ? ast::AsFunctionDeclaration(task->Declaration()) : nullptr;
  const auto* type = function != nullptr ? asFunctionType(function->DataType()) : nullptr;
  const ts::StreamTypeDescriptor* stream = type != nullptr ? streamTypeOf(type->ReturnType()) : nullptr;
  if (stream == nullptr) RaiseInternalError(kExpectedAbstractSyntaxSymbol, statement->String());
  const qi::Address* instance =
      generatorOpenInstanceFor(task, block, stream->ElementType(), pointerTo(stream->ElementType()), token);
  statement->Into()->Accept(*this);
  const qi::Address* channel = loadExpressionResult();
  const qi::Address* fails =
      copyIntegerLiteralToTemporary(block, builtIn("int64"), stream->FailsDomain() != nullptr ? 1 : 0, token);
  emitRuntimeCall(block, kChannelAttach, {channel, instance, fails}, nullptr, token);
}

}  // namespace vorn::generator
