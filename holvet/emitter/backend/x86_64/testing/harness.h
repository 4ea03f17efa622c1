// The execution harness: a test builds a unit through the lowerings, the harness prints it in
// Intel and AT&T syntax, assembles each text with GNU as together with the model's runtime unit,
// links it with a small C driver and the runtime stand-in archives, runs the program and gives
// back its exit status and output. C functions of the driver called from the generated code check
// what arrives.
#pragma once

#include <functional>
#include <string>

#include "holvet/emitter/backend/x86_64/testing/context.h"

namespace holvet::emitter::backend::x86_64::testing {

using Builder = std::function<void(FakeContext&)>;

// The unit's text in the options' syntax after the builder ran on a fresh context.
std::string BuildText(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build);

struct Outcome {
  // -1 when the program did not build; the assembler's or linker's words are in Output then.
  int Status = -1;
  std::string Output;
  // The Intel text of the unit.
  std::string Text;
  // Empty when both syntaxes assembled without a word, built byte-identical text twice and ran
  // alike; else what differed.
  std::string Problems;
};

// Builds, assembles (with --fatal-warnings), links and runs the unit in both syntaxes. The driver
// is C source placed after the harness prelude, which defines the program arena, CHECK(cond) (a
// failed check prints its text and makes the exit status 3 at exit) and ENTRY_ALIGNED() (true
// when the calling code kept the System V stack alignment).
// The program runs with the arguments given (a shell word list).
Outcome Run(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build, const std::string& driver,
            const std::string& arguments = "");

// The empty string's text and its descriptor, as every unit holds them.
void AddEmptyString(FakeContext& context);

// Appends raw instructions of a function body that no lowering of this work produces yet.
void Raw(FakeContext& context, const char* mnemonic, std::vector<OperandPtr> operands, Labels labels = {});

// The entry of a hand-made function: its label on push rbp, mov rbp, rsp, sub rsp, frameBytes, then
// each argument register stored at its offset from rbp, as placement would home it.
void OpenFrame(FakeContext& context, const std::string& name, std::int64_t frameBytes,
               const std::vector<std::pair<std::string, std::int64_t>>& spills = {});
// mov rsp, rbp; pop rbp; ret.
void CloseFrame(FakeContext& context);

}  // namespace holvet::emitter::backend::x86_64::testing
