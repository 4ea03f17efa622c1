// Bit sequences run under the emulator: a set whose out-of-bounds elements are never addressed,
// the word operations and the complement against C, and the bit-range transfers against a
// bit-by-bit reference.
#include "holvet/emitter/backend/aarch64/test_util.h"
#include "holvet/emitter/backend/testing/bit_rows.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

// Builds small C-callable functions around the bit-sequence lowering and runs them with a C driver
// that checks their results. A test describes its functions in a builder, where Define emits
// prologue, argument stores, body and epilogue, and passes it to RunAll with the function names
// and the driver's text. Bodies work mostly on frame slots: CopyIn fetches the caller's words
// before the operation and CopyOut returns them after it, while a store through a pointer
// temporary reaches the caller's memory directly. The names a builder defines, the list of globals
// and the driver's declarations have to agree.
class BitsRunTest : public SelectorTest {
 protected:
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }
  // The symbol gives the name its type and the home gives it a place, so an operation that is
  // handed the bare name can look up both. Names that get only a home, such as local below, have
  // no symbol here.
  static const qi::Address* Temp(FakeContext& c, const std::string& name, const TypeDescriptor* type, Home home) {
    c.Symbols().Insert(name, qi::NewSymbol(name, qi::EntryKind::Temporary, type));
    c.SetTemporaryHome(name, home);
    return qi::NewTemporaryAddress(c.Symbols().Memory(), name, type);
  }
  // A C-callable function of a 1 KB frame whose arguments x0 ... x3 go to the 64-bit homes given.
  void Define(FakeContext& c, const std::string& name, const std::vector<Home>& args,
              const std::function<void(boundaryEmitter&)>& body) {
    // The signature lists no parameters: the arguments a C caller passes are taken out of their
    // registers by hand below.
    DeclareFunction(c, name, Function({}, Type("int64")));
    Frame(c, name, 1024, 16);
    c.SetCurrentFunction(name);
    frames->Prologue(c, 1, {name}, name, false, 0);
    boundaryEmitter e(c.Unit(), &c, {}, nullptr, 0);
    // Four registers are listed, so args may hold at most four homes.
    const AReg registers[] = {AReg::X0, AReg::X1, AReg::X2, AReg::X3};
    // The arguments leave their registers before the body runs, because the body may overwrite
    // them: in the function test below, x0 brings the set's address in and is also the home of the
    // result r.
    for (std::size_t i = 0; i < args.size(); ++i) ASSERT_TRUE(emitStoreIntegerChunkToHome(e, 8, registers[i], args[i]));
    body(e);
    frames->Epilogue(c, {}, name, "", 1);
    // The stubs that the body's bounds guards branch to are placed after the epilogue, out of the
    // way of the normal path.
    failures->InsertPendingGuardStubs(c);
  }
  // n bytes between the frame slot and the memory the pointer in the slot designates.
  static void CopyIn(boundaryEmitter& e, std::int64_t pointerSlot, std::int64_t slot, std::int64_t n) {
    // x9 is overwritten with the pointer and x10 is handed to the copy, so a body must not keep a
    // value in either across this call.
    emitLoadRawIntegerChunk(e, 8, AReg::X9, AReg::X29, pointerSlot);
    ASSERT_TRUE(emitAggregateCopy(e, AReg::X29, slot, AReg::X9, 0, n, AReg::X10));
  }
  static void CopyOut(boundaryEmitter& e, std::int64_t pointerSlot, std::int64_t slot, std::int64_t n) {
    // The same registers as in CopyIn, with the direction reversed: the destination pair comes
    // first, so here the caller's memory precedes the frame slot.
    emitLoadRawIntegerChunk(e, 8, AReg::X9, AReg::X29, pointerSlot);
    ASSERT_TRUE(emitAggregateCopy(e, AReg::X9, 0, AReg::X29, slot, n, AReg::X10));
  }
  testing::Outcome RunAll(const std::vector<std::string>& globals, const testing::Builder& build,
                          const std::string& driver, const std::string& arguments = "") {
    testing::ContextOptions options;
    options.GlobalNames = globals;
    return testing::Run(*registry, options,
                        [&](FakeContext& c) {
                          // Set before the builder runs, since the functions are lowered inside
                          // it.
                          c.Checked = true;
                          build(c);
                          // Added once for the whole unit, after the builder has defined its
                          // functions; the guard stubs, by contrast, are added by Define for each
                          // function.
                          failures->InsertReasonTrampolines(c);
                        },
                        driver, arguments);
  }

  // Declared ahead of frames because the initialiser of frames calls transport.get(), and members
  // are initialised in the order of their declaration.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> frames = NewFunctionLowering(transport.get(), registry.get());
  std::unique_ptr<BitSequenceLowering> bits = NewBitSequenceLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();
};

