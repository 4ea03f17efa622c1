// Tasks: the task scope record a block keeps in its frame, the prologue by which a task body
// takes its arguments out of the packed argument words, and the schedule statement that packs
// them and hands the task to the runtime.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "vorn/ast/node.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/walks.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::OutputKind;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;

namespace {

// Eight int64 words make a record of 64 bytes. setupTaskScopeSlot takes both the array type and
// the number of zeroing stores from this constant, so the two stay in step.
constexpr std::int64_t kScopeRecordWords = 8;
constexpr std::int64_t kScopeRecordUsage = 4;
// Each hidden variable made with this count is touched twice: one store fills it, then either its
// address is taken or a load goes through it.
constexpr std::int64_t kSnapshotUsage = 2;
constexpr std::int64_t kTaskScopeSetOwner = runtimeId(RuntimeFunction::TaskScopeSetOwner);
constexpr std::int64_t kTaskOwnScope = runtimeId(RuntimeFunction::TaskOwnScope);

// Gives the set-up code a source position: the index of the body's statement, or the block's own
// index when it has no statement.
std::int64_t bodyToken(ast::Block* block) {
  return block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
}

// The root block and a block without a function answer false before the function is asked for its
// kind, so the last line never follows a null pointer.
bool isTaskOrGeneratorBody(ast::Block* block) {
  if (block->IsRootBlock() || block->Function() == nullptr) return false;
  return block->Function()->IsTaskDeclaration() || block->Function()->IsGeneratorDeclaration();
}

// Values that a cast to a word would not carry: aggregates, the built-in string (a cast keeps only
// its data word), floats and anything wider than a word. They travel as the address of a
// snapshot.
bool ridesTheGather(const TypeDescriptor* type) {
  if (type == nullptr) return false;
  // These tests do not depend on the size alone: a record with a single int64 field fits in a word
  // and still goes by address.
  if (ts::IsAggregateType(type) || type->IsBuiltInString() || type->Size() > 8) return true;
  // Numeric without Ordinal picks out the floats. A float64 fits in a word, yet it is gathered
  // with size 8, because a cast to int64 would convert the number instead of keeping its bits.
  return type->HasCapability(ts::DataTypeCapability::Numeric) && !type->HasCapability(ts::DataTypeCapability::Ordinal);
}

}  // namespace

// Both settings must say Program. A unit compiled as a library for a program's binary is not the
// main unit, and its root block gets no record for shared cells alone.
bool generator::mainUnit() const {
  return options.BinaryKind == OutputKind::Program && options.CompilationKind == OutputKind::Program;
}

const TypeDescriptor* generator::taskWordArrayType(ast::Block* block, std::int64_t words) {
  // One descriptor is kept for each word count, and blocks that ask for the same length share it.
  // try_emplace looks up and reserves in one step, so a second request for 8 words returns the
  // descriptor made by the first.
  auto [found, made] = taskWordArrayTypes.try_emplace(words, nullptr);
  if (!made) return found->second;
  const auto* registry = block->TypeRegistry();
  const TypeDescriptor* int64 = builtIn("int64");
  ts::ArrayDimensionSpecification dimension;
  dimension.IndexType = int64;
  // With lower bound 0 the literal index of a store is also the word's distance from the start:
  // word 3 lies at byte 24.
  dimension.LowerBound = 0;
  dimension.Size = words;
  found->second = ts::NewArrayTypeDescriptorWithDimensions(registry->Arena(), "", int64, false, int64->Origin(),
                                                           registry->Abi(), {dimension});
  return found->second;
}

const qi::Address* generator::heldVariableAddress(ast::Block* block, const TypeDescriptor* type,
                                                  const std::string& name, std::int64_t tokenIndex) {
  // The Address modifier makes the load yield where the variable lives, not what it holds, which
  // is why the result temporary has the type pointer to `type`.
  qi::Address* variable = qi::NewVariableAddress(arena, name, type, 0, qi::MemoryModifier::Address);
  if (const qi::SymbolPtr symbol = intermediateCode->Lookup(name)) variable->TemporaryNumber = qi::OperandNumber(*symbol);
  return heldInstruction(block, qi::Operation::LoadVariable, variable, nullptr, newTemporary(block, pointerTo(type)),
                         {}, tokenIndex);
}

