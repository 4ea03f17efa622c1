// Runtime calls: argument registers, widening, failure positions, results, and what task spawning
// and generator opening hand the runtime.
#include "holvet/emitter/backend/testing/runtime_rows.h"
#include "holvet/emitter/backend/x86_64/test_util.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using ostel::platform::RuntimeFunction;

// Lowers runtime calls into a fake context and compares the emitted assembly text with expected
// instruction sequences; the last test also runs the generated code against stubs. Temp gives a
// temporary a frame slot and keeps its address object alive in the fixture, and Unit turns a body
// of lowering calls into text. Slot offsets in the expectations follow from those passed to Temp,
// so both have to change together.
class RuntimeCallTest : public SelectorTest {
 protected:
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();

  // A temporary homed in a frame slot.
  qi::Address* Temp(FakeContext& c, const std::string& name, const TypeDescriptor* type, std::int64_t offset) {
    c.SetTemporaryHome(name, testing::Slot(offset));
    auto address = std::make_unique<qi::Address>();
    address->Name = name;
    address->Variant = qi::Variant::Temporary;
    address->DataType = type;
    addresses.push_back(std::move(address));
    return addresses.back().get();
  }
  std::string Unit(const std::function<void(FakeContext&)>& body) {
    return testing::BuildText(*registry, Options(), body);
  }
  // Owned through unique_ptr so that the raw pointers Temp has handed out stay valid when the
  // vector grows.
  std::vector<std::unique_ptr<qi::Address>> addresses;
};

TEST_F(RuntimeCallTest, FailurePositionsFollowTheArguments) {
  std::string none = Unit([&](FakeContext& c) {
    operations->CallRuntime(c, RuntimeFunction::StringConcat, {}, nullptr, {"here"}, 1);
  });
  EXPECT_TRUE(HasSequence(none, {".Lhere:", "movabs rdi, -1", "mov rsi, 0", "call __vorn_string_concat"})) << none;
  std::string mapped = Unit([&](FakeContext& c) {
    // The expected reference holds the file number in the upper 32 bits and the operation index in
    // the lower ones: (2 << 32) | 5 is 8589934597.
    c.SourceContextMap = true;
    c.CurrentSourceFile = 2;
    operations->CallRuntime(c, RuntimeFunction::StringConcat, {}, nullptr, {}, 5);
  });
  EXPECT_TRUE(HasSequence(mapped, {"movabs rdi, " + std::to_string((std::int64_t{2} << 32) | 5),
                                   "lea rsi, [rip+.Lrt_runtime_failure_map]", "call __vorn_string_concat"}))
      << mapped;

  auto call = [&](std::size_t count) {
    return Unit([&](FakeContext& c) {
      std::vector<const qi::Address*> arguments;
      for (std::size_t i = 0; i < count; ++i) {
        // Argument i lives at -8 * (i + 2), so the fourth is at rbp-40, the fifth at rbp-48 and
        // the sixth at rbp-56, which the sequences below rely on.
        arguments.push_back(Temp(c, "t" + std::to_string(i), Type("int64"), -8 * static_cast<std::int64_t>(i + 2)));
      }
      operations->CallRuntime(c, RuntimeFunction::StringConcat, arguments, nullptr, {}, 1);
    });
  };
  // Four is the highest count that leaves two registers free, r8 and r9, so no stack is reserved.
  std::string four = call(4);
  EXPECT_TRUE(HasSequence(four, {"mov rcx, qword ptr [rbp-40]", "movabs r8, -1", "mov r9, 0",
                                 "call __vorn_string_concat"}))
      << four;
  EXPECT_EQ(Count(four, "sub rsp, 16"), 0);
  // One register is left: r9 takes the reference and the map goes to [rsp].
  std::string five = call(5);
  EXPECT_TRUE(HasSequence(five, {"mov r8, qword ptr [rbp-48]", "sub rsp, 16", "movabs r9, -1",
                                 "mov qword ptr [rsp], 0", "call __vorn_string_concat", "add rsp, 16"}))
      << five;
  std::string six = call(6);
  EXPECT_TRUE(HasSequence(six, {"mov r9, qword ptr [rbp-56]", "sub rsp, 16", "movabs rax, -1",
                                "mov qword ptr [rsp], rax", "mov qword ptr [rsp+8], 0", "call __vorn_string_concat",
                                "add rsp, 16"}))
      << six;
  // The seventh argument has no register, so lowering raises an error that names the function and
  // that argument's type.
  Raised raised = Catch([&] { call(7); });
  EXPECT_EQ(raised.code, 22048);
  EXPECT_EQ(raised.text,
            "data type not supported for register passing in call operation of __vorn_string_concat: int64");
}

