// Default fills: the stores that give the ordinal leaves whose domain excludes 0 their nearest
// bound in variables, new heap cells and the reserved elements of new dynamic arrays; and the one
// counting loop that the fills and the element copies share.
#include <limits>
#include <optional>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/ordinal.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// Counts saturate: a hostile array shape must not wrap the count into "no fills".
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
  // Returning early for zero or less also keeps the division below away from a zero divisor. With
  // a = 2^62 and b = 4 the quotient is 2^61 - 1, which is less than a, so the result is the
  // maximum.
  if (a <= 0 || b <= 0) return 0;
  if (a > std::numeric_limits<std::int64_t>::max() / b) return std::numeric_limits<std::int64_t>::max();
  return a * b;
}

// Expects b to be zero or more, as the counts here are; the subtraction itself would overflow for
// a negative b.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// A built-in string is turned away even when its kind is Array, so the callers never fill it
// element by element. The type must not be null.
const ts::ArrayTypeDescriptor* fixedArrayOf(const TypeDescriptor* type) {
  if (type->Kind() != DataTypeKind::Array || type->IsBuiltInString()) return nullptr;
  return ts::AsInterface<ts::ArrayTypeDescriptor>(type);
}

// A true answer only lets the cast to a record be tried, and the cast decides. A record kind left
// out of this list would have its fields go uncounted, and the fills that ask for the count first
// would skip it.
bool mayBeRecord(const TypeDescriptor* type) {
  switch (type->Kind()) {
    case DataTypeKind::Structure:
    case DataTypeKind::String:
    case DataTypeKind::StringBuffer:
    case DataTypeKind::StringPart:
    case DataTypeKind::ConformantArray: return true;
    default: return false;
  }
}

// A fixed array of more stores than this is filled by a counting loop instead of unrolled.
constexpr std::int64_t kUnrolledFillStores = 8;

}  // namespace

// Counts the stores a fill of the type needs; 0 tells the emitters to skip it. An array of 3
// records with two deviating fields each gives 3 * 2 = 6. A dynamic array counts as 0 because its
// elements are not part of the variable itself; emitReservedElementDefaultFills handles them when
// they are reserved.
std::int64_t deviatingOrdinalLeafStores(const TypeDescriptor* type) {
  if (type == nullptr || type->Kind() == DataTypeKind::DynamicArray) return 0;
  // Records are made under the structure kind and renamed only to the conformant view and the
  // string kinds; asking the kind first spares the interface casts for every scalar.
  if (mayBeRecord(type)) {
    if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type)) {
      std::int64_t count = 0;
      for (const auto* field : record->Fields()) count = saturatingSum(count, deviatingOrdinalLeafStores(field->DataType()));
      return count;
    }
  }
  if (const auto* bits = type->Kind() == DataTypeKind::Bitrecord ? ts::AsInterface<ts::BitrecordTypeDescriptor>(type) : nullptr;
      bits != nullptr) {
    // Counted per field and not per word, because emitBitrecordDefaultFills writes each deviating
    // field separately.
    std::int64_t count = 0;
    for (const auto* field : bits->Fields()) {
      if (ts::DefaultOrdinalValue(field->DataType()).second) ++count;
    }
    return count;
  }
  if (const auto* array = fixedArrayOf(type)) {
    // The element type is counted once and multiplied, so the cost does not grow with the length
    // of the array.
    return saturatingProduct(array->ElementCount(), deviatingOrdinalLeafStores(array->ElementType()));
  }
  return type->IsOrdinal() && ts::DefaultOrdinalValue(type).second ? 1 : 0;
}

