/*
 * Lists where a program allocates, disposes and defers, with owner and lifetime class, as text or
 * JSON. newMemoryNarration walks the tree once, collectSites turns each matching node into a
 * memorySite, and the list is then sorted by token; Print and Export only read the finished list.
 * Lifetime verdicts come from a separate obligation result and are matched to allocations by token
 * index. Without such a result the narration still works, and allocations are reported as
 * "manual".
 */
#include "vorn/compiler/memory_narration.h"

#include <algorithm>

#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/block.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/statements.h"
#include "vorn/ast/walk.h"

namespace vorn::compiler {

using ostel::support::Error;
using ostel::support::Format;
using ostel::support::Json;

namespace {

constexpr std::string_view kProgramBody = "program body";

Error writeLine(std::ostream& writer, const std::string& line) {
  writer << line;
  // The stream state is tested after every line, so printing stops at the first failed write
  // instead of running through the remaining sites.
  if (!writer) return ostel::support::NewError("memory narration: writing the text print failed");
  return nullptr;
}

}  // namespace

// No block, the root block and a block outside any function all count as the program body, so
// callers need not test for null.
std::string activationName(const ast::Block* block) {
  if (!block || block->IsRootBlock()) return std::string(kProgramBody);
  const ast::FunctionDeclaration* function = block->Function();
  return function ? function->IdentifierName() : std::string(kProgramBody);
}

// The order sets the precedence: program lifetime, then a named owner, and only without either the
// function or program body around the site.
std::string siteOwner(const ast::IdentifierUse* until, bool untilProgram, const ast::Block* block) {
  if (untilProgram) return "program";
  if (until) return until->IdentifierName();
  return activationName(block);
}

std::string sitePlugIn(const ast::AllocationExpression* allocation) {
  // Either form of "until" makes it a region; a plain allocation is "hosted-malloc".
  return allocation->UntilProgram() || allocation->Until() ? "region" : "hosted-malloc";
}

// Kind, position and function are always written. The other keys are left out when empty or zero,
// so a reader must take a missing "byte_size" as no known size, not as an error.
Json memorySite::ExportJson() const {
  Json json = Json::object();
  json["kind"] = Kind;
  json["token_stream_index"] = TokenIndex;
  json["line"] = Line;
  json["column"] = Column;
  json["function"] = Function;
  if (!CellType.empty()) json["cell_type"] = CellType;
  if (ByteSize != 0) json["byte_size"] = ByteSize;
  if (!Owner.empty()) json["owner"] = Owner;
  if (!Class.empty()) json["lifetime_class"] = Class;
  if (!Reason.empty()) json["reason"] = Reason;
  if (!PlugIn.empty()) json["plug_in"] = PlugIn;
  if (!AbsorbedFields.empty()) json["absorbed_fields"] = AbsorbedFields;
  return json;
}

const obligation::Site* memoryNarration::findSite(const obligation::Result& result, std::int64_t token) {
  // The index is built once per result and recognised by the result's address. It holds pointers
  // into result.Sites, so the result must stay alive and unchanged during the lookups.
  if (indexed_ != &result) {
    indexed_ = &result;
    siteIndex_.clear();
    siteIndex_.reserve(result.Sites.size());
    for (const auto& site : result.Sites) siteIndex_.emplace_back(site.TokenStreamIndex, &site);
    // Stable, so the first site of a token stays first.
    std::stable_sort(siteIndex_.begin(), siteIndex_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // lower_bound finds the first entry not below the token, which may belong to a later one. With
  // tokens 5, 9, 9 and 12, a search for 9 gives the first 9, while 7 also lands on 9 and is
  // rejected by the comparison below.
  auto found = std::lower_bound(siteIndex_.begin(), siteIndex_.end(), token,
                                [](const auto& entry, std::int64_t t) { return entry.first < t; });
  return found != siteIndex_.end() && found->first == token ? found->second : nullptr;
}

void memoryNarration::collectSites(ast::Node* node, const ostel::token::TokenStream* tokens,
                                   const obligation::Result* obligation) {
  // The walk leaves out generic templates, and a template passed in as the root is turned away
  // here in the same way.
  if (!node || ast::IsGenericTemplate(node)) return;
  auto place = [&](memorySite& site, ast::Node* at, std::string kind) {
    site.Kind = std::move(kind);
    site.TokenIndex = at->Index();
    // Without a token stream, or with an index outside it, line and column keep their defaults and
    // the site is still recorded.
    if (tokens && site.TokenIndex >= 0 && static_cast<std::size_t>(site.TokenIndex) < tokens->Size()) {
      site.Line = tokens->LineAt(static_cast<std::size_t>(site.TokenIndex));
      site.Column = tokens->ColumnAt(static_cast<std::size_t>(site.TokenIndex));
    }
    site.Function = activationName(at->CurrentBlock());
  };
  auto prune = [](ast::Node* n) { return ast::IsGenericTemplate(n); };
  ast::ForEachPreOrder(node, prune, [&](ast::Node* at) {
    switch (at->Kind()) {
      case ast::NodeKind::AllocationExpression: {
        auto* allocation = static_cast<ast::AllocationExpression*>(at);
        memorySite site;
        place(site, at, "allocation");
        // A tree whose analysis stopped early may leave the operand untyped or of the unknown type.
        const ast::Expression* operand = allocation->Operand();
        const auto* type = operand ? operand->DataType() : nullptr;
        // If the type is missing or unknown the cell type stays empty, which Print shows as "?"
        // and the JSON leaves out.
        if (type && !type->IsUnknown()) {
          site.CellType = type->String();
          site.ByteSize = type->Size();
        }
        site.Owner = siteOwner(allocation->Until(), allocation->UntilProgram(), at->CurrentBlock());
        site.PlugIn = sitePlugIn(allocation);
        // Needs the token index that place has stored in the site above.
        const obligation::Site* verdict = obligation ? findSite(*obligation, site.TokenIndex) : nullptr;
        if (verdict) {
          site.Class = obligation::String(verdict->Class);
          site.Reason = verdict->Reason;
          for (const auto& field : verdict->AbsorbedFields) site.AbsorbedFields.push_back(field.Name);
        } else {
          // Covers both a missing analysis and an analysis without an entry for this token; the
          // reason then stays empty.
          site.Class = "manual";
        }
        Sites.push_back(std::move(site));
        break;
      }
      // A dispose site carries its position and function only; no owner is set.
      case ast::NodeKind::DisposeStatement: {
        memorySite site;
        place(site, at, "dispose");
        Sites.push_back(std::move(site));
        break;
      }
      case ast::NodeKind::DeferStatement: {
        auto* defer = static_cast<ast::DeferStatement*>(at);
        memorySite site;
        place(site, at, "defer");
        site.Owner = siteOwner(defer->Until(), defer->UntilProgram(), at->CurrentBlock());
        Sites.push_back(std::move(site));
        break;
      }
      default:
        break;
    }
  });
}

memoryNarration newMemoryNarration(ast::Node* root, const ostel::token::TokenStream* tokens,
                                   const obligation::Result* obligation) {
  memoryNarration narration;
  narration.collectSites(root, tokens, obligation);
  // The walk delivers sites in tree order, which need not be token order. The stable sort keeps
  // sites that share a token in the order they were visited.
  std::stable_sort(narration.Sites.begin(), narration.Sites.end(),
                   [](const memorySite& a, const memorySite& b) { return a.TokenIndex < b.TokenIndex; });
  return narration;
}

Error memoryNarration::Print(std::ostream& writer) const {
  for (const auto& site : Sites) {
    std::string line;
    if (site.Kind == "allocation") {
      const std::string cell = site.CellType.empty() ? "?" : site.CellType;
      // The reason is optional, and a format of its own avoids printing empty parentheses after
      // the class.
      if (!site.Reason.empty()) {
        line = Format("allocation line %v column %v in '%v': new %v (%v bytes), owner '%v', class %v (%v), plug-in %v\n",
                      site.Line, site.Column, site.Function, cell, site.ByteSize, site.Owner, site.Class,
                      site.Reason, site.PlugIn);
      } else {
        line = Format("allocation line %v column %v in '%v': new %v (%v bytes), owner '%v', class %v, plug-in %v\n",
                      site.Line, site.Column, site.Function, cell, site.ByteSize, site.Owner, site.Class,
                      site.PlugIn);
      }
      if (Error err = writeLine(writer, line)) return err;
      if (!site.AbsorbedFields.empty()) {
        std::string names;
        // The separator goes in front of every name but the first, so "a" and "b" give "a, b".
        for (const auto& name : site.AbsorbedFields) names += (names.empty() ? "" : ", ") + name;
        if (Error err = writeLine(writer, Format("  owner-bound container absorbs owning fields: %v\n", names))) {
          return err;
        }
      }
      continue;
    }
    if (site.Kind == "dispose") {
      line = Format("dispose line %v column %v in '%v'\n", site.Line, site.Column, site.Function);
    } else {
      // Only defer sites get this far: allocations have continued the loop and dispose sites took
      // the other branch.
      line = Format("defer line %v column %v in '%v': cleanup runs on the exits of '%v'\n", site.Line, site.Column,
                    site.Function, site.Owner);
    }
    if (Error err = writeLine(writer, line)) return err;
  }
  return nullptr;
}

Error memoryNarration::Export(ostel::exporting::ExportFormat format, std::ostream& writer) const {
  switch (format) {
    case ostel::exporting::kJsonFormat: {
      Json sites = Json::array();
      // Keeps the order of the list, so the JSON and the text present the sites in the same
      // sequence.
      for (const auto& site : Sites) sites.push_back(site.ExportJson());
      ostel::exporting::ReferenceTable table;
      ostel::exporting::Encoder encoder(writer, table);
      Json payload = Json::object();
      payload["sites"] = std::move(sites);
      return encoder.Emit(payload);
    }
    case ostel::exporting::kTextFormat:
      return Print(writer);
    default:
      // An unknown format is reported as an error before anything has been written.
      return ostel::support::MakeError("unknown export format '%v'", format);
  }
}

}  // namespace vorn::compiler
