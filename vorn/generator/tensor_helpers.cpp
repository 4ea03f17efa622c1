// The helpers every tensor lowering shares: element codes, product selectors, scalar cells and
// facts blocks; the hand-over of a plainly named tensor by address; the facts of an operand
// (literals of a static shape, descriptor words of a dynamic one); the run-time extent guard and
// the sizing of a dynamic result.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator::tensor {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::DataTypeKind;
using ts::TensorClass;

namespace {

// Where heldDynamicArrayField finds the descriptor words used here: the data word, the total
// element count and the column count. No word is read for the row count; tensorOperandRows works
// it out from the other two.
constexpr std::int64_t kDataWord = 0;
constexpr std::int64_t kLengthWord = 8;
constexpr std::int64_t kColumnWord = 32;
// The failure number that emitTensorExtentGuard hands to the runtime when two extents differ.
constexpr std::int32_t kExtentMismatch = 24;

// Raises an internal error and does not return, so the shape helpers below can use a pointer right
// after testing it. A null type is accepted and reported as "none".
[[noreturn]] void brokenShape(const TypeDescriptor* type) {
  RaiseInternalError(kUnrecognizedIdentifierKind, "tensor shape of " + (type != nullptr ? type->String() : "none"));
}

}  // namespace

// Makes a temporary of an unnamed array type with the given number of cells, indexed by int64 from
// 0. The array type is built afresh for each call in the arena of the block's registry. No store
// is emitted, so the caller must fill a cell before anything reads it.
const qi::Address* tensorCellArray(generator& g, ast::Block* block, const TypeDescriptor* element, std::int64_t size) {
  const auto* registry = block->TypeRegistry();
  ts::ArrayDimensionSpecification dimension;
  dimension.IndexType = g.builtIn("int64");
  dimension.LowerBound = 0;
  dimension.Size = size;
  const TypeDescriptor* arrayType = ts::NewArrayTypeDescriptorWithDimensions(
      registry->Arena(), "", element, false, element->Origin(), registry->Abi(), {dimension});
  return resultTemporary(g, block, arrayType);
}

// Reads one cell at an index known while generating. The index is first put in a temporary,
// because LoadArrayElement takes it as an operand.
const qi::Address* loadTensorCell(generator& g, ast::Block* block, const qi::Address* cells,
                                  const TypeDescriptor* element, std::int64_t index, std::int64_t token) {
  const qi::Address* at = int64Fact(g, block, index, token);
  const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
  // The projection goes on a clone of the address, so the record the caller holds for the whole
  // array stays usable without it.
  const qi::Address* base = g.cloneSelectionBaseAddress(cells, qi::MemoryModifier::Value, &projection);
  const qi::Address* value = resultTemporary(g, block, element);
  g.intermediateCode->AppendInstruction(qi::Operation::LoadArrayElement, base, at, value, token);
  return value;
}

// Strips one Tracked layer and hands any other type back as it is, null included. The shape
// queries below go through it, so a tracked tensor answers like the tensor inside.
const TypeDescriptor* unwrapped(const TypeDescriptor* type) {
  if (type != nullptr && type->Kind() == DataTypeKind::Tracked) {
    return static_cast<const ts::TrackedTypeDescriptor*>(type)->InnerType();
  }
  return type;
}

bool isTensor(const TypeDescriptor* type) { return ts::TensorClassOf(unwrapped(type)) != TensorClass::Plain; }
// Both tests are needed: a dynamic array of class Plain is no tensor, and a tensor of another kind
// has no descriptor to read words from.
bool isDynamicTensor(const TypeDescriptor* type) {
  const TypeDescriptor* inner = unwrapped(type);
  return inner != nullptr && inner->Kind() == DataTypeKind::DynamicArray && isTensor(inner);
}
// Holds for the Array kind alone, so a dynamic tensor is refused before its device property is
// asked for.
bool isDeviceTensor(const TypeDescriptor* type) {
  const TypeDescriptor* inner = unwrapped(type);
  return inner != nullptr && inner->Kind() == DataTypeKind::Array && ts::IsDeviceTensorType(inner);
}
// Looks at the outer type on purpose; after unwrapping, the answer would be lost.
bool isTracked(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::Tracked; }

// Gives the array view of a type whose shape is fixed while generating. It does not return null: a
// missing type, a type that is no array and one without the array interface all end in
// brokenShape.
const ts::ArrayTypeDescriptor* staticArray(const TypeDescriptor* type) {
  const TypeDescriptor* inner = unwrapped(type);
  if (inner == nullptr || !inner->IsArray()) brokenShape(type);
  const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(inner);
  if (array == nullptr) brokenShape(type);
  return array;
}

