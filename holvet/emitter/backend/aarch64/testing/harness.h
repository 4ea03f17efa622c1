// The execution harness: a test builds a unit through the lowerings, the harness prints it with
// the model's writer, assembles it with the cross assembler (fatal warnings) together with the
// model's runtime unit, links it with a small C driver and the arm64 runtime archives through the
// cross compiler, runs the program under the emulator (directly on an AArch64 host) and gives back
// its exit status and output. C functions of the driver called from the generated code check what
// arrives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "holvet/emitter/backend/aarch64/testing/context.h"

namespace holvet::emitter::backend::aarch64::testing {

using Builder = std::function<void(FakeContext&)>;

// The unit's text after the builder ran on a fresh context.
std::string BuildText(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build);

struct Outcome {
  // -1 when the program did not build; the assembler's or linker's words are in Output then.
  int Status = -1;
  std::string Output;
  std::string Text;
  // Empty when the unit assembled without a word and two builds gave byte-identical text; else
  // what went wrong.
  std::string Problems;
};

// Whether configure found the cross tools and the emulator the runs need.
bool ToolsFound();

// Builds, assembles, links and runs the unit. The driver is C source placed after the harness
// prelude, which defines the program arena, CHECK(cond) (a failed check prints its text and makes
// the exit status 3 at exit) and ENTRY_ALIGNED() (true when sp was a multiple of 16 at the call
// of the function it stands in). The program runs with the arguments given (a shell word list).
Outcome Run(const ts::TypeRegistry& registry, ContextOptions options, const Builder& build, const std::string& driver,
            const std::string& arguments = "");
// The same for assembly text made elsewhere (by the real emitter), with the runtime unit of the
// encoding.
Outcome RunText(const std::string& text, ostel::platform::StringEncoding encoding, const std::string& driver,
                const std::string& stackSize = "", const std::string& arguments = "");

// Appends one instruction of a hand-made function body, of operations no lowering here produces.
void Raw(FakeContext& context, const char* mnemonic, std::vector<OperandPtr> operands, Labels labels = {});
OperandPtr R(const char* name);
OperandPtr I(std::int64_t value);
OperandPtr M(const char* base, std::int64_t offset, std::int64_t bits = 64);
OperandPtr L(const std::string& label);

}  // namespace holvet::emitter::backend::aarch64::testing
