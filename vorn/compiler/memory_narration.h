// The heap narration of one compilation unit: every allocation, dispose and defer of its syntax
// tree in source order, with its position and function, and for an allocation what it allocates,
// who owns it, which plug-in serves it and the lifetime class the obligation analysis proved. It
// is built from the tree, the token stream and the obligation result just before it is exported.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ostel/export/export.h"
#include "ostel/support/error.h"
#include "ostel/support/json.h"
#include "ostel/token/token.h"
#include "vorn/obligation/obligation.h"

namespace vorn::ast {
class Node;
class Block;
class AllocationExpression;
class IdentifierUse;
}  // namespace vorn::ast

namespace vorn::compiler {

struct memorySite {
  std::string Kind;
  std::int64_t TokenIndex = 0;
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  std::string Function;
  // Allocation only: the allocated type's printed form and size; empty when it has no type.
  std::string CellType;
  std::int64_t ByteSize = 0;
  // Allocation and defer.
  std::string Owner;
  std::string Class;
  std::string Reason;
  std::string PlugIn;
  std::vector<std::string> AbsorbedFields;

  // The site's keys in their fixed order, those of empty values left out.
  ostel::support::Json ExportJson() const;
};

class memoryNarration {
 public:
  std::vector<memorySite> Sites;

  // Appends the sites of the subtree in tree order, generic templates and all below them left out.
  void collectSites(ast::Node* node, const ostel::token::TokenStream* tokens, const obligation::Result* obligation);
  // Writes one line per site (and one more for an allocation's absorbed fields); returns the first
  // write error, after which nothing more is written.
  ostel::support::Error Print(std::ostream& writer) const;
  // Format 0: the export document with {"sites": [...]}; format 1: Print; any other an error.
  ostel::support::Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const;

 private:
  // The first obligation site per token index, by token, made once per obligation result.
  const obligation::Result* indexed_ = nullptr;
  std::vector<std::pair<std::int64_t, const obligation::Site*>> siteIndex_;
  const obligation::Site* findSite(const obligation::Result& result, std::int64_t token);
};

// The narration of a unit's tree, sorted stably by token index; the token stream and the obligation
// result may be absent (positions then read 0, classes "manual").
memoryNarration newMemoryNarration(ast::Node* root, const ostel::token::TokenStream* tokens,
                                   const obligation::Result* obligation);

// "program" for a binding until the program's end, the owner's name for a named one, otherwise the
// activation of the block.
std::string siteOwner(const ast::IdentifierUse* until, bool untilProgram, const ast::Block* block);
// "program body" for the root block (or none), otherwise the name of the function the block is the
// body of.
std::string activationName(const ast::Block* block);
// "region" for a bound allocation, "hosted-malloc" otherwise.
std::string sitePlugIn(const ast::AllocationExpression* allocation);

}  // namespace vorn::compiler
