// Copies and aggregate moves, run under the emulator: every byte where memmove would put it.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using testing::I;
using testing::M;
using testing::R;
using testing::Raw;

// Only the transport is shared by the tests. The first test builds its own frame lowering, and the
// second runs without frames.
class CopyRunTest : public SelectorTest {
 protected:
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
};

// A frame of `frame` bytes whose window of 224 bytes at x29 - window is filled from the buffer x0
// points at, copied within by the case and copied back.
struct Copy {
  // Has to be larger than the window's distance from x29, as in 256 against 248, so that the
  // window lies inside the frame.
  std::int64_t frame;
  // The distance from x29 down to the window's start, not its length. With 248 the window covers
  // x29 - 248 to x29 - 25 and ends just below the pointer's home at x29 - 24.
  std::int64_t window;
  // At 40 there is room on both sides: a delta of -9 starts the destination at 31, and the longest
  // copy, 80 bytes with a delta of 83, ends at 203 of 224.
  std::int64_t source;  // from the window's start
  std::int64_t size;
  // The ranges overlap when this is nonzero and smaller in magnitude than size. Negative values
  // move bytes down and positive ones up, so an overlapping copy in either direction must not
  // overwrite source bytes it has yet to read; zero copies a range onto itself.
  std::int64_t delta;   // destination minus source
};

TEST_F(CopyRunTest, CopiesWithinOneFrameLeaveWhatMemmoveWould) {
  std::vector<Copy> copies;
  // Runs through every size up to 80 so that each remainder after the wider moves occurs. Some
  // pairs come up twice, such as size 2 with delta 5 and with size + 3; that is harmless, since
  // functions are named by position in the list.
  for (std::int64_t size = 1; size <= 80; ++size) {
    for (std::int64_t delta : {std::int64_t{-9}, std::int64_t{-1}, std::int64_t{1}, std::int64_t{5},
                               std::int64_t{8}, size + 3, std::int64_t{0}}) {
      copies.push_back({256, 248, 40, size, delta});
    }
  }
  // Windows beyond the loads' reach take their addresses through scratch registers.
  for (std::int64_t size : {3, 16, 17, 40}) {
    // These windows start at x29 - 8000, while an unscaled load reaches down only to -256, which
    // is why the first set stays at 248.
    for (std::int64_t delta : {std::int64_t{-3}, std::int64_t{2}, size + 1}) copies.push_back({8192, 8000, 40, size, delta});
  }
  // The expected bytes come from the C library's memmove on the same pattern. i * 7 + 3 gives 224
  // different byte values, so a byte taken from the wrong place is noticed, and comparing the
  // whole window also finds writes outside the destination. A difference is printed and the run
  // goes on, so one run lists every failing case.
  std::string driver = "static void check(int k, void (*f)(uint8_t*), long source, long size, long delta) {\n"
                       "  uint8_t got[224], want[224];\n"
                       "  for (int i = 0; i < 224; ++i) got[i] = want[i] = (uint8_t)(i * 7 + 3);\n"
                       "  f(got);\n"
                       "  memmove(want + source + delta, want + source, (size_t)size);\n"
                       "  if (memcmp(got, want, 224) != 0) printf(\"copy %d differs\\n\", k);\n"
                       "}\n";
  std::string calls;
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const Copy& copy = copies[k];
    driver += "void copy" + std::to_string(k) + "(uint8_t*);\n";
    calls += "  check(" + std::to_string(k) + ", copy" + std::to_string(k) + ", " + std::to_string(copy.source) + ", " +
             std::to_string(copy.size) + ", " + std::to_string(copy.delta) + ");\n";
  }
  driver += "int main(void) {\n" + calls + "  return 0;\n}\n";
  testing::ContextOptions options;
  // The same "copy" plus number is used here, in the driver's declarations and in the emitted
  // functions; the three must agree or the program will not link.
  for (std::size_t k = 0; k < copies.size(); ++k) options.GlobalNames.push_back("copy" + std::to_string(k));
  auto build = [&](FakeContext& c) {
    auto lowering = NewFunctionLowering(transport.get(), registry.get());
    for (std::size_t k = 0; k < copies.size(); ++k) {
      const Copy& copy = copies[k];
      const std::string name = "copy" + std::to_string(k);
      DeclareFunction(c, name, Function({Pointer(Type("uint8"))}), qi::EntryKind::Procedure);
      placement::FunctionPlacement& f = Frame(c, name, copy.frame, 32);
      f.parameterCallerLocation[Param(name, 0)] = InReg("x0");
      f.parameterCalleeLocation[Param(name, 0)] = HomeSlot(-24);
      f.parameterTransportType[Param(name, 0)] = Pointer(Type("uint8"));
      lowering->Prologue(c, 1, {name}, name, false, 0);
      const Register fp("x29"), x0("x0");
      // Fills the window from the caller's buffer while x0 still holds the argument after the
      // prologue.
      transport->AggregateCopy(c, fp, -copy.window, x0, 0, 224, {}, std::nullopt, 0);
      // With a window of 248, a source of 40 and a delta of -9, the copy reads from x29 - 208 and
      // writes to x29 - 217. Both ends use x29 as their base, so the two ranges really can
      // overlap.
      const std::int64_t from = -copy.window + copy.source;
      transport->AggregateCopy(c, fp, from + copy.delta, fp, from, copy.size, {}, std::nullopt, 0);
      // The pointer is taken from its home again because the copies may have used x0 in between.
      Raw(c, "ldr", {R("x0"), M("x29", -24)});
      transport->AggregateCopy(c, x0, 0, fp, -copy.window, 224, {}, std::nullopt, 0);
      c.SetCurrentFunction(name);
      lowering->Epilogue(c, {}, name, "", 0);
    }
  };
  testing::Outcome run = testing::Run(*registry, options, build, driver);
  EXPECT_EQ(run.Problems, "");
  EXPECT_EQ(run.Status, 0) << run.Output;
  // main returns 0 even when copies differ, so the empty output is what shows that every case
  // matched.
  EXPECT_EQ(run.Output, "");
}

