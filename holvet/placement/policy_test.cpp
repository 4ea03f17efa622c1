/*
 * Checks both layout policies against expected register names and counts. The case tables state
 * how many registers are already taken, and RunCases classifies each case on its own, so no case
 * depends on another; many of the numbers sit where the last register is just used or just
 * missing. Further tests cover results, hidden return memory, promotion, scratch demand and the
 * register pools. The last part wraps a working registry and ABI in forwarding classes that report
 * another ABI kind and name, to reach the refusal in newLayoutABI.
 */
#include "holvet/placement/policy.h"

#include <gtest/gtest.h>

#include "holvet/placement/units_test.h"

namespace holvet::placement {
namespace {

using namespace testing;  // NOLINT
using Op = qi::Operation;

// The caller location as one text: the registers it names, or "stack", or "-".
std::string Where(const parameterABIPlacement& p) {
  const auto& l = p.callerLocation;
  if (l.Register) return l.Register->Register.String();
  if (l.RegisterPair) return l.RegisterPair->First.String() + "," + l.RegisterPair->Second.String();
  if (l.RegisterSet) {
    std::string text;
    for (const auto& r : l.RegisterSet->Registers) text += (text.empty() ? "" : ",") + r.String();
    return text;
  }
  // A placement flagged as passed in registers but naming none gives "?", which no case expects,
  // so the mismatch shows up as a failure.
  return p.registerPassed ? "?" : "stack";
}

struct ParameterCase {
  std::string name;
  // A recipe instead of a descriptor, because RunCases makes its own Types and the descriptor has
  // to be built from that one.
  std::function<const ts::TypeDescriptor*(const Types&)> type;
  DataTypeOrigin origin;
  // Registers of each kind taken by earlier parameters, so g 5 asks for the sixth general-purpose
  // register.
  std::int64_t g, f;
  std::string where;
  // Registers the parameter is expected to use up. This can be more than it occupies, as when
  // AAPCS64 skips a register or gives up the rest.
  std::int64_t gpDelta, fpDelta;
};

void RunCases(ApplicationBinaryInterface abi, const std::vector<ParameterCase>& cases) {
  Types types(abi);
  auto policy = newLayoutABI(*types.registry);
  for (const auto& c : cases) {
    // The function has no parameters or result: classifying a parameter reads nothing from the
    // function type but its origin, which selects the string rules.
    const auto* function = types.Function({}, nullptr, false, c.origin);
    const auto p = policy->ClassifyParameter(function, c.type(types), false, c.g, c.f);
    EXPECT_EQ(Where(p), c.where) << c.name;
    EXPECT_EQ(p.generalPurposeDelta, c.gpDelta) << c.name;
    EXPECT_EQ(p.floatingPointDelta, c.fpDelta) << c.name;
    // The flag has to agree with the location, since a caller may read either one.
    EXPECT_EQ(p.registerPassed, c.where != "stack") << c.name;
  }
}

// The origin decides how a string is passed: a pair of registers for Vorn, a single pointer for C.
const auto kVorn = DataTypeOrigin::Vorn;
const auto kC = DataTypeOrigin::C;

TEST(SystemVPolicy, ClassifyParameter) {
  // The inner lambda copies name, because it is called long after get has returned and a reference
  // would dangle.
  auto get = [](std::string name) { return [name](const Types& t) { return t.Get(name); }; };
  auto str = [](const Types& t) { return t.String(); };
  // One member of each register kind, which shows that both counts are checked: at g 6 the free
  // xmm0 does not help, and the whole record goes to the stack.
  auto mixed = [](const Types& t) { return t.Record({t.Get("float64"), t.Get("int64")}); };
  RunCases(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
           {
               {"int32 first", get("int32"), kVorn, 0, 0, "edi", 1, 0},
               {"int64 sixth", get("int64"), kVorn, 5, 0, "r9", 1, 0},
               {"int64 seventh", get("int64"), kVorn, 6, 0, "stack", 0, 0},
               {"float64 first", get("float64"), kVorn, 0, 0, "xmm0", 0, 1},
               {"float64 ninth", get("float64"), kVorn, 0, 8, "stack", 0, 0},
               {"pointer", [](const Types& t) { return t.Pointer(t.Get("int32")); }, kVorn, 1, 0, "rsi", 1, 0},
               {"own string", str, kVorn, 0, 0, "rdi,rsi", 2, 0},
               {"own string, one register left", str, kVorn, 5, 0, "stack", 0, 0},
               {"C string", str, kC, 0, 0, "rdi", 1, 0},
               {"C string, none left", str, kC, 6, 0, "stack", 0, 0},
               {"{int32, float32} is one eightbyte",
                [](const Types& t) {
                  // Both members share the first eight bytes, and System V lets the integer class
                  // win there, so the float travels in rdi with the int32 and no xmm register is
                  // used.
                  return t.Record({t.Get("int32"), t.Get("float32")});
                },
                kVorn, 0, 0, "rdi", 1, 0},
               {"{float64, int64}", mixed, kVorn, 0, 0, "xmm0,rdi", 1, 1},
               {"{float64, int64} at g 5", mixed, kVorn, 5, 0, "xmm0,r9", 1, 1},
               {"{float64, int64} at g 6", mixed, kVorn, 6, 0, "stack", 0, 0},
               {"24-byte record",
                [](const Types& t) {
                  // Above 16 bytes System V passes the record in memory by value, so both deltas
                  // are 0 and later arguments can still take rdi.
                  return t.Record({t.Get("int64"), t.Get("int64"), t.Get("int64")});
                },
                kVorn, 0, 0, "stack", 0, 0},
           });
}

TEST(SystemVPolicy, CStringOnTheStackTravelsAsAPointer) {
  Types types;
  auto policy = newLayoutABI(*types.registry);
  // With g at 6 the six general-purpose registers are used up, which leads to the branch that sets
  // the transport type but names no register.
  const auto p = policy->ClassifyParameter(types.Function({}, nullptr, false, kC), types.String(), false, 6, 0);
  ASSERT_TRUE(p.transportType->IsPointer());
  EXPECT_EQ(p.transportType->Size(), 8);
}

TEST(SystemVPolicy, HiddenReturnKeepsRdi) {
  Types types;
  auto policy = newLayoutABI(*types.registry);
  // 24 bytes is too large for two return registers, so this result forces the hidden return
  // address.
  const auto* big = types.Record({types.Get("int64"), types.Get("int64"), types.Get("int64")});
  EXPECT_EQ(policy->ReserveHiddenReturnRegister(types.Function({}, big), 0), 1);
  // An int64 comes back in a register, so rdi stays available for the first parameter.
  EXPECT_EQ(policy->ReserveHiddenReturnRegister(types.Function({}, types.Get("int64")), 0), 0);
  const auto r = policy->ClassifyReturn(types.Function({}, big));
  EXPECT_TRUE(r.UsesHiddenReturnMemory());
  EXPECT_EQ(r.location.String(), "hidden return register [rsp]");
  // The int64 is the second member but the first general-purpose one, hence rax and not rdx.
  EXPECT_EQ(policy->ClassifyReturn(types.Function({}, types.Record({types.Get("float64"), types.Get("int64")})))
                .location.String(),
            "return registers {xmm0 rax}");
  // A function without a result gets an empty placement, not an error.
  EXPECT_FALSE(policy->ClassifyReturn(types.Function({})).location.IsDefined());
}

TEST(AAPCS64Policy, ClassifyParameter) {
  // Repeating one float32 descriptor n times makes a homogeneous float aggregate; four members is
  // the most AAPCS64 accepts as one.
  auto hfa = [](int n) {
    return [n](const Types& t) { return t.Record(std::vector<const ts::TypeDescriptor*>(n, t.Get("float32"))); };
  };
  // 128 bits fill two registers, which brings in the even-register rule: from g 1 the pair is x2
  // and x3 with a delta of 3, and from g 7 only the delta of 1 for x7 is left.
  auto wide = [](const Types& t) { return t.Wide(128); };
  RunCases(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64,
           {
               {"int32", [](const Types& t) { return t.Get("int32"); }, kVorn, 0, 0, "w0", 1, 0},
               {"own string", [](const Types& t) { return t.String(); }, kVorn, 0, 0, "x0,x1", 2, 0},
               {"four floats at f 4", hfa(4), kVorn, 0, 4, "s4,s5,s6,s7", 0, 4},
               // The standard gives up the remaining floating-point registers.
               {"four floats at f 5", hfa(4), kVorn, 0, 5, "stack", 0, 3},
               {"wide integer third", wide, kVorn, 2, 0, "x2,x3", 2, 0},
               {"wide integer second skips x1", wide, kVorn, 1, 0, "x2,x3", 3, 0},
               {"wide integer eighth", wide, kVorn, 7, 0, "stack", 1, 0},
               {"12-byte record",
                [](const Types& t) {
                  // 12 bytes round up to two 8-byte registers.
                  return t.Record({t.Get("int32"), t.Get("int32"), t.Get("int32")});
                },
                kVorn, 0, 0, "x0,x1", 2, 0},
               {"16-byte record after seven",
                [](const Types& t) {
                  // Two registers are needed and only x7 is free, so the record goes to the stack
                  // and still uses up x7. System V would report a delta of 0 in such a case.
                  return t.Record({t.Get("int64"), t.Get("int64")});
                },
                kVorn, 7, 0, "stack", 1, 0},
               {"24-byte record by pointer",
                [](const Types& t) {
                  // The register holds the record's address, so one is enough for 24 bytes.
                  return t.Record({t.Get("int64"), t.Get("int64"), t.Get("int64")});
                },
                kVorn, 0, 0, "x0", 1, 0},
           });
}

TEST(AAPCS64Policy, ResultsAndWideIntegerAlignment) {
  Types types(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  auto policy = newLayoutABI(*types.registry);
  const auto* big = types.Record({types.Get("int64"), types.Get("int64"), types.Get("int64")});
  const auto p = policy->ClassifyParameter(types.Function({}), big, false, 0, 0);
  EXPECT_TRUE(p.transportType->IsPointer());
  // Eight registers with seven taken leave no even pair, so the value goes to the stack, where its
  // slot needs 2 * 8 = 16 bytes of alignment.
  EXPECT_EQ(policy->ClassifyParameter(types.Function({}), types.Wide(128), false, 7, 0).stackAlignment, 16);
  // An empty record returns nothing: no register, and no hidden memory for the caller to provide.
  const auto empty = policy->ClassifyReturn(types.Function({}, types.Record({})));
  EXPECT_FALSE(empty.location.IsDefined());
  EXPECT_FALSE(empty.UsesHiddenReturnMemory());
  EXPECT_EQ(policy->ClassifyReturn(types.Function({}, big)).location.HiddenReturn->HiddenReturnRegister.String(), "x8");
  // The result address travels in x8, outside the parameter registers, so the first parameter
  // keeps x0. The same result on System V moves the index to 1.
  EXPECT_EQ(policy->ReserveHiddenReturnRegister(types.Function({}, big), 0), 0);
}

TEST(Policies, DynamicArgumentsArePromoted) {
  Types types;
  auto policy = newLayoutABI(*types.registry);
  // One function type serves all three checks, so the difference between int32 and uint8 for the
  // same argument comes from the promote flag alone.
  const auto* f = types.Function({}, nullptr, true);
  EXPECT_EQ(policy->ClassifyParameter(f, types.Get("float32"), true, 0, 0).transportType->String(), "float64");
  EXPECT_EQ(policy->ClassifyParameter(f, types.Get("uint8"), true, 0, 0).transportType->String(), "int32");
  EXPECT_EQ(policy->ClassifyParameter(f, types.Get("uint8"), false, 0, 0).transportType->String(), "uint8");
}

TEST(Policies, ScratchDemandAndPools) {
  Types systemV;
  Types arm(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  auto x86 = newLayoutABI(*systemV.registry);
  auto a64 = newLayoutABI(*arm.registry);
  // Covers each demand from 1 to 6. CallRuntime and Jump have no entry of their own in the
  // policy's table and test the default, while Xor is listed there with 6.
  const std::vector<std::tuple<Op, std::int64_t>> aapcs = {
      {Op::CallRuntime, 6}, {Op::JumpEqual, 1}, {Op::Multiply, 5}, {Op::Call, 2},         {Op::Add, 3},
      {Op::Not, 4},         {Op::Xor, 6},       {Op::Jump, 6},     {Op::PointerOffset, 3}};
  for (const auto& [op, demand] : aapcs) {
    EXPECT_EQ(a64->GeneralPurposeScratchDemand(op), demand) << static_cast<int>(op);
    EXPECT_EQ(x86->GeneralPurposeScratchDemand(op), 2);
  }
  EXPECT_EQ(x86->GeneralPurposeScratchHeadroom(), 2);
  EXPECT_EQ(a64->GeneralPurposeScratchHeadroom(), 6);
  // x9 to x15, both ends included.
  EXPECT_EQ(a64->CallerSavedScratchPool().size(), 7u);
  // Eight names from xmm8 to xmm15 plus six from xmm7 down to xmm2. The next check fixes the order
  // too, since xmm2 has to come last.
  EXPECT_EQ(x86->FloatingPointCallerSavedHomeEligible().size(), 14u);
  EXPECT_EQ(x86->FloatingPointCallerSavedHomeEligible().back().String(), "xmm2");
  // The last entry is the hidden return register, which on System V repeats the first parameter
  // register.
  EXPECT_EQ(x86->GeneralPurposeArgumentStagingRegisters().back().String(), "rdi");
  EXPECT_EQ(a64->GeneralPurposeArgumentStagingRegisters().back().String(), "x8");
  EXPECT_TRUE(x86->IsCalleeSavedRegister("rbx"));
  // rbp is preserved across calls, yet the policy excludes it as the frame pointer; r10 is refused
  // for the other reason, being caller-saved.
  EXPECT_FALSE(x86->IsCalleeSavedRegister("rbp"));
  EXPECT_FALSE(x86->IsCalleeSavedRegister("r10"));
  EXPECT_TRUE(a64->NeedsAggregateBaseAnchors());
  EXPECT_FALSE(x86->NeedsAggregateBaseAnchors());
}

// A registry that answers like another one but under an ABI placement does not know.
class ForeignRegistry final : public ts::TypeRegistry {
 public:
  // Holds base by reference, so the wrapped registry has to outlive this one.
  ForeignRegistry(const ts::TypeRegistry& base, ts::AbiPtr abi) : base_(base), abi_(std::move(abi)) {}
  const ts::AbiPtr& Abi() const override { return abi_; }
  const ts::TypeDescriptor* AbiTransport(const ts::TypeDescriptor* t, bool v) const override {
    return base_.AbiTransport(t, v);
  }
  const ts::TypeDescriptor* BuiltInDataType(std::string_view n) const override { return base_.BuiltInDataType(n); }
  std::vector<const ts::TypeDescriptor*> BuiltInDataTypes() const override { return base_.BuiltInDataTypes(); }
  // The one non-const method here, so it cannot be forwarded through the const base_. The refusal
  // test does not reach it, because newLayoutABI reads only the ABI before it raises.
  const ts::StructureTypeDescriptor* ConformantArrayType(const ts::TypeDescriptor*) override { return nullptr; }
  const ts::FunctionTypeDescriptor* EntryPointFunctionType() const override { return base_.EntryPointFunctionType(); }
  ts::SizeResult StaticArrayByteSize(const ts::TypeDescriptor* e, bool p,
                                     const std::vector<ts::ArrayDimensionSpecification>& d) const override {
    return base_.StaticArrayByteSize(e, p, d);
  }
  ts::SizeResult StaticBitSequenceByteSize(std::int64_t b) const override { return base_.StaticBitSequenceByteSize(b); }
  std::int64_t StaticObjectSizeLimit() const override { return base_.StaticObjectSizeLimit(); }
  ts::SizeResult StaticOrdinalBitSequenceByteSize(std::int64_t l, std::int64_t h) const override {
    return base_.StaticOrdinalBitSequenceByteSize(l, h);
  }
  std::pair<const ts::StructureTypeDescriptor*, const ts::StructureField*> StringBufferStructureType() const override {
    return base_.StringBufferStructureType();
  }
  std::tuple<const ts::StructureTypeDescriptor*, const ts::StructureField*, const ts::StructureField*>
  StringPartStructureType() const override {
    return base_.StringPartStructureType();
  }
  std::tuple<const ts::StructureTypeDescriptor*, const ts::StructureField*, const ts::StructureField*>
  StringStructureType() const override {
    return base_.StringStructureType();
  }
  ts::TypeArena& Arena() const override { return base_.Arena(); }

 private:
  const ts::TypeRegistry& base_;
  // Kept as a member because Abi() returns a reference to it.
  ts::AbiPtr abi_;
};

class NamedAbi final : public ostel::platform::Abi {
 public:
  explicit NamedAbi(std::shared_ptr<const ostel::platform::Abi> base) : base_(std::move(base)) {}
// A return type with a comma in it, such as std::pair<int, int>, would split into two macro
// arguments, so that method is written out by hand. Methods with parameters are too.
#define FORWARD(type, name) \
  type name() const override { return base_->name(); }
  FORWARD(std::vector<std::string>, CallerSavedRegisters)
  FORWARD(const std::vector<std::string>&, FloatingPointParameterRegisters)
  FORWARD(const std::vector<std::string>&, FloatingPointReturnRegisters)
  FORWARD(const std::string&, FramePointerRegister)
  FORWARD(const std::vector<std::string>&, GeneralPurposeParameterRegisters)
  FORWARD(const std::vector<std::string>&, GeneralPurposeReturnRegisters)
  FORWARD(const std::string&, HiddenReturnRegister)
  FORWARD(std::int64_t, MaximumAlignment)
  FORWARD(std::int64_t, PointerAlignment)
  FORWARD(const std::string&, PointerReturnRegister)
  FORWARD(std::int64_t, PointerSize)
  FORWARD(std::int64_t, StackAlignment)
  FORWARD(std::int64_t, StackElementSize)
  FORWARD(const std::string&, StackPointerRegister)
#undef FORWARD
  std::pair<int, int> ParameterRegistersCount() const override { return base_->ParameterRegistersCount(); }
  bool IsCalleeSavedRegister(std::string_view r) const override { return base_->IsCalleeSavedRegister(r); }
  bool IsCallerSavedRegister(std::string_view r) const override { return base_->IsCallerSavedRegister(r); }
  // Matches neither kind in the switch of newLayoutABI, so the default branch is taken.
  ostel::platform::ApplicationBinaryInterface Kind() const override {
    return ostel::platform::ApplicationBinaryInterface::Unspecified;
  }
  const std::string& Name() const override { return name_; }
  const std::string& ParameterRegister(std::string_view t, int i) const override {
    return base_->ParameterRegister(t, i);
  }
  const std::string& PointerParameterRegister(int i) const override { return base_->PointerParameterRegister(i); }
  bool RequiresHiddenReturn(std::int64_t s) const override { return base_->RequiresHiddenReturn(s); }
  const std::vector<std::string>& ReturnRegisters(std::string_view t) const override {
    return base_->ReturnRegisters(t);
  }
  std::int64_t TypeAlignment(std::string_view t) const override { return base_->TypeAlignment(t); }
  std::int64_t TypeSize(std::string_view t) const override { return base_->TypeSize(t); }

 private:
  std::shared_ptr<const ostel::platform::Abi> base_;
  std::string name_ = "Elsewhere_ELF";
};

TEST(Policies, AnUnknownAbiIsRefused) {
  Types types;
  // The wrapped ABI is a complete, working one, so the refusal can come only from its kind and not
  // from a null pointer.
  ForeignRegistry foreign(*types.registry, std::make_shared<NamedAbi>(types.registry->Abi()));
  std::string message;
  EXPECT_EQ(FailureOf([&] { (void)newLayoutABI(foreign); }, &message), 14006);
  // The message has to carry the name from NamedAbi; a null ABI would be reported as <nil>
  // instead.
  EXPECT_EQ(message, "unsupported placement ABI: Elsewhere_ELF");
}

}  // namespace
}  // namespace holvet::placement
