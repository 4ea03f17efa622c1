// The request the link step hands to the GNU binutils runner: everything about one link, built
// anew from the link configuration for every link.
#pragma once

#include <string>
#include <vector>

#include "ostel/platform/platform.h"

namespace vorn::compiler::link {

struct LinkRequest {
  bool NoPie = false;
  bool Static = false;
  bool Strip = false;
  ostel::platform::OutputModifier OutputModifier = ostel::platform::OutputModifier::None;
  // The contracts' flags, then the engine SDK's, then the device floor's, then the floor flags.
  std::vector<std::string> LinkerFlags;
  std::string RuntimeAssembly;
  std::string RuntimeObject;
  // Empty when there is no arena.
  std::string ArenaAssembly;
  std::string ArenaObject;
  // Empty when there is no stack request.
  std::string StackAssembly;
  std::string StackObject;
  std::string StandardLibraryPath;
  std::string HolvetRuntimePath;
  // One assembly file per compilation unit, in source order, and its object at the same place.
  std::vector<std::string> TargetAssemblySet;
  std::vector<std::string> TargetObjectSet;
  ostel::platform::OutputKind OutputBinaryKind = ostel::platform::OutputKind::None;
  std::string OutputBinaryName;
  std::string OutputBinaryFilePath;
};

}  // namespace vorn::compiler::link