// r8 and r9 are argument registers and may also home the last arguments: each home is read before
// its register is written, and two that trade places go through rax.
TEST_F(RuntimeCallTest, TheLastTwoArgumentsNeverOverwriteTheirOwnHomes) {
  struct Case {
    const char* fifthHome;
    const char* sixthHome;
    std::vector<std::string> sequence;
  };
  // The rows cover a swap, only the sixth argument in the other's register, only the fifth, and
  // each already in its own register, where the moves onto themselves are still emitted.
  const std::vector<Case> cases = {
      {"r9", "r8", {"mov rax, r9", "mov r9, r8", "mov r8, rax", "call __vorn_wide_shift_left"}},
      {"", "r8", {"mov r9, r8", "mov r8, qword ptr [rbp-48]", "call __vorn_wide_shift_left"}},
      {"r9", "", {"mov r8, r9", "mov r9, qword ptr [rbp-56]", "call __vorn_wide_shift_left"}},
      {"r8", "r9", {"mov r8, r8", "mov r9, r9", "call __vorn_wide_shift_left"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.fifthHome) + " " + k.sixthHome);
    std::string text = Unit([&](FakeContext& c) {
      std::vector<const qi::Address*> arguments;
      for (std::int64_t i = 0; i < 6; ++i) {
        arguments.push_back(Temp(c, "t" + std::to_string(i), Type("int64"), -8 * (i + 2)));
      }
      if (*k.fifthHome) c.SetTemporaryHome("t4", testing::InRegister(k.fifthHome));
      if (*k.sixthHome) c.SetTemporaryHome("t5", testing::InRegister(k.sixthHome));
      operations->CallRuntime(c, RuntimeFunction::WideShiftLeft, arguments, nullptr, {}, 1);
    });
    EXPECT_TRUE(HasSequence(text, k.sequence)) << text;
  }
}

TEST_F(RuntimeCallTest, AGeneratorOpenedBelowItsParentHandsOverTheParentsFrame) {
  auto open = [&](std::int32_t links) {
    return Unit([&](FakeContext& c) {
      if (links > 0) c.GeneratorLinks["outer.g"] = links;
      Temp(c, "words", Pointer(Type("int64")), -16);
      qi::Address* result = Temp(c, "handle", Pointer(Type("int64")), -24);
      operations->GeneratorOpen(c, "outer.g", "words", result, {}, 1);
    });
  };
  // Two links make the walk come first, since its call needs rdi and would undo an entry address
  // loaded earlier.
  const std::string below = open(2);
  EXPECT_TRUE(HasSequence(below, {"mov edi, 2", "call rt.follow_static_link", "mov rdx, rax",
                                  "lea rdi, [rip+outer.g]", "mov rsi, qword ptr [rbp-16]",
                                  "call __vorn_generator_open", "mov qword ptr [rbp-24], rax"}))
      << below;
  // Without links the opener's own rbp is the parent frame, and no walk may be emitted.
  const std::string own = open(0);
  EXPECT_TRUE(HasSequence(own, {"mov rdx, rbp", "lea rdi, [rip+outer.g]", "mov rsi, qword ptr [rbp-16]",
                                "call __vorn_generator_open"}))
      << own;
  EXPECT_FALSE(HasSequence(own, {"call rt.follow_static_link"})) << own;
}

