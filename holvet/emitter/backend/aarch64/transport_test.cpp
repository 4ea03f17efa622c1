// Offset materialization, immediates, scalar loads and stores by type, and the transport's
// operations.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using R = AReg;

class TransportTest : public SelectorTest {};

// Offsets 255 and -256 fit in the access itself, while -264 and beyond need the address computed
// first. A distance such as 264 or 300 goes into one sub immediate. 4096 and 4100 are first built
// with movz, because a plain add or sub immediate stops at 4095. The order of the cases does not
// matter, since the emitter is reset between them.
TEST_F(TransportTest, OffsetsBeyondReachTakeAnAddressRegister) {
  struct Case {
    std::function<void(boundaryEmitter&)> emit;
    // The complete instruction list, compared as a whole, so an extra address computation for an
    // offset that fits would fail as much as a missing one.
    Lines expected;
  };
  const Case cases[] = {
      {[](boundaryEmitter& e) { emitLoadRawIntegerChunk(e, 8, R::X3, R::X29, 255); }, {"ldr x3, [x29, #255]"}},
      {[](boundaryEmitter& e) { emitLoadRawIntegerChunk(e, 8, R::X0, R::X29, -256); }, {"ldr x0, [x29, #-256]"}},
      // A load that writes a general-purpose register computes its address there.
      {[](boundaryEmitter& e) { emitLoadRawIntegerChunk(e, 8, R::X3, R::X29, -264); },
       {"sub x3, x29, #264", "ldr x3, [x3]"}},
      {[](boundaryEmitter& e) { emitLoadRawIntegerChunk(e, 8, R::X3, R::X29, -4100); },
       {"movz x3, #4100", "sub x3, x29, x3", "ldr x3, [x3]"}},
      // A store keeps the stored register.
      {[](boundaryEmitter& e) { emitStoreIntegerChunk(e, 8, R::X3, R::Sp, 4096); },
       {"movz x9, #4096", "add x9, sp, x9", "str x3, [x9]"}},
      {[](boundaryEmitter& e) { emitStoreIntegerChunk(e, 8, R::X9, R::X29, -300); },
       {"sub x10, x29, #300", "str x9, [x10]"}},
      // A floating-point destination cannot hold an address.
      {[](boundaryEmitter& e) { emitLoadFloatingScalar(e, 8, R::D0, R::X29, -300); },
       {"sub x9, x29, #300", "ldr d0, [x9]"}},
      {[](boundaryEmitter& e) {
         // The operand is an argument of Append, so addressableMemoryOperand has already appended
         // the sub when the ldur goes in. With no registers excluded it picks x9, which is also
         // the destination. That works because a load reads its address before it writes its
         // result.
         e.Append(Op::Ldur, {RegOp(R::X9), e.addressableMemoryOperand(R::X29, 64, -300)});
       },
       {"sub x9, x29, #300", "ldur x9, [x9]"}},
      {[](boundaryEmitter& e) {
         // The list in braces names registers the address must stay out of. With x9 excluded the
         // address goes to x10, which is what a caller needs when x9 holds a value that has to
         // survive until the access.
         e.Append(Op::Ldur, {RegOp(R::X9), e.addressableMemoryOperand(R::X29, 64, -300, {R::X9})});
       },
       {"sub x10, x29, #300", "ldur x9, [x10]"}},
  };
  for (const Case& k : cases) {
    Reset();
    // One label is passed, and the check at the end of the loop finds it on the first instruction.
    // When that is an address computation, a branch to the label still runs the computation before
    // the access.
    auto e = Emitter({"here"});
    k.emit(*e);
    EXPECT_EQ(Instructions(), k.expected);
    // The labels go on the first instruction appended.
    EXPECT_EQ(c().Unit().Model().Cursor()->First()->Labels.size(), 1u);
  }
}

