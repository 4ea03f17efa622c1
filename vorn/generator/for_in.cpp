// For-in loops: the container is evaluated once and its position kept in hidden variables the
// program cannot name; strings are decoded one character at a time, dynamic arrays and views are
// walked by position and bitsets from one set bit to the next.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// A store of the value into a plain variable place.
void storeInto(generator& g, const qi::Address* place, const qi::Address* value, std::int64_t token) {
  g.appendProjectedStoreInstruction(place, qi::MemoryModifier::Value, nullptr, value, nullptr, token,
                                    qi::Operation::StoreVariable);
}

// Pushes the boolean `less` of the two values.
void pushLess(generator& g, ast::Block* block, const qi::Address* left, const qi::Address* right,
              std::int64_t token) {
  // The result is left pushed for the jumpConditional that callers emit right after, so nothing
  // may be emitted between the two.
  g.appendPushed(block, qi::Operation::Less, left, right, g.newTemporary(block, g.builtIn("bool")), {}, token);
}

// The number of elements of the view at the place: high - low + 1.
const qi::Address* viewElementCount(generator& g, ast::Block* block, const qi::Address* view, std::int64_t token) {
  // The bounds are read from offsets 8 and 16. Bounds 1 and 3 give 3 - 1 = 2, then 3. A view whose
  // high is one below its low gives 0, and the first guard then leaves the loop at once.
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* low = g.heldDynamicArrayField(block, view, nullptr, 8, int64, token);
  const qi::Address* high = g.heldDynamicArrayField(block, view, nullptr, 16, int64, token);
  return g.incremented(block, g.heldArithmeticTemporary(block, qi::Operation::Subtract, high, low, int64, token), token);
}

}  // namespace

// Emits value + 1 in int64 and returns the temporary holding the sum. The place the value came
// from is unchanged, so a caller moving a variable must store the sum back.
const qi::Address* generator::incremented(ast::Block* block, const qi::Address* value, std::int64_t token) {
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* one = heldLiteralTemporary(block, int64, qi::Value(std::int64_t{1}), token);
  return heldArithmeticTemporary(block, qi::Operation::Add, value, one, int64, token);
}

// Registers a new temporary with the block, then emits the call that writes its result there, so
// the returned address can be used as an ordinary operand.
const qi::Address* generator::runtimeCallResult(ast::Block* block, std::int64_t function,
                                                const std::vector<const qi::Address*>& arguments,
                                                const TypeDescriptor* type, std::int64_t tokenIndex) {
  const qi::Address* result = newTemporary(block, type);
  intermediateCode->AppendTemporaryAddress(block->Id(), result);
  emitRuntimeCall(block, function, arguments, result, tokenIndex);
  return result;
}

// Emits guard, head label, body, next label, advance, guard, jump to head, exit label.
// guardAndLoad runs twice here and so emits two copies of its code, one for entry and one for the
// repeat; it must create its temporaries anew each time. The body is emitted once.
void generator::forInLoopShape(ast::ForInStatement* statement,
                               const std::function<void(const std::string& exit)>& guardAndLoad,
                               const std::function<void()>& advance, const std::string& head,
                               const std::string& next, const std::string& exit,
                               const std::function<void()>& beforeExit) {
  const std::int64_t token = statement->Index();
  // The entry guard lets an empty container go straight to the exit, with the body never run and
  // the control variable not written.
  guardAndLoad(exit);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(head), token);
  // Registered before the body is visited, since statements inside it look up their jump targets
  // here. Going on with the next round means the next label, which stands before the advance, so
  // the position still moves.
  loopLabels[statement] = currentLoopTargets(next, exit);
  visitStatement(statement->Statement());
  // The string loop plants none.
  if (!statement->Container()->DataType()->IsBuiltInString()) emitTaskLoopSafepoint(blockOf(statement), token);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(next), token);
  advance();
  // Must follow the advance: this guard tests and loads the position that the advance has just
  // set.
  guardAndLoad(exit);
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(head), token);
  // What this emits stands behind an unconditional jump and before the exit label, so it is
  // reached only through a label it plants itself.
  if (beforeExit) beforeExit();
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(exit), token);
  loopLabels.erase(statement);
}

