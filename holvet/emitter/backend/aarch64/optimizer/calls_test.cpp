// Values passing through frame slots around calls, and descriptor copies, as (before, after,
// counters) rows; registers are dead at the block's end unless a row reads them later.
#include "holvet/emitter/backend/aarch64/optimizer/test_util.h"

namespace holvet::emitter::backend::aarch64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using testing::DeadAtExitTrying;
using OR = OptimizationResult;

const std::set<std::string> kCallRows = {"string-descriptor-copy", "call-argument-forwarding",
                                         "call-save-restore-elimination", "call-return-forwarding"};

std::vector<Case> CallRowsOnly(std::vector<Case> cases) { return DeadAtExitTrying(kCallRows, std::move(cases)); }

using testing::Unchanged;

// x19 is read before its save in the cases that save it, so the pruning of unused callee-saved
// saves leaves them to the pattern.
TEST(Patterns, CallBoundaryForwarding) {
  const std::set<std::string> returns = {"call-return-forwarding"};
  // Byte stores are offered to the adjacent forwarding only.
  const std::set<std::string> forwarding = {"adjacent-store-load-forwarding", "call-argument-forwarding"};
  for (const Case& c : CallRowsOnly({
           {"an argument", {"str x1, [x29, #-24]", "ldr x0, [x29, #-24]", "bl f"}, {"mov x0, x1", "bl f"},
            {{&OR::CallArgTempsEliminated, 1}}},
           {"a float argument", {"str d1, [sp, #8]", "ldr d0, [sp, #8]", "bl f"}, {"fmov d0, d1", "bl f"},
            {{&OR::CallArgTempsEliminated, 1}}},
           // The byte slot keeps the low byte only.
           {"a byte argument", {"strb w1, [x29, #-1]", "ldrb w0, [x29, #-1]", "bl f"},
            {"strb w1, [x29, #-1]", "uxtb w0, w1", "bl f"}, {{&OR::RedundantLoadsRemoved, 1}}, forwarding},
           Unchanged("a sign-extending reload", {"strb w1, [x29, #-1]", "ldrsb w0, [x29, #-1]", "bl f"}, forwarding),
           Unchanged("another width", {"str w1, [x29, #-24]", "ldr x0, [x29, #-24]", "bl f"}),
           Unchanged("the reload at +8", {"str x1, [x29, #-24]", "nop", "nop", "nop", "nop", "nop", "nop", "nop",
                                     "ldr x0, [x29, #-24]", "bl f"}),
           Unchanged("the stored register changed", {"str x1, [x29, #-24]", "add x1, x1, #1", "ldr x0, [x29, #-24]", "bl f"}),
           Unchanged("the slot read after the call",
                {"str x1, [x29, #-24]", "ldr x0, [x29, #-24]", "bl f", "ldr x2, [x29, #-24]"}),
           // A byte store over part of the slot leaves the rest of it to be read.
           Unchanged("the slot partly overwritten, then read",
                     {"str x7, [x29, #-56]", "ldr x6, [x29, #-56]", "strb w19, [x29, #-49]", "ldr x0, [x29, #-56]"}),
           {"a save and restore around a call", {"mov x19, x2", "str x19, [x29, #-40]", "bl f", "ldr x19, [x29, #-40]"}, {"mov x19, x2", "bl f"},
            {{&OR::CallSaveRestoresEliminated, 1}}},
           Unchanged("a caller-saved register", {"str x9, [x29, #-40]", "bl f", "ldr x9, [x29, #-40]"}),
           Unchanged("the restore four after the call",
                {"mov x19, x2", "str x19, [x29, #-40]", "bl f", "nop", "nop", "nop", "ldr x19, [x29, #-40]"}),
           Unchanged("a restore into the w view", {"mov x19, x2", "str x19, [x29, #-40]", "bl f", "ldr w19, [x29, #-40]"}),
           {"a result, the slot dead", {"bl f", "str x0, [x29, #-16]", "ldr x2, [x29, #-16]"}, {"bl f", "mov x2, x0"},
            {{&OR::CallReturnTempLoadsOptimized, 1}}, returns},
           {"a result, the slot read later", {"bl f", "str x0, [x29, #-16]", "ldr x2, [x29, #-16]", "ldr x3, [x29, #-16]"},
            {"bl f", "mov x2, x0", "mov x3, x0"},
            {{&OR::CallReturnTempLoadsOptimized, 1}, {&OR::CallArgTempsEliminated, 1}}},
           Unchanged("another register after the call", {"bl f", "str x1, [x29, #-16]", "ldr x2, [x29, #-16]"}, returns),
       })) {
    Check(c);
  }
  Case taken = Unchanged("the slot's address taken", {"mov x19, x2", "str x19, [x29, #-40]", "bl f", "ldr x19, [x29, #-40]"});
  taken.takenSlots = {{-40, -32}};
  for (const Case& c : CallRowsOnly({taken})) Check(c);
}

// A two-word descriptor stored at `first`, reloaded into x3 and x4 and stored at [x5], then `after`.
std::vector<std::string> DescriptorCopy(const std::string& base = "x0", const std::string& second = "#8",
                                        std::vector<std::string> after = {}) {
  std::vector<std::string> lines = {"str x1, [" + base + "]", "str x2, [" + base + ", " + second + "]",
                                    "ldr x3, [" + base + "]", "ldr x4, [" + base + ", " + second + "]",
                                    "str x3, [x5]", "str x4, [x5, #8]"};
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

TEST(Patterns, DescriptorCopy) {
  for (const Case& c : CallRowsOnly({
           {"a copy", DescriptorCopy(), {"str x1, [x0]", "str x2, [x0, #8]", "str x1, [x5]", "str x2, [x5, #8]"},
            {{&OR::RedundantLoadsRemoved, 2}}},
           Unchanged("fields not adjacent", DescriptorCopy("x0", "#16")),
           Unchanged("a reloaded word read later", DescriptorCopy("x0", "#8", {"add x0, x3, x3"})),
           // The first reload moves the second's address.
           Unchanged("a reload over the base", DescriptorCopy("x3")),
           Unchanged("the second home through a reloaded register",
                {"str x1, [x0]", "str x2, [x0, #8]", "ldr x3, [x0]", "ldr x4, [x0, #8]", "str x3, [x4]",
                 "str x4, [x4, #8]"}),
       })) {
    Check(c);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64::optimizer
