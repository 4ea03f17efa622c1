/*
 * Checks the naming tables, the target record, the symbol helpers, the two ABIs and the runtime
 * labels against literal expected values. Most tests are plain calls compared with constants and
 * share no state, so they can run in any order. The ABI tests build one object for each supported
 * ABI through NewAbi and ask both the same questions, so differences between the two stand side by
 * side. Misuse is tested through PanicCode, which turns a thrown Panic into a number that can be
 * compared.
 */
#include "ostel/platform/platform.h"

#include <gtest/gtest.h>

#include "ostel/platform/abi.h"
#include "ostel/platform/runtime.h"
#include "ostel/support/json.h"

namespace ostel::platform {
namespace {

// Optimization has a fixed 64-bit underlying type, so the cast is well defined even for bits that
// no enumerator declares, such as 0x8000.
Optimization Bits(std::uint64_t v) { return static_cast<Optimization>(v); }

TEST(Names, EnumerationsAndBitSets) {
  // 3252 is 4 + 16 + 32 + 128 + 1024 + 2048, which is the O2 set; the names come out in that
  // ascending order.
  EXPECT_EQ(String(Bits(3252)),
            "release|constant_folding|assembly_peephole|graph_allocator|function_inlining|loop_optimization");
  EXPECT_EQ(String(Bits(52)), "release|constant_folding|assembly_peephole");
  // Zero has no name here, unlike QualityGate, whose zero value is printed as a name further down.
  EXPECT_EQ(String(Bits(0)), "");
  // 0x8000 is the first bit above CompilerCrash (0x4000). A bit without a name is left out with no
  // separator, so 0x8001 prints just "debug".
  EXPECT_EQ(String(Bits(0x8000)), "");
  EXPECT_EQ(String(Bits(0x8001)), "debug");
  EXPECT_EQ(kOptimizationO1, Bits(52));
  EXPECT_EQ(kOptimizationO2, Bits(3252));

  EXPECT_EQ(String(QualityGate::NoQualityGates), "no_quality_gates");
  EXPECT_EQ(String(static_cast<QualityGate>(3)), "semantic_analysis|intermediate_code");
  EXPECT_TRUE(Has(static_cast<QualityGate>(3), QualityGate::IntermediateCode));
  EXPECT_FALSE(Has(QualityGate::SemanticAnalysis, QualityGate::IntermediateCode));

  EXPECT_EQ(String(InstructionProfile::Unspecified), "");
  EXPECT_EQ(String(StringEncoding::Unspecified), "");
  EXPECT_EQ(String(ApplicationBinaryInterface::Unspecified), "");
  // A number outside the enumeration gives the empty text, the same as Unspecified, so an empty
  // name alone does not tell the two apart.
  EXPECT_EQ(String(static_cast<InstructionProfile>(42)), "");
  EXPECT_EQ(String(InstructionProfile::AArch64_V9_2), "AArch64_V9_2");
  EXPECT_EQ(String(OutputKind::Runtime), "runtime");
  EXPECT_EQ(String(OutputModifier::Archive), "archive");
  EXPECT_EQ(String(AssemblySyntax::Att), "att");
  EXPECT_EQ(support::ValueOf(StringEncodingNames(), "utf-8"), StringEncoding::Utf8);
  EXPECT_EQ(support::ValueOf(OperatingSystemNames(), "windows"), std::nullopt);
}

TEST(TargetPlatform, TextAndExportForm) {
  // The braces fill the fields by position, so this also depends on the declaration order of
  // TargetPlatform.
  TargetPlatform arm{OperatingSystem::Linux, InstructionSetArchitecture::Arm64, InstructionProfile::AArch64_V8,
                     StringEncoding::Utf32, ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};
  EXPECT_EQ(arm.String(), "linux arm64 AArch64_V8 utf-32 AArch64_ELF_GNU_AAPCS64");
  // The export form carries enumerator numbers, not names: AArch64_V8 is 6 and Utf32 is 2.
  // Renumbering an enumerator would therefore change exported data.
  EXPECT_EQ(support::WriteJson(arm.MarshalJSON(), {.indent = -1}),
            R"({"operating_system":1,"instruction_set_architecture":1,"instruction_profile":6,)"
            R"("string_encoding":2,"application_binary_interface":2})");
  // Names left empty keep their blanks, so the fields stay in place.
  EXPECT_EQ(TargetPlatform{}.String(), "darwin amd64   ");
}

TEST(TargetPlatform, HostPlatformFollowsTheCompilersArchitecture) {
  // The expected record depends on the architecture the test is compiled for. Without a default
  // target the record is all zero, which reads as darwin amd64, so callers have to look at the
  // flag.
  auto [host, ok] = HostPlatform();
#if defined(__x86_64__)
  ASSERT_TRUE(ok);
  EXPECT_EQ(host.String(), "linux amd64 X86_64_SSE2 utf-32 X86_64_ELF_GNU_SystemV");
#elif defined(__aarch64__)
  ASSERT_TRUE(ok);
  EXPECT_EQ(host.String(), "linux arm64 AArch64_V8 utf-32 AArch64_ELF_GNU_AAPCS64");
#else
  EXPECT_FALSE(ok);
  EXPECT_EQ(host, TargetPlatform{});
#endif
}

TEST(Optimization, ResolveCodegenMode) {
  // Each pair is input and result. 52 is 0x34 and gains 0x100; 0x300 asks for both routes and
  // keeps only 0x100; 0x301 has the debug bit, so 0x200 wins and 0x100 is cleared. 3252 + 256
  // gives 3508.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0x1, 0x201}, {52, 0x134}, {0x200, 0x200}, {0x300, 0x100}, {0x301, 0x201}, {0, 0x100}, {3252, 3508},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(ResolveCodegenMode(Bits(in)), Bits(want)) << "input " << in;
  }
}

TEST(Naming, LinkageSafeName) {
  // Letters and decimal digits of any script stay as their UTF-8 bytes. The invalid byte 0xFF is
  // treated as U+FFFD. Its literal is split before "b" because a hexadecimal escape takes in every
  // hex digit that follows it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a-b", "a$2d$b"},
      {"a b", "a$20$b"},
      {"x+y", "x$2b$y"},
      {"_a.b9", "_a.b9"},
      {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\xB1\xCE\xB2\xCE\xB3"},  // Greek letters
      {"caf\xC3\xA9", "caf\xC3\xA9"},                            // é
      {"\xD9\xA3", "\xD9\xA3"},                                  // Arabic-Indic digit three
      {"\xE2\x85\xA0", "$2160$"},                                // Roman numeral one: a number, not a decimal digit
      {"a\xFF" "b", "a$fffd$b"},                                 // a byte that is not UTF-8
      {"\xF0\x9F\x98\x80", "$1f600$"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(LinkageSafeName(in), want) << in;
}

TEST(Naming, GlobalSymbolName) {
  EXPECT_EQ(GlobalSymbolName("app", "main", StringEncoding::Utf32), "app__main");
  EXPECT_EQ(GlobalSymbolName("app", "main", StringEncoding::Utf8), "app__main__utf8");
  // Only utf-8 adds a suffix, so utf-32 and an unspecified encoding give names of the same shape.
  EXPECT_EQ(GlobalSymbolName("lib", "init", StringEncoding::Unspecified), "lib__init");
}

// The code of the platform diagnostic a Panic carries.
template <class F>
int PanicCode(F&& f) {
  try {
    f();
  } catch (const support::Panic& panic) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns int.
    EXPECT_TRUE(errors::HasSeverity(panic.Diagnostic(), errors::Severity::Fatal));
    EXPECT_TRUE(errors::FromComponent(panic.Diagnostic(), errors::Component::Platform));
    auto diagnostic = support::As<errors::ComponentError>(panic.Diagnostic());
    // -1 stands for a panic without a ComponentError and 0 for no panic at all; neither equals a
    // platform code, so both fail the caller's comparison.
    return diagnostic ? diagnostic->Code() : -1;
  }
  return 0;
}

TEST(Abi, RegistersByDataType) {
  auto sysv = NewAbi(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  auto arm = NewAbi(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  struct Case {
    std::string_view type;
    int index;
    std::string_view sysv, arm;
  };
  // The index counts within one register class, so float64 at 3 is xmm3 however many integers come
  // before it. The type picks the view: int16 at 5 is r9w, the 16-bit part of r9.
  const Case cases[] = {
      {"bool", 0, "dil", "w0"},      {"float32", 7, "xmm7", "s7"}, {"float64", 3, "xmm3", "d3"},
      {"int16", 5, "r9w", "w5"},     {"unicode", 1, "esi", "w1"},  {"stringpart", 2, "rdx", "x2"},
      {"uint64", 0, "rdi", "x0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sysv->ParameterRegister(c.type, c.index), c.sysv) << c.type;
    EXPECT_EQ(arm->ParameterRegister(c.type, c.index), c.arm) << c.type;
  }
  EXPECT_EQ(arm->ParameterRegister("int64", 6), "x6");
  // A string takes 16 bytes, so it comes back in two 8-byte registers.
  EXPECT_EQ(sysv->ReturnRegisters("string"), (std::vector<std::string>{"rax", "rdx"}));
  EXPECT_EQ(arm->ReturnRegisters("string"), (std::vector<std::string>{"x0", "x1"}));
  EXPECT_EQ(sysv->ReturnRegisters("int8"), (std::vector<std::string>{"al"}));
  EXPECT_EQ(arm->ReturnRegisters("float32"), (std::vector<std::string>{"s0"}));
  EXPECT_EQ(sysv->PointerParameterRegister(5), "r9");
  EXPECT_EQ(arm->FloatingPointParameterRegisters().back(), "v7");
  EXPECT_EQ(sysv->ParameterRegistersCount(), std::make_pair(6, 8));
  EXPECT_EQ(arm->ParameterRegistersCount(), std::make_pair(8, 8));
}

TEST(Abi, ScalarsAndLayouts) {
  auto sysv = NewAbi(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  auto arm = NewAbi(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  EXPECT_EQ(sysv->Name(), "X86_64_ELF_GNU_SystemV");
  EXPECT_EQ(arm->Kind(), ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  EXPECT_EQ(sysv->HiddenReturnRegister(), "rdi");
  EXPECT_EQ(arm->HiddenReturnRegister(), "x8");
  EXPECT_EQ(arm->StackPointerRegister(), "sp");
  EXPECT_EQ(arm->FramePointerRegister(), "x29");
  for (const auto& a : {sysv, arm}) {
    EXPECT_EQ(a->TypeSize("string"), 16);
    EXPECT_EQ(a->TypeAlignment("string"), 8);
    EXPECT_EQ(a->TypeSize("unicode"), 4);
    EXPECT_EQ(a->TypeAlignment("bool"), 1);
    EXPECT_EQ(a->PointerSize(), 8);
    EXPECT_EQ(a->StackAlignment(), 16);
    // 16 bytes is the largest result returned without a hidden pointer; 17 is the first size that
    // needs one.
    EXPECT_FALSE(a->RequiresHiddenReturn(16));
    EXPECT_TRUE(a->RequiresHiddenReturn(17));
  }
}

TEST(Abi, SavedRegisterSets) {
  auto sysv = NewAbi(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  auto arm = NewAbi(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  auto callerSaved = sysv->CallerSavedRegisters();
  // ASSERT stops the test here on a wrong size, so begin() + 6 below cannot run past the end. The
  // 55 are nine general registers in four widths (36), ah, ch and dh, and sixteen xmm registers.
  ASSERT_EQ(callerSaved.size(), 55u);
  EXPECT_EQ(std::vector<std::string>(callerSaved.begin(), callerSaved.begin() + 6),
            (std::vector<std::string>{"ah", "al", "ax", "ch", "cl", "cx"}));
  EXPECT_TRUE(sysv->IsCalleeSavedRegister("bh"));
  EXPECT_TRUE(sysv->IsCalleeSavedRegister("r15b"));
  EXPECT_TRUE(sysv->IsCallerSavedRegister("ah"));
  EXPECT_TRUE(sysv->IsCallerSavedRegister("xmm15"));
  // Every AAPCS64 view is in exactly one set, but the frame pointer, the stack pointer and the zero
  // register: 31 x and w views, 32 each of q and v, d, s, h and b.
  EXPECT_EQ(arm->CallerSavedRegisters().size(), 200u);
  // The 200 are x0 to x18 and x30 in two widths (40), all q and v views (64), and d, s, h and b of
  // 24 registers (96). A callee preserves only the low 64 bits of v8 to v15, so q8 and v8 count as
  // caller-saved while d8 does not.
  for (std::string_view name : {"q8", "v8", "q31", "x18", "w18", "h0", "b16", "x30", "w30", "d31"}) {
    EXPECT_TRUE(arm->IsCallerSavedRegister(name)) << name;
    EXPECT_FALSE(arm->IsCalleeSavedRegister(name)) << name;
  }
  for (std::string_view name : {"d8", "s8", "h8", "b15", "x19", "w28"}) {
    EXPECT_TRUE(arm->IsCalleeSavedRegister(name)) << name;
    EXPECT_FALSE(arm->IsCallerSavedRegister(name)) << name;
  }
  for (std::string_view name : {"x29", "w29", "sp", "wsp", "xzr", "wzr"}) {
    EXPECT_FALSE(arm->IsCalleeSavedRegister(name) || arm->IsCallerSavedRegister(name)) << name;
  }
  // Here "sp" is the 16-bit view of rsp, not the AArch64 stack pointer; the stack pointer is in
  // neither set.
  for (std::string_view name : {"rsp", "esp", "sp", "spl"}) {
    EXPECT_FALSE(sysv->IsCalleeSavedRegister(name) || sysv->IsCallerSavedRegister(name)) << name;
  }
}

TEST(Abi, MisuseRaisesPlatformFailures) {
  auto sysv = NewAbi(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  auto arm = NewAbi(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  EXPECT_EQ(PanicCode([] { NewAbi(ApplicationBinaryInterface::Unspecified); }), 301);
  EXPECT_EQ(PanicCode([] { NewAbi(static_cast<ApplicationBinaryInterface>(9)); }), 301);
  // "pointer" is not a data type name for these calls; pointers go through
  // PointerParameterRegister instead.
  EXPECT_EQ(PanicCode([&] { sysv->TypeSize("pointer"); }), 302);
  EXPECT_EQ(PanicCode([&] { arm->TypeAlignment("int128"); }), 302);
  EXPECT_EQ(PanicCode([&] { arm->ReturnRegisters("pointer"); }), 302);
  // The data type is checked before the index.
  EXPECT_EQ(PanicCode([&] { sysv->ParameterRegister("pointer", 99); }), 302);
  // The first index past the six integer registers. The same index is valid on AArch64, which has
  // eight.
  EXPECT_EQ(PanicCode([&] { sysv->ParameterRegister("int64", 6); }), 303);
  EXPECT_EQ(PanicCode([&] { arm->ParameterRegister("float64", -1); }), 303);
  EXPECT_EQ(PanicCode([&] { arm->PointerParameterRegister(8); }), 303);
  try {
    sysv->TypeSize("pointer");
  } catch (const support::Panic& panic) {
    EXPECT_EQ(panic.Diagnostic()->Text(), "platform fatal 302: unsupported data type for application binary interface");
  }
}

TEST(Runtime, Labels) {
  EXPECT_EQ(RuntimeFunctionCount, 189);
  EXPECT_EQ(GetRuntimeLabel(RuntimeFunction::CreateStaticLink), "rt.create_static_link");
  EXPECT_EQ(GetRuntimeLabel(static_cast<RuntimeFunction>(21)), "rt.heap_enter_subtree_checked");
  EXPECT_EQ(GetRuntimeLabel(static_cast<RuntimeFunction>(22)), "__vorn_string_concat");
  EXPECT_EQ(GetRuntimeLabel(static_cast<RuntimeFunction>(128)), "__vorn_gpu_to_device");
  EXPECT_EQ(GetRuntimeLabel(static_cast<RuntimeFunction>(187)), "__vorn_dynamic_array_transfer");
  // These numbers pin table positions: a row added or removed earlier in the table shifts them and
  // fails here.
  EXPECT_EQ(static_cast<int>(RuntimeFunction::DynamicArrayTransfer), 187);
  EXPECT_EQ(static_cast<int>(RuntimeFunction::GpuAdamStep), 141);
  EXPECT_EQ(GetRuntimeLabel(RuntimeFunction::GpuRelease), "__vorn_gpu_release");
  EXPECT_EQ(static_cast<int>(RuntimeFunction::GpuRelease), 188);
  // 189 is the first id past the end; it and -1 must give the empty text instead of reading
  // outside the array.
  EXPECT_EQ(GetRuntimeLabel(static_cast<RuntimeFunction>(189)), "");
  EXPECT_EQ(GetRuntimeLabel(static_cast<RuntimeFunction>(-1)), "");
  for (int id = 0; id < RuntimeFunctionCount; ++id) {
    auto label = GetRuntimeLabel(static_cast<RuntimeFunction>(id));
    // Id 22 is where the prefix changes, so a row placed on the wrong side of it fails, as does an
    // empty label.
    EXPECT_TRUE(label.starts_with(id < 22 ? "rt." : "__vorn_")) << id << " " << label;
  }
}

}  // namespace
}  // namespace ostel::platform