// Chooses the walk by the container's type. Dynamic arrays, views and fixed arrays share the
// counted walk; strings, streams and bitsets have their own.
void generator::VisitForInStatement(ast::ForInStatement* node) {
  ast::Block* block = blockOf(node);
  const std::int64_t token = node->Index();
  const qi::Address* window = openResultWindow(node);
  const qi::Address* control = forControlPlace(node, node->ControlVariable());
  const TypeDescriptor* controlType = node->ControlVariable()->DataType();
  const TypeDescriptor* type = node->Container()->DataType();
  if (type->IsBuiltInString()) {
    generateForInString(node, block, control, controlType);
  } else if (type->Kind() == DataTypeKind::DynamicArray || type->Kind() == DataTypeKind::ConformantArray) {
    const bool view = type->Kind() == DataTypeKind::ConformantArray;
    const TypeDescriptor* element =
        view ? ts::ConformantArrayElementType(type) : ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type)->ElementType();
    const auto [head, next, exit] = takeLoopLabels(block);
    node->Container()->Accept(*this);
    const qi::Address* container = cloneSelectionBaseAddress(loadExpressionResult(), qi::MemoryModifier::Value, nullptr);
    const TypeDescriptor* int64 = builtIn("int64");
    // Offset 8 differs in meaning between the two layouts: it is the element count of a dynamic
    // array but the low bound of a view, whose count has to be computed.
    const qi::Address* count = view ? viewElementCount(*this, block, container, token)
                                    : heldDynamicArrayField(block, container, nullptr, 8, int64, token);
    generateForInCounted(node, block, container, count, element, control, head, next, exit);
  } else if (type->IsArray()) {
    // A fixed array is walked through a view over it, from its first to its last element; several
    // dimensions are viewed as one flat row-major run.
    const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type);
    const TypeDescriptor* element = array->ElementType();
    // The registry makes each element type's view type once, under its own lock.
    const TypeDescriptor* view = const_cast<ts::TypeRegistry*>(block->TypeRegistry())->ConformantArrayType(element);
    const auto [head, next, exit] = takeLoopLabels(block);
    // Tried first so that an array which is a place is walked where it lies, without copying it
    // into a hidden variable.
    const qi::Address* descriptor = conformantArgument(block, node->Container(), view, token);
    if (descriptor == nullptr) {
      // Not a place: the value is kept in a hidden variable for the whole walk.
      node->Container()->Accept(*this);
      descriptor = conformantViewDescriptorOverCallResult(block, view, loadExpressionResult(), type, token);
    }
    const qi::Address* container = cloneSelectionBaseAddress(descriptor, qi::MemoryModifier::Value, nullptr);
    generateForInCounted(node, block, container, viewElementCount(*this, block, container, token), element, control,
                         head, next, exit);
  } else if (type->Kind() == DataTypeKind::Stream) {
    generateForInStream(node, block, control);
  } else {
    // Takes every type not matched above; generateForInBitset stops with a message if it is no
    // bitset.
    generateForInBitset(node, block, control, controlType);
  }
  // Emitted after the exit label, so a finished walk and a jump out of the body both pass the
  // release. It cannot come earlier, because the loop reads the container on each round.
  if (window != nullptr) emitResultRegionRelease(block, window, token);
}

// Walks positions 0 to count - 1 whatever the bounds of a view are: bounds 5 to 7 give a count of
// 3 and positions 0, 1 and 2. The count is an operand computed before the loop, so it is not read
// again per round.
void generator::generateForInCounted(ast::ForInStatement* statement, ast::Block* block, const qi::Address* container,
                                     const qi::Address* count, const TypeDescriptor* elementType,
                                     const qi::Address* control, const std::string& head, const std::string& next,
                                     const std::string& exit) {
  const std::int64_t token = statement->Index();
  const TypeDescriptor* int64 = builtIn("int64");
  // The position has a variable of its own, so an assignment to the control variable in the body
  // does not disturb the walk.
  const qi::Address* position = forInHiddenVariable(block, int64);
  storeInto(*this, position, heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token), token);
  auto guardAndLoad = [&](const std::string& to) {
    pushLess(*this, block, forInHiddenLoad(block, position, int64, token), count, token);
    // Leaves when position < count is false. The element load comes after this jump, so it never
    // uses a position equal to the count.
    jumpConditional(false, to, token);
    const qi::Address* at = forInHiddenLoad(block, position, int64, token);
    const qi::Address* element = heldInstruction(block, qi::Operation::LoadArrayElement, container, at,
                                                 newTemporary(block, elementType), {}, token);
    // Runs only after a passed guard, so when the walk ends the control variable is not
    // overwritten by the last guard.
    storeInto(*this, control, element, token);
  };
  auto advance = [&] {
    storeInto(*this, position, incremented(block, forInHiddenLoad(block, position, int64, token), token), token);
  };
  forInLoopShape(statement, guardAndLoad, advance, head, next, exit);
}