// The sizes in the order of the array's dimensions, so that for a matrix entry 0 is the rows and
// entry 1 the columns. The list has at least one entry, which lets tensorOperandRows take the
// first without a test.
std::vector<std::int64_t> staticSizes(const TypeDescriptor* type) {
  std::vector<std::int64_t> sizes;
  for (const auto& dimension : staticArray(type)->Dimensions()) sizes.push_back(dimension.Size);
  if (sizes.empty()) brokenShape(type);
  return sizes;
}

// The product of all dimension sizes: a 3 by 4 matrix gives 12, a vector of 5 gives 5.
std::int64_t staticCount(const TypeDescriptor* type) {
  std::int64_t count = 1;
  for (std::int64_t size : staticSizes(type)) count *= size;
  return count;
}

// Does not return null, so callers may ask the element for its size directly.
const TypeDescriptor* elementOf(const TypeDescriptor* type) {
  const TypeDescriptor* element = ts::TensorElementTypeOf(unwrapped(type));
  if (element == nullptr) brokenShape(type);
  return element;
}

// Numbers the element types: 0 for a 4-byte integer, 1 for an integer of another size, 2 for a
// 4-byte element that is not integral, 3 for the rest. The cases in tensorProductSelector depend
// on this numbering, so the two must change together.
std::int64_t tensorElementCode(const TypeDescriptor* element) {
  if (element->IsIntegral()) return element->Size() == 4 ? 0 : 1;
  return element->Size() == 4 ? 2 : 3;
}

// Picks the runtime product function by element code. The checked flag matters for integers alone;
// codes 2 and 3 select the same function with or without it.
std::int64_t tensorProductSelector(const TypeDescriptor* element, bool checked) {
  switch (tensorElementCode(element)) {
    case 0:
      return runtimeId(checked ? RuntimeFunction::TensorProductI32Checked : RuntimeFunction::TensorProductI32);
    case 1:
      return runtimeId(checked ? RuntimeFunction::TensorProductI64Checked : RuntimeFunction::TensorProductI64);
    case 2:
      return runtimeId(RuntimeFunction::TensorProductF32);
    default:
      return runtimeId(RuntimeFunction::TensorProductF64);
  }
}

const qi::Address* tensorScalarCell(generator& g, ast::Block* block, const TypeDescriptor* element) {
  return tensorCellArray(g, block, element, 1);
}

// Puts a scalar into a one-cell array, for places that need a cell to point at and not a bare
// value. The result is the array, not the value; loadTensorCell with index 0 reads it back.
const qi::Address* spillTensorScalar(generator& g, ast::Block* block, const TypeDescriptor* element,
                                     const qi::Address* value, std::int64_t token) {
  const qi::Address* cell = tensorScalarCell(g, block, element);
  const qi::Address* index = int64Fact(g, block, 0, token);
  const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
  g.appendProjectedStoreInstruction(cell, qi::MemoryModifier::Value, &projection, value, index, token,
                                    qi::Operation::StoreArrayElement);
  return cell;
}

// Writes numbers known while generating into a fresh int64 array, one store to a cell in index
// order. The facts {2, 3} give a two-cell array with 2 stored at index 0 and 3 at index 1. An
// empty list gives an array of size 0 and no stores.
const qi::Address* imageFactsBlock(generator& g, ast::Block* block, const std::vector<std::int64_t>& facts,
                                   std::int64_t token) {
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* cells = tensorCellArray(g, block, int64, static_cast<std::int64_t>(facts.size()));
  // One projection serves every store, since the cells share a type and the position comes from
  // the index operand.
  const qi::AddressProjection projection = qi::NewArrayElementProjection(int64, 0);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const qi::Address* index = int64Fact(g, block, static_cast<std::int64_t>(i), token);
    const qi::Address* value = int64Fact(g, block, facts[i], token);
    g.appendProjectedStoreInstruction(cells, qi::MemoryModifier::Value, &projection, value, index, token,
                                      qi::Operation::StoreArrayElement);
  }
  return cells;
}

// Bytes taken by the elements of a static shape: 3 by 4 elements of 8 bytes give 12 * 8 = 96.
std::int64_t deviceTensorElementBytes(const TypeDescriptor* type) { return staticCount(type) * elementOf(type)->Size(); }

const qi::Address* int64Fact(generator& g, ast::Block* block, std::int64_t value, std::int64_t token) {
  return g.copyIntegerLiteralToTemporary(block, g.builtIn("int64"), value, token);
}

