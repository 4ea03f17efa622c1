// What the selector's tests share: the target-neutral base on System V registers, the options of
// its fake context and the texts of guarded functions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "holvet/emitter/backend/testing/selector_test.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/testing/context.h"
#include "holvet/emitter/backend/x86_64/testing/harness.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/emitter/debug/fake_registry_test.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::x86_64 {

namespace ts = ostel::typesystem;
using testing::FakeContext;
using testing::InRegister;
using testing::Slot;

// The code and text of the fatal diagnostic the call raised; code 0 when it returned.
struct Raised {
  int code = 0;
  std::string text;
};
inline Raised Catch(const std::function<void()>& f) {
  try {
    f();
  } catch (const ostel::support::Panic& panic) {
    auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    if (!diagnostic) return {-1, panic.what()};
    return {diagnostic->Code(), diagnostic->Message()};
  }
  return {};
}

struct SystemVNames {
  static constexpr auto kAbi = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  static constexpr const char* kFrame = "rbp";
  static constexpr const char* kStack = "rsp";
};

class SelectorTest : public backend::testing::SelectorTestBase<SystemVNames> {
 protected:
  SelectorTest() { Initialize(); }

  // The options of a debug build of "/src/prog.vorn" whose registry is `debug`, made to describe
  // the built-in string as the emitter's unit needs for its debug sections.
  testing::ContextOptions DebugOptions(holvet::emitter::debug::testing::FakeRegistry& debug,
                                       std::vector<std::string> globals = {}) const {
    debug.table.CompilationUnit = "prog.vorn";
    debug.table.CompilationDirectory = "/src";
    debug.table.Producer = "vorn test";
    auto [string, data, length] = registry->StringStructureType();
    debug.table.String = string->String();
    if (auto p = ts::AsInterface<ts::PointerTypeDescriptor>(data->DataType()))
      debug.table.DataTypes.push_back(p->ValueType());
    for (const TypeDescriptor* t : {data->DataType(), length->DataType(), static_cast<const TypeDescriptor*>(string)}) {
      debug.table.DataTypes.push_back(t);
    }
    testing::ContextOptions options = Options(std::move(globals));
    options.Debug = &debug;
    options.Optimization = ostel::platform::Optimization::Debug;
    options.SourcePath = "/src/prog.vorn/";
    return options;
  }

  testing::ContextOptions Options(std::vector<std::string> globals = {}) const {
    testing::ContextOptions o;
    o.GlobalNames = std::move(globals);
    return o;
  }
  // A temporary of the type at the home, known to the unit's symbols.
  static void Temporary(FakeContext& c, const std::string& name, const TypeDescriptor* type, Home home) {
    c.Symbols().Insert(name, qi::NewSymbol(name, qi::EntryKind::Temporary, type));
    c.SetTemporaryHome(name, std::move(home));
  }
  // The text of a function "f" whose body the builder writes, its guard stubs after its ret and,
  // when asked, the reason trampolines; the checked flags are set when asked.
  std::string GuardedFunction(const std::function<void(FakeContext&)>& body, bool checked = false,
                              bool trampolines = false) const {
    auto failures = NewRuntimeFailureLowering();
    return testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      c.Checked = checked;
      testing::Raw(c, "nop", {}, {"f"});
      body(c);
      testing::Raw(c, "ret", {});
      failures->InsertPendingGuardStubs(c);
      if (trampolines) failures->InsertReasonTrampolines(c);
    });
  }

};

// The text's lines with their surrounding blanks removed.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto b = line.find_first_not_of(" \t");
    auto e = line.find_last_not_of(" \t");
    std::string trimmed = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    std::string collapsed;
    for (char ch : trimmed) {
      if ((ch == ' ' || ch == '\t') && !collapsed.empty() && collapsed.back() == ' ') continue;
      collapsed += ch == '\t' ? ' ' : ch;
    }
    out.push_back(collapsed);
  }
  return out;
}

// Whether the lines appear one right after the other somewhere in the text.
inline ::testing::AssertionResult HasSequence(const std::string& text, const std::vector<std::string>& lines) {
  std::vector<std::string> all = Lines(text);
  for (std::size_t i = 0; i + lines.size() <= all.size(); ++i) {
    std::size_t k = 0;
    while (k < lines.size() && all[i + k] == lines[k]) ++k;
    if (k == lines.size()) return ::testing::AssertionSuccess();
  }
  std::string wanted;
  for (const auto& l : lines) wanted += "  " + l + "\n";
  return ::testing::AssertionFailure() << "missing sequence:\n" << wanted << "in:\n" << text;
}

// How many lines equal the text.
inline int Count(const std::string& text, const std::string& line) {
  int n = 0;
  for (const auto& l : Lines(text)) n += l == line;
  return n;
}

}  // namespace holvet::emitter::backend::x86_64

namespace holvet::emitter::backend::x86_64 {

inline const qi::Address* Temp(FakeContext& c, const std::string& name, const TypeDescriptor* type) {
  return qi::NewTemporaryAddress(c.Symbols().Memory(), name, type);
}
inline const qi::Address* Var(FakeContext& c, const std::string& name, const TypeDescriptor* type) {
  return qi::NewVariableAddress(c.Symbols().Memory(), name, type, 0, qi::MemoryModifier::Value);
}

}  // namespace holvet::emitter::backend::x86_64