// The value is passed on unchanged and only the width is chosen. A Unicode primitive takes 32
// whatever the value; otherwise 2147483647 still takes 32 and 2147483648 takes 64. A null storage
// type leaves the choice to the range alone.
ordinalDefaultLiteral ordinalDefaultLiteralPayload(const TypeDescriptor* storageType, std::int64_t value) {
  const bool unicode = storageType != nullptr && storageType->IsPrimitive() &&
                       ts::AsInterface<ts::PrimitiveTypeDescriptor>(storageType) != nullptr &&
                       ts::AsInterface<ts::PrimitiveTypeDescriptor>(storageType)->PrimitiveType() ==
                           ts::PrimitiveDataType::Unicode;
  const bool narrow = unicode || (value >= std::numeric_limits<std::int32_t>::min() &&
                                  value <= std::numeric_limits<std::int32_t>::max());
  return ordinalDefaultLiteral{qi::Value(value), narrow ? 32 : 64};
}

void generator::emitDefaultOrdinalFills(ast::Block* block) {
  for (ast::Declaration* declaration : block->DeclarationScope()->DeclarationList()) {
    if (declaration->Kind() != ast::NodeKind::VariableDeclaration || !declaration->Symbol()) continue;
    const qi::SymbolPtr* found = knownSymbolOf(declaration);
    // Variables without a known symbol and those with nothing to fill are passed over before an
    // address is made, so they add no instructions.
    if (found == nullptr || deviatingOrdinalLeafStores((*found)->DataType()) == 0) continue;
    const qi::SymbolPtr& symbol = *found;
    const qi::Address* place = variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Value);
    emitPlaceDefaultFills(block, place, qi::MemoryModifier::Value, {}, symbol->DataType(), declaration->Index());
  }
}

// Splits the place into parts and hands each to the emitter for its kind, with the field path that
// leads to it. An aggregate array element comes back here through emitElementDefaultFills with an
// empty path, so array levels still use recursion while directly nested records do not.
void generator::emitPlaceDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                                      const fieldPath& path, const TypeDescriptor* type, std::int64_t tokenIndex) {
  // Records nest as deep as their declarations; the walk of their fields keeps an explicit list
  // of what is still to fill, so the machine stack does not follow the nesting.
  struct pending {
    fieldPath path;
    const TypeDescriptor* type;
  };
  std::vector<pending> work{{path, type}};
  while (!work.empty()) {
    pending next = std::move(work.back());
    work.pop_back();
    if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(next.type)) {
      const auto fields = record->Fields();
      // The list is taken from its end, so the fields go in backwards to come out in declaration
      // order: for a, b, c the push order is c, b, a and a is filled first.
      for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        // Parts with nothing to fill never enter the list, which spares copying their paths.
        if (deviatingOrdinalLeafStores((*it)->DataType()) == 0) continue;
        fieldPath extended = next.path;
        extended.push_back(*it);
        work.push_back({std::move(extended), (*it)->DataType()});
      }
    } else if (fixedArrayOf(next.type) != nullptr) {
      emitArrayDefaultFills(block, place, modifier, next.path, next.type, tokenIndex);
    } else if (next.type->Kind() == DataTypeKind::Bitrecord) {
      emitBitrecordDefaultFills(block, place, modifier, next.path, next.type, tokenIndex);
    } else {
      emitOrdinalDefaultStore(block, place, modifier, next.path, next.type, tokenIndex);
    }
  }
}

const qi::Address* generator::ordinalDefaultTemporary(ast::Block* block, const TypeDescriptor* type,
                                                      std::int64_t value, std::int64_t tokenIndex) {
  // The literal takes the storage type where the ordinal has one and its own type otherwise. Only
  // the payload's value is used here, not its width.
  auto [storage, stored] = ts::OrdinalStorageType(type);
  const TypeDescriptor* literalType = stored ? storage : type;
  return heldLiteralTemporary(block, literalType, ordinalDefaultLiteralPayload(literalType, value).value, tokenIndex);
}

