// State-record generators: a generator with nothing that needs a stack of its own is an ordinary
// function called once per element. Its parameters, its position, the last emitted value and its
// locals live in a record in the consumer's frame, one word each; the body starts with a dispatch
// on the position, each emit saves the state, sets the position to its number and returns, and the
// body's end sets the position to -1.
#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/walks.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::TypeDescriptor;

namespace {

// Position values fall into three groups: 0 for a record not yet started, 1 and up for the emit to
// resume after, and this one for a body that has ended. Emits are numbered from 1, so neither
// marker can be taken for an emit.
constexpr std::int64_t kFinished = -1;

std::int64_t bodyToken(ast::Block* block) {
  return block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
}

// The record's fields, in order.
std::vector<const ts::StructureField*> recordFields(const TypeDescriptor* type) {
  const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type);
  if (record == nullptr) RaiseInternalError(kUnexpectedResult);
  return record->Fields();
}

}  // namespace

// Finds the record type by going from the function's symbol to its first parameter name, that
// parameter's pointer type and the type it points to. The function must already have been through
// configureSymbols, which enters these symbols. The size check guarantees the fields used by
// index, p parameters followed by the position and the value; a generator with two parameters
// needs at least four.
const ts::StructureTypeDescriptor* generator::structGeneratorRecordType(ast::FunctionDeclaration* function) {
  const qi::SymbolPtr& symbol = symbolOf(function);
  const auto& names = symbol->Content()->Function->ParameterNames;
  if (names.empty()) RaiseInternalError(kExpectedIntermediateCodeSymbol, symbol->Key());
  const qi::SymbolPtr payload = intermediateCode->Lookup(names.front());
  const auto* pointer = payload ? ts::AsInterface<ts::PointerTypeDescriptor>(payload->DataType()) : nullptr;
  const auto* record = pointer != nullptr ? ts::AsInterface<ts::StructureTypeDescriptor>(pointer->ValueType()) : nullptr;
  const auto p = static_cast<std::size_t>(function->Parameters().size());
  if (record == nullptr || record->Fields().size() < p + 2) RaiseInternalError(kExpectedIntermediateCodeSymbol, names.front());
  return record;
}

// Pairs each variable of the body with its record field by index alone. The field order is fixed
// by stateRecordType in symbols.cpp, so both must go through parameters, position, value, locals
// and loop bounds in the same order and with the same filters; a change to one needs the same
// change in the other.
generator::structGeneratorPlan generator::planStructGenerator(ast::Block* block) {
  structGeneratorPlan plan;
  plan.startLabel = block->UniqueName(U'l');
  plan.suspendOutLabel = block->UniqueName(U'l');
  ast::FunctionDeclaration* function = block->Function();
  const qi::SymbolPtr& symbol = symbolOf(function);
  plan.payloadName = symbol->Content()->Function->ParameterNames.front();
  const qi::SymbolPtr payload = intermediateCode->Lookup(plan.payloadName);
  plan.payloadType = payload->DataType();
  plan.payloadMode = payload->Content()->Parameter->PassingMode;
  plan.instanceType = structGeneratorRecordType(function);
  if (block->Statement() != nullptr) {
    walkSubtree<false>(block->Statement(), [&](ast::Node* node) {
      if (node->Kind() == ast::NodeKind::EmitStatement) {
        // The label is pushed before the number is taken, so the first emit gets 1 and the label
        // of emit k is at index k - 1. Position 0 stays free for the start.
        plan.resumeLabels.push_back(block->UniqueName(U'l'));
        plan.emitNumbers[node] = static_cast<std::int64_t>(plan.resumeLabels.size());
      }
      return false;
    });
  }
  const auto fields = recordFields(plan.instanceType);
  const auto parameters = function->Parameters();
  const std::size_t p = parameters.size();
  for (std::size_t i = 0; i < p; ++i) {
    // A generator's parameters are variables of its body, made by configureTaskParameters, so they
    // are saved by name just like locals.
    const qi::SymbolPtr& local = symbolOf(parameters[i]);
    plan.parameterCells.push_back({local->Key(), local->DataType(), fields[i]});
  }
  // With two parameters, fields 0 and 1 are theirs, 2 is the position, 3 is the value, and locals
  // begin at 4.
  plan.positionField = fields[p];
  plan.valueField = fields[p + 1];
  std::size_t next = p + 2;
  for (ast::Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (!isStateRecordLocal(declaration)) continue;
    // Running out of fields means that this walk and the one that built the record disagree, and a
    // cell must not be given the field of another variable.
    if (next >= fields.size()) RaiseInternalError(kExpectedIntermediateCodeSymbol, plan.payloadName);
    const qi::SymbolPtr& local = symbolOf(declaration);
    plan.localCells.push_back({local->Key(), local->DataType(), fields[next++]});
  }
  // A counted loop that suspends keeps its last value, evaluated once, across the calls.
  for (ast::ForStatement* loop : suspendingCountedLoops(function)) {
    if (next >= fields.size()) RaiseInternalError(kExpectedIntermediateCodeSymbol, plan.payloadName);
    const TypeDescriptor* type = loop->ControlVariable()->DataType();
    // The bound has no declaration in the source, so a hidden variable holds it during a call. As
    // a local cell it is saved and restored with the others, and loopBounds lets the loop's own
    // code find it.
    const qi::Address* kept = forInHiddenVariable(block, type);
    plan.loopBounds[loop] = kept;
    plan.localCells.push_back({kept->Name, type, fields[next++]});
  }
  return plan;
}