const qi::Address* generator::heldTaskScopeAddress(ast::Block* block, std::int64_t tokenIndex) {
  // setupTaskScopeSlot must have run for this block first, since it fills the map. Using find
  // keeps a failed lookup from leaving an empty entry behind.
  auto found = taskScopeSlots.find(block->Id());
  // The analyzer admits the scope intrinsics and the schedule statement only where the block
  // starts tasks, which gives it a record.
  if (found == taskScopeSlots.end()) RaiseInternalError(kExpectedIntermediateCodeSymbol, "task scope of " + blockLeaveLabel(block));
  return emitTemporaryAddress(block, found->second, tokenIndex);
}

// Judges by the syntax tree, so it can answer before any code for the statement exists. A block
// without a statement starts no tasks.
bool generator::blockContainsScheduleStatement(ast::Block* block) {
  bool found = false;
  if (block->Statement() == nullptr) return false;
  walkSubtree<false>(block->Statement(), [&](ast::Node* node) {
    // A nested function's schedules belong to its own body.
    if (node->Kind() == ast::NodeKind::Block) return false;
    found = node->Kind() == ast::NodeKind::ScheduleStatement;
    return found;
  });
  return found;
}

// Must run before the block's schedule statements are lowered, because they look the record up by
// block id. The stores of zero come before the runtime calls, so the runtime is handed a cleared
// record and not whatever the frame held.
void generator::setupTaskScopeSlot(ast::Block* block) {
  // A block that starts tasks keeps its children's scope, and one whose cells tasks share keeps
  // their lock. Outside a program's main unit depth 0 has no activation of its own: its cells are
  // the process's, locked without a record.
  const bool ownsSharedCells = block->OwnsSharedCells() && (!block->IsRootBlock() || mainUnit());
  // Either reason is enough. The root block of a program whose task locks a global gets a record
  // here even if it schedules nothing itself.
  if (!blockContainsScheduleStatement(block) && !ownsSharedCells) return;
  const std::int64_t token = bodyToken(block);
  const TypeDescriptor* words = taskWordArrayType(block, kScopeRecordWords);
  const qi::Address* record = newHiddenVariable(block, block->UniqueName(U'v'), words, kScopeRecordUsage);
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::AddressProjection projection = qi::NewArrayElementProjection(int64, 0);
  for (std::int64_t i = 0; i < kScopeRecordWords; ++i) {
    const qi::Address* zero = copyIntegerLiteralToTemporary(block, int64, 0, token);
    const qi::Address* index = copyIntegerLiteralToTemporary(block, int64, i, token);
    appendProjectedStoreInstruction(record, qi::MemoryModifier::Value, &projection, zero, index, token,
                                    qi::Operation::StoreArrayElement);
  }
  taskScopeSlots[block->Id()] = record;
  emitRuntimeCall(block, kTaskScopeSetOwner, {emitTemporaryAddress(block, record, token)}, nullptr, token);
  // A procedure that schedules tasks stops after the first call. A task that schedules a child
  // makes both, and the owner is set before the record is passed to the second call.
  if (isTaskOrGeneratorBody(block)) {
    emitRuntimeCall(block, kTaskOwnScope, {emitTemporaryAddress(block, record, token)}, nullptr, token);
  }
}

