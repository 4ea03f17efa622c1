// What the value lowerings' tests share: C-callable functions around one lowered operation, with
// the arguments spilled to frame slots, and a C prelude that runs a call in a child process to
// see the runtime failure it ends in.
#pragma once

#include <functional>
#include <string>

#include "holvet/emitter/backend/testing/value_rows.h"
#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {

using backend::testing::IntegerType;
using backend::testing::kChildPrelude;
using backend::testing::kIntegers;

// The frame of a C-callable function: rbp-8 .. rbp-64 are free slots; the body runs between the
// spills and the return, and its guard stubs follow the return.
struct ValueFunction {
  // Integer arguments in call order, stored at 64 bits into the slots given.
  std::vector<std::pair<const char*, std::int64_t>> IntegerArguments;
  // Float arguments: register and slot.
  std::vector<std::pair<const char*, std::int64_t>> FloatArguments;
  // The slot returned in rax, or in xmm0 when Float; none when 0.
  std::int64_t ResultSlot = 0;
  bool FloatResult = false;
};

inline void DefineValueFunction(FakeContext& c, RuntimeFailureLowering& failures, const std::string& name,
                                const ValueFunction& shape, const std::function<void()>& body) {
  testing::Raw(c, "push", {Reg("rbp")}, {name});
  testing::Raw(c, "mov", {Reg("rbp"), Reg("rsp")});
  testing::Raw(c, "sub", {Reg("rsp"), Imm32(96)});
  for (auto [reg, slot] : shape.IntegerArguments) testing::Raw(c, "mov", {Mem("rbp", 64, slot), RegisterOp(reg)});
  for (auto [reg, slot] : shape.FloatArguments) testing::Raw(c, "movsd", {Mem("rbp", 64, slot), RegisterOp(reg)});
  body();
  if (shape.ResultSlot != 0) {
    if (shape.FloatResult) {
      testing::Raw(c, "movsd", {Reg("xmm0"), Mem("rbp", 64, shape.ResultSlot)});
    } else {
      testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, shape.ResultSlot)});
    }
  }
  testing::Raw(c, "mov", {Reg("rsp"), Reg("rbp")});
  testing::Raw(c, "pop", {Reg("rbp")});
  testing::Raw(c, "ret", {});
  failures.InsertPendingGuardStubs(c);
}

// The text of a unit holding the body after a label "f", with the temporaries a, b and r in the
// frame slots at -8, -16 and -24.
inline std::string SlotText(const ts::TypeRegistry& registry, const std::function<void(FakeContext&)>& body) {
  return testing::BuildText(registry, {}, [&](FakeContext& c) {
    c.SetTemporaryHome("a", Slot(-8));
    c.SetTemporaryHome("b", Slot(-16));
    c.SetTemporaryHome("r", Slot(-24));
    testing::Raw(c, "nop", {}, {"f"});
    body(c);
  });
}

}  // namespace holvet::emitter::backend::x86_64