// Loads the record pointer from the frame parameter into a new held temporary. The dispatch, each
// emit and the exit call it for themselves, so none depends on a temporary made by another.
const qi::Address* generator::structInstancePointer(ast::Block* block, std::int64_t tokenIndex) {
  const qi::Address* place = qi::NewParameterAddress(arena, structGenerator->payloadName, structGenerator->payloadType,
                                                     0, structGenerator->payloadMode, qi::MemoryModifier::Value);
  return heldInstruction(block, qi::Operation::LoadVariable, place, nullptr,
                         newTemporary(block, structGenerator->payloadType), {}, tokenIndex);
}

// Stores one word in a field. The modifier says how the record is reached: Indirect inside the
// generator, which holds a pointer to it, and Value in the consumer, which holds the record
// itself.
void generator::structStoreField(const qi::Address* record, qi::MemoryModifier modifier,
                                 const ts::StructureField* field, const qi::Address* word, std::int64_t tokenIndex) {
  const qi::AddressProjection projection = qi::NewFieldPathProjection({field});
  appendProjectedStoreInstruction(record, modifier, &projection, word, nullptr, tokenIndex,
                                  qi::Operation::StoreStructureField);
}

// Compares the position with k and jumps to the label when they are equal; otherwise control falls
// through, which lets several tests stand one after another.
void generator::structJumpAtPosition(ast::Block* block, const qi::Address* position, std::int64_t k,
                                     const std::string& label, std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* literal = heldLiteralTemporary(block, int64, qi::Value(k), tokenIndex);
  const qi::Address* equal =
      heldInstruction(block, qi::Operation::Equal, position, literal, newTemporary(block, builtIn("bool")), {}, tokenIndex);
  jumpOnTest(qi::Operation::JumpEqual, equal, label, tokenIndex);
}