// Makes a temporary and also enters it in the unit's temporary table under the block's id. Code
// that appends its own instruction for a new temporary, as loadTensorCell does, goes through here
// so that the table lists it.
const qi::Address* resultTemporary(generator& g, ast::Block* block, const TypeDescriptor* type) {
  const qi::Address* temporary = g.newTemporary(block, type);
  g.intermediateCode->AppendTemporaryAddress(block->Id(), temporary);
  return temporary;
}

// Returns the identifier when the expression is just the name of a tensor variable or parameter,
// and null for anything else. Null is no error: callers then lower the expression in the general
// way.
ast::IdentifierUse* tensorVariableOperand(ast::Expression* expression) {
  auto* use = asIdentifierUse(expression);
  if (use == nullptr) return nullptr;
  if (use->IdentifierKind() != ast::IdentifierKind::Variable && use->IdentifierKind() != ast::IdentifierKind::Parameter) {
    return nullptr;
  }
  if (!isTensor(use->DataType())) return nullptr;
  // A name used for its address or through a dereference does not stand for the tensor's own
  // value, so the shortcut by address does not apply.
  if (Any(use->UsageMode() & (ast::UsageMode::Address | ast::UsageMode::Dereference))) return nullptr;
  return use;
}

namespace {

// The unit's symbol of a plainly named tensor, when it has one of the right entry kind.
const qi::SymbolPtr* namedSymbol(generator& g, ast::IdentifierUse* use, bool& parameter) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return nullptr;
  const qi::SymbolPtr* symbol = g.knownSymbolOf(declaration);
  if (symbol == nullptr) return nullptr;
  // The kind at the use and the kind of the symbol's entry must agree; a mismatch gives null and
  // so the general lowering. The parameter flag is written only when a symbol is returned.
  if (use->IdentifierKind() == ast::IdentifierKind::Variable && (*symbol)->EntryKind() == qi::EntryKind::Variable) {
    parameter = false;
    return symbol;
  }
  if (use->IdentifierKind() == ast::IdentifierKind::Parameter && (*symbol)->EntryKind() == qi::EntryKind::Parameter) {
    parameter = true;
    return symbol;
  }
  return nullptr;
}

}  // namespace

// Loads the address of a named tensor into a temporary, so that the elements need not be copied.
// Null means the unit has no fitting symbol; that is found out before any instruction is appended,
// so the caller can still fall back.
const qi::Address* tensorAddressTemporary(generator& g, ast::Block* block, ast::IdentifierUse* use,
                                          std::int64_t token) {
  bool parameter = false;
  const qi::SymbolPtr* symbol = namedSymbol(g, use, parameter);
  if (symbol == nullptr) return nullptr;
  // How many levels the use lies inside the declaration: 0 in the same scope, 2 for a name
  // declared at depth 1 and used at depth 3.
  const std::int64_t depth = use->Depth() - use->Declaration()->Depth();
  const TypeDescriptor* type = (*symbol)->DataType();
  if (parameter &&
      (*symbol)->Content()->Parameter->PassingMode == ast::ParameterPassingMode::ByConstantAddress) {
    // The parameter is the pointer already.
    const qi::Address* place = g.symbolPlace(*symbol, true, depth, qi::MemoryModifier::Value);
    return g.heldInstruction(block, qi::Operation::LoadVariable, place, nullptr, g.newTemporary(block, type), {},
                             token);
  }
  // Other symbols hold the tensor itself, so here the address of the place is loaded. Doing this
  // to a parameter passed by constant address would give the address of the pointer and not of the
  // tensor.
  const qi::Address* place = g.symbolPlace(*symbol, parameter, depth, qi::MemoryModifier::Address);
  return g.heldInstruction(block, qi::Operation::LoadVariable, place, nullptr, g.newTemporary(block, g.pointerTo(type)),
                           {}, token);
}

// Names the tensor's place as an operand without loading its address into a temporary first. A
// parameter passed by constant address is marked Indirect, so that the operand reaches through the
// pointer to the tensor. Null has the same meaning as in tensorAddressTemporary.
const qi::Address* tensorDirectAddress(generator& g, ast::IdentifierUse* use) {
  bool parameter = false;
  const qi::SymbolPtr* symbol = namedSymbol(g, use, parameter);
  if (symbol == nullptr) return nullptr;
  const std::int64_t depth = use->Depth() - use->Declaration()->Depth();
  const bool throughPointer =
      parameter && (*symbol)->Content()->Parameter->PassingMode == ast::ParameterPassingMode::ByConstantAddress;
  return g.symbolPlace(*symbol, parameter, depth, throughPointer ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value);
}