// A distance below 2^24 is split into a high part shifted by 12 and a low part, and a part that is
// zero is left out. So 4097 becomes 4096 + 1 in two instructions, 4096 needs one, and 16777215
// fills both parts with 4095. Larger distances are built in x16 and applied with one register add
// or sub, which makes x16 unavailable to a caller across such an adjustment.
TEST_F(TransportTest, AdjustmentsSplitOrGoThroughX16) {
  struct Case {
    R reg;
    // The sign chooses add or sub and the immediate carries the magnitude: -16 gives a sub of 16.
    // Zero emits nothing.
    std::int64_t amount;
    Lines expected;
  };
  // The last two cases pass the 24-bit limit. 2^40 is 256 shifted left by 32, and 20 MiB is 320 *
  // 65536, so a single movz is enough to build either one.
  for (const Case& k : {Case{R::Sp, -16, {"sub sp, sp, #16"}}, Case{R::X9, 0, {}},
                        Case{R::X9, 4096, {"add x9, x9, #1, lsl #12"}},
                        Case{R::X9, 4097, {"add x9, x9, #1, lsl #12", "add x9, x9, #1"}},
                        Case{R::Sp, -16777215, {"sub sp, sp, #4095, lsl #12", "sub sp, sp, #4095"}},
                        Case{R::X9, std::int64_t{1} << 40, {"movz x16, #256, lsl #32", "add x9, x9, x16"}},
                        Case{R::Sp, -20 * 1024 * 1024, {"movz x16, #320, lsl #16", "sub sp, sp, x16"}}}) {
    Reset();
    auto e = Emitter();
    adjustRegister(*e, k.reg, k.amount);
    EXPECT_EQ(Instructions(), k.expected) << k.amount;
  }
}

// Everything is appended through one emitter and compared in a single list, so the order of the
// calls below must match the order of the expected lines.
TEST_F(TransportTest, LiteralsAndMoves) {
  auto e = Emitter();
  // Zero has no nonzero halfword to load, yet the register still has to be written, so one movz
  // remains.
  loadImmediateIntegerLiteral(*e, R::X9, 0);
  // Halfwords that are zero are skipped: 0x10000 has just its second halfword set, and one shifted
  // movz covers it.
  loadImmediateIntegerLiteral(*e, R::X9, 0x10000);
  // The register's width bounds the work. In w9 the value -1 takes two halfwords, and in x9 it
  // takes four.
  loadImmediateIntegerLiteral(*e, R::W9, -1);
  loadImmediateIntegerLiteral(*e, R::X9, -1);
  loadImmediateIntegerLiteral(*e, R::X9, elf::Value(true));
  // Between register classes the bits are moved unchanged with fmov; no numeric conversion takes
  // place.
  emitScalarRegisterMove(*e, R::X0, R::D1);
  emitScalarRegisterMove(*e, R::W0, R::W1);
  // A zero offset turns into a plain register move, and the next call shows that the destination
  // may be the base register itself.
  emitAddressOfStackSlot(*e, R::X9, R::X29, 0);
  emitAddressOfStackSlot(*e, R::X29, R::X29, -16);
  // A width of 3 bytes matches no extension instruction and appends nothing, which is why the
  // expected list goes straight from the sub to sxtb. The two calls after it extend 1 byte with
  // sign and 2 bytes with zeros.
  emitRegisterIndexCopy(*e, 3, true, R::X0, R::X1);
  emitRegisterIndexCopy(*e, 1, true, R::X0, R::X1);
  emitRegisterIndexCopy(*e, 2, false, R::X0, R::X1);
  EXPECT_EQ(Instructions(), (Lines{"movz x9, #0", "movz x9, #1, lsl #16", "movz w9, #65535", "movk w9, #65535, lsl #16",
                                   "movz x9, #65535", "movk x9, #65535, lsl #16", "movk x9, #65535, lsl #32",
                                   "movk x9, #65535, lsl #48", "movz x9, #1", "fmov x0, d1", "mov w0, w1",
                                   "mov x9, x29", "sub x29, x29, #16", "sxtb x0, w1", "uxth w0, w1"}));
  // A fractional value cannot be loaded as an integer literal, and the request raises an error
  // with code -1. This runs after the list has been compared, so it has no influence on the
  // expected lines.
  EXPECT_EQ(Catch([&] { loadImmediateIntegerLiteral(*e, R::X9, elf::Value(1.5)); }).code, -1);
}