// Writes one leaf, or nothing when its default is 0. A variable of type 5..9 gets 5 and one of
// type -9..-5 gets -5. With an empty path the place is the leaf itself and takes a plain variable
// store; otherwise the store goes through the field path.
void generator::emitOrdinalDefaultStore(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                                        const fieldPath& path, const TypeDescriptor* type, std::int64_t tokenIndex) {
  auto [value, deviates] = ts::DefaultOrdinalValue(type);
  if (!deviates) return;
  const qi::Address* literal = ordinalDefaultTemporary(block, type, value, tokenIndex);
  if (path.empty()) {
    appendProjectedStoreInstruction(place, modifier, nullptr, literal, nullptr, tokenIndex, qi::Operation::StoreVariable);
    return;
  }
  const qi::AddressProjection projection = qi::NewFieldPathProjection(path);
  appendProjectedStoreInstruction(place, modifier, &projection, literal, nullptr, tokenIndex,
                                  qi::Operation::StoreStructureField);
}

void generator::emitBitrecordDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                                          const fieldPath& path, const TypeDescriptor* type, std::int64_t tokenIndex) {
  // Each field whose default is not 0 is written into the word as a bitrecord field store does.
  const auto* bits = ts::AsInterface<ts::BitrecordTypeDescriptor>(type);
  // The optional owns the projection for the whole loop, since each field write below is given a
  // pointer into it. An empty path means the word is the place itself, and the writes then get
  // null.
  const std::optional<qi::AddressProjection> projection =
      path.empty() ? std::nullopt : std::optional<qi::AddressProjection>(qi::NewFieldPathProjection(path));
  const selectionChainState state{place, modifier};
  for (const auto* field : bits->Fields()) {
    auto [value, deviates] = ts::DefaultOrdinalValue(field->DataType());
    if (!deviates) continue;
    // The step is filled in by hand because no source expression selects this field;
    // lowerBitrecordFieldWrite takes the field and its types from it.
    ast::ExpressionAccessPathStep step;
    step.Kind = ast::AccessPathStepKind::BitrecordField;
    step.IndexedType = type;
    step.ResultType = field->DataType();
    step.BitrecordField = field;
    step.TokenIndex = tokenIndex;
    const qi::Address* literal = ordinalDefaultTemporary(block, field->DataType(), value, tokenIndex);
    lowerBitrecordFieldWrite(block, state, projection ? &*projection : nullptr, literal, step);
  }
}

void generator::emitArrayDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                                      const fieldPath& path, const TypeDescriptor* type, std::int64_t tokenIndex) {
  const auto* array = fixedArrayOf(type);
  const TypeDescriptor* element = array->ElementType();
  const std::int64_t c = deviatingOrdinalLeafStores(element);
  const std::int64_t n = array->ElementCount();
  if (c == 0 || n <= 0) return;
  // The limit is compared with all stores, not with the number of elements: 4 elements of 2 stores
  // make 8 and are unrolled, 5 make 10 and get a loop. Each array level decides for itself, so 3
  // rows of 4 loop over the rows with the 4 stores of a row unrolled in the body.
  if (saturatingProduct(c, n) > kUnrolledFillStores) {
    const qi::Address* bound = emitMaterializedIntegerLiteral(block, n, tokenIndex);
    emitDefaultFillCountingLoop(block, bound, tokenIndex, [&](const qi::Address* counter) {
      emitElementDefaultFills(block, place, modifier, path, type, element, counter, tokenIndex);
    });
    return;
  }
  // Indexes count from 0 whatever the declared lower bound, so array[1..4] is filled at 0 to 3,
  // the same numbering the counting loop gives.
  for (std::int64_t i = 0; i < n; ++i) {
    const qi::Address* index = emitMaterializedIntegerLiteral(block, i, tokenIndex);
    emitElementDefaultFills(block, place, modifier, path, type, element, index, tokenIndex);
  }
}

