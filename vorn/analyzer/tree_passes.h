// The tree passes after the deep pass: lowering (5), type coercion (6) and constant folding (7).
// Each is a visitor of its own over the analyzed tree of a unit without errors. They share one
// traversal: the walk visits a node's children first, in a fixed order per node kind, then lets
// the node accept the pass, whose visit rewrites that node alone (or its direct children). The
// walk keeps its own stack, so an operator chain as long as the parser accepts needs no deeper
// native stack than a short one.
//   traversal.cpp   the traversal table and the walk
//   lowering.cpp    set arithmetic, field selection chains and addresses of fields
//   coercion.cpp    implicit conversions made explicit
//   folding.cpp     constant operations, memberships and bitset constructors replaced by literals
#pragma once

#include <any>
#include <cstdint>
#include <utility>
#include <vector>

#include "ostel/token/handler.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/support/format.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/analyzer/messages.h"
#include "vorn/ast/ast.h"

namespace vorn::analyzer {

using ostel::typesystem::TypeDescriptor;

// The internal errors and findings of the tree passes.
constexpr Failure kLoweringExpressionWithoutParent = 5006;
constexpr Failure kLoweringReplacementRefused = 5007;
constexpr Failure kLoweringFieldSelectionPayload = 5008;
constexpr Failure kConstantEvaluationFailed = 5080;

// Which pass walks: the table differs only in what the passes enter.
enum class treePass : std::int32_t {
  Lowering = 0,
  TypeCoercion = 1,
  ConstantFolding = 2,
};

// The nodes the pass visits below the node, in visiting order, appended to `out` (absent entries
// included; the walk skips them).
void appendTraversalChildren(ast::Node* node, treePass pass, std::vector<ast::Node*>& out);

// A set of node kinds as bits (every kind number is below 64).
constexpr std::uint64_t kindBit(ast::NodeKind kind) { return std::uint64_t{1} << static_cast<unsigned>(kind); }

// Tells the walks that a node was put below `node` after they finished it: it and the nodes above
// it may hold something for folding again. Whoever inserts below a finished node calls it.
void unsettleAncestors(ast::Node* node);

class typeCoercion;
class constantFolding;

// The shared walk. A visit does nothing unless the pass overrides it. No pass acts on a literal, a
// field payload or an identifier use without arguments, so the walk makes no visit of them.
class treeWalker : public ast::Visitor {
 public:
  // `visitedKinds`: the kinds whose visit the pass overrides; the walk lets no other node accept it.
  explicit treeWalker(std::uint64_t visitedKinds) : visitedKinds_(visitedKinds) {}

#define VORN_ANALYZER_WALK_1(name, iface) \
  void Visit##name(ast::iface*) override {}
#define VORN_ANALYZER_WALK_0(name, iface)
#define VORN_ANALYZER_WALK(value, name, display, iface, category, visited) VORN_ANALYZER_WALK_##visited(name, iface)
  VORN_AST_NODE_KINDS(VORN_ANALYZER_WALK)
#undef VORN_ANALYZER_WALK
#undef VORN_ANALYZER_WALK_0
#undef VORN_ANALYZER_WALK_1

 protected:
  // Visits the subtree in post-order along the pass's traversal table, without recursion. With a
  // second walker, each node is then visited by it too, in the place this walker left.
  void walk(ast::Node* root, treePass pass, treeWalker* then = nullptr);
  // What stands in the node's place after this walker's visit of it: the node itself, unless the
  // visit put another in its place (asked for every node the walk finishes, so not virtual).
  ast::Node* placeOf(ast::Node* node) const { return node == replaced_ ? replacement_ : node; }
  // A visit that puts another node in a node's place says so here.
  void notePlaced(ast::Node* old, ast::Node* replacement) {
    replaced_ = old;
    replacement_ = replacement;
  }
  // The walker that folds after this one in the same walk, when this one is the second walker.
  virtual treeWalker* folder() { return nullptr; }

 private:
  // walk with a second walker that a folder follows: each node is folded as soon as both have
  // visited it, and what their visits put below it first.
  void walkAndFold(ast::Node* root, treeWalker* then, treeWalker* fold);
  std::uint64_t visitedKinds_;
  ast::Node* replaced_ = nullptr;
  ast::Node* replacement_ = nullptr;
};

// Whether a walk linked to folding has folded the whole tree under the root, and nothing changed
// since: folding's own walk then has nothing left to do.
bool foldedByLinkedWalk(const ast::Node* root);

class lowering final : public treeWalker {
 public:
  lowering(ast::Block* block, ostel::token::TokenHandler* handler, ast::NodeArena* arena)
      : treeWalker(kindBit(ast::NodeKind::ArithmeticOperation) | kindBit(ast::NodeKind::MemoryOperation) |
                   kindBit(ast::NodeKind::SelectionOperation)),
        abstractSyntax(block),
        tokenHandler(handler),
        arena(arena) {}
  // Internal error 5005 without a root block, a token handler or an arena.
  void Accept();
  // Lowering and then type coercion in one walk, which gives the tree the two passes give one
  // after the other: the traversals are the same, coercion changes nothing lowering looks at (set
  // types, field chains, the operands of an address), and what lowering puts in a node's place is
  // what coercion then visits there. Internal error 5005 or 5004 for missing inputs.
  void AcceptWithCoercion(typeCoercion& coercion);