// Hands over a plainly named tensor by address and evaluates any other expression. The elided-copy
// counter rises only when the address was really obtained, not when the name merely looked
// suitable.
const qi::Address* lowerTensorOperand(generator& g, ast::Block* block, ast::Expression* expression,
                                      std::int64_t token) {
  if (ast::IdentifierUse* use = tensorVariableOperand(expression)) {
    if (const qi::Address* address = tensorAddressTemporary(g, block, use, token)) {
      ++g.codeGeneration.TensorOperandCopiesElided;
      return address;
    }
  }
  // The visit leaves its result with the generator, so it is fetched at once, before another
  // expression is lowered.
  expression->Accept(g);
  return g.loadExpressionResult();
}

std::pair<const qi::Address*, const qi::Address*> lowerTensorOperands(generator& g, ast::Block* block,
                                                                      ast::Expression* left, ast::Expression* right,
                                                                      std::int64_t token) {
  // Two separate statements fix the order: the left operand's code comes wholly before the
  // right's. As arguments of one call their order would be unspecified in C++.
  const qi::Address* first = lowerTensorOperand(g, block, left, token);
  const qi::Address* second = lowerTensorOperand(g, block, right, token);
  return {first, second};
}

// The counterpart of lowerTensorOperand for code that works on the tensor's place directly. A
// named tensor costs no address load here and does not raise the elided-copy counter.
const qi::Address* lowerTensorInlineOperand(generator& g, ast::Block* block, ast::Expression* expression,
                                            std::int64_t token) {
  (void)token;
  if (ast::IdentifierUse* use = tensorVariableOperand(expression)) {
    if (const qi::Address* address = tensorDirectAddress(g, use)) return address;
  }
  expression->Accept(g);
  return g.loadExpressionResult();
}

// The element count as an int64 operand: read from the descriptor at run time for a dynamic
// tensor, a literal for a static one, such as 12 for 3 by 4.
const qi::Address* tensorOperandTotal(generator& g, ast::Block* block, const qi::Address* operand,
                                      const TypeDescriptor* type, std::int64_t token) {
  if (isDynamicTensor(type)) return g.heldDynamicArrayField(block, operand, nullptr, kLengthWord, g.builtIn("int64"), token);
  return int64Fact(g, block, staticCount(type), token);
}

const qi::Address* tensorOperandColumns(generator& g, ast::Block* block, const qi::Address* operand,
                                        const TypeDescriptor* type, std::int64_t token) {
  if (isDynamicTensor(type)) return g.heldDynamicArrayField(block, operand, nullptr, kColumnWord, g.builtIn("int64"), token);
  const auto sizes = staticSizes(type);
  // A static vector has no second dimension, so asking for its columns is an internal error.
  // Callers must know that they hold a matrix.
  if (sizes.size() < 2) brokenShape(type);
  return int64Fact(g, block, sizes[1], token);
}

// For a dynamic matrix the rows are total divided by columns, so 12 elements in 4 columns give 3.
// A static shape uses its first size, which for a vector is its length.
const qi::Address* tensorOperandRows(generator& g, ast::Block* block, const qi::Address* operand,
                                     const TypeDescriptor* type, std::int64_t token) {
  if (isDynamicTensor(type)) {
    const qi::Address* total = tensorOperandTotal(g, block, operand, type, token);
    const qi::Address* columns = tensorOperandColumns(g, block, operand, type, token);
    return heldGuardedRowsQuotient(g, block, total, columns, token);
  }
  return int64Fact(g, block, staticSizes(type)[0], token);
}

// Where the elements begin: a dynamic tensor's data word, fetched as an int64, or the operand
// itself for a static tensor, which has no descriptor in between.
const qi::Address* tensorOperandData(generator& g, ast::Block* block, const qi::Address* operand,
                                     const TypeDescriptor* type, std::int64_t token) {
  if (isDynamicTensor(type)) return g.heldDynamicArrayField(block, operand, nullptr, kDataWord, g.builtIn("int64"), token);
  return operand;
}