// The counterpart of packArgumentWords. The routine receives one payload pointer in place of its
// declared parameters, and this code copies each of them into its local. Offsets count from the
// first argument word, not from word 0 of the packed record: a schedule statement stores argument
// i at word 1 + i, and the body reads it at byte 8 * i.
void generator::setupTaskBodyPrologue(ast::Block* block) {
  if (block->IsRootBlock()) return;
  ast::FunctionDeclaration* function = block->Function();
  const auto* type = asFunctionType(function->DataType());
  if (type == nullptr || !(type->IsTask() || type->IsGenerator())) return;
  const auto parameters = function->Parameters();
  // Without parameters there is nothing to copy, so the payload is neither looked up nor loaded.
  if (parameters.empty()) return;
  const std::int64_t token = bodyToken(block);
  const std::string& name = getIntermediateCodeNameFromAbstractSyntaxSymbol(function->Symbol());
  const qi::SymbolPtr symbol = intermediateCode->Lookup(name);
  if (!symbol || symbol->Content()->Function->ParameterNames.empty()) RaiseInternalError(kExpectedIntermediateCodeSymbol, name);
  // The payload is the first name in the routine's own parameter list. The declared parameters are
  // locals at this level, which the loop below fills.
  const std::string& payloadName = symbol->Content()->Function->ParameterNames.front();
  const qi::SymbolPtr payload = intermediateCode->Lookup(payloadName);
  if (!payload || payload->EntryKind() != qi::EntryKind::Parameter) RaiseInternalError(kExpectedIntermediateCodeSymbol, payloadName);
  const qi::Address* place = qi::NewParameterAddress(arena, payloadName, payload->DataType(), 0,
                                                     payload->Content()->Parameter->PassingMode,
                                                     qi::MemoryModifier::Value);
  // The pointer is loaded once, and each parameter is then read relative to this temporary.
  const qi::Address* words = heldInstruction(block, qi::Operation::LoadVariable, place, nullptr,
                                             newTemporary(block, payload->DataType()), {}, token);
  const TypeDescriptor* int64 = builtIn("int64");
  // A state record keeps parameter i in its field i.
  const ts::StructureTypeDescriptor* record = isStateRecordGenerator(function) ? structGeneratorRecordType(function) : nullptr;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const qi::SymbolPtr& local = symbolOf(parameters[i]);
    const TypeDescriptor* localType = local->DataType();
    const auto offset = static_cast<std::int64_t>(8 * i);
    // A state record has typed fields, so neither the stride of eight bytes nor the gather
    // applies: the field is loaded with its own type and cast only if the local's type differs.
    if (record != nullptr) {
      const ts::StructureField* field = record->Fields()[i];
      const qi::Address* word =
          heldProjectedFieldLoad(block, words, qi::MemoryModifier::Indirect, field, field->DataType(), token);
      intermediateCode->AppendInstruction(qi::Operation::StoreVariable, castUnlessOfType(block, word, localType, token),
                                          nullptr, variableAddressOf(arena, *local, 0, qi::MemoryModifier::Value), token);
      continue;
    }
    // Decided before the plain path, because the word here is an address. Read as a plain word, a
    // float64 parameter would receive the pointer's bits as its number. The packing side applies
    // the same predicate to the argument's type, so a change to it affects both directions.
    if (ridesTheGather(localType)) {
      const qi::Address* word = heldDynamicArrayField(block, words, nullptr, offset, int64, token);
      unpackGatheredTaskParameter(block, word, localType, local->Key(), token);
      continue;
    }
    // A type that travels uncast, such as uint64, is read from the word as itself and needs no
    // cast afterwards. Others are read as int64: an int32 is then cast down, and an int64 is
    // stored as it is.
    const qi::Address* word =
        heldDynamicArrayField(block, words, nullptr, offset, travelsUncast(localType) ? localType : int64, token);
    if (!word->DataType->Equal(localType)) word = heldCastTemporary(block, word, localType, token);
    intermediateCode->AppendInstruction(qi::Operation::StoreVariable, word, nullptr,
                                        variableAddressOf(arena, *local, 0, qi::MemoryModifier::Value), token);
  }
}

// Moves bits between types without a range check: a uint64 with all bits set comes out as the
// int64 -1. `type` must not be wider than the value's own type, or the load would read past the
// held storage.
const qi::Address* generator::reinterpretedWord(ast::Block* block, const qi::Address* value,
                                               const TypeDescriptor* type, std::int64_t tokenIndex) {
  // The value's own storage, read through a pointer to the other type: a cast between two
  // pointers changes no bit and checks nothing.
  const qi::Address* held = newHiddenVariable(block, block->UniqueName(U'v'), value->DataType, kSnapshotUsage);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr, held, tokenIndex);
  // The cast pointer gets a variable of its own, because the indirect load below starts from a
  // variable and follows the address it holds.
  const qi::Address* through = newHiddenVariable(block, block->UniqueName(U'v'), pointerTo(type), kSnapshotUsage);
  intermediateCode->AppendInstruction(
      qi::Operation::StoreVariable, heldCastTemporary(block, emitTemporaryAddress(block, held, tokenIndex), pointerTo(type), tokenIndex),
      nullptr, through, tokenIndex);
  return heldInstruction(block, qi::Operation::LoadVariable,
                         cloneSelectionBaseAddress(through, qi::MemoryModifier::Indirect, nullptr), nullptr,
                         newTemporary(block, type), {}, tokenIndex);
}