TEST_F(RuntimeCallTest, ArgumentsAndResultsByType) {
  std::string text = Unit([&](FakeContext& c) {
    // One argument for each way of loading from a slot: string by address, pointer as a qword,
    // uint8 by movzx, int16 by movsx, uint32 by a 32-bit mov and int32 by movsxd.
    std::vector<const qi::Address*> arguments = {Temp(c, "s", String(), -32), Temp(c, "p", Pointer(Type("int64")), -40),
                                                 Temp(c, "u", Type("uint8"), -41), Temp(c, "h", Type("int16"), -44),
                                                 Temp(c, "w", Type("uint32"), -48), Temp(c, "i", Type("int32"), -52)};
    operations->CallRuntime(c, RuntimeFunction::StringCodePointAtUtf8, arguments, Temp(c, "r", String(), -80), {}, 1);
  });
  // The string result at rbp-80 takes its data pointer from rax, and its length from rdx 8 bytes
  // further on, at rbp-72.
  EXPECT_TRUE(HasSequence(text, {"lea rdi, [rbp-32]", "mov rsi, qword ptr [rbp-40]", "movzx edx, byte ptr [rbp-41]",
                                 "movsx rcx, word ptr [rbp-44]", "mov r8d, dword ptr [rbp-48]",
                                 "movsxd r9, dword ptr [rbp-52]", "call __vorn_string_code_point_at_utf8",
                                 "mov qword ptr [rbp-80], rax", "mov qword ptr [rbp-72], rdx"}))
      << text;
  // A float64 is not of the general-purpose class, so it is refused with the same code as an
  // argument too many.
  Raised raised = Catch([&] {
    Unit([&](FakeContext& c) {
      operations->CallRuntime(c, RuntimeFunction::MapHashWord, {Temp(c, "f", Type("float64"), -8)}, nullptr, {}, 1);
    });
  });
  EXPECT_EQ(raised.code, 22048);
}

// The stubs stand in for the runtime's task and generator entries, which later work brings.
TEST_F(RuntimeCallTest, TasksAndGeneratorsReachTheRuntime) {
  testing::Builder build = [&](FakeContext& c) {
    // The offsets given for rdi and rsi are those of block and scope below; the lowering reads its
    // operands from these slots, so the two must agree.
    auto open = [&](const char* name) { testing::OpenFrame(c, name, 32, {{"rdi", -16}, {"rsi", -24}}); };
    auto close = [&] { testing::CloseFrame(c); };
    c.SetTemporaryHome("block", testing::Slot(-16));
    c.SetTemporaryHome("scope", testing::Slot(-24));
    open("spawn");
    operations->TaskSchedule(c, "worker", "block", "scope", {}, 1);
    close();
    open("open_generator");
    qi::Address result;
    // The result shares block's slot, which works because the argument is loaded before the call
    // and the handle stored after it.
    result.Name = "block";
    result.Variant = qi::Variant::Temporary;
    result.DataType = Pointer(Type("int64"));
    operations->GeneratorOpen(c, "worker", "block", &result, {}, 2);
    // Reads the handle back from the slot into rax, the register for a pointer result, so that the
    // stored value is what gets returned.
    testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -16)});
    close();
  };
  const std::string driver = backend::testing::kTaskAndGeneratorStubs;
  testing::Outcome outcome = testing::Run(*registry, Options({"spawn", "open_generator"}), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  EXPECT_EQ(outcome.Output, "spawned\nopened\n");
  EXPECT_TRUE(HasSequence(outcome.Text, {"lea rdi, [rip+worker]", "mov rsi, qword ptr [rbp-16]",
                                         "mov rdx, qword ptr [rbp-24]", "mov rcx, rbp", "call __vorn_task_spawn"}))
      << outcome.Text;
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