// Emits total / columns with the division skipped when columns is 0. With 12 and 4 the comparison
// fails, the division runs and 3 is stored; with 0 and 0 the jump is taken and the answer stays 0.
const qi::Address* heldGuardedRowsQuotient(generator& g, ast::Block* block, const qi::Address* total,
                                           const qi::Address* columns, std::int64_t token) {
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* zero = g.heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token);
  const qi::Address* empty =
      g.heldInstruction(block, qi::Operation::Equal, columns, zero, g.newTemporary(block, g.builtIn("bool")), {}, token);
  // A second zero, apart from the one compared against, because this temporary is overwritten by
  // the quotient. It must be set before the jump, as it is the answer on the path that skips the
  // division.
  const qi::Address* rows = g.heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token);
  const std::string done = block->UniqueName(U'l');
  g.intermediateCode->AppendInstruction(qi::Operation::JumpEqual, empty, nullptr, g.labelLiteral(done), token);
  const qi::Address* quotient = g.heldArithmeticTemporary(block, qi::Operation::Divide, total, columns, int64, token);
  // The quotient is stored back into rows so that both paths meet at the label with the answer in
  // the same temporary.
  g.appendProjectedStoreInstruction(rows, qi::MemoryModifier::Value, nullptr, quotient, nullptr, token,
                                    qi::Operation::StoreVariable);
  g.intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, g.labelLiteral(done), token);
  return rows;
}

// Compares two extents at run time and fails the program when they differ. Extents 4 and 4 jump
// past the failure; 4 and 5 fall into it. It has to be emitted before the code that relies on the
// extents being equal.
void emitTensorExtentGuard(generator& g, ast::Block* block, const qi::Address* first, const qi::Address* second,
                           std::int64_t token) {
  const qi::Address* same =
      g.heldInstruction(block, qi::Operation::Equal, first, second, g.newTemporary(block, g.builtIn("bool")), {}, token);
  // A new label name for each guard keeps several guards in one block from sharing a target.
  const std::string done = block->UniqueName(U'l');
  g.intermediateCode->AppendInstruction(qi::Operation::JumpEqual, same, nullptr, g.labelLiteral(done), token);
  g.emitRuntimeFailureInstruction(block, kExtentMismatch, nullptr, token);
  g.intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, g.labelLiteral(done), token);
}

namespace {

// A fresh result temporary keeps the frame slot of the statement's earlier runs, whose storage
// the result window has given back: the descriptor is emptied before it is sized, so the resize
// never writes through a stale data word.
void emptyFreshResult(generator& g, ast::Block* block, const qi::Address* result, std::int64_t token) {
  // Only a temporary that holds the descriptor itself is emptied. A named variable, or a temporary
  // that merely points at a descriptor elsewhere, is left as it is.
  if (result->Variant != qi::Variant::Temporary || result->DataType->IsPointer()) return;
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicArraySupersede), {result}, nullptr, token);
}

}  // namespace

// Sizes a dynamic matrix result for the given rows and columns, with the element size passed in
// bytes. The emptying call must stay ahead of the resize, which works on the descriptor as it
// finds it.
void emitDynamicMatrixResultBacking(generator& g, ast::Block* block, const qi::Address* result,
                                    const TypeDescriptor* element, const qi::Address* rows, const qi::Address* columns,
                                    const qi::Address* head, std::int64_t token) {
  const qi::Address* size = int64Fact(g, block, element->Size(), token);
  emptyFreshResult(g, block, result, token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicMatrixResize), {result, size, rows, columns, head}, nullptr,
                    token);
}

// The same sequence for a vector, with a single length in place of rows and columns.
void emitDynamicVectorResultBacking(generator& g, ast::Block* block, const qi::Address* result,
                                    const TypeDescriptor* element, const qi::Address* length, const qi::Address* head,
                                    std::int64_t token) {
  const qi::Address* size = int64Fact(g, block, element->Size(), token);
  emptyFreshResult(g, block, result, token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::DynamicArrayResize), {result, size, length, head}, nullptr, token);
}

// Gives a result its storage whatever its shape; a static result needs none and emits nothing.
// Null columns mean a vector of total elements. Otherwise the rows are derived first, so total 12
// with 4 columns is sized as 3 by 4, and 0 columns give 0 rows.
void emitDynamicTensorResultBacking(generator& g, ast::Block* block, const qi::Address* result,
                                    const TypeDescriptor* resultType, const TypeDescriptor* element,
                                    const qi::Address* total, const qi::Address* columns, const qi::Address* head,
                                    std::int64_t token) {
  if (!isDynamicTensor(resultType)) return;
  if (columns != nullptr) {
    const qi::Address* rows = heldGuardedRowsQuotient(g, block, total, columns, token);
    emitDynamicMatrixResultBacking(g, block, result, element, rows, columns, head, token);
    return;
  }
  emitDynamicVectorResultBacking(g, block, result, element, total, head, token);
}

const qi::Address* temporaryHead(generator& g, ast::Block* block, std::int64_t token) {
  return g.emitResultRegionHead(block, token);
}

}  // namespace vorn::generator::tensor
