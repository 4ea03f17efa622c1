// Descriptor layouts of heap-carrying types, the read-only tables they are stored in, and the
// runtime calls that home, release or register the descriptors of a value through them.
#include "vorn/generator/layouts.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/fingerprint.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// The runtime routines that walk a layout.
constexpr std::int64_t kDescriptorsHome = runtimeId(ostel::platform::RuntimeFunction::DescriptorsHome);
constexpr std::int64_t kDescriptorsHomeElements = runtimeId(ostel::platform::RuntimeFunction::DescriptorsHomeElements);
constexpr std::int64_t kDescriptorsRelease = runtimeId(ostel::platform::RuntimeFunction::DescriptorsRelease);
constexpr std::int64_t kDeferPushCellLayout = runtimeId(ostel::platform::RuntimeFunction::DeferPushCellLayout);
constexpr std::int64_t kDeferProgramLayout = runtimeId(ostel::platform::RuntimeFunction::DeferProgramLayout);

// Built-in strings have the Array kind too but are turned away here, so they get no fixed-array
// key and runsOf finds no runs in them.
const ts::ArrayTypeDescriptor* fixedArray(const TypeDescriptor* type) {
  if (type->Kind() != DataTypeKind::Array || type->IsBuiltInString()) return nullptr;
  return ts::AsInterface<ts::ArrayTypeDescriptor>(type);
}

}  // namespace

// Builds the key recursively from the outside in, and a named record ends the recursion with its
// name, without looking at its fields. An array of Row records gives "dynamic:record:Row", and
// array[1..3] of A gives "fixed[3]:record:A". listID treats two types with equal keys as one
// layout, so whatever changes the runs has to show in the key.
std::string descriptorLayoutKey(const TypeDescriptor* type) {
  if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type);
      record != nullptr && !record->StructureName().empty()) {
    return "record:" + record->StructureName();
  }
  if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
      dynamic != nullptr && type->Kind() == DataTypeKind::DynamicArray) {
    return "dynamic:" + descriptorLayoutKey(dynamic->ElementType());
  }
  // The element count is part of the key because it ends up in the runs: arrays of 3 and of 4
  // equal elements must not share a layout.
  if (const auto* array = fixedArray(type)) {
    return ostel::support::Format("fixed[%d]:", array->ElementCount()) + descriptorLayoutKey(array->ElementType());
  }
  // Records without a name end here as well, told apart by their kind and printed type.
  return ts::String(type->Kind()) + ":" + type->String();
}

// Gives each distinct key one entry in lists and returns its index. Works in mutual recursion with
// runsOf, which calls back here for the elements of a dynamic array, so a single call can add
// several lists.
std::int64_t descriptorLayoutBuilder::listID(const TypeDescriptor* type) {
  if (!ts::CarriesHeapStorage(type)) return -1;
  const std::string key = descriptorLayoutKey(type);
  if (auto it = listIDs.find(key); it != listIDs.end()) return it->second;
  // The id is taken before the runs are made, so a type that reaches itself again ends there.
  const auto id = static_cast<std::int64_t>(lists.size());
  // The empty list has to be appended together with the id: nested calls take their ids from
  // lists.size(), and this slot must already be occupied by then.
  listIDs.emplace(key, id);
  lists.emplace_back();
  std::vector<descriptorRun> runs = runsOf(type);
  // The list is looked up by index again, since nested calls may have grown the vector and moved
  // its elements, which would leave an earlier reference dangling.
  lists[static_cast<std::size_t>(id)].runs = std::move(runs);
  return id;
}