// Sends a call to the place its record asks for. The tests for 0 and for the finished position
// come before the restore: on the first call the consumer has filled only the parameters and the
// position, so the local fields hold nothing worth loading yet.
void generator::emitStructGeneratorDispatch(ast::Block* block) {
  const std::int64_t token = bodyToken(block);
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* record = structInstancePointer(block, token);
  const qi::Address* position =
      heldProjectedFieldLoad(block, record, qi::MemoryModifier::Indirect, structGenerator->positionField, int64, token);
  structJumpAtPosition(block, position, 0, structGenerator->startLabel, token);
  structJumpAtPosition(block, position, kFinished, blockLeaveLabel(block), token);
  for (const structCell& cell : structGenerator->localCells) {
    const qi::Address* word =
        heldProjectedFieldLoad(block, record, qi::MemoryModifier::Indirect, cell.field, cell.field->DataType(), token);
    // Restores the local from its word, cast back to the local's own type where the field has
    // another one. This must precede the jumps to the resume labels, because the code after them
    // expects the values the locals had at the emit.
    const qi::SymbolPtr local = intermediateCode->Lookup(cell.name);
    if (!local) RaiseInternalError(kExpectedIntermediateCodeSymbol, cell.name);
    intermediateCode->AppendInstruction(qi::Operation::StoreVariable, castUnlessOfType(block, word, cell.type, token),
                                        nullptr, variableAddressOf(arena, *local, 0, qi::MemoryModifier::Value), token);
  }
  // Index k answers to position k + 1, so position 2 jumps to resumeLabels[1].
  for (std::size_t k = 0; k < structGenerator->resumeLabels.size(); ++k) {
    structJumpAtPosition(block, position, static_cast<std::int64_t>(k + 1), structGenerator->resumeLabels[k], token);
  }
  // A position that matches no test leaves the block instead of running into the body, which
  // begins at the start label just below.
  jumpTo(blockLeaveLabel(block), token);
  branchTargetAt(structGenerator->startLabel, token);
}

// Suspends the body: the element goes into the value field, parameters and locals into theirs, and
// the emit's number into the position, then control leaves. The resume label comes right after the
// jump, so the next call goes on with the statement that follows the emit.
void generator::emitStructGeneratorEmit(ast::EmitStatement* statement, ast::Block* block, const qi::Address* value) {
  const std::int64_t token = statement->Index();
  auto found = structGenerator->emitNumbers.find(statement);
  if (found == structGenerator->emitNumbers.end()) RaiseInternalError(kUnexpectedResult);
  const std::int64_t k = found->second;
  const qi::Address* record = structInstancePointer(block, token);
  const qi::Address* pointed = cloneSelectionBaseAddress(record, qi::MemoryModifier::Indirect, nullptr);
  // A float element keeps its value: the value field has its type.
  structStoreField(pointed, qi::MemoryModifier::Indirect, structGenerator->valueField,
                   castUnlessOfType(block, value, structGenerator->valueField->DataType(), token), token);
  auto save = [&](const structCell& cell) {
    const qi::SymbolPtr local = intermediateCode->Lookup(cell.name);
    if (!local) RaiseInternalError(kExpectedIntermediateCodeSymbol, cell.name);
    const qi::Address* held =
        forInHiddenLoad(block, variableAddressOf(arena, *local, 0, qi::MemoryModifier::Value), cell.type, token);
    structStoreField(pointed, qi::MemoryModifier::Indirect, cell.field,
                     castUnlessOfType(block, held, cell.field->DataType(), token), token);
  };
  // Parameters are saved as well, since the body may have assigned to them since the call began.
  for (const structCell& cell : structGenerator->parameterCells) save(cell);
  for (const structCell& cell : structGenerator->localCells) save(cell);
  structStoreField(pointed, qi::MemoryModifier::Indirect, structGenerator->positionField,
                   copyIntegerLiteralToTemporary(block, builtIn("int64"), k, token), token);
  // The frame ends at the return and its places with it: the instances of the calls used as
  // values are closed here. None is still pulled from, since no for-in of such a body holds an emit.
  emitCallValueCloses(block, token);
  // The target lies behind the store of the finished position in emitStructGeneratorExit. Leaving
  // by the normal end instead would overwrite k with -1 and end the loop after one element.
  jumpTo(structGenerator->suspendOutLabel, token);
  branchTargetAt(structGenerator->resumeLabels[static_cast<std::size_t>(k - 1)], token);
}

