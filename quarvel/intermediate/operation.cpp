/*
 * Describes each operation in one compile-time table row: its code, its name, a value flag, its
 * listing layout and the operand shapes it admits. Short aliases and the Row overloads come first
 * because the table is a constant expression built from them. A static assertion then ties the row
 * order to the operation codes, so the table can be relied on as an index by code. The functions
 * at the end expose the rows as a span and turn operations, variants, modifiers and prefixes into
 * text, answering out-of-range input with an empty result instead of failing.
 */
#include "quarvel/intermediate/operation.h"

namespace quarvel::intermediate {

namespace {

using L = ListingLayout;
using O = Operation;

// The aliases keep a shape readable as three letters in a table row. Literal is spelled Li because
// L already names ListingLayout in this file.
constexpr Variant E = Variant::Empty;
constexpr Variant T = Variant::Temporary;
constexpr Variant Li = Variant::Literal;
constexpr Variant P = Variant::Parameter;
constexpr Variant V = Variant::Variable;

// The trailing number in each Row overload is how many shapes were given, and it must agree with
// the braces before it, since unused array slots still hold default contracts. This overload, with
// a count of 0, serves phi alone.
constexpr OperationInfo Row(O op, std::string_view name, bool value, L layout) {
  return {op, name, value, layout, {}, 0};
}
constexpr OperationInfo Row(O op, std::string_view name, bool value, L layout, AddressesContract a) {
  return {op, name, value, layout, {a}, 1};
}
// Shapes are alternatives, not a sequence of operands: call, for example, lists {Li, Li, E} and
// {Li, Li, Li}, and its row gets a count of 2.
constexpr OperationInfo Row(O op, std::string_view name, bool value, L layout, AddressesContract a,
                            AddressesContract b) {
  return {op, name, value, layout, {a, b}, 2};
}
// Three is the largest number of shapes a row can be given here. An operation with a fourth shape
// needs another overload, and room for it in OperationInfo.
constexpr OperationInfo Row(O op, std::string_view name, bool value, L layout, AddressesContract a, AddressesContract b,
                            AddressesContract c) {
  return {op, name, value, layout, {a, b, c}, 3};
}

// The shapes shared by many rows: TTT for the likes of add, TET where the middle slot stays empty,
// as in negate, and TEL for the conditional jumps, which end in a literal.
constexpr AddressesContract TTT{T, T, T};
constexpr AddressesContract TET{T, E, T};
constexpr AddressesContract TEL{T, E, Li};

}  // namespace

namespace operation_detail {

// The single description of every operation. phi has no admitted shape: code that reaches the
// back end must be out of SSA form.
constexpr OperationInfo kTable[] = {
    Row(O::Add, "add", true, L::Binary, TTT),
    Row(O::Subtract, "subtract", true, L::Binary, TTT),
    Row(O::Multiply, "multiply", true, L::Binary, TTT),
    Row(O::Divide, "divide", true, L::Binary, TTT),
    Row(O::Modulo, "modulo", true, L::Binary, TTT),
    Row(O::Odd, "odd", true, L::Unary, TET),
    Row(O::Negate, "negate", true, L::Unary, TET),
    Row(O::Equal, "equal", true, L::Binary, TTT),
    Row(O::NotEqual, "notEqual", true, L::Binary, TTT),
    Row(O::Less, "less", true, L::Binary, TTT),
    Row(O::LessEqual, "lessEqual", true, L::Binary, TTT),
    Row(O::Greater, "greater", true, L::Binary, TTT),
    Row(O::GreaterEqual, "greaterEqual", true, L::Binary, TTT),
    Row(O::BitClearAll, "bitClearAll", true, L::BitClearAll, {E, E, T}),
    Row(O::BitSetOne, "bitSetOne", true, L::BitSetOne, {T, T, E}),
    Row(O::BitSetRange, "bitSetRange", true, L::BitSetRange, TTT),
    Row(O::BitTestOne, "bitTestOne", true, L::BitTestOne, TTT),
    Row(O::BitStoreOne, "bitStoreOne", true, L::BitStoreOne, TTT),
    Row(O::And, "and", true, L::Binary, TTT),
    Row(O::Or, "or", true, L::Binary, TTT),
    Row(O::Not, "not", true, L::Unary, TET),
    Row(O::Xor, "xor", true, L::Binary, TTT),
    Row(O::ShiftLeft, "shiftLeft", true, L::Binary, TTT),
    Row(O::ShiftRight, "shiftRight", true, L::Binary, TTT),
    Row(O::Cast, "cast", true, L::Unary, TET),
    Row(O::Jump, "jump", false, L::Jump, {E, E, Li}),
    Row(O::JumpEqual, "jumpEqual", false, L::ConditionalJump, TEL),
    Row(O::JumpNotEqual, "jumpNotEqual", false, L::ConditionalJump, TEL),
    Row(O::JumpLess, "jumpLess", false, L::ConditionalJump, TEL),
    Row(O::JumpLessEqual, "jumpLessEqual", false, L::ConditionalJump, TEL),
    Row(O::JumpGreater, "jumpGreater", false, L::ConditionalJump, TEL),
    Row(O::JumpGreaterEqual, "jumpGreaterEqual", false, L::ConditionalJump, TEL),
    Row(O::BranchTarget, "branchTarget", false, L::BranchTarget, {E, E, Li}),
    Row(O::Argument, "argument", false, L::Argument, {T, E, E}, {Li, E, E}, {V, E, E}),
    Row(O::Call, "call", false, L::Call, {Li, Li, E}, {Li, Li, Li}),
    Row(O::LoadReturnVariable, "loadReturnVariable", true, L::LoadReturnVariable, {Li, V, E}),
    Row(O::StoreReturnVariable, "storeReturnVariable", true, L::StoreReturnVariable, {Li, E, T}, {Li, E, V}),
    Row(O::Prologue, "prologue", false, L::Prologue, {Li, Li, E}),
    Row(O::Epilogue, "epilogue", false, L::Epilogue, {Li, E, E}, {Li, V, E}),
    Row(O::CopyLiteral, "copyLiteral", true, L::CopyLiteral, {Li, Li, T}),
    Row(O::LoadVariable, "loadVariable", true, L::LoadVariable, {V, E, T}, {P, E, T}, {T, E, T}),
    Row(O::StoreVariable, "storeVariable", true, L::StoreVariable, {T, E, V}, {T, E, P}, {T, E, T}),
    Row(O::LoadStructureField, "loadStructureField", true, L::LoadVariable, {V, E, T}, {P, E, T}, {T, E, T}),
    Row(O::StoreStructureField, "storeStructureField", true, L::StoreVariable, {T, E, V}, {T, E, P}, {T, E, T}),
    Row(O::LoadArrayElement, "loadArrayElement", true, L::LoadArrayElement, {V, T, T}, {P, T, T}, {T, T, T}),
    Row(O::StoreArrayElement, "storeArrayElement", true, L::StoreArrayElement, {T, T, V}, {T, T, P}, {T, T, T}),
    Row(O::Phi, "phi", true, L::Phi),
    Row(O::Allocate, "allocate", true, L::Unary, {Li, E, T}),
    Row(O::Deallocate, "deallocate", false, L::Argument, {T, E, E}),
    Row(O::RegisterProgramOwned, "registerProgramOwned", false, L::Argument, {T, E, E}),
    Row(O::RegisterActivationOwned, "registerActivationOwned", false, L::BitSetOne, {T, T, E}),
    Row(O::RegisterActivationMarker, "registerActivationMarker", false, L::BitSetOne, {T, Li, E}),
    Row(O::RegisterActivationTyped, "registerActivationTyped", false, L::RegisterActivationTyped, {T, T, Li}),
    Row(O::PopActivationCleanup, "popActivationCleanup", true, L::Binary, TTT),
    Row(O::AllocateActivationRegion, "allocateActivationRegion", true, L::Binary, {T, Li, T}),
    Row(O::AllocateProgramRegion, "allocateProgramRegion", true, L::Unary, {Li, E, T}),
    Row(O::LoadProgramHead, "loadProgramHead", true, L::BitClearAll, {E, E, T}),
    Row(O::RegisterProgramTyped, "registerProgramTyped", false, L::RegisterProgramTyped, {T, Li, E}),
    Row(O::BoundsCheck, "boundsCheck", false, L::BoundsCheck, {T, Li, E}, {T, T, E}),
    Row(O::AllocateDynamicArray, "allocateDynamicArray", true, L::Binary, TTT, TET),
    Row(O::LoadDynamicArrayField, "loadDynamicArrayField", true, L::LoadDynamicArrayField, {V, Li, T}, {P, Li, T},
        {T, Li, T}),
    Row(O::BeginDisposeSubtree, "beginDisposeSubtree", false, L::Argument, {T, E, E}),
    Row(O::CallRuntime, "callRuntime", true, L::Binary, {Li, E, T}, {Li, E, E}),
    Row(O::RuntimeFailure, "runtimeFailure", false, L::Binary, {Li, Li, E}, {Li, E, E}),
    Row(O::NilCheck, "nilCheck", false, L::NilCheck, {V, E, E}, {P, E, E}, {T, E, E}),
    Row(O::BitLoadRange, "bitLoadRange", true, L::BitTestOne, {T, Li, T}),
    Row(O::BitStoreRange, "bitStoreRange", true, L::BitStoreOne, {T, Li, T}),
    Row(O::StoreFailureChannel, "storeFailureChannel", true, L::StoreReturnVariable, {Li, E, T}),
    Row(O::TaskSchedule, "taskSchedule", true, L::NameOnly, {Li, T, T}),
    Row(O::GeneratorOpen, "generatorOpen", true, L::NameOnly, {Li, T, T}),
    Row(O::JumpTable, "jumpTable", true, L::JumpTable, {T, E, E}),
    Row(O::LoadFunctionAddress, "loadFunctionAddress", true, L::StoreReturnVariable, {Li, E, T}),
    Row(O::CallIndirect, "callIndirect", false, L::CallIndirect, {T, Li, E}),
    Row(O::PointerOffset, "pointerOffset", true, L::Binary, TTT),
};

}  // namespace operation_detail

namespace {

// Walks the rows with a counter that starts at the first code and rises by one per row, so a gap,
// a duplicate or a swapped pair fails at the first row that disagrees. Supposing codes 1 to 3,
// rows 1, 3 fail at the second row because 3 is not 2.
constexpr bool TableIsInCodeOrder() {
  std::int64_t code = kFirstOperation;
  for (const auto& row : operation_detail::kTable) {
    if (static_cast<std::int64_t>(row.Operation) != code++) return false;
  }
  // Catches a table that is in order but ends early or runs on. With codes 1 to 3, a full table
  // leaves the counter at 4, which equals 3 + 1, while rows 1, 2 leave it at 3 and fail.
  return code == kLastOperation + 1;
}
// Stops the build when a code is added, removed or moved without the matching change to the table.
// While it holds, the row for a code sits at index code minus kFirstOperation.
static_assert(TableIsInCodeOrder(), "the operation table must list every code once, in order");

// Indexed directly by the enumerator's numeric value, so the order of these names must follow the
// enum. The assertion above covers only the operation table, so a reordered enum has to be matched
// here by hand. The names also end up in the JSON export, where a changed spelling alters the
// output.
constexpr std::string_view kVariantNames[] = {"empty", "temporary", "literal", "parameter", "variable"};
constexpr std::string_view kModifierNames[] = {"value", "address", "indirect"};
constexpr char kPrefixRunes[] = {'l', 't', 'c', 'v', 'p', 'a', 'd'};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and
// callers own nothing. Rows come in ascending code order.
std::span<const OperationInfo> Operations() { return operation_detail::kTable; }

// A code that Describe has no row for gives an empty string, not an error, so callers that need to
// detect it must test for that.
std::string String(Operation operation) {
  const OperationInfo* info = Describe(operation);
  return info ? std::string(info->Name) : std::string();
}

// The value is widened to a signed 64-bit integer first, so one pair of comparisons rejects both
// negative and too large values before the array is indexed. Value 4 gives "variable" and 5 gives
// an empty string.
std::string String(Variant variant) {
  auto v = static_cast<std::int64_t>(variant);
  if (v < 0 || v >= static_cast<std::int64_t>(std::size(kVariantNames))) return {};
  return std::string(kVariantNames[v]);
}

std::string String(MemoryModifier modifier) {
  auto v = static_cast<std::int64_t>(modifier);
  if (v < 0 || v >= static_cast<std::int64_t>(std::size(kModifierNames))) return {};
  return std::string(kModifierNames[v]);
}

// Returns the NUL character, not the digit '0', for a prefix outside the array: 6 gives 'd' and 7
// gives 0. Check for it before appending the result to text, or a NUL byte ends up in the string.
char Rune(PrefixType prefix) {
  auto v = static_cast<std::int32_t>(prefix);
  if (v < 0 || v >= static_cast<std::int32_t>(std::size(kPrefixRunes))) return 0;
  return kPrefixRunes[v];
}

}  // namespace quarvel::intermediate