void generator::emitElementDefaultFills(ast::Block* block, const qi::Address* place, qi::MemoryModifier modifier,
                                        const fieldPath& path, const TypeDescriptor* arrayType,
                                        const TypeDescriptor* elementType, const qi::Address* index,
                                        std::int64_t tokenIndex) {
  // The index may be a literal from the unrolled form or the counter of a loop; the projection
  // covers only the path to the array.
  const auto projection = buildSelectionIndexProjection(path, arrayType, elementType, 0);
  const qi::AddressProjection* projected = projection ? &*projection : nullptr;
  auto [value, deviates] = ts::DefaultOrdinalValue(elementType);
  if (elementType->IsOrdinal() && deviates) {
    const qi::Address* literal = ordinalDefaultTemporary(block, elementType, value, tokenIndex);
    appendProjectedStoreInstruction(place, modifier, projected, literal, index, tokenIndex,
                                    qi::Operation::StoreArrayElement);
    return;
  }
  // An aggregate element is filled through its own address.
  const qi::Address* address = cloneSelectionBaseAddress(place, qi::MemoryModifier::Address, projected);
  // From here on the place is a pointer to the element, which is why the nested fill starts with
  // an empty path and the Indirect modifier. Passing Value would write over the pointer instead of
  // the element.
  const qi::Address* pointer = heldInstruction(block, qi::Operation::LoadArrayElement, address, index,
                                               newTemporary(block, pointerTo(elementType)), {}, tokenIndex);
  emitPlaceDefaultFills(block, pointer, qi::MemoryModifier::Indirect, {}, elementType, tokenIndex);
}

// Fills elements 0 to count - 1 of a dynamic array and does nothing for other types. The count is
// an address whose value is known only at run time, so the fill is a loop even for a few elements.
void generator::emitReservedElementDefaultFills(ast::Block* block, const qi::Address* array, const TypeDescriptor* type,
                                                const qi::Address* count, std::int64_t tokenIndex) {
  const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
  if (type->Kind() != DataTypeKind::DynamicArray || dynamic == nullptr) return;
  const TypeDescriptor* element = dynamic->ElementType();
  // Without this test an array of plain integers would get a loop with an empty body.
  if (deviatingOrdinalLeafStores(element) == 0) return;
  emitDefaultFillCountingLoop(block, count, tokenIndex, [&](const qi::Address* counter) {
    emitElementDefaultFills(block, array, qi::MemoryModifier::Value, {}, type, element, counter, tokenIndex);
  });
}

// Calls body once, while emitting, with the address that holds the current index at run time. The
// test stands before the body, so a bound of 0 runs nothing and a bound of 3 gives 0, 1 and 2. The
// exit test is an equality, so the bound must not be negative.
void generator::emitDefaultFillCountingLoop(ast::Block* block, const qi::Address* bound, std::int64_t tokenIndex,
                                            const std::function<void(const qi::Address*)>& body) {
  const TypeDescriptor* int64 = builtIn("int64");
  // The count has to survive the jump back, so it lives in a hidden variable and is loaded again
  // at the head of each pass.
  const qi::Address* counter = forInHiddenVariable(block, int64);
  const qi::Address* zero = emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  appendProjectedStoreInstruction(counter, qi::MemoryModifier::Value, nullptr, zero, nullptr, tokenIndex,
                                  qi::Operation::StoreVariable);
  // The names are unique within the block, so a body that emits a counting loop of its own does
  // not collide with this one.
  const std::string loop = block->UniqueName(U'l');
  const std::string exit = block->UniqueName(U'l');
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(loop), tokenIndex);
  const qi::Address* value = forInHiddenLoad(block, counter, int64, tokenIndex);
  ordinalLoopEquality(block, value, bound, int64, tokenIndex);
  jumpConditional(true, exit, tokenIndex);
  body(value);
  const qi::Address* one = emitMaterializedIntegerLiteral(block, 1, tokenIndex);
  // Adds to the value loaded at the head, the same one the body received, so that temporary must
  // still hold its value after the body's instructions.
  const qi::Address* next = heldArithmeticTemporary(block, qi::Operation::Add, value, one, int64, tokenIndex);
  appendProjectedStoreInstruction(counter, qi::MemoryModifier::Value, nullptr, next, nullptr, tokenIndex,
                                  qi::Operation::StoreVariable);
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(loop), tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(exit), tokenIndex);
}

}  // namespace vorn::generator
