// What the unit takes from its neighbours: the assembler text model, the debug unit and its
// registry, and the configuration a unit is made from.
#pragma once

#include <string>
#include <vector>

#include "holvet/debugging/debugging.h"
#include "holvet/emitter/backend/backend.h"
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
  // A print wrote the .debug_info text as its entries were made, without keeping them: the
  // structured export makes them when it is asked for.
  bool InfoWrittenStraight = false;
};

using holvet::emitter::backend::AssemblyCodeUnitConfiguration;

}  // namespace holvet::emitter::x86_64