// The type in memory decides the width and the signedness of the load, and the transport type
// decides what the register must hold afterwards. int8 as int32 sign-extends with ldrsb, uint8
// zero-extends with ldrb, and float32 as float64 is loaded into s0 and then widened.
TEST_F(TransportTest, ScalarLoadsByTheTypeInMemory) {
  struct Case {
    const char* memory;
    const char* transport;
    R destination;
    // An empty list stands for a refused pair: the function returns false and emits nothing. int32
    // as int64 and float64 as float32 are such pairs.
    Lines expected;
  };
  for (const Case& k : {Case{"int8", "int32", R::X0, {"ldrsb w0, [x29, #-8]"}},
                        Case{"int16", "int32", R::X0, {"ldrsh w0, [x29, #-8]"}},
                        Case{"uint8", "int32", R::X0, {"ldrb w0, [x29, #-8]"}},
                        Case{"bool", "bool", R::X0, {"ldrb w0, [x29, #-8]"}},
                        Case{"uint64", "int64", R::X0, {"ldr x0, [x29, #-8]"}},
                        Case{"int32", "int64", R::X0, {}}, Case{"float64", "float32", R::D0, {}},
                        Case{"float32", "float64", R::D0, {"ldr s0, [x29, #-8]", "fcvt d0, s0"}},
                        Case{"float64", "int64", R::X0, {"ldr x0, [x29, #-8]"}}}) {
    Reset();
    auto e = Emitter();
    const bool handled = emitLoadScalarAsTransport(*e, Type(k.memory), Type(k.transport), k.destination, R::X29, -8);
    EXPECT_EQ(handled, !k.expected.empty()) << k.memory << " as " << k.transport;
    EXPECT_EQ(Instructions(), k.expected) << k.memory << " as " << k.transport;
  }
  Reset();
  auto e = Emitter();
  // There is no two-byte floating load here, and a value whose home is a static label is not
  // reached by this function. Both calls must return false without appending anything, so that a
  // caller can still choose another way to load the value.
  EXPECT_FALSE(emitLoadFloatingScalar(*e, 2, R::D0, R::X29, -8));
  EXPECT_FALSE(emitLoadScalarAsTransportFromHome(*e, Type("int64"), Type("int64"), R::X0,
                                                 backend::Home{HomeKind::StaticLabel, 0, {}, 0, "cell"}));
  EXPECT_TRUE(Instructions().empty());
}

TEST_F(TransportTest, RegisterHomesExtendNarrowValues) {
  auto e = Emitter();
  // The home is named by its 64-bit register, but the type picks the view that is read: int8 reads
  // w19 and extends it into x0, float32 reads s8 out of d8, and int64 takes x19 whole.
  emitLoadScalarAsTransportFromHome(*e, Type("int8"), Type("int32"), R::X0, InRegister("x19"));
  emitLoadScalarAsTransportFromHome(*e, Type("float32"), Type("float64"), R::D0, InRegister("d8"));
  emitLoadScalarAsTransportFromHome(*e, Type("int64"), Type("int64"), R::X0, InRegister("x19"));
  // Storing into a register home extends a narrow value on the way in, int8 with sxtb and uint16
  // with uxth. int32 already fills the w view and is moved as it is.
  emitStoreScalarToHome(*e, Type("int8"), R::W0, InRegister("x19"));
  emitStoreScalarToHome(*e, Type("uint16"), R::W0, InRegister("x19"));
  emitStoreScalarToHome(*e, Type("int32"), R::W0, InRegister("x19"));
  emitStoreScalarToHome(*e, Type("float64"), R::D0, InRegister("d8"));
  // A frame slot gets a store of the type's own width, here 4 bytes, without an extension.
  emitStoreScalarToHome(*e, Type("int32"), R::W15, Slot(-12));
  EXPECT_EQ(Instructions(), (Lines{"sxtb x0, w19", "fcvt d0, s8", "mov x0, x19", "sxtb w19, w0", "uxth w19, w0",
                                   "mov w19, w0", "fmov d8, d0", "str w15, [x29, #-12]"}));
}

