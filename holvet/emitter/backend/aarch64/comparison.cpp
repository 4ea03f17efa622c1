// Comparisons leave a boolean byte in the result's home: integers by cmp and cset, floats by fcmp
// (a NaN makes every ordering false and notEqual true), strings by length and then through the
// runtime's compare, sets word by word.
#include "holvet/emitter/backend/aarch64/internal.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using PD = ts::PrimitiveDataType;
using QOp = qi::Operation;
// Emits the code for one comparison and leaves 0 or 1 in the result's home. lowerComparison is the
// entry: it rejects unsupported operations and types first, resolves the three homes, and then
// hands over to the integer, float, string or set path. Integers and floats take their condition
// name from Condition, while strings and sets accept only Equal and NotEqual and derive the answer
// from a single equality flag. All paths write the result through StoreBoolean.
constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// The tables are indexed by the distance from QOp::Equal, so the six enumerators must stay
// contiguous and in the order of the columns: equal, not equal, less, less or equal, greater,
// greater or equal.
const char* Condition(OperationContext& context, QOp operation, char table) {
  static constexpr const char* kSigned[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  static constexpr const char* kUnsigned[] = {"eq", "ne", "lo", "ls", "hi", "hs"};
  // An fcmp with a NaN sets C and V and clears N and Z. Under those flags lo, ls, gt and ge are
  // all false, whereas the signed lt and le would be true, which is why this table mixes the two
  // families.
  static constexpr const char* kFloating[] = {"eq", "ne", "lo", "ls", "gt", "ge"};
  if (operation < QOp::Equal || operation > QOp::GreaterEqual) {
    context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
  const auto i = static_cast<std::size_t>(operation) - static_cast<std::size_t>(QOp::Equal);
  return table == 's' ? kSigned[i] : table == 'u' ? kUnsigned[i] : kFloating[i];
}

void Load(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* type, AReg reg, const Home& home) {
  if (!emitLoadScalarAsTransportFromHome(e, type, type, reg, home)) {
    context.FailDataTypeNotSupportedForComparisonOperation(type);
  }
}

void StoreBoolean(boundaryEmitter& e, AReg reg, const Home& z) { emitStoreIntegerChunkToHome(e, 1, W(reg), z); }

std::string InternalLabel(backend::AssemblyCodeUnit& unit, const Labels& internal, std::size_t i) {
  if (i < internal.size()) return internal[i];
  return "value." + std::to_string(unit.NextLabelSequence());
}

void ComparisonInteger(OperationContext& context, boundaryEmitter& e, QOp operation, const TypeDescriptor* type,
                       const Home& x, const Home& y, const Home& z, bool isSigned) {
  const std::int64_t w = 8 * type->Size();
  auto [a, b] = acquireScratchPair(context, 64, kGeneral);
  Load(context, e, type, a, x);
  Load(context, e, type, b, y);
  // Narrow values are held extended to 32 bits, so the 32-bit view compares them.
  e.Append(Op::Cmp, {RegOp(w == 64 ? X(a) : W(a)), RegOp(w == 64 ? X(b) : W(b))});
  const AReg t = acquireScratchExcluding(context, 64, kGeneral, {a, b});
  // Signedness matters only here, in the choice of condition: the bits 0xFFFFFFFF compared with 1
  // are less under lt, as -1, but not under lo, as 4294967295.
  e.Append(Op::Cset, {RegOp(W(t)), LabelOp(Condition(context, operation, isSigned ? 's' : 'u'))});
  StoreBoolean(e, t, z);
}

void ComparisonFloat(OperationContext& context, boundaryEmitter& e, QOp operation, const TypeDescriptor* type,
                     const Home& x, const Home& y, const Home& z) {
  const std::int64_t w = 8 * type->Size();
  auto [a, b] = acquireScratchPair(context, w, RegisterClass::FloatingPoint);
  a = registerWithSize(a, w);
  b = registerWithSize(b, w);
  Load(context, e, type, a, x);
  Load(context, e, type, b, y);
  e.Append(Op::Fcmp, {RegOp(a), RegOp(b)});
  const AReg t = acquireScratch(context, 64, kGeneral);
  e.Append(Op::Cset, {RegOp(W(t)), LabelOp(Condition(context, operation, 'f'))});
  StoreBoolean(e, t, z);
}

// Strings of different length are settled by the length words alone, without reading any text.
// Only equal lengths reach the runtime call, which then needs a single count; two empty strings go
// there too, with a count of 0.
void ComparisonString(OperationContext& context, boundaryEmitter& e, QOp operation, const Home& x, const Home& y,
                      const Home& z, const Labels& internal, std::int64_t index) {
  auto [xOffset, xBase] = requireStackHome(x);
  auto [yOffset, yBase] = requireStackHome(y);
  const StringFields fields = StringFieldsOf(context.TypeRegistry());
  auto [g, h] = acquireScratchPair(context, 64, kGeneral);
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const std::string unequalLengths = InternalLabel(unit, internal, 0);
  const std::string join = InternalLabel(unit, internal, 1);
  const bool equal = operation == QOp::Equal;
  const AReg gl = registerWithSize(g, fields.LengthBits), hl = registerWithSize(h, fields.LengthBits);
  e.Append(Op::Ldr, {RegOp(gl), e.addressableMemoryOperand(xBase, fields.LengthBits, xOffset + fields.LengthOffset)});
  e.Append(Op::Ldr, {RegOp(hl), e.addressableMemoryOperand(yBase, fields.LengthBits, yOffset + fields.LengthOffset,
                                                           {g})});
  e.Append(Op::Cmp, {RegOp(gl), RegOp(hl)});
  e.Append(Op::BNe, {LabelOp(unequalLengths)});
  // The runtime's compare reads exactly the count given and changes only x0-x4, x30 and the flags.
  const AReg x0 = registerWithSize(AReg::X0, fields.DataBits), x1 = registerWithSize(AReg::X1, fields.DataBits);
  e.Append(Op::Ldr, {RegOp(x0), e.addressableMemoryOperand(xBase, fields.DataBits, xOffset + fields.DataOffset,
                                                           {g, h})});
  e.Append(Op::Ldr, {RegOp(x1), e.addressableMemoryOperand(yBase, fields.DataBits, yOffset + fields.DataOffset,
                                                           {g, h})});
  // The count is copied only now, so g has to survive both loads above, which is why it is
  // excluded from them. Taking the X view is valid for a 32-bit length as well, because a load
  // into a W register clears the upper half.
  e.Append(Op::Mov, {RegOp(AReg::X2), RegOp(X(g))});
  e.Append(Op::Bl, {LabelOp(std::string(ostel::platform::GetRuntimeLabel(ostel::platform::RuntimeFunction::StringCompare)))});
  // The routine's answer is stored as it stands for Equal, so it has to be 1 for a match and 0
  // otherwise. NotEqual flips that lowest bit.
  if (!equal) e.Append(Op::Eor, {RegOp(AReg::W0), RegOp(AReg::W0), ImmOp(1)});
  StoreBoolean(e, AReg::X0, z);
  e.Append(Op::B, {LabelOp(join)});
  {
    boundaryEmitter unequal(unit, &context, {unequalLengths}, nullptr, index);
    const AReg k = acquireScratchExcluding(context, 64, kGeneral, {g, h});
    unequal.Append(Op::Mov, {RegOp(W(k)), ImmOp(equal ? 0 : 1)});
    StoreBoolean(unequal, k, z);
  }
  boundaryEmitter after(unit, &context, {join}, nullptr, index);
  after.Append(Op::Nop, {});
}

}  // namespace

// Compares two payloads of n bytes in one of three shapes: a constant for n of 0, straight-line
// code for up to eight words, and a loop beyond that. Both reading shapes work in whole 8-byte
// words, so n has to be a multiple of 8. A set of 64 bytes is unrolled; one of 72 bytes, nine
// words, takes the loop.
void compareWordPayloads(OperationContext& context, boundaryEmitter& e, QOp operation, std::int64_t n, const Home& x,
                         const Home& y, const Home& z, std::int64_t index) {
  const bool equal = operation == QOp::Equal;
  if (n < 0) context.FailInvalidSetByteSizeForComparisonOperation(n);
  // Two empty payloads are equal by definition, so neither operand is read or needs a stack home.
  if (n == 0) {
    const AReg c = acquireScratch(context, 64, kGeneral);
    e.Append(Op::Mov, {RegOp(W(c)), ImmOp(equal ? 1 : 0)});
    StoreBoolean(e, c, z);
    return;
  }
  auto [xOffset, xBase] = requireStackHome(x);
  auto [yOffset, yBase] = requireStackHome(y);
  auto [d, f] = acquireScratchPair(context, 64, kGeneral);
  d = X(d);
  f = X(f);
  emitAddressOfStackSlot(e, d, xBase, xOffset);
  emitAddressOfStackSlot(e, f, yBase, yOffset);
  if (n / 8 <= 8) {
    auto [a, b] = acquireScratchPairExcluding(context, 64, kGeneral, {d, f});
    a = X(a);
    b = X(b);
    const AReg g = X(acquireScratchExcluding(context, 64, kGeneral, {d, f, a, b}));
    e.Append(Op::Mov, {RegOp(g), ImmOp(0)});
    // Every word pair's difference folds into one register: no branch.
    for (std::int64_t o = 0; o < n; o += 8) {
      e.Append(Op::Ldr, {RegOp(a), MemOp(d, 64, o)});
      e.Append(Op::Ldr, {RegOp(b), MemOp(f, 64, o)});
      // The exclusive or is zero only for identical words, and the or keeps any bit once set: the
      // pairs 5, 5 and 6, 4 give 0 and then 2, so g ends as 2 and the payloads differ.
      e.Append(Op::Eor, {RegOp(a), RegOp(a), RegOp(b)});
      e.Append(Op::Orr, {RegOp(g), RegOp(g), RegOp(a)});
    }
    e.Append(Op::Cmp, {RegOp(g), ImmOp(0)});
    e.Append(Op::Cset, {RegOp(W(g)), LabelOp(equal ? "eq" : "ne")});
    StoreBoolean(e, g, z);
    return;
  }
  auto [count, g] = acquireScratchPairExcluding(context, 64, kGeneral, {d, f});
  count = X(count);
  g = X(g);
  const AReg h = X(acquireScratchExcluding(context, 64, kGeneral, {d, f, count, g}));
  // The count is at least 9 on this path, so the loop can test at its end without a guard for
  // zero.
  loadImmediateIntegerLiteral(e, count, n / 8);
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  // One sequence number is shared by the three labels, which keeps them distinct from those of
  // another set comparison in the same unit.
  const std::string s = std::to_string(unit.NextLabelSequence());
  const std::string loop = "set.compare.loop." + s, mismatch = "set.compare.mismatch." + s,
                    join = "set.compare.join." + s;
  {
    boundaryEmitter body(unit, &context, {loop}, nullptr, index);
    body.Append(Op::Ldr, {RegOp(g), MemOp(d, 64, 0)});
    body.Append(Op::Ldr, {RegOp(h), MemOp(f, 64, 0)});
    body.Append(Op::Cmp, {RegOp(g), RegOp(h)});
    body.Append(Op::BNe, {LabelOp(mismatch)});
    body.Append(Op::Add, {RegOp(d), RegOp(d), ImmOp(8)});
    body.Append(Op::Add, {RegOp(f), RegOp(f), ImmOp(8)});
    body.Append(Op::Sub, {RegOp(count), RegOp(count), ImmOp(1)});
    body.Append(Op::Cbnz, {RegOp(count), LabelOp(loop)});
  }
  // Reached by falling out of the loop once the count is 0, which means that no pair differed. The
  // branch then skips the mismatch block, and both ways meet at the join with the answer in g.
  e.Append(Op::Mov, {RegOp(W(g)), ImmOp(equal ? 1 : 0)});
  e.Append(Op::B, {LabelOp(join)});
  {
    boundaryEmitter differ(unit, &context, {mismatch}, nullptr, index);
    differ.Append(Op::Mov, {RegOp(W(g)), ImmOp(equal ? 0 : 1)});
  }
  boundaryEmitter after(unit, &context, {join}, nullptr, index);
  StoreBoolean(after, g, z);
}

void lowerComparison(OperationContext& context, QOp operation, const TypeDescriptor* type, const qi::Address* left,
                     const qi::Address* right, const qi::Address* result, const Labels& internal,
                     const Labels& labels, std::int64_t index) {
  if (operation < QOp::Equal || operation > QOp::GreaterEqual) {
    context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
  if (!type) context.FailDataTypeNotSupportedForComparisonOperation(type);
  const bool ordering = operation != QOp::Equal && operation != QOp::NotEqual;
  const bool isString = type->IsBuiltInString();
  const bool isSet = type->IsSet() || type->IsBitset();
  if ((isString || isSet) && ordering) context.FailComparisonOperationNotSupportedForDataType(operation, type);
  const auto* primitive = PrimitiveOf(type);
  // PrimitiveOf may find nothing for a string or a set, which is allowed because both return
  // before the switch. Any other type must have a primitive, since the switch dereferences it.
  if (!isString && !isSet && !primitive) context.FailDataTypeNotSupportedForComparisonOperation(type);
  const Home x = context.ResolveOperandHome(*left);
  const Home y = context.ResolveOperandHome(*right);
  const Home z = context.ResolveOperandHome(*result);
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(operation)), index);
  if (isString) {
    ComparisonString(context, e, operation, x, y, z, internal, index);
    return;
  }
  if (isSet) {
    compareWordPayloads(context, e, operation, type->Size(), x, y, z, index);
    return;
  }
  switch (primitive->PrimitiveType()) {
    case PD::Int64:
    case PD::Int32:
    case PD::Int16:
    case PD::Int8:
    // Unicode code points end at 0x10FFFF, far below 2^31, so the signed conditions order them
    // correctly.
    case PD::Unicode:
      ComparisonInteger(context, e, operation, type, x, y, z, true);
      return;
    case PD::Float64:
    case PD::Float32:
      ComparisonFloat(context, e, operation, type, x, y, z);
      return;
    case PD::Uint64:
    case PD::Uint32:
    case PD::Uint16:
    case PD::Uint8:
    // Read as unsigned bytes, false orders below true, as 0 below 1.
    case PD::Bool:
      ComparisonInteger(context, e, operation, type, x, y, z, false);
      return;
    default:
      context.FailDataTypeNotSupportedForComparisonOperation(type);
  }
}

}  // namespace holvet::emitter::backend::aarch64
