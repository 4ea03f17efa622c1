/*
 * Writes a block's subtree as JSON or as a text picture. For JSON, Export pairs an encoder with a
 * fresh reference table, and Project passes that table to projectNode, which recurses through the
 * children, so that types met anywhere in the walk share one set of definitions. Text goes through
 * Print. Errors reported by either writer come back wrapped as kExportFailed.
 */
#include "vorn/ast/projection.h"

#include "ostel/typesystem/projection.h"
#include "vorn/ast/block.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/statements.h"
#include "vorn/ast/walk.h"

namespace vorn::ast {

using ostel::errors::Severity;
using ostel::support::Json;

std::optional<Json> nodeType(ostel::exporting::ReferenceTable& table, const Node* node) {
  if (!node) return std::nullopt;
  const TypeDescriptor* type = nullptr;
  if (const auto* expression = dynamic_cast<const Expression*>(node)) {
    type = expression->DataType();
  } else if (const auto* declaration = dynamic_cast<const Declaration*>(node)) {
    type = declaration->DataType();
  } else {
    return std::nullopt;
  }
  // The type may be null here; the answer for an absent type is left to InternType.
  return ostel::typesystem::InternType(table, type);
}

// The node must not be null, as it is read at once. The recursion goes as deep as the tree.
Json projectNode(ostel::exporting::ReferenceTable& table, const Node* node) {
  Json record = Json::object();
  record["kind"] = ast::String(node->Kind());
  record["index"] = node->Index();
  record["repr"] = node->String();
  if (auto type = nodeType(table, node)) record["type"] = std::move(*type);
  if (const auto* statement = dynamic_cast<const Statement*>(node)) {
    Json chain = Json::array();
    for (const SharedLockLink& link : statement->SharedLockChain()) {
      Json entry = Json::object();
      entry["ownerDepth"] = link.OwnerDepth;
      entry["write"] = link.Write;
      chain.push_back(std::move(entry));
    }
    // An empty chain leaves the key out, as does an empty child list below, so a reader has to
    // take a missing key as an empty list.
    if (!chain.empty()) record["lockChain"] = std::move(chain);
  }
  Json children = Json::array();
  for (const Node* child : node->Children()) {
    // Absent children are skipped, so positions can shift: {a, null, b} is recorded as [a, b].
    if (child) children.push_back(projectNode(table, child));
  }
  if (!children.empty()) record["children"] = std::move(children);
  return record;
}

Json blockNode::Project(ostel::exporting::Encoder& encoder) const { return projectNode(encoder.Table(), this); }

Error blockNode::Export(ostel::exporting::ExportFormat format, std::ostream& out) {
  switch (format) {
    case ostel::exporting::kJsonFormat: {
      ostel::exporting::ReferenceTable table;
      ostel::exporting::Encoder encoder(out, table);
      if (auto err = encoder.EmitProjection(*this)) {
        return ostel::errors::NewGeneralError(ostel::errors::Component::Ast, Failures(), Severity::Error, kExportFailed,
                                              err);
      }
      return nullptr;
    }
    case ostel::exporting::kTextFormat:
      return Print(out);
    default:
      // Raised rather than returned as an Error, and before anything is written to the stream.
      RaiseAstFailure(kUnrecognizedExportFormat, format);
  }
}

Error blockNode::Print(std::ostream& out) {
  if (auto err = printAbstractSyntaxTree(this, "", true, out)) {
    return ostel::errors::NewGeneralError(ostel::errors::Component::Ast, Failures(), Severity::Error, kExportFailed,
                                          err);
  }
  return nullptr;
}

}  // namespace vorn::ast