TEST_F(TransportTest, TheTransportsCopies) {
  auto transport = NewTransport(registry.get());
  // A size of zero, and a source at the same address as the destination, must both emit nothing.
  // The second call spells the register X29 on one side and x29 on the other, so the comparison of
  // the two bases has to ignore case.
  transport->AggregateCopy(c(), Register("x29"), -16, Register("x29"), -40, 0, {}, std::nullopt, 0);
  transport->AggregateCopy(c(), Register("x29"), -16, Register("X29"), -16, 24, {}, std::nullopt, 0);
  EXPECT_TRUE(Instructions().empty());
  // A negative size is reported as an error that carries the size in its text, rather than being
  // treated like an empty copy.
  auto raised = Catch([&] { transport->AggregateCopy(c(), Register("x29"), -16, Register("sp"), 0, -2, {}, std::nullopt, 0); });
  EXPECT_EQ(raised.code, 22053);
  EXPECT_EQ(raised.text, "invalid aggregate size for aggregate copy operation: -2");
  // A float goes through d16 whatever scratch register is named.
  ASSERT_TRUE(transport->CopyPhysicalScalarBetweenMemoryLocations(c(), Type("float64"), Register("x9"), Register("x29"),
                                                                  -8, Register("x29"), -16, {"l"}, std::nullopt, 0));
  // One scratch register serves both halves of the copy. The byte at -1 is sign-extended into w11
  // and then stored with the 4 bytes of int32. The destination comes before the source in the
  // arguments.
  ASSERT_TRUE(transport->CopyPhysicalScalarBetweenMemoryLocationsAsTransport(
      c(), Type("int8"), Type("int32"), Register("x11"), Register("sp"), 0, Slot(-1), {}, std::nullopt, 0));
  EXPECT_EQ(Instructions(), (Lines{"ldr d16, [x29, #-16]", "str d16, [x29, #-8]", "ldrsb w11, [x29, #-1]",
                                   "str w11, [sp]"}));
}

TEST_F(TransportTest, AggregatesInRegisters) {
  auto e = Emitter();
  const R pair[] = {R::X0, R::X1};
  const TypeDescriptor* i32 = Type("int32");
  // Twelve bytes take two registers: a full 8-byte load, then a 4-byte load for the tail, so that
  // nothing past the end of the record is read.
  ASSERT_TRUE(emitLoadAggregateFromMemoryToRegisters(*e, Record({i32, i32, i32}), pair, R::X29, -32));
  const R one[] = {R::X2};
  // Three bytes match no single load, so they are gathered one at a time through x9. The byte at
  // offset i is shifted left by 8 * i, giving shifts of 8 and 16, and is merged with orr.
  ASSERT_TRUE(emitLoadAggregateFromMemoryToRegisters(*e, Bytes(3), one, R::X29, -8));
  // The store takes the value apart the same way, shifting a copy in x9 to the right. x2 itself
  // keeps the aggregate, and bytes beyond the third are not written.
  ASSERT_TRUE(emitStoreAggregateFromRegistersToMemory(*e, Bytes(3), one, R::Sp, 8));
  const R floats[] = {R::D0, R::D1, R::D2};
  const auto* f32 = Type("float32");
  // A record of equal floats puts one field in each floating register, at steps of 4 bytes from
  // -48 to -40, instead of packing them by 8 bytes.
  ASSERT_TRUE(emitLoadAggregateFromMemoryToRegisters(*e, Record({f32, f32, f32}), floats, R::X29, -48));
  // The number of registers must match the size exactly. 24 bytes do not fit in two registers, and
  // further down 12 bytes are refused when three are offered.
  EXPECT_FALSE(emitLoadAggregateFromMemoryToRegisters(*e, Bytes(24), pair, R::X29, -48));
  const R three[] = {R::X0, R::X1, R::X2};
  EXPECT_FALSE(emitLoadAggregateFromMemoryToRegisters(*e, Record({i32, i32, i32}), three, R::X29, -48));
  EXPECT_EQ(Instructions(),
            (Lines{"ldr x0, [x29, #-32]", "ldr w1, [x29, #-24]", "ldrb w2, [x29, #-8]", "ldrb w9, [x29, #-7]",
                   "lsl x9, x9, #8", "orr x2, x2, x9", "ldrb w9, [x29, #-6]", "lsl x9, x9, #16", "orr x2, x2, x9",
                   "strb w2, [sp, #8]", "lsr x9, x2, #8", "strb w9, [sp, #9]", "lsr x9, x2, #16",
                   "strb w9, [sp, #10]", "ldr s0, [x29, #-48]", "ldr s1, [x29, #-44]", "ldr s2, [x29, #-40]"}));
}

