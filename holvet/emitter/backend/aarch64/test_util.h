// What the selector's tests share: the target-neutral base on AAPCS64 registers, a fake context,
// the emitter over it, and the appended instructions as text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "holvet/emitter/aarch64/writer.h"
#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/emitter/backend/aarch64/testing/context.h"
#include "holvet/emitter/backend/aarch64/testing/harness.h"
#include "holvet/emitter/backend/testing/selector_test.h"
#include "holvet/emitter/elf/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::aarch64 {

using holvet::emitter::testing::Catch;
using ostel::platform::OutputKind;
using testing::FakeContext;
using testing::InRegister;
using testing::Slot;

struct AAPCS64Names {
  static constexpr auto kAbi = ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  static constexpr const char* kFrame = "x29";
  static constexpr const char* kStack = "sp";
};

class SelectorTest : public backend::testing::SelectorTestBase<AAPCS64Names> {
 protected:
  SelectorTest() : context(std::make_unique<FakeContext>(*registry, testing::ContextOptions{})) { Initialize(); }

  FakeContext& c() { return *context; }
  // A fresh context of the options.
  void Reset(testing::ContextOptions options = {}) { context = std::make_unique<FakeContext>(*registry, options); }

  // A record of n bytes (bytes of uint8).
  const TypeDescriptor* Bytes(int n) const { return Record(std::vector<const TypeDescriptor*>(n, Type("uint8"))); }
  static placement::ParameterCallerLocation InRegs(std::vector<std::string> registers) {
    placement::ParameterCallerLocation l;
    if (registers.size() == 2) {
      l.RegisterPair = placement::RegisterPairSlot{registers[0], registers[1]};
    } else {
      placement::RegisterSetSlot set;
      for (auto& r : registers) set.Registers.emplace_back(r);
      l.RegisterSet = set;
    }
    return l;
  }
  static placement::ParameterCalleeStorageLocation HomeRegister(const std::string& r) {
    placement::ParameterCalleeStorageLocation l;
    l.Register = placement::RegisterSlot{r};
    return l;
  }
  static placement::ReturnLocation ReturnsThrough(std::int64_t storageOffset) {
    placement::ReturnLocation r;
    r.HiddenReturn = placement::HiddenReturnSlot{"x8", placement::StackSlot{storageOffset, "sp"}};
    return r;
  }

  // A temporary of the type at the home, known to the unit's symbols; its operand.
  const qi::Address* Temporary(const std::string& name, const TypeDescriptor* type, Home home) {
    c().Symbols().Insert(name, qi::NewSymbol(name, qi::EntryKind::Temporary, type));
    c().SetTemporaryHome(name, std::move(home));
    return qi::NewTemporaryAddress(c().Symbols().Memory(), name, type);
  }

  // An instruction emitter over the context, as a lowering makes one.
  std::unique_ptr<boundaryEmitter> Emitter(Labels labels = {}) {
    return std::make_unique<boundaryEmitter>(c().Unit(), &c(), std::move(labels), nullptr, 7);
  }

  // The appended instructions, each as "mnemonic operands" without labels or directives.
  std::vector<std::string> Instructions() {
    std::vector<std::string> out;
    auto cursor = c().Unit().Model().Cursor();
    for (model::Instruction* at = cursor->First(); at; at = cursor->Next()) {
      std::string line(model::Mnemonic(at->Operation));
      for (std::size_t i = 0; i < at->Operands.size(); ++i) {
        line += i == 0 ? " " : ", ";
        line += model::formatOperand(*at->Operands[i]);
      }
      out.push_back(line);
    }
    return out;
  }
  // The unit's printed text.
  std::string Printed() {
    std::ostringstream out;
    Error err = c().Unit().Print(out, {});
    EXPECT_FALSE(err) << ostel::support::TextOf(err);
    return out.str();
  }

  std::unique_ptr<FakeContext> context;
};

using Lines = std::vector<std::string>;

// A 64-bit pattern into the register by hand-written movz and movk, for a function body a test
// writes itself.
inline void Immediate(FakeContext& c, const char* reg, std::uint64_t value) {
  testing::Raw(c, "movz", {testing::R(reg), testing::I(static_cast<std::int64_t>(value & 0xffff))});
  for (int piece = 1; piece < 4; ++piece) {
    const auto bits = static_cast<std::int64_t>((value >> (16 * piece)) & 0xffff);
    if (bits != 0) testing::Raw(c, "movk", {testing::R(reg), testing::I(bits), testing::L("lsl #" + std::to_string(16 * piece))});
  }
}

// A run that built cleanly, ran to status 0 and printed nothing (every CHECK held).
#define EXPECT_RAN(outcome)                 \
  do {                                      \
    const testing::Outcome ran = (outcome); \
    EXPECT_EQ(ran.Problems, "");            \
    EXPECT_EQ(ran.Status, 0) << ran.Output; \
    EXPECT_EQ(ran.Output, "");              \
  } while (0)

// The text's lines with their surrounding blanks removed and inner runs of blanks made one.
inline std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string collapsed;
    for (char ch : line) {
      const bool blank = ch == ' ' || ch == '\t';
      if (blank && (collapsed.empty() || collapsed.back() == ' ')) continue;
      collapsed += blank ? ' ' : ch;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    out.push_back(collapsed);
  }
  return out;
}

// Whether the lines stand one right after the other somewhere in the list.
inline ::testing::AssertionResult HasSequence(const std::vector<std::string>& all,
                                              const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i + lines.size() <= all.size(); ++i) {
    std::size_t k = 0;
    while (k < lines.size() && all[i + k] == lines[k]) ++k;
    if (k == lines.size()) return ::testing::AssertionSuccess();
  }
  std::string wanted, got;
  for (const auto& l : lines) wanted += "  " + l + "\n";
  for (const auto& l : all) got += "  " + l + "\n";
  return ::testing::AssertionFailure() << "missing sequence:\n" << wanted << "in:\n" << got;
}

inline int Count(const std::vector<std::string>& all, const std::string& line) {
  int n = 0;
  for (const auto& l : all) n += l == line;
  return n;
}

}  // namespace holvet::emitter::backend::aarch64
