/*
 * Runs generated code for real, in both assembler syntaxes, and compares the results. For each
 * syntax, Run has BuildText drive the test's builder, prints a matching runtime unit, and
 * assembles and links both with the C driver in one shell command. The Intel pass sets the
 * reference result and the AT&T pass is only compared with it. The remaining functions are called
 * from inside a builder to append hand-written instructions, frames and data to the unit.
 */
#include "holvet/emitter/backend/x86_64/testing/harness.h"

#include <sstream>

#include "holvet/emitter/x86_64/test_support.h"

namespace holvet::emitter::backend::x86_64::testing {

namespace {

#ifndef HARNESS_FLOOR_ARCHIVE
#define HARNESS_FLOOR_ARCHIVE ""
#endif
#ifndef HARNESS_FIXED_ARENA_FLOOR_ARCHIVE
#define HARNESS_FIXED_ARENA_FLOOR_ARCHIVE ""
#endif
#ifndef HARNESS_STDLIB_ARCHIVE
#define HARNESS_STDLIB_ARCHIVE ""
#endif

// The shared prelude, and with the frame pointer kept, rbp right after the push of a correctly
// aligned call is a multiple of 16.
const std::string kPrelude = std::string(backend::testing::kDriverPrelude) +
                             "#define ENTRY_ALIGNED() ((((uintptr_t)__builtin_frame_address(0)) & 15) == 0)\n"
                             "#line 1 \"driver.c\"\n";

using holvet::emitter::x86_64::testing::Ran;
using holvet::emitter::x86_64::testing::Scratch;

Ran Command(const std::string& command) { return holvet::emitter::x86_64::testing::RunCommand(command); }

// Prints a unit that holds only the runtime routines. Run passes the syntax and encoding of the
// unit under test, so both objects of a program agree on them.
std::string RuntimeText(const ts::TypeRegistry& registry, AssemblySyntax syntax,
                        ostel::platform::StringEncoding encoding) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = OutputKind::Runtime;
  c.AssemblySyntax = syntax;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
                      ostel::platform::InstructionProfile::X86_64_SSE2, encoding,
                      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
  c.TypeRegistry = &registry;
  c.SourcePath = "runtime.s";
  c.DriverDisplayName = "vorn test";
  // The checked heap's routines too, so units built with or without the checked heap link alike.
  c.CheckedHeap = true;
  auto unit = NewAssemblyCodeUnit(nullptr, c);
  unit->AppendRuntime();
  std::ostringstream out;
  (void)unit->Print(out, {});
  return out.str();
}

}  // namespace

// The options are taken by value because the context moves from them, which lets Run pass the same
// set again. A print error comes back as the text itself, not as an exception.
std::string BuildText(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build) {
  FakeContext context(registry, std::move(options));
  build(context);
  std::ostringstream out;
  Error err = context.Unit().Print(out, {});
  if (err) return "print failed: " + ostel::support::TextOf(err);
  return out.str();
}

