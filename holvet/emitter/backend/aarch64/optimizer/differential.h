// The differential harness of the optimizer's run tests: fixture function bodies are framed in the
// selector's prologue and epilogue, printed as given and after a run of the optimizer, and built
// into programs with one C driver that calls every function over a table of inputs and prints the
// result, the guard stub taken (if any) and the memory buffer the function was given.
#pragma once

#include <regex>
#include <sstream>

#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"
#include "holvet/emitter/backend/aarch64/testing/harness.h"

namespace holvet::emitter::backend::aarch64::optimizer::testing {

// A function body over x0-x2 (integers, x3 zero), d0 and x4 (a buffer of eight words); it leaves its result
// in x0. Lines "#f" start a block; labels "L<n>" are the function's own, and a branch to
// "guard.cold.<n>" reaches a stub that reports n. `wrong`, when given, is a rewrite the optimizer
// must not make, which the run shows to change the result.
struct Differential {
  std::string name;
  std::vector<std::string> body;
  std::vector<std::string> saved = {};
  std::vector<std::string> wrong = {};
};

inline bool ToolsReady() { return aarch64::testing::ToolsFound(); }

// The body in the selector's frame: the frame record, 80 bytes of locals, the static link at
// [x29, #-8] and the callee-saved band below it, and the guard stubs after the return.
inline std::vector<std::string> Framed(const std::vector<std::string>& body, const std::vector<std::string>& saved) {
  std::vector<std::string> lines = {"#f", "sub sp, sp, #16", "str x29, [sp]", "str x30, [sp, #8]", "mov x29, sp",
                                    "sub sp, sp, #80", "str xzr, [x29, #-8]"};
  for (std::size_t i = 0; i < saved.size(); ++i) {
    lines.push_back("str " + saved[i] + ", [x29, #-" + std::to_string(16 + 8 * i) + "]");
  }
  if (body.empty() || !body.front().starts_with("#")) lines.push_back("#f");
  lines.insert(lines.end(), body.begin(), body.end());
  for (std::size_t i = saved.size(); i-- > 0;) {
    lines.push_back("ldr " + saved[i] + ", [x29, #-" + std::to_string(16 + 8 * i) + "]");
  }
  lines.insert(lines.end(), {"mov sp, x29", "ldr x29, [sp]", "ldr x30, [sp, #8]", "add sp, sp, #16", "ret"});
  std::set<std::string> stubs;
  static const std::regex guard("guard\\.cold\\.([0-9]+)");
  for (const std::string& line : body) {
    for (std::sregex_iterator at(line.begin(), line.end(), guard), end; at != end; ++at) stubs.insert((*at)[1]);
  }
  for (const std::string& n : stubs) {
    lines.push_back("#f");
    lines.push_back("guard.cold." + n + ": movz w0, #" + n);
    lines.push_back("b harness_guard");
  }
  return lines;
}

// The printed instructions of the unit as function `name`, its labels made its own.
inline std::string FunctionText(const Fixture& fixture, const std::string& name) {
  std::string text = "  .text\n  .p2align 2\n  .globl " + name + "\n  .type " + name + ", %function\n" + name + ":\n";
  for (const std::string& line : fixture.Text()) text += line + "\n";
  static const std::regex label("\\b(L[0-9]+|guard\\.cold\\.[0-9]+)\\b");
  return std::regex_replace(text, label, name + "_$1");
}

// Scrambles every register a call may clobber.
inline const char* const kScramble = R"(  .text
  .p2align 2
  .globl harness_scramble
harness_scramble:
  movz x9, #0xbeef
  movk x9, #0xdead, lsl #16
  movk x9, #0x5a5a, lsl #32
  movk x9, #0xa5a5, lsl #48
  mov x0, x9
  mov x1, x9
  mov x2, x9
  mov x3, x9
  mov x4, x9
  mov x5, x9
  mov x6, x9
  mov x7, x9
  mov x8, x9
  mov x10, x9
  mov x11, x9
  mov x12, x9
  mov x13, x9
  mov x14, x9
  mov x15, x9
  mov x16, x9
  mov x17, x9
  fmov d0, x9
  fmov d1, x9
  fmov d2, x9
  fmov d3, x9
  fmov d4, x9
  fmov d5, x9
  fmov d6, x9
  fmov d7, x9
  fmov d16, x9
  fmov d17, x9
  fmov d31, x9
  ret
)";

inline std::string Driver(std::size_t functions) {
  std::string driver = "#include <setjmp.h>\n#include <limits.h>\n"
                       "static jmp_buf harness_env;\nstatic int harness_code;\n"
                       "void harness_guard(int code) { harness_code = code; longjmp(harness_env, 1); }\n"
                       "typedef long (*harness_fn)(long, long, long, long, double, long*);\n";
  std::string table = "static harness_fn harness_table[] = {";
  for (std::size_t k = 0; k < functions; ++k) {
    driver += "long f" + std::to_string(k) + "(long, long, long, long, double, long*);\n";
    table += "f" + std::to_string(k) + ", ";
  }
  driver += table + "};\n";
  driver += R"(static const long harness_in[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, 300, -7}, {0x7fffffff, -300, 65535},
                                        {LONG_MIN, LONG_MAX, 255}, {5, 0x1ffff, -1}, {0x100000000, 0x1ff, 2}};