// A set over 10..200 (four words) between two guard words: membership outside answers false and
// reads nothing; including, storing or setting a range outside fails with index_out_of_range and
// writes nothing.
TEST_F(BitsRunTest, ElementsOutsideTheSetAreNeverAddressed) {
  BitSequenceType set = SetOf(10, 200);
  testing::Builder build = [&](FakeContext& c) {
    Temp(c, "p", Pointer(set), Slot(-24));
    Temp(c, "e", Type("int64"), Slot(-32));
    Temp(c, "v", Type("bool"), Slot(-40));
    Temp(c, "h", Type("int64"), Slot(-48));
    Temp(c, "r", Type("bool"), InRegister("x0"));
    c.SetTemporaryHome("local", Slot(-96));
    // The set is reached through the pointer p, so the operation writes to the caller's own memory
    // and no copy back is needed.
    Define(c, "store", {Slot(-24), Slot(-32), Slot(-40)},
           [&](boundaryEmitter&) { bits->BitStoreOne(c, set, "p", "e", "v", {}, 1); });
    // Works on a copy of 32 bytes at -96, which ends at -64 and so stays clear of the argument
    // homes at -56 and above. The answer is left in x0, where a C caller expects a return value.
    Define(c, "test", {Slot(-24), Slot(-32)}, [&](boundaryEmitter& e) {
      CopyIn(e, -24, -96, 32);
      bits->BitTestOne(c, set, "local", "e", "r", {}, 2);
    });
    // range(set*, low, unused, high)
    Define(c, "range", {Slot(-24), Slot(-32), Slot(-56), Slot(-48)}, [&](boundaryEmitter& e) {
      CopyIn(e, -24, -96, 32);
      // The two labels are the loop's head and its exit; the operation takes both from its caller.
      bits->BitSetRange(c, set, "local", Type("int64"), "e", Type("int64"), "h", {"range.loop", "range.end"}, {}, 3);
      boundaryEmitter out(c.Unit(), &c, {}, nullptr, 3);
      CopyOut(out, -24, -96, 32);
    });
    Define(c, "include", {Slot(-24), Slot(-32)}, [&](boundaryEmitter& e) {
      CopyIn(e, -24, -96, 32);
      bits->BitSetOne(c, set, "local", "e", {}, 4);
      boundaryEmitter out(c.Unit(), &c, {}, nullptr, 4);
      CopyOut(out, -24, -96, 32);
    });
  };
  const std::string driver = backend::testing::kOutsideSetDriver;
  // The empty mode is the run that must succeed. The other modes must end with status 2, yet still
  // print the line inside first, which shows that the failure comes after the part common to all
  // modes.
  for (const char* mode : {"", "include", "store", "below", "range"}) {
    testing::Outcome outcome = RunAll({"store", "test", "range", "include"}, build, driver, mode);
    EXPECT_EQ(outcome.Problems, "") << mode;
    EXPECT_EQ(outcome.Status, *mode ? 2 : 0) << mode << outcome.Output;
    EXPECT_EQ(outcome.Output, std::string("inside\n") + (*mode ? "runtime failure: index_out_of_range\n" : ""))
        << mode;
  }
}