  void VisitArithmeticOperation(ast::ArithmeticOperation* node) override;
  void VisitMemoryOperation(ast::MemoryOperation* node) override;
  void VisitSelectionOperation(ast::SelectionOperation* node) override;

  // Puts the new expression in the old one's place in its parent (internal errors 5006, 5007).
  static void replaceExpression(ast::Expression* old, ast::Expression* replacement);
  // A dereference over an identifier use that points to a structure; the base itself otherwise.
  ast::Expression* canonicalizeFieldBase(ast::Expression* base);
  // The address base of a field selection over `base`, or none when it has none.
  ast::Expression* canonicalizeAddressFieldBase(ast::Expression* base, std::int64_t index);
  static bool pointsToStructure(const TypeDescriptor* type);
  static std::string leafName(const std::vector<const ast::StructureField*>& path);
  static bool equalFieldPath(const std::vector<const ast::StructureField*>& a,
                             const std::vector<const ast::StructureField*>& b);

  ast::Block* abstractSyntax;
  ostel::token::TokenHandler* tokenHandler;
  ast::NodeArena* arena;

 private:
  // replaceExpression, remembering the last replacement for placeOf.
  void replace(ast::Expression* old, ast::Expression* replacement);
};

class typeCoercion final : public treeWalker {
 public:
  typeCoercion(ast::Block* block, ostel::token::TokenHandler* handler, ast::NodeArena* arena)
      : treeWalker(kindBit(ast::NodeKind::IdentifierUse) | kindBit(ast::NodeKind::AggregateLiteralExpression) |
                   kindBit(ast::NodeKind::ArithmeticOperation) | kindBit(ast::NodeKind::ComparisonOperation) |
                   kindBit(ast::NodeKind::LogicalOperation) | kindBit(ast::NodeKind::AssignmentStatement) |
                   kindBit(ast::NodeKind::CaseStatement) | kindBit(ast::NodeKind::ForStatement)),
        abstractSyntax(block),
        tokenHandler(handler),
        arena(arena) {}
  // Internal error 5004 without a root block, a token handler or an arena.
  void Accept();

  void VisitIdentifierUse(ast::IdentifierUse* node) override;
  void VisitAggregateLiteralExpression(ast::AggregateLiteralExpression* node) override;
  void VisitArithmeticOperation(ast::ArithmeticOperation* node) override;
  void VisitComparisonOperation(ast::ComparisonOperation* node) override;
  void VisitLogicalOperation(ast::LogicalOperation* node) override;
  void VisitAssignmentStatement(ast::AssignmentStatement* node) override;
  void VisitCaseStatement(ast::CaseStatement* node) override;
  void VisitForStatement(ast::ForStatement* node) override;

  void coerceAggregateLiteralPositions(ast::AggregateLiteralExpression* literal, const TypeDescriptor* type);
  void coerceAggregateLiteralArrayPositions(ast::AggregateLiteralExpression* literal,
                                            const ostel::typesystem::ArrayTypeDescriptor* type, std::size_t depth);
  void coerceAggregateLiteralRecordPositions(ast::AggregateLiteralExpression* literal,
                                             const ostel::typesystem::StructureTypeDescriptor* type);
  void coerceAggregateLiteralPosition(ast::AggregateLiteralExpression* literal, ast::Expression* element,
                                      const TypeDescriptor* type);
  void coerceAssignedOperand(ast::Node* parent, ast::Expression* expression, const TypeDescriptor* target);
  void coerceOrdinalDoctrineOperand(ast::Node* parent, ast::Expression* expression, const TypeDescriptor* from,
                                    const TypeDescriptor* target);
  void coerceCaseLabelBound(ast::CaseElement* element, ast::Expression* bound, const TypeDescriptor* selector);
  void coerceBinaryOperands(ast::Node* operation, ast::Expression* left, ast::Expression* right);
  void coerceDirectMembershipOperands(ast::ComparisonOperation* operation);
  void wrapOrdinalExpressionForTarget(ast::Node* parent, ast::Expression* expression, const TypeDescriptor* target,
                                      const TypeDescriptor* carrier);

