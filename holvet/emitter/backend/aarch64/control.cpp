// Jumps, jump tables, conditional jumps on a boolean, and the boolean operations. A boolean is one
// byte holding 0 or 1; a conditional jump only tests it.
#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using QOp = qi::Operation;

// A frame slot gives its byte; a register home its 32-bit view.
void LoadBoolean(boundaryEmitter& e, AReg destination, const Home& home) {
  // Both sides use the 32-bit view, and writing a W register clears the upper half of its X
  // register. Bits 1 to 31 of the home are carried over as they are, so the home must hold exactly
  // 0 or 1: a conditional jump tests all 32 bits of the copy.
  if (home.Kind == HomeKind::Register) {
    e.Append(Op::Mov, {RegOp(W(destination)), RegOp(W(requireRegister(home.Register)))});
    return;
  }
  // A slot is read one byte wide, whatever size the boolean's type has, so neighbouring bytes in
  // the frame never reach the test.
  auto [offset, base] = requireStackHome(home);
  emitLoadRawIntegerChunk(e, 1, W(destination), base, offset);
}

// Width of the store for a boolean result. A null type or a size of zero or less counts as one
// byte; otherwise the type's own size is used, although LoadBoolean reads back a single byte of a
// slot.
std::int64_t BooleanSize(const TypeDescriptor* type) { return type && type->Size() > 0 ? type->Size() : 1; }

// Keeps no state between calls. Each method gives its own emitter the caller's labels and the
// location of the operation, and works on scratch copies, so operand homes are left as they were
// unless one is also the result.
class controlLowering final : public ControlLowering {
 public:
  void Jump(ControlContext& context, const std::string& target, const Labels& labels, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(QOp::Jump)), index);
    e.Append(Op::B, {LabelOp(target)});
  }

  void JumpConditional(ControlContext& context, QOp operation, const std::string& condition, const std::string& target,
                       const Labels& labels, std::int64_t index) override {
    // The comparison has already been reduced to a boolean, so less, greater and equal all mean
    // "jump if it is 1".
    Op branch = Op::Cbnz;
    switch (operation) {
      // The one operation that jumps when the boolean is 0. For a condition in x13, JumpLess gives
      // "mov w9, w13" and "cbnz w9, then", while JumpNotEqual would end in cbz.
      case QOp::JumpNotEqual:
        branch = Op::Cbz;
        break;
      case QOp::JumpEqual:
      case QOp::JumpLess:
      case QOp::JumpLessEqual:
      case QOp::JumpGreater:
      case QOp::JumpGreaterEqual:
        break;
      default:
        // Rejected before a home is resolved or an instruction appended, so a failure here leaves
        // the unit unchanged.
        context.FailUnsupportedJumpOperationForConditionalJump(operation);
    }
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const Home home = context.ResolveTemporaryHome(condition);
    const AReg c = acquireScratch(context, 64, RegisterClass::GeneralPurpose);
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(operation)), index);
    LoadBoolean(e, c, home);
    e.Append(branch, {RegOp(W(c)), LabelOp(target)});
  }

  void JumpTable(ControlContext& context, const std::string& selector, const std::string& table, const Labels& targets,
                 const Labels& labels, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const Home home = context.ResolveTemporaryHome(selector);
    const AReg s = X(acquireScratch(context, 64, RegisterClass::GeneralPurpose));
    // Index and table address are live at the same time, so the second register must differ from
    // the first.
    const AReg t = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {s}));
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(QOp::JumpTable)), index);
    // The selector is a zero-based index that the case dispatch has already kept inside the table.
    if (home.Kind == HomeKind::Register) {
      // All 64 bits are copied, unlike a boolean, because the value becomes part of an address.
      // The copy also keeps the shift below from changing the selector's home.
      e.Append(Op::Mov, {RegOp(s), RegOp(X(requireRegister(home.Register)))});
    } else {
      auto [offset, base] = requireStackHome(home);
      emitLoadRawIntegerChunk(e, 8, s, base, offset);
    }
    loadReadOnlyDataAddress(e, t, table);
    // Entries are eight bytes, hence the shift by 3: selector 2 becomes offset 16 and loads the
    // third entry. No bounds check is made, so an index past the end would load and jump to
    // whatever follows the table.
    e.Append(Op::Lsl, {RegOp(s), RegOp(s), ImmOp(3)});
    e.Append(Op::Add, {RegOp(t), RegOp(t), RegOp(s)});
    e.Append(Op::Ldr, {RegOp(t), MemOp(t, 64, 0)});
    e.Append(Op::Br, {RegOp(t)});
    // Entry i is targets[i], so the order of targets is the numbering of the selector, and a
    // target that serves several selectors must be listed once for each. The table name labels
    // this item and has to be the one whose address was loaded above.
    elf::ValueList entries;
    for (const auto& target : targets) entries.push_back(elf::Value(target));
    unit.AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyJumpTable, false, {table}, elf::Value(entries));
  }

  void Logical(ControlContext& context, QOp operation, const TypeDescriptor* type, const std::string& left,
               const std::string& right, const std::string& result, const Labels& labels,
               std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const Home x = context.ResolveTemporaryHome(left);
    const Home y = context.ResolveTemporaryHome(right);
    const Home z = context.ResolveTemporaryHome(result);
    // Both operands sit in two separate scratch registers before the result is stored, so the
    // result may share a home with either operand.
    auto [a, b] = acquireScratchPair(context, 64, RegisterClass::GeneralPurpose);
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(operation)), index);
    LoadBoolean(e, a, x);
    LoadBoolean(e, b, y);
    Op combine = Op::And;
    switch (operation) {
      case QOp::And:
        break;
      case QOp::Or:
        combine = Op::Orr;
        break;
      case QOp::Xor:
        combine = Op::Eor;
        break;
      default:
        // Both loads are already in the unit when an unknown operation is rejected, unlike in
        // UnaryLogical, which checks first.
        context.FailUnrecognizedIntermediateCodeOperation(operation);
    }
    // With operands of 0 or 1 the bitwise result is again 0 or 1, for example 1 eor 1 = 0, so
    // nothing has to be normalised before the store.
    e.Append(combine, {RegOp(W(a)), RegOp(W(a)), RegOp(W(b))});
    emitStoreIntegerChunkToHome(e, BooleanSize(type), W(a), z);
  }

  void UnaryLogical(ControlContext& context, QOp operation, const TypeDescriptor* type, const std::string& operand,
                    const std::string& result, const Labels& labels, std::int64_t index) override {
    // Checked ahead of everything else, so a wrong operation emits no code and takes no scratch
    // register.
    if (operation != QOp::Not) context.FailUnrecognizedIntermediateCodeOperation(operation);
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const Home x = context.ResolveTemporaryHome(operand);
    const Home z = context.ResolveTemporaryHome(result);
    const AReg d = acquireScratch(context, 64, RegisterClass::GeneralPurpose);
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(operation)), index);
    LoadBoolean(e, d, x);
    // Only bit 0 flips: the operand holds 0 or 1.
    e.Append(Op::Eor, {RegOp(W(d)), RegOp(W(d)), ImmOp(1)});
    emitStoreIntegerChunkToHome(e, BooleanSize(type), W(d), z);
  }
};

}  // namespace

std::unique_ptr<ControlLowering> NewControlLowering() { return std::make_unique<controlLowering>(); }

}  // namespace holvet::emitter::backend::aarch64