// and, or, xor and not of sets of 2 and 10 words (unrolled and looped), the result apart from and
// equal to the first operand, against the same operations in C.
TEST_F(BitsRunTest, WordOperationsAndComplementsAgreeWithC) {
  struct Shape {
    std::int64_t high;
    std::int64_t words;
  };
  // Bits 0..100 need two words with 37 bits used in the last, and bits 0..599 need ten words with
  // 24 used. Both shapes therefore have unused bits that a complement must leave zero.
  const Shape shapes[] = {{100, 2}, {599, 10}};
  // The order is shared with the driver, whose check takes 0 as and, 1 as or, 2 as xor and
  // anything else as not.
  const qi::Operation operations[] = {qi::Operation::And, qi::Operation::Or, qi::Operation::Xor};
  std::vector<std::string> globals;
  std::string declarations, calls;
  testing::Builder build = [&](FakeContext& c) {
    for (const Shape& shape : shapes) {
      BitSequenceType set = SetOf(0, shape.high);
      const std::int64_t n = 8 * shape.words;
      // The largest operand takes 80 bytes, so the slots at -200, -300 and -400 do not overlap.
      c.SetTemporaryHome("a", Slot(-200));
      c.SetTemporaryHome("b", Slot(-300));
      c.SetTemporaryHome("r", Slot(-400));
      for (int op = 0; op < 4; ++op) {
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
          const std::string name =
              "w" + std::to_string(shape.words) + "_" + std::to_string(op) + "_" + std::to_string(inPlace);
          // name(a*, b*, r*)
          Define(c, name, {Slot(-24), Slot(-32), Slot(-40)}, [&](boundaryEmitter& e) {
            CopyIn(e, -24, -200, n);
            boundaryEmitter second(c.Unit(), &c, {}, nullptr, 1);
            CopyIn(second, -32, -300, n);
            const std::string result = inPlace ? "a" : "r";
            if (op < 3) {
              bits->BitwiseWords(c, operations[op], set, "a", "b", result, {}, 1);
            } else {
              bits->BitwiseComplement(c, set, "a", result, {}, 1);
            }
            boundaryEmitter out(c.Unit(), &c, {}, nullptr, 1);
            // An in-place operation leaves its result in the slot of a, so the copy back has to
            // start there.
            CopyOut(out, -40, inPlace ? -200 : -400, n);
          });
        }
      }
    }
  };
  // The same three loops as in the builder, in order to form the same names.
  for (const Shape& shape : shapes) {
    for (int op = 0; op < 4; ++op) {
      for (int inPlace = 0; inPlace < 2; ++inPlace) {
        const std::string name =
            "w" + std::to_string(shape.words) + "_" + std::to_string(op) + "_" + std::to_string(inPlace);
        globals.push_back(name);
        declarations += "void " + name + "(const uint64_t *, const uint64_t *, uint64_t *);\n";
        calls += "  check(" + name + ", " + std::to_string(op) + ", " + std::to_string(shape.words) + ", " +
                 std::to_string(shape.high + 1) + ");\n";
      }
    }
  }
  // The driver clears the unused top bits of its random inputs and of the expected complement: for
  // 101 bits in two words, used is 37 and the mask keeps bits 0..36. A complement that left its
  // padding set would fail the comparison. The word after the result holds 77 and must still hold
  // it afterwards.
  const std::string driver = declarations + R"(
