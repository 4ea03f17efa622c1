// Generated functions in the selector's shapes (frame-slot stores and loads of every width, movz
// constants, arithmetic, cset with cbz and cbnz, C calls, guard branches, labelled joins, a large
// stack adjustment through x16), each built as given and after the optimizer into a few programs
// run under the emulator: both must print the same for every input. A failure names the seed.
#include <random>

#include "holvet/emitter/backend/aarch64/optimizer/differential.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Differential;

// One function's body from the seed. The frame stays as the harness gives it and x21 keeps the
// buffer's address; x5-x13 and x19-x20 are the working registers, every one set and every slot written before it is
// read, so that both builds read nothing the other leaves behind.
class generator {
 public:
  explicit generator(std::uint64_t seed) : random_(seed) {}

  std::vector<std::string> Body() {
    lines_.clear();
    // The buffer's address outlives the calls in x21.
    Emit("mov x21, x4");
    for (int r = 0; r < kWorking; ++r) Emit("mov " + X(r) + ", x" + std::to_string(r % 3));
    for (int s = 0; s < kSlots; ++s) Emit("str xzr, " + Slot(s, 0));
    const int segments = Pick(4, 12);
    for (int k = 0; k < segments; ++k) Segment();
    Emit("add x0, " + X(Pick(0, kWorking - 1)) + ", " + X(Pick(0, kWorking - 1)));
    return lines_;
  }

 private:
  static constexpr int kWorking = 11;
  static constexpr int kSlots = 5;

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  void Emit(std::string line) { lines_.push_back(std::move(line)); }

  // Working register r: x5-x13, then x19 and x20.
  static std::string X(int r) { return "x" + std::to_string(r < 9 ? r + 5 : r + 10); }
  static std::string W(int r) { return "w" + std::to_string(r < 9 ? r + 5 : r + 10); }
  std::string AnyX() { return X(Pick(0, kWorking - 1)); }
  std::string AnyW() { return W(Pick(0, kWorking - 1)); }
  // Slot s of the locals below the callee-saved band, at a byte offset within its word.
  static std::string Slot(int s, int within) { return "[x29, #-" + std::to_string(40 + 8 * s - within) + "]"; }

  void Segment() {
    switch (Pick(0, 11)) {
      case 0: Emit("movz " + AnyX() + ", #" + std::to_string(Pick(0, 4200))); break;
      case 1: {
        static const char* const ops[] = {"add", "sub", "mul", "and", "orr", "eor"};
        Emit(std::string(ops[Pick(0, 5)]) + " " + AnyX() + ", " + AnyX() + ", " + AnyX());
        break;
      }
      case 2: Emit((Pick(0, 1) ? "add " : "sub ") + AnyX() + ", " + AnyX() + ", #" + std::to_string(Pick(0, 4095))); break;
      case 3: StoreAndLoad(); break;
      case 4: {
        // A value parked in a slot and reloaded for a consumer.
        const int s = Pick(0, kSlots - 1);
        const std::string v = AnyX();
        Emit("str " + v + ", " + Slot(s, 0));
        if (Pick(0, 1)) Emit("add " + AnyX() + ", " + AnyX() + ", " + AnyX());
        Emit("ldr " + AnyX() + ", " + Slot(s, 0));
        break;
      }
      case 5: {
        const std::string c = AnyW();
        static const char* const conditions[] = {"eq", "ne", "lt", "ge", "hi", "ls"};
        Emit("cmp " + AnyX() + ", " + AnyX());
        Emit("cset " + c + ", " + conditions[Pick(0, 5)]);
        if (Pick(0, 1)) {
          const std::string copy = AnyW();
          Emit("mov " + copy + ", " + c);
          Join(copy);
        } else {
          Join(c);
        }
        break;
      }
      case 6: {
        // A call: the caller-saved registers come back scrambled, so they are set again.
        const int s = Pick(0, kSlots - 1);
        Emit("str " + X(Pick(9, 10)) + ", " + Slot(s, 0));
        Emit("bl harness_scramble");
        for (int r = 0; r < 9; ++r) Emit("mov " + X(r) + ", " + X(9 + r % 2));
        Emit("ldr " + X(Pick(0, 8)) + ", " + Slot(s, 0));
        break;
      }
      case 7: {
        const int n = ++guards_;
        Emit("cmp " + AnyX() + ", #" + std::to_string(Pick(0, 3)));
        Emit("b.eq guard.cold." + std::to_string(n));
        break;
      }
      case 8: {
        const std::string v = AnyX();
        Emit("mov " + v + ", " + AnyX());
        Emit("add " + AnyX() + ", " + v + ", " + AnyX());
        break;
      }
      case 9: {
        // A large adjustment through x16, and a word stored and reloaded below it.
        Emit("movz x16, #16");
        Emit("movk x16, #1, lsl #16");
        Emit("sub sp, sp, x16");
        Emit("str " + AnyX() + ", [sp, #8]");
        Emit("ldr " + AnyX() + ", [sp, #8]");
        Emit("add sp, sp, x16");
        break;
      }
      case 10: Emit("str " + AnyX() + ", [x21, #" + std::to_string(8 * Pick(3, 7)) + "]"); break;
      default: {
        const std::string a = AnyX();
        Emit("movz " + a + ", #" + std::to_string(Pick(1, 16)));
        Emit((Pick(0, 1) ? "mul " : "udiv ") + AnyX() + ", " + AnyX() + ", " + a);
        break;
      }
    }
  }