// Undoes one entry of snapshotGatheredArguments: the word is cast back to a pointer and the whole
// value behind it is copied into the local, so later assignments to the parameter do not reach the
// snapshot.
void generator::unpackGatheredTaskParameter(ast::Block* block, const qi::Address* word, const TypeDescriptor* type,
                                            const std::string& name, std::int64_t tokenIndex) {
  const TypeDescriptor* pointer = pointerTo(type);
  const qi::Address* snapshot = newHiddenVariable(block, block->UniqueName(U'v'), pointer, kSnapshotUsage);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, heldCastTemporary(block, word, pointer, tokenIndex),
                                      nullptr, snapshot, tokenIndex);
  const qi::Address* value =
      heldInstruction(block, qi::Operation::LoadVariable,
                      cloneSelectionBaseAddress(snapshot, qi::MemoryModifier::Indirect, nullptr), nullptr,
                      newTemporary(block, type), {}, tokenIndex);
  const qi::SymbolPtr local = intermediateCode->Lookup(name);
  if (!local) RaiseInternalError(kExpectedIntermediateCodeSymbol, name);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr,
                                      variableAddressOf(arena, *local, 0, qi::MemoryModifier::Value), tokenIndex);
}

// Rewrites `arguments` in place: a gathered value is replaced by the address of its copy, while
// the other entries stay as they were. The returned list is in ascending argument order.
std::vector<generator::gatheredArgument> generator::snapshotGatheredArguments(
    ast::Block* block, std::vector<const qi::Address*>& arguments, std::int64_t tokenIndex) {
  std::vector<gatheredArgument> gathered;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The type is taken before the entry is overwritten. Afterwards the entry is a pointer, and
    // its size would be recorded in place of the value's, such as 24 for a record of three int64.
    const TypeDescriptor* type = arguments[i]->DataType;
    if (!ridesTheGather(type)) continue;
    const qi::Address* snapshot = newHiddenVariable(block, block->UniqueName(U'v'), type, kSnapshotUsage);
    intermediateCode->AppendInstruction(qi::Operation::StoreVariable, arguments[i], nullptr, snapshot, tokenIndex);
    arguments[i] = emitTemporaryAddress(block, snapshot, tokenIndex);
    // The position is the argument's index, not its word in the packed record. For the arguments
    // (int32, record) the entry has position 1.
    gathered.push_back({static_cast<std::int64_t>(i), type->Size()});
  }
  return gathered;
}

// Writes the argument words and then a pair of position and size for each gathered one. The
// caller's `store` decides where a word lands. With firstWord 1, two arguments and one gathered
// value, the arguments take words 1 and 2 and the pair takes words 3 and 4.
void generator::storeActivationArguments(ast::Block* block, const std::vector<const qi::Address*>& arguments,
                                         const std::vector<gatheredArgument>& gathered, std::int64_t firstWord,
                                         const std::function<void(std::int64_t, const qi::Address*)>& store,
                                         std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  const auto n = static_cast<std::int64_t>(arguments.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const qi::Address* value = arguments[static_cast<std::size_t>(i)];
    // Gathered values are addresses by now, so each entry fills at most one word. A uint64 goes
    // through its bits, because a value cast would check its range.
    if (travelsUncast(value->DataType)) {
      value = reinterpretedWord(block, value, int64, tokenIndex);
    } else if (!value->DataType->Equal(int64)) {
      value = heldCastTemporary(block, value, int64, tokenIndex);
    }
    store(firstWord + i, value);
  }
  for (std::size_t j = 0; j < gathered.size(); ++j) {
    const auto at = firstWord + n + 2 * static_cast<std::int64_t>(j);
    store(at, copyIntegerLiteralToTemporary(block, int64, gathered[j].position, tokenIndex));
    store(at + 1, copyIntegerLiteralToTemporary(block, int64, gathered[j].size, tokenIndex));
  }
}

