/*
 * Turns a unit, built through a callback or given as text, into a program that runs, and reports
 * what happened in an Outcome. Run prints the unit, hands the text to Link, then builds it a
 * second time to compare; RunText goes straight to Link. Link writes the driver, the unit and a
 * freshly printed runtime unit into a scratch directory, builds them with one shell command and
 * runs the result. The tools come from macros, so Link asks ToolsFound before it writes or runs
 * anything. Raw and the one-letter helpers let tests append instructions by hand.
 */
#include "holvet/emitter/backend/aarch64/testing/harness.h"

#include <sstream>

#include "holvet/emitter/elf/testing_test.h"

namespace holvet::emitter::backend::aarch64::testing {

namespace {

#ifndef HARNESS_AS
// The macros default to empty strings so that the file compiles without configured tools;
// ToolsFound reads an empty value as a missing tool.
#define HARNESS_AS ""
#endif
#ifndef HARNESS_CC
#define HARNESS_CC ""
#endif
#ifndef HARNESS_EMULATOR
#define HARNESS_EMULATOR ""
#endif
#ifndef HARNESS_NATIVE
#define HARNESS_NATIVE 0
#endif
#ifndef HARNESS_RUNTIME_DIRECTORY
#define HARNESS_RUNTIME_DIRECTORY ""
#endif

using holvet::emitter::testing::Ran;
using holvet::emitter::testing::RunCommand;
using holvet::emitter::testing::Scratch;

// sp read in the driver function standing in for a callee: its own frame moves sp by a multiple of
// 16, so sp stays a multiple of 16 only when the caller kept it one.
const std::string kPrelude = std::string(backend::testing::kDriverPrelude) +
                             "static inline uintptr_t harness_sp(void) {\n"
                             "  uintptr_t sp;\n"
                             "  __asm__ volatile(\"mov %0, sp\" : \"=r\"(sp));\n"
                             "  return sp;\n"
                             "}\n"
                             "#define ENTRY_ALIGNED() ((harness_sp() & 15) == 0)\n"
                             "#line 1 \"driver.c\"\n";

std::string RuntimeText(ostel::platform::StringEncoding encoding) {
  AssemblyCodeUnitConfiguration c = Configuration(OutputKind::Runtime, OutputKind::Runtime, encoding);
  c.SourcePath = "runtime.s";
  // The checked heap's routines too, so units built with or without the checked heap link alike.
  c.CheckedHeap = true;
  auto unit = NewAssemblyCodeUnit(nullptr, c);
  unit->AppendRuntime();
  std::ostringstream out;
  (void)unit->Print(out, {});
  return out.str();
}

// Each early return leaves Status at -1, while Text is set first so that a failed build still
// shows the unit.
Outcome Link(const Scratch& dir, const std::string& text, ostel::platform::StringEncoding encoding,
             const std::string& driver, const std::string& stackSize, const std::string& arguments,
             bool fixedArena = false) {
  Outcome outcome;
  outcome.Text = text;
  if (!ToolsFound()) {
    outcome.Problems = "the cross tools or the emulator were not found";
    return outcome;
  }
  // The prelude ends in a #line directive, so compiler messages count from the driver's own first
  // line.
  dir.Write("driver.c", kPrelude + driver);
  dir.Write("unit.s", text);
  dir.Write("rt.s", RuntimeText(encoding));
  const std::string archives = HARNESS_RUNTIME_DIRECTORY;
  const std::string as = std::string(HARNESS_AS) + " --fatal-warnings -o ";
  // The steps are joined by && and stop at the first failure. The archives follow the objects
  // because a linker commonly takes from an archive only what earlier inputs left undefined.
  Ran built = RunCommand(as + dir.File("unit.o") + " " + dir.File("unit.s") + " && " + as + dir.File("rt.o") + " " +
                         dir.File("rt.s") + " && " + HARNESS_CC + " -std=c11 -O1 -o " + dir.File("prog") + " " +
                         dir.File("driver.c") + " " + dir.File("unit.o") + " " + dir.File("rt.o") + " " + archives +
                         "/vorn-stdlib-arm64.a " + archives + (fixedArena ? "/vorn-holvet-rt-fixedarena-arm64.a" : "/vorn-holvet-rt-arm64.a") + " -lm");
  // Any output counts as a failed build, even with exit status 0, so a mere compiler warning about
  // the driver also stops the run.
  if (built.status != 0 || !built.output.empty()) {
    outcome.Output = built.output;
    outcome.Problems += "the unit did not build cleanly:\n" + built.output;
    return outcome;
  }
  std::string emulator;
  // On a native host the prefix stays empty unless a stack size is given. A size of "8M" becomes
  // 8388608 bytes and then 8192, as ulimit -s counts in units of 1024 bytes.
  if (!HARNESS_NATIVE) {
    emulator = std::string(HARNESS_EMULATOR) + " -L /usr/aarch64-linux-gnu ";
    if (!stackSize.empty()) emulator += "-s " + stackSize + " ";
  } else if (!stackSize.empty()) {
    // The host's own stack limit, as the emulator's option sets it.
    emulator = "ulimit -s $(( $(numfmt --from=iec " + stackSize + ") / 1024 )) && ";
  }
  Ran ran = RunCommand(emulator + dir.File("prog") + (arguments.empty() ? "" : " " + arguments));
  outcome.Status = ran.status;
  outcome.Output = ran.output;
  return outcome;
}

}  // namespace

bool ToolsFound() {
  return std::string(HARNESS_AS).size() > 0 && std::string(HARNESS_CC).size() > 0 &&
         (HARNESS_NATIVE || std::string(HARNESS_EMULATOR).size() > 0);
}

std::string BuildText(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build) {
  FakeContext context(registry, std::move(options));
  build(context);
  std::ostringstream out;
  Error err = context.Unit().Print(out, {});
  if (err) return "print failed: " + ostel::support::TextOf(err);
  return out.str();
}

// The builder runs twice, on two fresh contexts, so it must not depend on state that its first
// call changed. The options are copied into each build and stay usable here.
Outcome Run(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build, const std::string& driver,
            const std::string& arguments) {
  const std::string text = BuildText(registry, options, build);
  Scratch dir;
  Outcome outcome = Link(dir, text, options.Encoding, driver, options.StackSize, arguments, options.FixedArena);
  if (BuildText(registry, options, build) != text) outcome.Problems += "the same unit gave different text\n";
  return outcome;
}

Outcome RunText(const std::string& text, ostel::platform::StringEncoding encoding, const std::string& driver,
                const std::string& stackSize, const std::string& arguments) {
  Scratch dir;
  return Link(dir, text, encoding, driver, stackSize, arguments);
}

void Raw(FakeContext& context, const char* mnemonic, std::vector<OperandPtr> operands, Labels labels) {
  context.Unit().AppendInstruction(OperationCode(mnemonic), labels, -1, std::move(operands));
}

OperandPtr R(const char* name) { return NewRegisterOperand(Register(name)); }
OperandPtr I(std::int64_t value) { return NewImmediateOperand(elf::Value(value)); }
// The width is given in bits: M("sp", 16, 32) is a 32-bit access at sp + 16.
OperandPtr M(const char* base, std::int64_t offset, std::int64_t bits) {
  return NewMemoryOperand(Register(base), static_cast<OperandSize>(bits), offset);
}
OperandPtr L(const std::string& label) { return NewLabelOperand(label); }

}  // namespace holvet::emitter::backend::aarch64::testing