Outcome Run(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build, const std::string& driver,
            const std::string& arguments) {
  Outcome outcome;
  Scratch dir;
  dir.Write("driver.c", std::string(kPrelude) + driver);
  const std::string archives = std::string(HARNESS_STDLIB_ARCHIVE) + " " +
                               (options.FixedArena ? HARNESS_FIXED_ARENA_FLOOR_ARCHIVE : HARNESS_FLOOR_ARCHIVE);
  bool first = true;
  for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
    options.Syntax = syntax;
    const std::string text = BuildText(registry, options, build);
    // The builder runs twice per syntax, so up to four times in one Run. It must append the same
    // things each time and carry no counter or other state from one call to the next.
    if (BuildText(registry, options, build) != text) outcome.Problems += "the same unit gave different text\n";
    const std::string stem = syntax == AssemblySyntax::Intel ? "intel" : "att";
    dir.Write(stem + ".s", text);
    dir.Write(stem + "_rt.s", RuntimeText(registry, syntax, options.Encoding));
    // The && chain stops at the first step that fails, so the output belongs to that step.
    Ran assembled =
        Command("as --64 --fatal-warnings -o " + dir.File(stem + ".o") + " " + dir.File(stem + ".s") +
                " && as --64 --fatal-warnings -o " + dir.File(stem + "_rt.o") + " " + dir.File(stem + "_rt.s") +
                " && cc -std=c11 -O1 -fno-omit-frame-pointer -o " + dir.File(stem) + " " + dir.File("driver.c") + " " +
                dir.File(stem + ".o") + " " + dir.File(stem + "_rt.o") + " " + archives + " -lm");
    // Any output counts as a failure, even with status 0, so a mere compiler warning about the
    // driver ends the run here. Text then holds the unit in the syntax that failed.
    if (assembled.status != 0 || !assembled.output.empty()) {
      outcome.Status = -1;
      outcome.Output = assembled.output;
      outcome.Text = text;
      outcome.Problems += stem + " did not build cleanly:\n" + assembled.output;
      return outcome;
    }
    Ran ran = Command(dir.File(stem) + (arguments.empty() ? "" : " " + arguments));
    // Only the first pass, Intel, sets Status, Output and Text. A different AT&T result goes to
    // Problems and leaves them alone, so a test has to look at Problems too.
    if (first) {
      outcome.Status = ran.status;
      outcome.Output = ran.output;
      outcome.Text = text;
      first = false;
    } else if (ran.status != outcome.Status || ran.output != outcome.Output) {
      outcome.Problems += "the AT&T build ran differently: status " + std::to_string(ran.status) + "\n" + ran.output;
    }
  }
  return outcome;
}

void AddEmptyString(FakeContext& context) {
  auto& unit = context.Unit();
  unit.AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyUtf8String, false, {"empty"}, elf::Value(std::string()));
  // The descriptor's first value is the label "empty" of the text item above, so the two spellings
  // must stay the same.
  unit.AppendReadOnlyDataItem(
      elf::ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {elf::ToStringDescriptor("empty")},
      elf::Value(elf::ValueList{elf::Value(std::string("empty")), elf::Value(static_cast<std::uint64_t>(0))}));
}

// Operands are given destination first whatever syntax is printed later, as the uses below show.
void Raw(FakeContext& context, const char* mnemonic, std::vector<OperandPtr> operands, Labels labels) {
  context.Unit().AppendInstruction(OperationCode(mnemonic), labels, -1, std::move(operands));
}

void OpenFrame(FakeContext& context, const std::string& name, std::int64_t frameBytes,
               const std::vector<std::pair<std::string, std::int64_t>>& spills) {
  Raw(context, "push", {registerOperand("rbp")}, {name});
  Raw(context, "mov", {registerOperand("rbp"), registerOperand("rsp")});
  // At entry rsp is 8 below a multiple of 16, and the push makes it a multiple again. A body that
  // calls C functions therefore needs frameBytes to be a multiple of 16: 32 keeps the alignment,
  // 24 loses it.
  Raw(context, "sub", {registerOperand("rsp"), NewImmediateOperand(elf::Value(static_cast<std::int32_t>(frameBytes)))});
  for (const auto& [reg, offset] : spills) {
    // Each store is 8 bytes wide. Offsets count from rbp, so a slot inside the frame is negative
    // and a frame of 16 bytes has room for -8 and -16.
    Raw(context, "mov", {memoryOperand("rbp", OperandSize::Qword, offset), registerOperand(reg)});
  }
}

// Restoring rsp from rbp drops the frame whatever its size, so frameBytes is not needed again; rbp
// must still hold the value OpenFrame gave it.
void CloseFrame(FakeContext& context) {
  Raw(context, "mov", {registerOperand("rsp"), registerOperand("rbp")});
  Raw(context, "pop", {registerOperand("rbp")});
  Raw(context, "ret", {});
}

}  // namespace holvet::emitter::backend::x86_64::testing