TEST_F(TransportTest, CopyShapes) {
  struct Case {
    std::int64_t size;
    int loops;
    // The last two instructions, which show how the copy ends: 15 bytes end in a single byte at
    // offset 14, 16 bytes end in a whole word at offset 8.
    Lines tail;
  };
  // Up to 16 bytes are copied without a loop. 17 bytes run the loop over two words and then copy
  // one byte through the advanced pointers x10 and x11. 24 bytes are three whole words, so the
  // loop's own branch is the last instruction.
  for (const Case& k : {Case{15, 0, {"ldrb w9, [x29, #-2]", "strb w9, [sp, #14]"}},
                        Case{16, 0, {"ldr x9, [x29, #-8]", "str x9, [sp, #8]"}},
                        Case{17, 1, {"ldrb w9, [x10]", "strb w9, [x11]"}},
                        Case{24, 1, {"sub x12, x12, #1", "cbnz x12, aggregate.copy.loop.1"}}}) {
    Reset();
    auto e = Emitter();
    ASSERT_TRUE(emitAggregateCopy(*e, R::Sp, 0, R::X29, -16, k.size, R::X9));
    const Lines all = Instructions();
    EXPECT_EQ(Count(all, "cbnz x12, aggregate.copy.loop.1"), k.loops) << k.size;
    // The iterator arithmetic below needs at least two instructions, so a shorter list has to stop
    // the test here.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(Lines(all.end() - 2, all.end()), k.tail) << k.size;
  }
  // Each loop takes a number of its own.
  Reset();
  auto e = Emitter();
  emitAggregateCopy(*e, R::Sp, 0, R::X29, -64, 32, R::X9);
  emitAggregateCopy(*e, R::Sp, 0, R::X29, -64, 32, R::X9);
  const Lines all = Instructions();
  EXPECT_EQ(Count(all, "cbnz x12, aggregate.copy.loop.1") + Count(all, "cbnz x12, aggregate.copy.loop.2"), 2);
}

TEST_F(TransportTest, AnOverlappingCopyFromBelowRunsDownward) {
  auto e = Emitter();
  // The destination lies 2 bytes above the source and the ranges overlap. Copying the first word
  // upward would write bytes -14 to -7 and so destroy the source bytes at -8 and -7 before they
  // were read. The 4-byte tail is therefore moved first and the 8-byte word after it.
  ASSERT_TRUE(emitAggregateCopy(*e, R::X29, -14, R::X29, -16, 12, R::X9));
  EXPECT_EQ(Instructions(), (Lines{"ldr w9, [x29, #-8]", "str w9, [x29, #-6]", "ldr x9, [x29, #-16]",
                                   "str x9, [x29, #-14]"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