  void StoreAndLoad() {
    const int s = Pick(0, kSlots - 1);
    switch (Pick(0, 3)) {
      case 0:
        Emit("strb " + AnyW() + ", " + Slot(s, Pick(0, 7)));
        Emit((Pick(0, 1) ? "ldrb " : "ldrsb ") + AnyW() + ", " + Slot(s, Pick(0, 7)));
        break;
      case 1: {
        const int within = 2 * Pick(0, 3);
        Emit("strh " + AnyW() + ", " + Slot(s, within));
        Emit((Pick(0, 1) ? "ldrh " : "ldrsh ") + AnyW() + ", " + Slot(s, within));
        break;
      }
      case 2: {
        const int within = 4 * Pick(0, 1);
        Emit("str " + AnyW() + ", " + Slot(s, within));
        Emit((Pick(0, 1) ? "ldr " + AnyW() : "ldrsw " + AnyX()) + ", " + Slot(s, within));
        break;
      }
      default:
        Emit("str " + AnyX() + ", " + Slot(s, 0));
        Emit("ldr " + AnyX() + ", " + Slot(s, 0));
        break;
    }
  }

  // A diamond on the boolean in c, joined at a labelled block; one arm may be empty.
  void Join(const std::string& c) {
    const std::string taken = "L" + std::to_string(++labels_);
    const std::string join = "L" + std::to_string(++labels_);
    Emit((Pick(0, 1) ? "cbz " : "cbnz ") + c + ", " + taken);
    Emit("#f");
    Segment();
    Emit("b " + join);
    Emit("#f");
    Emit(taken + ": mov " + AnyX() + ", " + AnyX());
    Emit("#f");
    Emit(join + ": " + "add " + AnyX() + ", " + AnyX() + ", " + AnyX());
  }

  std::mt19937_64 random_;
  std::vector<std::string> lines_;
  int guards_ = 0;
  int labels_ = 0;
};

TEST(Property, GeneratedFunctionsKeepTheirMeaning) {
  if (!testing::ToolsReady()) GTEST_SKIP() << "no cross tools";
  constexpr int kBatches = 4;
  constexpr int kFunctions = 1000;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<Differential> fixtures;
    for (int k = 0; k < kFunctions; ++k) {
      const std::uint64_t seed = static_cast<std::uint64_t>(batch) * kFunctions + static_cast<std::uint64_t>(k);
      fixtures.push_back({"seed " + std::to_string(seed), generator(seed).Body(), {"x19", "x20", "x21"}});
    }
    testing::Programs programs = testing::BuildPrograms(fixtures);
    EXPECT_EQ(programs.capHits, 0);
    testing::Runs runs = testing::RunPrograms(programs, false);
    ASSERT_EQ(runs.problems, "") << "batch " << batch;
    for (std::size_t k = 0; k < fixtures.size(); ++k) {
      ASSERT_EQ(testing::LinesOf(runs.optimized, k), testing::LinesOf(runs.original, k)) << fixtures[k].name;
    }
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