// Returns the runs with offsets relative to the start of a value of this type. Records and fixed
// arrays lie inside the value, so their parts are flattened into the caller's runs. A dynamic
// array is one descriptor, and what its elements hold goes into a separate list reached through
// nested. Types of other kinds return no runs.
std::vector<descriptorRun> descriptorLayoutBuilder::runsOf(const TypeDescriptor* type) {
  std::vector<descriptorRun> runs;
  auto add = [&](const descriptorRun& run) {
    // Counts the runs made at every level of the recursion, including inner ones that are copied
    // into an outer list afterwards, so the limit bounds the work done as well as the table. The
    // flag is never cleared: later calls return at once, and the lists left behind are incomplete.
    if (++madeRuns > kMaximumDescriptorRuns) {
      exceeded = true;
      return false;
    }
    runs.push_back(run);
    return true;
  };
  if (exceeded || type == nullptr) return runs;
  if (type->Kind() == DataTypeKind::DynamicArray) {
    const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
    const TypeDescriptor* element = dynamic != nullptr ? dynamic->ElementType() : nullptr;
    // Elements without heap storage give -1, yet their size is still recorded: an array of int64
    // becomes offset 0, count 1, stride 0, nested -1, element size 8.
    const std::int64_t nested = element != nullptr ? listID(element) : -1;
    add(descriptorRun{0, 1, 0, nested, element != nullptr ? element->Size() : 0});
    return runs;
  }
  if (type->Kind() == DataTypeKind::StringBuffer) {
    add(descriptorRun{0, 1, 0, -1, 0});
    return runs;
  }
  if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type)) {
    for (const auto* field : record->Fields()) {
      // The inner runs count from the start of the field, so the field's offset is added. With a
      // second dynamic array at byte 32 of a record, its run moves from 0 to 32. Scalar fields
      // contribute nothing.
      for (descriptorRun run : runsOf(field->DataType())) {
        run.offset += field->ByteOffset();
        if (!add(run)) return runs;
      }
    }
    return runs;
  }
  if (const auto* array = fixedArray(type)) {
    const std::int64_t n = array->ElementCount();
    const std::int64_t s = array->ElementType()->Size();
    // An empty array holds no descriptors, so a type can have a list without runs;
    // descriptorLayoutOf treats that at the top level as no layout.
    if (n <= 0) return runs;
    for (const descriptorRun& r : runsOf(array->ElementType())) {
      // The old stride can be dropped, as a run of one descriptor never steps. For three 40-byte
      // records with a descriptor at byte 8, the run (offset 8, count 1) becomes offset 8, count
      // 3, stride 40.
      if (r.count == 1) {
        // One descriptor per element: a single run across the elements.
        if (!add(descriptorRun{r.offset, n, s, r.nested, r.elementSize})) return runs;
        continue;
      }
      // A run has one stride, so a run that already steps cannot take a second one. Two outer
      // elements of 120 bytes turn a run at offset 8 with count 3 into two such runs, at 8 and
      // 128.
      for (std::int64_t i = 0; i < n; ++i) {
        if (!add(descriptorRun{r.offset + s * i, r.count, r.stride, r.nested, r.elementSize})) return runs;
      }
    }
  }
  return runs;
}

// Starts from an empty builder, so the type itself gets id 0 and its runs come first in the table.
// The lists are then joined into one flat table, with layout ids replaced by positions in it.
descriptorLayout descriptorLayoutOf(const TypeDescriptor* type) {
  descriptorLayoutBuilder builder;
  builder.listID(type);
  descriptorLayout layout;
  // Tested before the lists are read, because they are incomplete once the limit is passed.
  if (builder.exceeded) {
    layout.exceeded = true;
    return layout;
  }
  if (builder.lists.empty() || builder.lists.front().runs.empty()) return layout;
  // All start positions are worked out before any row is written, since a run may refer to a list
  // that comes later. Positions count runs, not words: lists of 1 and 1 runs start at 0 and 1, and
  // the second one begins at word 6.
  std::vector<std::int64_t> starts;
  std::int64_t position = 0;
  for (const auto& list : builder.lists) {
    starts.push_back(position);
    position += static_cast<std::int64_t>(list.runs.size());
  }
  for (const auto& list : builder.lists) {
    for (const descriptorRun& run : list.runs) {
      const bool nested = run.nested >= 0;
      // Without a nested layout the index falls back to 0 and goes unused; the row then gets -1
      // and 0 for the nested start and length.
      const auto id = static_cast<std::size_t>(nested ? run.nested : 0);
      layout.table.insert(layout.table.end(),
                          {run.offset, run.count, run.stride, nested ? starts[id] : -1,
                           nested ? static_cast<std::int64_t>(builder.lists[id].runs.size()) : 0, run.elementSize});
    }
  }
  // Covers list 0 alone; the runs of nested lists are reached through the start and length stored
  // in each row.
  layout.runCount = static_cast<std::int64_t>(builder.lists.front().runs.size());
  layout.found = true;
  return layout;
}

std::string readOnlyTableName(const std::string& prefix, const std::vector<std::int64_t>& values) {
  std::string printed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The separator keeps different lists apart: without it, 1 2 and 12 would print the same and
    // share a name.
    if (i > 0) printed += ' ';
    printed += std::to_string(values[i]);
  }
  return prefix + ts::Sha256Hex(printed).substr(0, 32);
}

