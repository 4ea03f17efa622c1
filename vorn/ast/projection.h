// The export of a syntax tree: one JSON record per node (kind, token index, print form, data
// type as a shared reference, the statement's lock chain, children), and the text picture.
#pragma once

#include <optional>

#include "ostel/export/export.h"
#include "vorn/ast/node.h"

namespace vorn::ast {

// The record of the subtree, interning data types in the table.
ostel::support::Json projectNode(ostel::exporting::ReferenceTable& table, const Node* node);

// The reference to the node's data type (an expression's, else a declaration's); none for other
// nodes and for an absent type.
std::optional<ostel::support::Json> nodeType(ostel::exporting::ReferenceTable& table, const Node* node);

}  // namespace vorn::ast
