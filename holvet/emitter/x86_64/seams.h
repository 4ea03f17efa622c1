// What the unit takes from its neighbours: the assembler text model, the debug unit and its
// registry, and the configuration a unit is made from.
#pragma once

#include <string>
#include <vector>

#include "holvet/debugging/debugging.h"
#include "holvet/emitter/debug/unit.h"
#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/readonly.h"
#include "holvet/emitter/elf/section.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"

namespace holvet::emitter::x86_64 {

using DebugInformationPtr = holvet::debugging::DebugInformation*;
using DebugUnit = holvet::emitter::debug::Unit;

// The three sections the debug unit fills.
struct DebugSections {
  debug::AbbrevSection Abbrev;
  debug::InfoSection Info;
  debug::StrSection Str;
};

// The record an assembly code unit is made from: the backend seam's AssemblyCodeUnitConfiguration,
// field for field. It stands here until the backend operand model lands on main; then this becomes
// `using holvet::emitter::backend::AssemblyCodeUnitConfiguration;`.
struct AssemblyCodeUnitConfiguration {
  ostel::platform::OutputKind OutputBinaryKind{};
  ostel::platform::OutputKind OutputCompilationKind{};
  ostel::platform::Optimization Optimization{};
  std::vector<std::string> GlobalNames;
  std::vector<std::string> UsedExternalNames;
  ostel::platform::TargetPlatform TargetPlatform;
  ostel::platform::AssemblySyntax AssemblySyntax{};
  const ostel::typesystem::TypeRegistry* TypeRegistry = nullptr;
  std::string SourcePath;
  std::int64_t FileIdentifier = 0;
  std::string DriverDisplayName;
  bool CheckedHeap = false;
};

}  // namespace holvet::emitter::x86_64