const qi::Address* generator::readOnlyTableBase(ast::Block* block, const std::string& prefix,
                                                const TypeDescriptor* elementType,
                                                const std::vector<std::int64_t>& values, std::int64_t tokenIndex) {
  return constantTableBase(block, readOnlyTableName(prefix, values), elementType, values, tokenIndex);
}

// Registers the values under the name and emits the instruction that refers to them. From there on
// the name returned by the registration is used, not the one passed in.
const qi::Address* generator::constantTableBase(ast::Block* block, const std::string& name,
                                                const TypeDescriptor* elementType,
                                                const std::vector<std::int64_t>& values, std::int64_t tokenIndex) {
  std::vector<qi::Value> words;
  words.reserve(values.size());
  for (std::int64_t value : values) words.emplace_back(value);
  const std::string registered = intermediateCode->RegisterConstantTable(name, elementType->Size(), false, std::move(words));
  const auto* registry = block->TypeRegistry();
  // Describes the table as an array indexed from 0 with one element per value, so that the
  // resulting pointer has the type of the whole table.
  ts::ArrayDimensionSpecification dimension;
  dimension.IndexType = builtIn("int64");
  dimension.LowerBound = 0;
  dimension.Size = static_cast<std::int64_t>(values.size());
  dimension.ValueSource.clear();
  const auto* array = ts::NewArrayTypeDescriptorWithDimensions(registry->Arena(), registered, elementType, false,
                                                               static_cast<ts::DataTypeOrigin>(1), registry->Abi(),
                                                               {dimension});
  return constantTableAddress(block, registered, pointerToSelectionType(block, array), tokenIndex);
}

// Refers to the table by name through a single CopyLiteral, whose literal has the pointer type and
// the name as its value. Each call makes a new temporary.
const qi::Address* generator::constantTableAddress(ast::Block* block, const std::string& name,
                                                   const TypeDescriptor* pointer, std::int64_t tokenIndex) {
  const qi::Address* temporary = newTemporary(block, pointer);
  intermediateCode->AppendTemporaryAddress(block->Id(), temporary);
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, qi::NewLiteralAddress(arena, pointer, qi::Value(name)),
                                      labelLiteral(name), temporary, tokenIndex);
  return temporary;
}

// Computes the layout and its name once per type descriptor, and also remembers types that have no
// layout. The instructions are emitted anew on each call: first the table address, then the number
// of top-level runs.
std::optional<std::pair<const qi::Address*, const qi::Address*>> generator::descriptorLayoutArguments(
    ast::Block* block, const TypeDescriptor* type, std::int64_t tokenIndex) {
  auto known = descriptorLayouts.find(type);
  if (known == descriptorLayouts.end()) {
    descriptorLayout layout = descriptorLayoutOf(type);
    // The name is taken from the table here because the next statement moves the layout away.
    std::string name = layout.found && !layout.exceeded ? readOnlyTableName("layout.", layout.table) : std::string();
    known = descriptorLayouts.emplace(type, knownDescriptorLayout{std::move(layout), std::move(name)}).first;
  }
  const descriptorLayout& layout = known->second.layout;
  // An exceeded layout has found unset too, so this test must come first; otherwise an oversized
  // type would pass for one without descriptors.
  if (layout.exceeded) stop(tokenIndex, "descriptor layouts of more than 65536 runs");
  if (!layout.found) return std::nullopt;
  const qi::Address* table = constantTableBase(block, known->second.tableName, builtIn("int64"), layout.table, tokenIndex);
  const qi::Address* runs = emitMaterializedIntegerLiteral(block, layout.runCount, tokenIndex);
  return std::make_pair(table, runs);
}

void generator::emitDescriptorsHome(ast::Block* block, const qi::Address* value, const TypeDescriptor* type,
                                    const qi::Address* head, std::int64_t tokenIndex) {
  auto layout = descriptorLayoutArguments(block, type, tokenIndex);
  if (!layout) return;
  emitRuntimeCall(block, kDescriptorsHome, {value, layout->first, layout->second, head}, nullptr, tokenIndex);
}

