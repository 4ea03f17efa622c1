// A stand-in for the emitter in the AArch64 selector's tests: the target-neutral fake over the
// AArch64 unit, scratch supplier and lowerings, with AAPCS64 defaults (the pool x9-x15, frame
// slots on x29), and the live-out and live-hull oracles a test scripts for the facts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "holvet/emitter/backend/aarch64/aarch64.h"
#include "holvet/emitter/backend/testing/fake_context.h"

namespace holvet::emitter::backend::aarch64::testing {

namespace ts = ostel::typesystem;
using backend::testing::EmitterFailures;
using ostel::platform::OutputKind;

struct ContextOptions {
  OutputKind BinaryKind = OutputKind::Program;
  // Program for a unit that defines "main".
  OutputKind CompilationKind = OutputKind::Library;
  ostel::platform::Optimization Optimization{};
  // Functions the C driver calls.
  std::vector<std::string> GlobalNames;
  std::vector<std::string> ExternalNames;
  std::vector<std::string> ScratchPool = {"x9", "x10", "x11", "x12", "x13", "x14", "x15"};
  ostel::platform::StringEncoding Encoding = ostel::platform::StringEncoding::Utf8;
  // The debug-information registry of the unit; none for a unit without debug information.
  holvet::debugging::DebugInformation* Debug = nullptr;
  std::string SourcePath = "harness.vorn";
  // The emulator's stack size for runs ("64M"); empty for its default.
  std::string StackSize;
  // Runs link the fixed-arena runtime floor: the driver's 4096-byte arena is the whole heap once
  // the driver has called __vorn_process_initialize.
  bool FixedArena = false;
};

class FakeContext final : public backend::testing::FakeContextBase {
 public:
  FakeContext(const ts::TypeRegistry& registry, ContextOptions options);

  AssemblyCodeUnitAdapter& Unit() { return *unit_; }
  // The oracles the facts are given; absent unless a test sets them.
  LiveOutOracle LiveOut;
  LiveHullOracle LiveHull;

 private:
  ContextOptions options_;
  std::unique_ptr<AssemblyCodeUnitAdapter> unit_;
  std::unique_ptr<ScratchSupplier> supplier_;
  std::unique_ptr<RuntimeFailureLowering> failures_;
  std::unique_ptr<StorageLowering> storage_;
};

// Homes, on x29 unless another base is named.
inline Home Slot(std::int64_t offset, const std::string& base = "x29") { return backend::testing::Slot(offset, base); }
using backend::testing::InRegister;

// The configuration of a linux/arm64 unit of the kinds, in the encoding.
AssemblyCodeUnitConfiguration Configuration(OutputKind binaryKind, OutputKind compilationKind,
                                            ostel::platform::StringEncoding encoding);

}  // namespace holvet::emitter::backend::aarch64::testing
