// The order in which a program calls its imported libraries' initializers.
#pragma once

#include <string>
#include <vector>

#include "vorn/generator/generator.h"

namespace vorn::generator {

struct libraryInitializerOrder {
  // The libraries to initialize, each after every library it requires.
  std::vector<LibraryInitializer> calls;
  // When the requirements form a cycle: the smallest name, in byte order, of the libraries left
  // waiting; empty otherwise.
  std::string cycleThrough;
};

// Of two records with one name the later wins; a requirement naming a library without an
// initializer is ignored, and a name required twice counts twice. Libraries that become ready
// together are called in name order, after those already waiting.
libraryInitializerOrder orderLibraryInitializers(const std::vector<LibraryInitializer>& records);

}  // namespace vorn::generator