// The loop is bounded by the character count, while the place to decode from depends on the
// encoding. In UTF-8 a two-byte character followed by a one-byte one gives positions 0, 1, 2 and
// offsets 0, 2, 3; the loop ends when the position reaches the length, 2.
void generator::generateForInString(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control,
                                    const TypeDescriptor* controlType) {
  const std::int64_t token = statement->Index();
  const auto [head, next, exit] = takeLoopLabels(block);
  const TypeDescriptor* int64 = builtIn("int64");
  const bool utf8 = stringCodeUnitByteSize() == 1;
  statement->Container()->Accept(*this);
  const qi::Address* string = loadExpressionResult();
  const qi::Address* data = heldDynamicArrayField(block, string, nullptr, 0, int64, token);
  const qi::Address* length = heldDynamicArrayField(block, string, nullptr, 8, int64, token);
  auto zero = [&] { return heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token); };
  const qi::Address* position = forInHiddenVariable(block, int64);
  storeInto(*this, position, zero(), token);
  // Stays null for four-byte code units, where the character position is also the index to decode
  // at. Uses of it are therefore guarded by utf8.
  const qi::Address* offset = nullptr;
  if (utf8) {
    offset = forInHiddenVariable(block, int64);
    storeInto(*this, offset, zero(), token);
  }
  auto guardAndDecode = [&](const std::string& to) {
    pushLess(*this, block, forInHiddenLoad(block, position, int64, token), length, token);
    jumpConditional(false, to, token);
    // Read after the guard, so decoding never starts behind the last character.
    const qi::Address* at = forInHiddenLoad(block, utf8 ? offset : position, int64, token);
    const qi::Address* character =
        runtimeCallResult(block,
                          utf8 ? runtimeId(RuntimeFunction::StringDecodeAtUtf8)
                               : runtimeId(RuntimeFunction::StringCodePointAtUtf32),
                          {data, at}, builtIn("unicode"), token);
    // The runtime yields a `unicode` value; it is cast only if the control variable has another
    // type.
    storeInto(*this, control, castUnlessOfType(block, character, controlType, token), token);
  };
  // In UTF-8 both counters must move together: the offset by the width of the character it stands
  // on, the position by one. Moving just one would make the guard and the decoding disagree.
  auto advance = [&] {
    if (utf8) {
      const qi::Address* at = forInHiddenLoad(block, offset, int64, token);
      const qi::Address* following =
          runtimeCallResult(block, runtimeId(RuntimeFunction::StringAdvanceUtf8), {data, at}, int64, token);
      storeInto(*this, offset, following, token);
    }
    storeInto(*this, position, incremented(block, forInHiddenLoad(block, position, int64, token), token), token);
  };
  forInLoopShape(statement, guardAndDecode, advance, head, next, exit);
}

// Repeatedly asks the runtime for the next set bit at or after `start`. With width 8 and bits 1
// and 4 set, the scans start at 0, 2 and 5; the first two find 1 and 4, the third finds nothing
// below 8 and ends the loop.
void generator::generateForInBitset(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control,
                                    const TypeDescriptor* controlType) {
  const std::int64_t token = statement->Index();
  const auto [head, next, exit] = takeLoopLabels(block);
  const auto* bits = ts::AsInterface<ts::BitsetTypeDescriptor>(statement->Container()->DataType());
  if (bits == nullptr) stop(statement, "for-in over this container");
  const TypeDescriptor* int64 = builtIn("int64");
  statement->Container()->Accept(*this);
  const qi::Address* bitset = loadExpressionResult();
  // A generator-side variable naming the operand of the next scan, not a variable of the program.
  // The entry guard uses this literal 0; the advance then replaces it, and the lambdas capture it
  // by reference so that the second guard sees the change.
  const qi::Address* start = heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), token);
  auto width = [&] { return heldLiteralTemporary(block, int64, qi::Value(bits->Width()), token); };
  auto scanGuardAndStore = [&](const std::string& to) {
    const qi::Address* found =
        runtimeCallResult(block, runtimeId(RuntimeFunction::BitsNextOne), {bitset, width(), start}, int64, token);
    // A result that is not below the width means no further bit, so the loop is left.
    pushLess(*this, block, found, width(), token);
    jumpConditional(false, to, token);
    // The cast to the control type comes after the guard, so a result that means no bit was found
    // is never converted to it.
    storeInto(*this, control, heldCastTemporary(block, found, controlType, token), token);
  };
  auto advance = [&] {
    // No hidden position is kept here: the control variable itself holds the bit last found, and
    // the next scan starts from its value at the end of the body.
    const qi::Address* current = heldInstruction(block, qi::Operation::LoadVariable, control, nullptr,
                                                 newTemporary(block, controlType), {}, statement->ControlVariable()->Index());
    // Widened to int64 before adding one, so the step past the control type's highest value does
    // not overflow: a control value of 255 in an eight-bit type gives 256.
    start = incremented(block, heldCastTemporary(block, current, int64, token), token);
  };
  forInLoopShape(statement, scanGuardAndStore, advance, head, next, exit);
}

}  // namespace vorn::generator