  ast::Block* abstractSyntax;
  ostel::token::TokenHandler* tokenHandler;
  ast::NodeArena* arena;
  // Set when folding follows over the same tree: a cast of a literal that folding would replace
  // by a literal is put in as that literal at once, and counted among folding's conversions; and
  // the walk that runs coercion folds each node right after coercion's visit of it.
  constantFolding* folding = nullptr;

 protected:
  treeWalker* folder() override;

 private:
  // wrapWithImplicitConversion, or the folded literal in its place (see `folding`).
  void wrap(ast::Node* parent, ast::Expression* expression, const TypeDescriptor* target);
};

// The implicit conversion the coercion pass inserts: the expression cast to the target type,
// named by an identifier use that carries it; it takes the expression's place in the parent.
ast::ConversionOperation* wrapWithImplicitConversion(ast::NodeArena& arena, ast::Node* parent,
                                                     ast::Expression* expression, const TypeDescriptor* target);

// The value and type of the literal a cast of `literal` to the named type `target` folds to, as
// folding makes them; no type where folding would need the full evaluation (an error or a warning
// to report, another type).
struct foldedCast {
  std::any Value;
  const TypeDescriptor* Type = nullptr;
};
foldedCast foldedCastOfLiteral(const ast::LiteralUse* literal, const TypeDescriptor* target);
// The same for a cast of a value of type `source`, such as a constant's.
foldedCast foldedCastOfValue(const std::any& value, const TypeDescriptor* source, const TypeDescriptor* target);

class constantFolding final : public treeWalker {
 public:
  constantFolding(ast::Block* block, ostel::token::TokenHandler* handler, ast::NodeArena* arena)
      : treeWalker(kindBit(ast::NodeKind::ArithmeticOperation) | kindBit(ast::NodeKind::UnaryArithmeticOperation) |
                   kindBit(ast::NodeKind::ComparisonOperation) | kindBit(ast::NodeKind::LogicalOperation) |
                   kindBit(ast::NodeKind::UnaryLogicalOperation) | kindBit(ast::NodeKind::ConversionOperation) |
                   kindBit(ast::NodeKind::SetConstructorExpression)),
        abstractSyntax(block),
        tokenHandler(handler),
        arena(arena) {}
  // Internal error 5003 without a root block, a token handler or an arena.
  void Accept();

  void VisitArithmeticOperation(ast::ArithmeticOperation* node) override;
  void VisitUnaryArithmeticOperation(ast::UnaryArithmeticOperation* node) override;
  void VisitComparisonOperation(ast::ComparisonOperation* node) override;
  void VisitLogicalOperation(ast::LogicalOperation* node) override;
  void VisitUnaryLogicalOperation(ast::UnaryLogicalOperation* node) override;
  void VisitConversionOperation(ast::ConversionOperation* node) override;
  void VisitSetConstructorExpression(ast::SetConstructorExpression* node) override;

  // The literal that replaces the constant operation, or none (a declined shape stays silent,
  // another failure reports 5080).
  ast::LiteralUse* foldExpression(ast::Expression* expression, std::int64_t at, const std::string& operatorName);
  // foldExpression of a cast of a literal to a named type, the fold met most often, without the
  // evaluation's stack; none where that evaluation would not give a literal without a word.
  ast::LiteralUse* foldCastOfLiteral(ast::Expression* expression, std::int64_t at);
  ast::LiteralUse* foldConstantSetMembership(ast::ComparisonOperation* comparison);
  static std::pair<const ostel::typesystem::BitsetTypeDescriptor*, bool> bitsetConstructorType(
      ast::SetConstructorExpression* constructor);
  struct bitsetWords {
    std::vector<std::uint64_t> words;
    std::int64_t width = 0;
    bool found = false;
  };
  bitsetWords evaluateConstantBitsetConstructor(ast::SetConstructorExpression* constructor,
                                                const ostel::typesystem::BitsetTypeDescriptor* type);
  std::pair<std::int64_t, bool> evaluateConstantBitPosition(ast::Expression* expression);
  struct evaluatedConstant {
    std::any value;
    const TypeDescriptor* dataType = nullptr;
    bool found = false;
  };
  evaluatedConstant evaluateConstantExpression(ast::Expression* expression);
  void appendError(Failure code, std::int64_t index, std::vector<ostel::support::Arg> arguments);

  ast::Block* abstractSyntax;
  ostel::token::TokenHandler* tokenHandler;
  ast::NodeArena* arena;
  analyzer::ConstantFoldingResult result;

 private:
  // Whether the operation is constant and every operand already is a value: an operand that is
  // still an operation after its own visit stayed unfolded, and the whole would fail alike.
  static bool foldableOperation(ast::Expression* expression);
  // Replaces the operation by the literal and counts the fold.
  static void replaceFolded(ast::Expression* operation, ast::LiteralUse* literal, std::int64_t& counter);
};

}  // namespace vorn::analyzer
