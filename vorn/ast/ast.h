// The syntax tree's node model.
#pragma once

#include "vorn/ast/arena.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/enums.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/kinds.h"
#include "vorn/ast/messages.h"
#include "vorn/ast/node.h"
#include "vorn/ast/payloads.h"
#include "vorn/ast/scope.h"
#include "vorn/ast/statements.h"
#include "vorn/ast/symbol.h"
#include "vorn/ast/type_expressions.h"
#include "vorn/ast/visitor.h"
