// What the value lowerings' tests share: C-callable functions around one lowered operation, with
// the arguments spilled to frame slots, and a C prelude that runs a call in a child process to
// see the runtime failure it ends in.
#pragma once

#include <functional>
#include <string>

#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {

// The machine integers with their C types.
struct IntegerType {
  const char* name;  // the built-in type
  const char* c;     // its C type
  int width;
  bool isSigned;
};
inline const IntegerType kIntegers[] = {{"int8", "int8_t", 8, true},       {"int16", "int16_t", 16, true},
                                        {"int32", "int32_t", 32, true},    {"int64", "int64_t", 64, true},
                                        {"uint8", "uint8_t", 8, false},    {"uint16", "uint16_t", 16, false},
                                        {"uint32", "uint32_t", 32, false}, {"uint64", "uint64_t", 64, false}};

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

// FAILS_WITH(reason, statement): runs the statement in a child and tells whether it ended with
// exit status 2 and the runtime's report of the reason.
inline const char* kChildPrelude = R"(
#include <sys/wait.h>
#include <unistd.h>
static char child_output[512];
static int child_status;
#define RUN_CHILD(stmt)                                                                    \
  do {                                                                                     \
    fflush(stdout);                                                                        \
    int fd[2];                                                                             \
    if (pipe(fd)) abort();                                                                 \
    pid_t pid = fork();                                                                    \
    if (pid == 0) {                                                                        \
      close(fd[0]);                                                                        \
      dup2(fd[1], 1);                                                                      \
      dup2(fd[1], 2);                                                                      \
      stmt;                                                                                \
      _exit(0);                                                                            \
    }                                                                                      \
    close(fd[1]);                                                                          \
    int len = 0;                                                                           \
    ssize_t got;                                                                           \
    while ((got = read(fd[0], child_output + len, sizeof child_output - 1 - len)) > 0) len += got; \
    child_output[len] = 0;                                                                 \
    close(fd[0]);                                                                          \
    int st = 0;                                                                            \
    waitpid(pid, &st, 0);                                                                  \
    child_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);                   \
  } while (0)
static int fails_with_text(const char *reason) {
  char want[128];
  snprintf(want, sizeof want, "runtime failure: %s\n", reason);
  return child_status == 2 && strcmp(child_output, want) == 0;
}
#define FAILS_WITH(reason, stmt) ({ RUN_CHILD(stmt); fails_with_text(reason); })
)";

}  // namespace holvet::emitter::backend::x86_64