// Uses the layout of the element type, not of the array. An array of int64 has a layout itself but
// its elements have none, so no call is emitted for it.
void generator::emitDescriptorsHomeElements(ast::Block* block, const qi::Address* array, const TypeDescriptor* type,
                                            std::int64_t tokenIndex) {
  const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
  if (type->Kind() != DataTypeKind::DynamicArray || dynamic == nullptr) return;
  auto layout = descriptorLayoutArguments(block, dynamic->ElementType(), tokenIndex);
  if (!layout) return;
  const qi::Address* size = emitMaterializedIntegerLiteral(block, dynamic->ElementType()->Size(), tokenIndex);
  emitRuntimeCall(block, kDescriptorsHomeElements, {array, size, layout->first, layout->second}, nullptr, tokenIndex);
}

void generator::emitDescriptorsRelease(ast::Block* block, const qi::Address* value, const TypeDescriptor* type,
                                       std::int64_t tokenIndex) {
  auto layout = descriptorLayoutArguments(block, type, tokenIndex);
  if (!layout) return;
  emitRuntimeCall(block, kDescriptorsRelease, {value, layout->first, layout->second}, nullptr, tokenIndex);
}

// The result tells the caller whether a call was emitted; false means the type has no layout and
// nothing was added to the block.
bool generator::emitDeferCellLayout(ast::Block* block, const qi::Address* head, const qi::Address* cell,
                                    const TypeDescriptor* type, std::int64_t tokenIndex) {
  auto layout = descriptorLayoutArguments(block, type, tokenIndex);
  if (!layout) return false;
  emitRuntimeCall(block, kDeferPushCellLayout, {head, cell, layout->first, layout->second}, nullptr, tokenIndex);
  return true;
}

bool generator::emitDeferProgramLayout(ast::Block* block, const qi::Address* cell, const TypeDescriptor* type,
                                       std::int64_t tokenIndex) {
  auto layout = descriptorLayoutArguments(block, type, tokenIndex);
  if (!layout) return false;
  emitRuntimeCall(block, kDeferProgramLayout, {cell, layout->first, layout->second}, nullptr, tokenIndex);
  return true;
}

// Skipped variables leave no instructions behind, because the head is chosen before the variable's
// address is emitted.
void generator::emitBlockDescriptorHomes(ast::Block* block) {
  if (block->IsRootBlock()) return;
  for (ast::Declaration* declaration : block->DeclarationScope()->DeclarationList()) {
    if (declaration->Kind() != ast::NodeKind::VariableDeclaration || !declaration->Symbol()) continue;
    const qi::SymbolPtr* found = knownSymbolOf(declaration);
    if (found == nullptr || !ts::CarriesHeapStorage((*found)->DataType())) continue;
    const qi::SymbolPtr& symbol = *found;
    const std::int64_t token = declaration->Index();
    const qi::Address* head = nullptr;
    // The result lives on in the caller's region; the other variables in the function's own,
    // which a function without a defer head does not have.
    if (declaration == block->ReturnVariable()) {
      head = emitResultRegionHead(block, token);
    } else if (!deferHeadName.empty()) {
      head = emitLoadDeferHeadAddress(block, deferHeadName, 0, token);
    } else {
      continue;
    }
    const qi::Address* address = emitVariableAddress(block, symbol, token);
    emitDescriptorsHome(block, address, symbol->DataType(), head, token);
  }
}

// Does for the variables of a compound statement what emitBlockDescriptorHomes does for those of a
// block, but with the scope's chain head, and with the statement's token on every instruction
// instead of the declaration's.
void generator::emitScopeDescriptorHomes(ast::CompoundStatement* statement) {
  ast::Block* block = blockOf(statement);
  if (statement->DeclarationScope() == nullptr || block == nullptr) return;
  const std::int64_t token = statement->Index();
  for (ast::Declaration* declaration : statement->DeclarationScope()->DeclarationList()) {
    if (declaration->Kind() != ast::NodeKind::VariableDeclaration || !declaration->Symbol()) continue;
    const qi::SymbolPtr* found = knownSymbolOf(declaration);
    if (found == nullptr || !ts::CarriesHeapStorage((*found)->DataType())) continue;
    const qi::SymbolPtr& symbol = *found;
    auto head = scopeChainHead(statement);
    if (!head) continue;
    const qi::Address* address = emitVariableAddress(block, symbol, token);
    // The head carries its own block, which is passed along with its name rather than assuming the
    // statement's block.
    const qi::Address* headAddress = emitRegionHeadAddress(block, head->name, head->block, token);
    emitDescriptorsHome(block, address, symbol->DataType(), headAddress, token);
  }
}

}  // namespace vorn::generator