// Loads an aggregate into registers and stores it again elsewhere, for sizes that fill whole words
// and sizes that end partway through one.
TEST_F(CopyRunTest, RecordsAndFloatAggregatesThroughRegistersKeepEveryByte) {
  const TypeDescriptor* f32 = Type("float32");
  const TypeDescriptor* f64 = Type("float64");
  std::vector<const TypeDescriptor*> types;
  for (int n = 1; n <= 16; ++n) types.push_back(Bytes(n));
  for (int n = 1; n <= 4; ++n) {
    types.push_back(Record(std::vector<const TypeDescriptor*>(n, f32)));
    types.push_back(Record(std::vector<const TypeDescriptor*>(n, f64)));
  }
  // The largest type is four float64 members, 32 bytes, so at least eight guard bytes of 0xAA
  // follow each result. None of the 40 source bytes equals 0xAA, so both a byte left unwritten and
  // a store past the end are noticed.
  std::string driver = "static void check(int k, void (*f)(const uint8_t*, uint8_t*), int size) {\n"
                       "  uint8_t from[40], to[40];\n"
                       "  for (int i = 0; i < 40; ++i) from[i] = (uint8_t)(0x81 + i * 13), to[i] = 0xAA;\n"
                       "  f(from, to);\n"
                       "  for (int i = 0; i < 40; ++i) {\n"
                       "    if (to[i] != (i < size ? from[i] : 0xAA)) { printf(\"record %d byte %d\\n\", k, i); break; }\n"
                       "  }\n"
                       "}\n";
  std::string calls;
  testing::ContextOptions options;
  for (std::size_t k = 0; k < types.size(); ++k) {
    const std::string name = "move" + std::to_string(k);
    options.GlobalNames.push_back(name);
    driver += "void " + name + "(const uint8_t*, uint8_t*);\n";
    calls += "  check(" + std::to_string(k) + ", " + name + ", " + std::to_string(types[k]->Size()) + ");\n";
  }
  driver += "int main(void) {\n" + calls + "  return 0;\n}\n";
  auto build = [&](FakeContext& c) {
    for (std::size_t k = 0; k < types.size(); ++k) {
      const TypeDescriptor* type = types[k];
      std::vector<Register> registers;
      // Float aggregates take one register per member, other types one per started eight bytes.
      // Three float32 members use three d registers although they are 12 bytes, while 9 plain
      // bytes give (9 + 7) / 8 = 2 x registers.
      const bool floating = aapcs64HomogeneousFloatMemberOffsets(type).Found;
      const std::size_t count = floating ? aapcs64HomogeneousFloatMemberOffsets(type).Offsets.size()
                                         : static_cast<std::size_t>((type->Size() + 7) / 8);
      // Numbering starts at 2 because x0 and x1 hold the source and destination addresses. Loading
      // data into x1 would lose the destination before the store.
      for (std::size_t i = 0; i < count; ++i) registers.emplace_back((floating ? "d" : "x") + std::to_string(i + 2));
      const std::string name = "move" + std::to_string(k);
      // A leaf: no frame.
      Raw(c, "nop", {}, {name});
      // A failed ASSERT leaves only this lambda, so the remaining functions are not emitted and
      // the run below then fails as well.
      ASSERT_TRUE(transport->LoadAggregateFromMemoryToRegisters(c, type, registers, Register("x0"), 0, {}, std::nullopt, 0));
      ASSERT_TRUE(transport->StoreAggregateFromRegistersToMemory(c, type, registers, Register("x1"), 0, {}, std::nullopt, 0));
      // Returns through x30, which nothing here saves, so the load and the store must leave it
      // alone.
      Raw(c, "ret", {});
    }
  };
  testing::Outcome run = testing::Run(*registry, options, build, driver);
  EXPECT_EQ(run.Problems, "");
  EXPECT_EQ(run.Status, 0) << run.Output;
  // As with the copies, mismatches show only in the output and not in the exit status.
  EXPECT_EQ(run.Output, "");
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
