// The analysis of one source file for an editor: the front half of a compilation (preparation,
// parsing, contract import, synthesis and the analyzer's passes) over the file's build, with all
// progress text discarded and no code made. Diagnostics are its product, so a phase that stops
// ends it quietly; only a setup failure or a failure of the compiler itself is an error.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "ostel/token/handler.h"
#include "vorn/compiler/services.h"

namespace vorn::ast {
class Block;
}

namespace vorn::compiler {

class BinaryUnit;

// Unit name → the names it exports for import, in list order.
using ImportableNames = std::map<std::string, std::vector<std::string>>;

struct SourceAnalysis {
  // The focused unit's diagnostics; an empty handler when there is no unit.
  std::shared_ptr<ostel::errors::ErrorHandler> ErrorHandler;
  // The focused unit's syntax tree, as far as the analysis got; none without a tree.
  ast::Block* Syntax = nullptr;
  // The focused unit's token handler; none without a unit.
  std::shared_ptr<ostel::token::TokenHandler> Tokens;
  // What the build's contracts and libraries offer for import; none when the build has no
  // contract interop unit.
  std::optional<ImportableNames> ImportableSurface;
  // The source path of the first other unit of the build that holds errors, in source order;
  // empty when none does. Parsing stops for every unit when one has a syntax error, so a focused
  // unit without findings of its own may not have been analysed at all.
  std::string UnitWithErrors;
  // Owns everything the tree, the tokens and the handler point into (arenas, token streams,
  // registries): the analysis stays readable for as long as it lives.
  std::shared_ptr<const BinaryUnit> Unit;

  // The unit names of the surface, ascending by byte value; empty without a surface.
  std::vector<std::string> ImportableUnits() const;
};

// Analyses the build of the comma-separated sources for the focused file, writing the build's
// files into the build path. The contracts are a comma-separated list (may be empty); an empty
// standard library path is found as the compiler finds it. No analysis and an error when the
// paths cannot be set up, or when the compiler fails ("internal compiler error: ..." with the
// failure and its stack).
Result<std::shared_ptr<SourceAnalysis>> AnalyzeSource(std::string_view sources, std::string_view filePath,
                                                      std::string_view buildPath, std::string_view standardLibrary,
                                                      std::string_view contracts,
                                                      const ostel::platform::TargetPlatform& platform,
                                                      Subsystems& subsystems = DefaultSubsystems());

// The answer for the focused file from a build that ran as far as it got: the first unit whose
// absolute source path is the focused file's (the first unit when none is).
std::shared_ptr<SourceAnalysis> collectSourceAnalysis(std::shared_ptr<const BinaryUnit> unit,
                                                      std::string_view filePath);

}  // namespace vorn::compiler
