// A stand-in for the emitter in the x86-64 selector's tests: the target-neutral fake over the
// x86-64 unit, scratch supplier and lowerings, with System V defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/seam.h"
#include "holvet/emitter/backend/testing/fake_context.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/placement/placement.h"
#include "ostel/typesystem/typesystem.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::emitter::backend::x86_64::testing {

namespace ts = ostel::typesystem;
using ostel::platform::AssemblySyntax;
using ostel::platform::OutputKind;

using backend::testing::EmitterFailures;

struct ContextOptions {
  AssemblySyntax Syntax = AssemblySyntax::Intel;
  OutputKind BinaryKind = OutputKind::Program;
  // Program for a unit that defines "main".
  OutputKind CompilationKind = OutputKind::Library;
  ostel::platform::Optimization Optimization{};
  // Functions the C driver calls.
  std::vector<std::string> GlobalNames;
  std::vector<std::string> ExternalNames;
  std::vector<std::string> ScratchPool = {"r10", "r11"};
  ostel::platform::StringEncoding Encoding = ostel::platform::StringEncoding::Utf8;
  // The debug-information registry of the unit; none for a unit without debug information.
  holvet::debugging::DebugInformation* Debug = nullptr;
  std::string SourcePath = "harness.vorn";
  // Runs link the fixed-arena runtime floor: the driver's 4096-byte arena is the whole heap once
  // the driver has called __vorn_process_initialize.
  bool FixedArena = false;
};

// The emitter's stand-in over the x86-64 unit, supplier and lowerings.
class FakeContext final : public backend::testing::FakeContextBase {
 public:
  FakeContext(const ts::TypeRegistry& registry, ContextOptions options);

  AssemblyCodeUnitAdapter& Unit() { return *unit_; }

 private:
  ContextOptions options_;
  std::unique_ptr<AssemblyCodeUnitAdapter> unit_;
  std::unique_ptr<ScratchSupplier> supplier_;
  std::unique_ptr<RuntimeFailureLowering> failures_;
  std::unique_ptr<StorageLowering> storage_;
};

// Homes, on rbp unless another base is named.
inline Home Slot(std::int64_t offset, const std::string& base = "rbp") { return backend::testing::Slot(offset, base); }
using backend::testing::InRegister;

}  // namespace holvet::emitter::backend::x86_64::testing