// Ends the body. Control that runs off the end passes through the store and marks the record
// finished, while a suspending emit jumps to the label below it and keeps its number.
void generator::emitStructGeneratorExit(ast::Block* block, std::int64_t tokenIndex) {
  const qi::Address* record = structInstancePointer(block, tokenIndex);
  structStoreField(cloneSelectionBaseAddress(record, qi::MemoryModifier::Indirect, nullptr),
                   qi::MemoryModifier::Indirect, structGenerator->positionField,
                   copyIntegerLiteralToTemporary(block, builtIn("int64"), kFinished, tokenIndex), tokenIndex);
  branchTargetAt(structGenerator->suspendOutLabel, tokenIndex);
}

// Generates the consumer's side of the loop: it fills a record in its own frame once, then calls
// the generator with the record's address for each element. A generator that emits three elements
// is called four times, and the fourth call leaves -1 in the position.
void generator::generateForInStructGenerator(ast::ForInStatement* statement, ast::Block* block,
                                             const qi::Address* control, ast::FunctionDeclaration* function) {
  const std::int64_t token = statement->Index();
  ast::IdentifierUse* call = asIdentifierUse(statement->Container());
  const ts::StreamTypeDescriptor* stream = streamTypeOf(statement->Container()->DataType());
  const TypeDescriptor* int64 = builtIn("int64");
  const auto [head, next, exit] = takeLoopLabels(block);
  const ts::StructureTypeDescriptor* type = structGeneratorRecordType(function);
  const auto fields = recordFields(type);
  const std::size_t p = function->Parameters().size();
  const qi::Address* record = forInHiddenVariable(block, type);
  std::size_t j = 0;
  for (ast::Expression* argument : call->Arguments()) {
    // Argument j goes into field j, so an argument beyond the parameters would land in the
    // position field; it is refused here.
    if (argument == nullptr || j >= p) RaiseInternalError(kUnexpectedResult);
    argument->Accept(*this);
    const qi::Address* value = loadExpressionResult();
    structStoreField(record, qi::MemoryModifier::Value, fields[j], castUnlessOfType(block, value, fields[j]->DataType(), token),
                     token);
    ++j;
  }
  // Position 0 makes the first call begin at the start label. Without it the dispatch would test
  // whatever the record's place held before.
  structStoreField(record, qi::MemoryModifier::Value, fields[p], copyIntegerLiteralToTemporary(block, int64, 0, token),
                   token);
  const std::string name = getIntermediateCodeNameFromAbstractSyntaxSymbol(function->Symbol());
  const std::int64_t depth = levelsUpTo(call, function);
  auto pullAndLoad = [&](const std::string& to) {
    const qi::Address* address = heldVariableAddress(block, type, record->Name, token);
    intermediateCode->AppendInstruction(qi::Operation::Argument, address, nullptr, nullptr, token);
    intermediateCode->AppendInstruction(qi::Operation::Call, labelLiteral(name), integerLiteral("int32", depth), nullptr,
                                        token);
    // The position is tested before the value is read, because a finishing call emits nothing and
    // the value field still holds the previous element, or nothing at all if there was none.
    const qi::Address* position = heldProjectedFieldLoad(block, record, qi::MemoryModifier::Value, fields[p], int64, token);
    structJumpAtPosition(block, position, kFinished, to, token);
    const qi::Address* word =
        heldProjectedFieldLoad(block, record, qi::MemoryModifier::Value, fields[p + 1], fields[p + 1]->DataType(), token);
    // The word is cast to the stream's element type, which undoes the widening done at the emit.
    appendProjectedStoreInstruction(control, qi::MemoryModifier::Value, nullptr,
                                    castUnlessOfType(block, word, stream->ElementType(), token), nullptr, token,
                                    qi::Operation::StoreVariable);
  };
  forInLoopShape(statement, pullAndLoad, [] {}, head, next, exit);
  // Once the loop is over the record is marked finished, whatever position the last call left in
  // it; the dispatch would send a further call with it straight to the leave label.
  structStoreField(record, qi::MemoryModifier::Value, fields[p], copyIntegerLiteralToTemporary(block, int64, kFinished, token),
                   token);
}

}  // namespace vorn::generator
