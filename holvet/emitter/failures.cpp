/*
 * Holds the message templates of the emitter's failures and hands them out as one map from failure
 * code to text. The templates sit in a constant table of code and text pairs; the first call of
 * the accessor copies the table into a map, and later calls return that same map without building
 * anything. A row added to the table therefore reaches the map with no other change. A template
 * carries %v placeholders, so its wording has to change together with the places that raise its
 * code. Nothing here formats a message or raises a failure.
 */
#include <cstddef>

#include "holvet/emitter/emitter.h"

namespace holvet::emitter {

namespace {

// Pairs one code with one template as plain constant data, which lets the table be constexpr and
// need no construction at run time. Rows are written as brace pairs in field order, so reordering
// the two fields would break the table.
struct MessageRow {
  // Becomes the key in the map. Codes have to stay unique in the table: emplace on a standard map
  // keeps the entry that is already there, so a second row for 22001 would be dropped without
  // notice.
  ostel::errors::Failure Code;
  // Points to a string literal, which lives as long as the program, so a row owns nothing. The
  // number and order of the %v marks matter to whoever raises the code: 22001 has one, 22013 has
  // two (the literal value, then its data type) and 22030 has three.
  const char* Text;
};

// One row per code of the emitter; 22064 has none.
constexpr MessageRow kMessages[] = {
    {22001, "unsupported target platform: %v"},
    {22002, "invalid backend input in emitter configuration: missing %v"},
    {22003, "missing placement result in emitter configuration"},
    {22004, "unrecognized intermediate code operation: %v"},
    {22005, "unsupported data type for intermediate code operation: %v"},
    {22006, "unsupported data type for register-passed parameter spilling: %v"},
    {22007, "expected caller's register location for register-passed parameter: %v"},
    {22008, "expected callee's activation record home location for register-passed parameter: %v"},
    {22009, "expected two registers for double register location: %v"},
    {22010, "unsupported jump operation for conditional jump: %v"},
    {22011, "unsupported scratch register or operand size selection: %v and %v"},
    {22012, "data type not supported for copy literal operation: %v"},
    {22013, "literal value is not representable for copy literal operation: %v (data type %v)"},
    {22014, "data type of literal and temporary location must be equal: expected %v, got %v"},
    {22015, "data type not supported for load return variable operation: %v"},
    {22016, "data type not supported for store return variable operation: %v"},
    {22017, "data type not supported for load variable operation: %v"},
    {22018, "data type of variable and temporary location must be equal: expected %v, got %v"},
    {22019, "data type not supported for store variable operation: %v"},
    {22020, "data type of temporary location and variable must be equal: expected %v, got %v"},
    {22021, "data type of field and temporary location must be compatible: expected %v, got %v"},
    {22022, "data type of temporary location and field must be compatible: expected %v, got %v"},
    {22023, "data type of array element and temporary location must be compatible: expected %v, got %v"},
    {22024, "data type of temporary location and array element must be compatible: expected %v, got %v"},
    {22025, "data type not supported for load array element operation: %v"},
    {22026, "data type not supported for store array element operation: %v"},
    {22027, "data types are incompatible for set operation: %v and %v"},
    {22028, "data type not supported for set operation: %v"},
    {22029, "invalid bit-sequence payload byte size for bit operation: size=%v (type %v)"},
    {22030, "data types of all temporary locations must be equal for arithmetic operation: %v, %v, and %v"},
    {22031, "data type not supported for arithmetic operation: %v"},
    {22032, "data types of all temporary locations must be equal for unary arithmetic operation: %v and %v"},
    {22033, "data type not supported for unary arithmetic operation: %v"},
    {22034, "data types are incompatible for comparison operation: left=%v, right=%v (result must be logical)"},
    {22035, "data type not supported for comparison operation: %v"},
    {22036, "comparison operation %v is not supported for data type: %v"},
    {22037, "invalid set payload byte size for comparison operation: %v"},
    {22038, "data types of all temporary locations must be logical for logical operation: %v, %v, and %v"},
    {22039, "data types of all temporary locations must be logical for unary logical operation: %v and %v"},
    {22040, "data types not supported for conversion operation, expected conversion-compatible scalar types (primitive or ordinal wrappers), got %v and %v"},
    {22041, "data type not supported for conditional jump operation: %v"},
    {22042, "invalid number of runtime safety labels for arithmetic operation: expected 3, got %v"},
    {22043, "invalid number of runtime safety labels for unary arithmetic operation: expected 1, got %v"},
    {22044, "invalid number of equality labels for comparison operation: expected 2, got %v"},
    {22045, "invalid number of labels for set range operation: expected 2, got %v"},
    {22046, "invalid number of floating-point labels for conversion operation: expected 4, got %v"},
    {22047, "unexpected literal or label address for read-only data section: %v and %v"},
    {22048, "data type not supported for register passing in call operation of %v: %v"},
    {22049, "data type not supported for double register passing in call operation of %v: %v"},
    {22050, "data type not supported for activation record passing in call operation of %v: %v"},
    {22051, "incompatible data types for memory operation: %v and %v"},
    {22052, "unsupported address variant for named base-address resolution: %v"},
    {22053, "invalid aggregate size for aggregate copy operation: %v"},
    {22054, "invalid source register for aggregate copy operation: %v"},
    {22055, "invalid destination register for aggregate copy operation: %v"},
    {22056, "identical source and destination registers for aggregate copy operation: %v"},
    {22057, "temporary storage location is undefined: %v"},
    {22058, "variable storage location is undefined: %v"},
    {22059, "parameter storage location is undefined: %v"},
    {22060, "intermediate-code address contract validation failed for operation %v"},
    {22061, "operation %v held %v general-purpose scratch registers at once, exceeding its declared per-opcode demand of %v: the placement scratch-demand declaration has drifted from the lowering"},
    {22062, "operation %v held %v floating-point scratch registers at once, exceeding its declared demand of %v: the placement scratch-demand declaration has drifted from the lowering"},
    {22063, "invalid number of labels for allocation operation: expected 1, got %v"},
    {22065, "dynamic array descriptor-field access has an invalid field projection against base type %v"},
    {22066, "unsupported constant table element value: %v"},
    {22067, "operation %v belongs to no basic block: the control flow graph partitioned a different instruction stream than the one being emitted"},
    {22068, "a pointer displacement needs a pointer base, an integral byte offset of the pointer's own width, and a result of the base's very pointer type: %v, %v, and %v"},
    {22069, "the runtime-failure file table needs the supplement identifiers dense from 2, but position %v holds identifier %v"},
};

}  // namespace

// Returns a reference to one shared, read-only map, so callers need not copy it. The codes run
// from 22001 to 22069 with a gap, so a number inside that range does not prove that the map has a
// text for it.
const ostel::errors::FailureMap& Failures() {
  // A function-local static is initialised once, on the first call, and C++ makes concurrent first
  // callers wait until it is complete. The table it reads is a compile-time constant, so static
  // initialisers in other source files may call this function whatever their order.
  static const ostel::errors::FailureMap map = [] {
    ostel::errors::FailureMap m;
    // Takes the size from the table, so the reservation follows when rows are added or removed.
    m.reserve(std::size(kMessages));
    // Row order has no effect on the lookups as long as the codes are unique.
    for (const auto& row : kMessages) m.emplace(row.Code, row.Text);
    return m;
  }();
  return map;
}

}  // namespace holvet::emitter