// Builds the record as a count word, the header words, the argument words and the gather pairs.
// All arguments are evaluated from left to right before the first snapshot is made.
const qi::Address* generator::packArgumentWords(ast::Block* block, ast::IdentifierUse* call,
                                                const std::vector<std::int64_t>& header, std::int64_t tokenIndex) {
  std::vector<const qi::Address*> arguments;
  for (ast::Expression* argument : call->Arguments()) {
    if (argument == nullptr) RaiseInternalError(kUnexpectedResult);
    argument->Accept(*this);
    // Fetched straight after the visit, since visiting the next argument produces a result of its
    // own.
    arguments.push_back(loadExpressionResult());
  }
  const std::vector<gatheredArgument> gathered = snapshotGatheredArguments(block, arguments, tokenIndex);
  const auto n = static_cast<std::int64_t>(arguments.size());
  const auto g = static_cast<std::int64_t>(gathered.size());
  const auto first = 1 + static_cast<std::int64_t>(header.size());
  const std::int64_t count = first + n + 2 * g;
  // The usage is one store for each word plus the one time the caller takes the record's address:
  // 6 for a record of five words.
  const qi::Address* record = newHiddenVariable(block, block->UniqueName(U'v'), taskWordArrayType(block, count), count + 1);
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::AddressProjection projection = qi::NewArrayElementProjection(int64, 0);
  auto store = [&](std::int64_t at, const qi::Address* value) {
    const qi::Address* index = copyIntegerLiteralToTemporary(block, int64, at, tokenIndex);
    appendProjectedStoreInstruction(record, qi::MemoryModifier::Value, &projection, value, index, tokenIndex,
                                    qi::Operation::StoreArrayElement);
  };
  // The low 32 bits hold the byte length of the argument words, and the gather count starts at bit
  // 32. Two arguments with one gathered give 16 + 4294967296 = 4294967312, and a task without
  // arguments gives 0. Header words are not counted.
  store(0, copyIntegerLiteralToTemporary(block, int64, n * 8 | g << 32, tokenIndex));
  for (std::size_t i = 0; i < header.size(); ++i) {
    store(1 + static_cast<std::int64_t>(i), copyIntegerLiteralToTemporary(block, int64, header[i], tokenIndex));
  }
  storeActivationArguments(block, arguments, gathered, first, store, tokenIndex);
  return record;
}

void generator::VisitScheduleStatement(ast::ScheduleStatement* statement) {
  if (statement->Into() != nullptr) {
    lowerScheduleIntoChannel(statement);
    return;
  }
  ast::Block* block = blockOf(statement);
  const std::int64_t token = statement->Index();
  ast::IdentifierUse* task = statement->Task();
  auto* function = task != nullptr ? ast::AsFunctionDeclaration(task->Declaration()) : nullptr;
  if (function == nullptr) RaiseInternalError(kExpectedAbstractSyntaxSymbol, statement->String());
  const qi::Address* record = packArgumentWords(block, task, {}, token);
  const qi::Address* recordAddress = emitTemporaryAddress(block, record, token);
  const qi::Address* scope = heldTaskScopeAddress(block, token);
  // The scope address stands in the instruction's result position although it is an input:
  // TaskSchedule reads all three operands here and no temporary is made for a result.
  intermediateCode->AppendInstruction(qi::Operation::TaskSchedule,
                                      labelLiteral(getIntermediateCodeNameFromAbstractSyntaxSymbol(function->Symbol())),
                                      recordAddress, scope, token);
}

// The prologue has already copied the parameter into its local, so a use loads an ordinary named
// place and does not go back to the payload.
void generator::loadTaskParameterLocal(ast::Block* block, ast::IdentifierUse* use, const qi::SymbolPtr& symbol) {
  loadNamedPlace(block, use, symbol, false);
}

}  // namespace vorn::generator