typedef void (*op)(const uint64_t *, const uint64_t *, uint64_t *);
static uint64_t state = 88172645463325252u;
static uint64_t next(void) { state ^= state << 13; state ^= state >> 7; state ^= state << 17; return state; }
static void check(op f, int kind, int words, int width) {
  uint64_t a[12], b[12], r[13], want[12];
  for (int i = 0; i < words; ++i) { a[i] = next(); b[i] = next(); }
  int used = width - 64 * (words - 1);
  if (used < 64) { a[words - 1] &= (UINT64_C(1) << used) - 1; b[words - 1] &= (UINT64_C(1) << used) - 1; }
  for (int i = 0; i < words; ++i) {
    want[i] = kind == 0 ? a[i] & b[i] : kind == 1 ? a[i] | b[i] : kind == 2 ? a[i] ^ b[i] : ~a[i];
  }
  if (used < 64) want[words - 1] &= (UINT64_C(1) << used) - 1;
  r[words] = 77;
  f(a, b, r);
  for (int i = 0; i < words; ++i) CHECK(r[i] == want[i]);
  CHECK(r[words] == 77);
}
int main(void) {
)" + calls + R"(
  return 0;
}
)";
  EXPECT_RAN(RunAll(globals, build, driver));
}

// Loads and stores of bit ranges at word-crossing offsets agree with a bit-by-bit C reference.
TEST_F(BitsRunTest, RangesMatchAReference) {
  const std::vector<std::int64_t> widths = {10, 64, 100};
  // The offsets cover a word's start, its inside and both sides of its edge. Width 10 at 60 covers
  // bits 60..69 and so two words; width 100 at 127 covers bits 127..226 and so three, still below
  // the sequence's 320.
  const std::vector<std::int64_t> offsets = {0, 3, 60, 64, 70, 127};
  BitSequenceType sequence = SetOf(0, 319);
  std::vector<std::string> globals;
  testing::Builder build = [&](FakeContext& c) {
    Temp(c, "p", Pointer(sequence), Slot(-24));
    c.SetTemporaryHome("s", Slot(-80));
    // The bitsets of all widths can share one slot because each function uses only one of them;
    // its 16 bytes hold the widest, 100 bits.
    for (std::int64_t width : widths) Temp(c, "v" + std::to_string(width), BitsetOf(width), Slot(-112));
    for (std::int64_t width : widths) {
      for (std::int64_t offset : offsets) {
        const std::string v = "v" + std::to_string(width);
        const std::string suffix = std::to_string(width) + "_" + std::to_string(offset);
        // load(sequence*, bitset*): the sequence (five words) copied into the frame first.
        Define(c, "load_" + suffix, {Slot(-24), Slot(-32)}, [&](boundaryEmitter& e) {
          CopyIn(e, -24, -80, 40);
          bits->BitLoadRange(c, BitsetOf(width), sequence, "s", offset, v, {}, 1);
          boundaryEmitter out(c.Unit(), &c, {}, nullptr, 1);
          CopyOut(out, -32, -112, 16);
        });
        // store(sequence*, bitset*)
        Define(c, "store_" + suffix, {Slot(-24), Slot(-32)}, [&](boundaryEmitter& e) {
          CopyIn(e, -32, -112, 16);
          // Writes through p into the caller's sequence, so only the value is copied into the
          // frame.
          bits->BitStoreRange(c, sequence, "p", offset, v, {}, 2);
        });
      }
    }
  };
  std::string declarations, calls;
  for (std::int64_t width : widths) {
    for (std::int64_t offset : offsets) {
      const std::string suffix = std::to_string(width) + "_" + std::to_string(offset);
      globals.push_back("load_" + suffix);
      globals.push_back("store_" + suffix);
      declarations += "void load_" + suffix + "(uint64_t *s, uint64_t *v); void store_" + suffix +
                      "(uint64_t *s, uint64_t *v);\n";
      calls += "  check(load_" + suffix + ", store_" + suffix + ", " + std::to_string(width) + ", " +
               std::to_string(offset) + ");\n";
    }
  }
  const std::string driver = declarations + backend::testing::kBitRangeReference + R"(
int main(void) {
)" + calls + R"(
  return 0;
}
)";
  EXPECT_RAN(RunAll(globals, build, driver));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
