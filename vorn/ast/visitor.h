// The interface of every tree pass: one operation per node kind. The parameter declaration has
// none; parameters are reached through the signature or the block that holds them.
#pragma once

#include "vorn/ast/kinds.h"

namespace vorn::ast {

#define VORN_AST_DECLARE_CLASS(value, name, display, iface, category, visited) class iface;
VORN_AST_NODE_KINDS(VORN_AST_DECLARE_CLASS)
#undef VORN_AST_DECLARE_CLASS

#define VORN_AST_VISIT_SLOT_1(name, iface) virtual void Visit##name(iface* node) = 0;
#define VORN_AST_VISIT_SLOT_0(name, iface)
#define VORN_AST_VISIT_SLOT(value, name, display, iface, category, visited) \
  VORN_AST_VISIT_SLOT_##visited(name, iface)

class Visitor {
 public:
  virtual ~Visitor() = default;
  VORN_AST_NODE_KINDS(VORN_AST_VISIT_SLOT)
};

#undef VORN_AST_VISIT_SLOT
#undef VORN_AST_VISIT_SLOT_0
#undef VORN_AST_VISIT_SLOT_1

}  // namespace vorn::ast
