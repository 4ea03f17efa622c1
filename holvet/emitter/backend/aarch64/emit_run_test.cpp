// Hand-built quarvel units through the real emitter's AArch64 target (with the source-context map
// and the scratch-demand check), printed, assembled, linked and run under the emulator.
#include <sstream>

#include "holvet/emitter/backend/aarch64/test_util.h"
#include "holvet/emitter/debug/fake_registry_test.h"
#include "holvet/emitter/fakes_test.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

namespace pf = ostel::platform;
using holvet::emitter::testing::Fixture;

// A program unit for linux/arm64 over the fixture's rows, with the AAPCS64 registry and pool.
struct ArmUnit {
  // Holds the placement and the input that the constructor fills in. The input keeps a plain
  // pointer to the debug member of this struct, so a unit has to stay where it was built.
  Fixture f;
  std::unique_ptr<ts::TypeRegistry> registry =
      ts::NewTypeRegistry(pf::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64, pf::StringEncoding::Utf8);
  holvet::emitter::debug::testing::FakeRegistry debug;

  explicit ArmUnit(std::initializer_list<std::string_view> rows) : f(rows) {
    f.placement.layout = placement::newLayoutABI(*registry);
    // The registers AAPCS64 leaves as temporaries that a callee may overwrite, so code using them
    // as scratch need not save them.
    f.placement.callerSavedScratchPool = {"x9", "x10", "x11", "x12", "x13", "x14", "x15"};
    f.input.TypeRegistry = registry.get();
    f.input.TargetPlatform = {pf::OperatingSystem::Linux, pf::InstructionSetArchitecture::Arm64,
                              pf::InstructionProfile::AArch64_V8, pf::StringEncoding::Utf8,
                              pf::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};
    f.input.OutputCompilationKind = pf::OutputKind::Program;
    f.input.GlobalNames = {"main"};
    f.input.DebugInformation = &debug;
  }
  // Adds a symbol with no parameters and no result type. It has to be called before Text(), which
  // emits from the same unit.
  void Declare(const std::string& name, qi::EntryKind kind, ts::DataTypeOrigin origin = ts::DataTypeOrigin::Vorn) {
    const TypeDescriptor* type =
        ts::NewFunctionTypeDescriptor(registry->Arena(), {}, nullptr, false, origin, registry->Abi());
    f.test.unit->Insert(name, qi::NewSymbol(name, kind, type));
  }
  // Builds a new emitter over the same input on each call, so it can be called repeatedly; a null
  // result from Print means that printing succeeded.
  std::string Text() {
    f.OneBlock();
    auto e = newEmitter(f.input);
    e->Emit();
    std::ostringstream out;
    EXPECT_EQ(e->GetAssemblyCodeUnit().Print(out, {}), nullptr);
    return out.str();
  }
};

class EmitRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }
};

TEST_F(EmitRunTest, AFailureInMainNamesItsSource) {
  ArmUnit unit({"branchTarget @main - -", "prologue - @main #1", "runtimeFailure - #1 -", "epilogue - @main -"});
  unit.Declare("main", qi::EntryKind::Procedure);
  unit.f.Function("main").activationRecord.activationRecordStart = 16;
  unit.debug.places[{1, 20}] = {3, 5, ""};
  const std::string text = unit.Text();
  // Emits the same unit a second time, so emission must neither change its input nor depend on
  // anything that varies between runs.
  EXPECT_EQ(unit.Text(), text) << "two runs differ";
  testing::Outcome run = testing::RunText(text, pf::StringEncoding::Utf8, "");
  EXPECT_EQ(run.Problems, "");
  EXPECT_EQ(run.Status, 2) << text;
  EXPECT_EQ(run.Output, "runtime failure: division_by_zero at p.vorn:3:5\n") << text;
}

// hello ends the process itself with 42, so that status shows that the call reached C, and main's
// epilogue is never run. exit also flushes the output of puts before it is compared.
TEST_F(EmitRunTest, MainOfAProgramCallsAFunctionOfTheDriver) {
  ArmUnit unit({"branchTarget @main - -", "prologue - @main #1", "call - @hello #0", "epilogue - @main -"});
  unit.Declare("main", qi::EntryKind::Procedure);
  // hello has a symbol but no rows of its own; its body comes from the C driver, and the linker
  // joins the two by name.
  unit.Declare("hello", qi::EntryKind::Signature, ts::DataTypeOrigin::C);
  unit.f.Function("main").activationRecord.activationRecordStart = 32;
  unit.f.Function("hello");
  const std::string text = unit.Text();
  // The root frame has to be adopted directly before the process is initialised, so the two calls
  // are checked as a sequence in the text.
  EXPECT_TRUE(HasSequence(TextLines(text), {"bl rt.adopt_root_frame", "bl __vorn_process_initialize"}));
  testing::Outcome run = testing::RunText(text, pf::StringEncoding::Utf8,
                                          "void hello(void) { CHECK(ENTRY_ALIGNED()); puts(\"hello\"); exit(42); }\n");
  EXPECT_EQ(run.Problems, "");
  EXPECT_EQ(run.Status, 42) << text;
  EXPECT_EQ(run.Output, "hello\n");
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
