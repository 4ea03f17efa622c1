/*
 * Checks which registers, stack offsets and area sizes the layout calculations give to arguments,
 * results, saved registers and parameter homes, for the default target of Types and for AAPCS64.
 * CallerSide runs the caller-side calculation in its constructor and keeps the placement it fills.
 * The CalleeLayout tests then run the home calculation on that same activation record, so it
 * builds on the locations already there. The last two tests cover a variadic call and the reading
 * of sequence numbers from names.
 */
#include <gtest/gtest.h>

#include "holvet/placement/driver.h"
#include "holvet/placement/units_test.h"

namespace holvet::placement {
namespace {

using namespace testing;  // NOLINT

// The caller side of one function type, with parameters named "p1.1", "p1.2", ...
struct CallerSide {
  // The symbol comes first because its content supplies the parameter names under which the
  // calculation files the locations.
  CallerSide(const Types& types, const ts::TypeDescriptor* function) : unit(types) {
    symbol = unit.AddFunction("f", function, 1, qi::EntryKind::Signature);
    policy = newLayoutABI(*types.registry);
    placement.functionID = "f";
    calculateCallerParameterPassingLayout(placement.activationRecord, function,
                                          symbol->Content()->Function->ParameterNames, *unit.unit, *policy, placement);
  }
  const ParameterCallerLocation& Caller(int i) const {
    return placement.parameterCallerLocation.at("p1." + std::to_string(i));
  }
  Unit unit;
  qi::SymbolPtr symbol;
  std::unique_ptr<layoutABI> policy;
  FunctionPlacement placement;
  const activationRecordLayout& record() const { return placement.activationRecord; }
};

TEST(CallerLayout, NoParametersAndARegisterResult) {
  Types types;
  CallerSide side(types, types.Function({}, types.Get("int64")));
  EXPECT_EQ(side.record().callerSpilledParameterSize, 0);
  EXPECT_EQ(side.record().calleeSpilledParameterSize, 0);
  EXPECT_EQ(side.record().usedFloatingPointCount, 0);
  EXPECT_EQ(side.record().returnLocation.String(), "return register {rax}");
}

TEST(CallerLayout, SystemVStackArguments) {
  Types types;
  const auto* i64 = types.Get("int64");
  const auto* i32 = types.Get("int32");
  CallerSide side(types, types.Function({i64, i64, i64, i64, i64, i64, i32, i64}));
  // The seventh argument takes a full stack element although it is 4 bytes.
  EXPECT_EQ(*side.Caller(7).Stack, (StackSlot{0, "rsp"}));
  // The callee sees a stack argument 16 bytes higher than the caller does, since the return
  // address and the saved rbp lie between: 0 becomes 16, and 8 becomes 24.
  EXPECT_EQ(*side.placement.parameterCalleeLocation.at("p1.7").Stack, (StackSlot{16, "rbp"}));
  EXPECT_EQ(*side.Caller(8).Stack, (StackSlot{8, "rsp"}));
  EXPECT_EQ(*side.placement.parameterCalleeLocation.at("p1.8").Stack, (StackSlot{24, "rbp"}));
  EXPECT_EQ(side.record().callerSpilledParameterSize, 16);
  EXPECT_EQ(side.record().calleeSpilledParameterSize, 32);
  EXPECT_EQ(side.record().registerPassedParameters.size(), 6u);
  // At this stage a register argument has no callee location; calculateCalleeParameterHomes gives
  // it one.
  EXPECT_FALSE(side.placement.parameterCalleeLocation.contains("p1.1"));
}

// A record that asks for 16-byte alignment (as one holding a vector register value would).
class Aligned16 final : public ts::StructureTypeDescriptor {
 public:
  // The wrapped record is borrowed and must outlive this object. Size, fields and validation come
  // from it, so the alignment is the property under test.
  explicit Aligned16(const ts::StructureTypeDescriptor* base)
      : ts::StructureTypeDescriptor(ts::DataTypeKind::Structure, DataTypeOrigin::Vorn), base_(base) {}
  std::int64_t Alignment() const override { return 16; }
  bool Equal(const ts::TypeDescriptor* other) const override { return other == this; }
  std::int64_t Size() const override { return base_->Size(); }
  std::string String() const override { return "Aligned16"; }
  const ts::StructureField* Field(const std::string& n) const override { return base_->Field(n); }
  std::vector<const ts::StructureField*> Fields() const override { return base_->Fields(); }
  bool IsPacked() const override { return false; }
  std::string StructureDataTypeName() const override { return "Aligned16"; }
  std::string StructureName() const override { return "Aligned16"; }
  ostel::support::Error Validate(const std::vector<const ts::TypeDescriptor*>& t) const override {
    return base_->Validate(t);
  }