static const double harness_fin[] = {0.0, 1.5, -2.25, 1e300, -0.0, 3.0, -7.5};
int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  for (unsigned k = 0; k < sizeof harness_table / sizeof harness_table[0]; ++k) {
    for (unsigned i = 0; i < sizeof harness_fin / sizeof harness_fin[0]; ++i) {
      long buf[8];
      for (int j = 0; j < 8; ++j) buf[j] = (long)(0x0123456789abcdefUL * (unsigned long)(j + 1)) ^ (long)(i * 0x1111);
      buf[0] = (long)(((unsigned long)buf[0] & ~0xffffffffUL) | 0xffffff85UL);
      buf[2] = (long)(buf + 4);
      volatile long r = 0;
      harness_code = -1;
      if (!setjmp(harness_env)) r = harness_table[k](harness_in[i][0], harness_in[i][1], harness_in[i][2], 0,
                                                     harness_fin[i], buf);
      printf("%u %u %ld %d", k, i, (long)r, harness_code);
      for (int j = 0; j < 8; ++j) {
        if (buf[j] >= (long)buf && buf[j] < (long)(buf + 8)) {
          printf(" p+%ld", buf[j] - (long)buf);
        } else {
          printf(" %lx", (unsigned long)buf[j]);
        }
      }
      printf("\n");
    }
  }
  return 0;
}
)";
  return driver;
}

struct Programs {
  std::string original;
  std::string optimized;
  std::string wrong;
  std::size_t functions = 0;
  std::int64_t capHits = 0;
  std::int64_t rewrites = 0;
};

inline std::int64_t Rewrites(const framework::Result& result) {
  std::int64_t sum = 0;
#define HOLVET_DIFFERENTIAL_SUM(field, key, label) sum += result.field;
  HOLVET_PEEPHOLE_COUNTERS(HOLVET_DIFFERENTIAL_SUM)
#undef HOLVET_DIFFERENTIAL_SUM
  return sum - result.BlockExitDeadnessProofs;
}

// The three programs' texts: every fixture as given, after the optimizer, and in its wrong form
// (as given where it has none). The optimizer runs with the facts the fixture gives.
inline Programs BuildPrograms(const std::vector<Differential>& fixtures,
                              ostel::platform::Optimization bits = ostel::platform::kOptimizationO2) {
  Programs programs;
  programs.functions = fixtures.size();
  for (std::size_t k = 0; k < fixtures.size(); ++k) {
    const std::string name = "f" + std::to_string(k);
    const std::vector<std::string> lines = Framed(fixtures[k].body, fixtures[k].saved);
    Fixture given(lines);
    programs.original += FunctionText(given, name);
    Fixture optimized(lines);
    optimized.Share();
    auto record = newOptimizerRecord(nullptr, bits);
    framework::PeepholeOutcome outcome = runPeephole(*record, *optimized.unit, optimized.blocks, &optimized.facts, 1);
    programs.capHits += outcome.CapHits;
    programs.rewrites += Rewrites(outcome.Statistics);
    programs.optimized += FunctionText(optimized, name);
    Fixture wrong(fixtures[k].wrong.empty() ? lines : Framed(fixtures[k].wrong, fixtures[k].saved));
    programs.wrong += FunctionText(wrong, name);
  }
  programs.original += kScramble;
  programs.optimized += kScramble;
  programs.wrong += kScramble;
  return programs;
}

struct Runs {
  std::string original;
  std::string optimized;
  std::string wrong;
  std::string problems;
};

inline Runs RunPrograms(const Programs& programs, bool withWrong = true) {
  Runs runs;
  const std::string driver = Driver(programs.functions);
  auto run = [&](const std::string& text, std::string& output) {
    aarch64::testing::Outcome outcome = aarch64::testing::RunText(text, ostel::platform::StringEncoding::Utf32, driver);
    if (!outcome.Problems.empty() || outcome.Status != 0) {
      runs.problems += "status " + std::to_string(outcome.Status) + ": " + outcome.Problems + outcome.Output.substr(0, 2000);
    }
    output = outcome.Output;
  };
  run(programs.original, runs.original);
  run(programs.optimized, runs.optimized);
  if (withWrong) run(programs.wrong, runs.wrong);
  return runs;
}

// The output lines of function k.
inline std::vector<std::string> LinesOf(const std::string& output, std::size_t k) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  const std::string prefix = std::to_string(k) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer::testing