 private:
  const ts::StructureTypeDescriptor* base_;
};

TEST(CallerLayout, AlignedStackAggregateAfterAStackArgument) {
  Types types;
  const auto* i64 = types.Get("int64");
  // A 32-byte record passes in memory, on the stack.
  const Aligned16 aligned16(ts::AsInterface<ts::StructureTypeDescriptor>(types.Record({i64, i64, i64, i64})));
  const auto* aligned = &aligned16;
  // The seventh int64 takes stack bytes 0 to 8. The record would start at 8, which is not a
  // multiple of 16, so it moves to 16, and the callee finds it at 16 + 16 = 32.
  CallerSide side(types, types.Function({i64, i64, i64, i64, i64, i64, i64, aligned}));
  EXPECT_EQ(side.Caller(8).Stack->Offset, 16);
  EXPECT_EQ(side.placement.parameterCalleeLocation.at("p1.8").Stack->Offset, 32);
}

// A 20-byte result exceeds the 16 bytes System V can return in integer registers, so the caller
// reserves memory and passes its address as a hidden first argument. That takes rdi and moves the
// declared parameter to rsi.
TEST(CallerLayout, MemoryResultWithoutStackArguments) {
  Types types;
  const auto* big = types.Record({types.Get("int64"), types.Get("int64"), types.Get("int32")});
  CallerSide side(types, types.Function({types.Get("int64")}, big));
  const auto& hidden = *side.record().returnLocation.HiddenReturn;
  EXPECT_EQ(hidden.Storage, (StackSlot{0, "rsp"}));
  EXPECT_EQ(hidden.HiddenReturnRegister.String(), "rdi");
  // 20 bytes round up to 24, then to 32.
  EXPECT_EQ(side.record().callerSpilledParameterSize, 32);
  EXPECT_EQ(side.record().calleeSpilledParameterSize, 40);
  EXPECT_EQ(side.Caller(1).Register->Register.String(), "rsi");
}

// An empty record uses up neither a register nor stack space: it gets offset 0, the spilled size
// stays 0, and the int32 after it still receives the first integer register.
TEST(CallerLayout, ZeroSizedAggregate) {
  Types types;
  CallerSide side(types, types.Function({types.Record({}), types.Get("int32")}));
  EXPECT_EQ(*side.Caller(1).Stack, (StackSlot{0, "rsp"}));
  EXPECT_EQ(*side.placement.parameterCalleeLocation.at("p1.1").Stack, (StackSlot{16, "rbp"}));
  EXPECT_EQ(side.placement.parameterTransportType.at("p1.1"), nullptr);
  EXPECT_EQ(side.record().registerPassedParameters.size(), 1u);
  EXPECT_EQ(side.record().callerSpilledParameterSize, 0);
  EXPECT_EQ(side.Caller(2).Register->Register.String(), "edi");
}

// What the system C compiler does when an AAPCS64 composite does not fit the registers left:
// it goes to the stack and the registers left stay unused.
TEST(CallerLayout, AAPCS64ExhaustionFollowsTheStandard) {
  Types types(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  const auto* i64 = types.Get("int64");
  const auto* f64 = types.Get("float64");
  // Seven int64 values take x0 to x6. The two-word record needs two registers and x7 alone is
  // left, so it takes stack bytes 0 to 16, and the last int64 follows at 16 rather than in x7.
  CallerSide integers(types, types.Function({i64, i64, i64, i64, i64, i64, i64, types.Record({i64, i64}), i64}));
  EXPECT_EQ(integers.Caller(7).Register->Register.String(), "x6");
  EXPECT_EQ(*integers.Caller(8).Stack, (StackSlot{0, "sp"}));
  EXPECT_EQ(*integers.Caller(9).Stack, (StackSlot{16, "sp"}));

  // Six doubles leave d6 and d7, one short of the three the record needs. It takes stack bytes 0
  // to 24, and the last double follows at 24.
  CallerSide floats(types, types.Function({f64, f64, f64, f64, f64, f64, types.Record({f64, f64, f64}), f64}));
  EXPECT_EQ(floats.Caller(6).Register->Register.String(), "d5");
  EXPECT_EQ(*floats.Caller(7).Stack, (StackSlot{0, "sp"}));
  EXPECT_EQ(*floats.Caller(8).Stack, (StackSlot{24, "sp"}));
  // The two skipped registers count as used, hence 8 and not 6.
  EXPECT_EQ(floats.record().usedFloatingPointCount, 8);
}

// The areas grow downwards from rbp: 8 bytes for the static link, 16 for two saved registers to
// reach 24, 8 for the hidden return pointer to reach 32, then the int32 home at 36. That end
// rounds up to 48, a multiple of 16.
TEST(CalleeLayout, UpperFrame) {
  Types types;
  const auto* big = types.Record({types.Get("int64"), types.Get("int64"), types.Get("int64")});
  CallerSide side(types, types.Function({types.Get("int32"), types.Get("int64")}, big));
  auto& record = side.placement.activationRecord;
  record.calleeSavedRegisters = {"r12", "rbx"};
  // The saved registers must be set before this call, because the homes lie below them. A
  // parameter homed in a register, as p1.2 is here, takes no stack.
  calculateCalleeParameterHomes(record, side.symbol->DataType(), *side.policy, side.placement,
                                {{"p1.2", RegisterSlot{"rbx"}}});
  EXPECT_EQ(record.staticLinkStart, 8);
  EXPECT_EQ(record.calleeSavedRegisterStart, 24);
  EXPECT_EQ(record.hiddenReturnPointerStart, 32);
  EXPECT_EQ(*side.placement.parameterCalleeLocation.at("p1.1").Stack, (StackSlot{-36, "rbp"}));
  EXPECT_EQ(side.placement.parameterCalleeLocation.at("p1.2").Register->Register.String(), "rbx");
  EXPECT_EQ(record.parameterHomeStart, 48);
}

// With 8 bytes taken first, the int32 ends at 12. The int64 would end at 20, which rounds up to 24
// for its alignment, and the whole area rounds up to 32.
TEST(CalleeLayout, HomesAreAligned) {
  Types types;
  CallerSide side(types, types.Function({types.Get("int32"), types.Get("int64")}));
  auto& record = side.placement.activationRecord;
  calculateCalleeParameterHomes(record, side.symbol->DataType(), *side.policy, side.placement, {});
  EXPECT_EQ(side.placement.parameterCalleeLocation.at("p1.1").Stack->Offset, -12);
  EXPECT_EQ(side.placement.parameterCalleeLocation.at("p1.2").Stack->Offset, -24);
  EXPECT_EQ(record.parameterHomeStart, 32);
}

// The 24-byte record arrives as an address in one register, yet its home has room for the record
// itself: 8 + 24 = 32.
TEST(CalleeLayout, AAPCS64IndirectCompositeHomeHoldsTheAggregate) {
  Types types(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  const auto* big = types.Record({types.Get("int64"), types.Get("int64"), types.Get("int64")});
  CallerSide side(types, types.Function({big}));
  EXPECT_EQ(side.Caller(1).Register->Register.String(), "x0");
  auto& record = side.placement.activationRecord;
  calculateCalleeParameterHomes(record, side.symbol->DataType(), *side.policy, side.placement, {});
  EXPECT_EQ(side.placement.parameterCalleeLocation.at("p1.1").Stack->Offset, -32);
  EXPECT_EQ(record.parameterHomeStart, 32);
}

TEST(VariadicLayout, DynamicArgumentsCountTheirRegisters) {
  Types types;
  Unit unit(types);
  const auto* printf = types.Function({types.Pointer(types.Get("uint8"))}, types.Get("int32"), true);
  std::vector<qi::SymbolPtr> dynamic = {qi::NewSymbol("d1", qi::EntryKind::Parameter, types.Get("float64")),
                                        qi::NewSymbol("d2", qi::EntryKind::Parameter, types.Get("float32")),
                                        qi::NewSymbol("d3", qi::EntryKind::Parameter, types.Get("uint8"))};
  auto policy = newLayoutABI(*types.registry);
  VariadicCallPlacement call;
  call.callID = "a1.1";
  calculateVariadicCallLayout(call.activationRecord, printf, dynamic, *policy, call);
  // System V has the caller of a variadic function report in al how many vector registers it used,
  // so the float64 and the float32 must both count.
  EXPECT_EQ(call.activationRecord.usedFloatingPointCount, 2);
  EXPECT_EQ(call.DynamicParameterCallerLocation(0).Register->Register.String(), "xmm0");
  EXPECT_EQ(call.DynamicParameterCallerLocation(1).Register->Register.String(), "xmm1");
  // The fixed format pointer took rdi; the promoted byte travels as int32.
  EXPECT_EQ(call.DynamicParameterCallerLocation(2).Register->Register.String(), "esi");
  EXPECT_EQ(call.activationRecord.callerSpilledParameterSize, 0);
}

// A readable name is a v in either case, digits, one dot, and digits up to the end. The other
// shapes here and a number beyond 64 bits yield 0, so a result of 0 does not tell v12.0 apart from
// an unreadable name.
TEST(SequenceNumbers, ReadAsDecimal) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"v3.12", 12},
      {"v3.2", 2},
      {"v12.0", 0},
      {"x", 0},
      {"v3.1a", 0},
      {"v3.", 0},
      {"v3.18446744073709551615", 18446744073709551615ull},
      {"v3.18446744073709551616", 0},
      {"vx.4", 0},
      {"V3.4", 4},
      {"v3.007", 7},
      {"v.34", 0},
      {"3v.4", 0},
      {"@3.4", 0},
      {"v3x.4", 0},
      {"v3.4.5", 0},
      {"v3.+4", 0},
      {"v34", 0},
      {"v34.", 0}};
  for (const auto& [name, want] : cases) EXPECT_EQ(variableSequenceNumber(name), want) << name;
}

}  // namespace
}  // namespace holvet::placement
