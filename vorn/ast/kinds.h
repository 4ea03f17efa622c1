// The node kinds of the syntax tree, defined once.
//
// Each row of VORN_AST_NODE_KINDS gives a kind's number, its name, its display name, the class
// its visitor operation takes, its family category, and whether the visitor has an operation for
// it (1) or not (0). The enumeration, the display-name table, the family table and the Visitor are
// all expanded from this list, so adding a kind is one edit here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#define VORN_AST_NODE_KINDS(X)                                                                          \
  X(0, Block, "block", Block, Block, 1)                                                               \
  X(1, ImportDeclaration, "import declaration", ImportDeclaration, Declaration, 1)                    \
  X(2, ConstantDeclaration, "constant declaration", ConstantDeclaration, Declaration, 1)              \
  X(3, ParameterDeclaration, "parameter declaration", ParameterDeclaration, Declaration, 0)           \
  X(4, VariableDeclaration, "variable declaration", VariableDeclaration, Declaration, 1)              \
  X(5, SignatureDeclaration, "signature declaration", SignatureDeclaration, Declaration, 1)           \
  X(6, FunctionDeclaration, "function declaration", FunctionDeclaration, Declaration, 1)              \
  X(7, DataTypeDeclaration, "data type declaration", DataTypeDeclaration, Declaration, 1)             \
  X(8, RecordFieldDeclaration, "record field declaration", RecordFieldDeclaration, Declaration, 1)    \
  X(9, LiteralUse, "literal use", LiteralUse, Expression, 1)                                          \
  X(10, IdentifierUse, "identifier use", IdentifierUse, Expression, 1)                                \
  X(11, RecordTypeExpression, "record type expression", RecordTypeExpression, TypeExpression, 1)      \
  X(12, ArrayTypeExpression, "array type expression", ArrayTypeExpression, TypeExpression, 1)         \
  X(13, SetTypeExpression, "set type expression", SetTypeExpression, TypeExpression, 1)               \
  X(14, SubrangeTypeExpression, "subrange type expression", SubrangeTypeExpression, TypeExpression, 1) \
  X(15, EnumTypeExpression, "enum type expression", EnumTypeExpression, TypeExpression, 1)            \
  X(16, FileTypeExpression, "file type expression", FileTypeExpression, TypeExpression, 1)            \
  X(17, SetConstructorExpression, "set constructor expression", SetConstructorExpression, Expression, 1) \
  X(18, SetValueElement, "set value element", SetValueElement, None, 1)                               \
  X(19, SetRangeElement, "set range element", SetRangeElement, TypeExpression, 1)                     \
  X(20, ArithmeticOperation, "binary operation", ArithmeticOperation, Expression, 1)                  \
  X(21, UnaryArithmeticOperation, "unary arithmetic operation", UnaryArithmeticOperation, Expression, 1) \
  X(22, ComparisonOperation, "comparison operation", ComparisonOperation, Expression, 1)              \
  X(23, LogicalOperation, "logical operation", LogicalOperation, Expression, 1)                       \
  X(24, UnaryLogicalOperation, "unary logical operation", UnaryLogicalOperation, Expression, 1)       \
  X(25, MemoryOperation, "memory operation", MemoryOperation, Expression, 1)                          \
  X(26, ConversionOperation, "conversion operation", ConversionOperation, Expression, 1)              \
  X(27, SelectionOperation, "selection operation", SelectionOperation, Expression, 1)                 \
  X(28, FieldPayload, "field payload", FieldPayload, Payload, 1)                                      \
  X(29, IndexPayload, "index payload", IndexPayload, Payload, 1)                                      \
  X(30, AssignmentStatement, "assignment statement", AssignmentStatement, Statement, 1)               \
  X(31, CallStatement, "call statement", CallStatement, Statement, 1)                                 \
  X(32, LeaveStatement, "leave statement", LeaveStatement, Statement, 1)                              \
  X(33, IfStatement, "if statement", IfStatement, Statement, 1)                                       \
  X(34, WhileStatement, "while statement", WhileStatement, Statement, 1)                              \
  X(35, RepeatStatement, "repeat statement", RepeatStatement, Statement, 1)                           \
  X(36, ForStatement, "for statement", ForStatement, Statement, 1)                                    \
  X(37, CaseStatement, "case statement", CaseStatement, Statement, 1)                                 \
  X(38, CaseElement, "case element", CaseElement, Statement, 1)                                       \
  X(39, CompoundStatement, "compound statement", CompoundStatement, Statement, 1)                     \
  X(40, AllocationExpression, "allocation expression", AllocationExpression, Expression, 1)           \
  X(41, DisposeStatement, "dispose statement", DisposeStatement, Statement, 1)                        \
  X(42, DeferStatement, "defer statement", DeferStatement, Statement, 1)                              \
  X(43, BeginDisposeSubtreeStatement, "begin dispose subtree statement", BeginDisposeSubtreeStatement, \
    Statement, 1)                                                                                     \
  X(44, GenericDeclaration, "generic declaration", GenericDeclaration, Declaration, 1)                \
  X(45, NextStatement, "next statement", NextStatement, Statement, 1)                                 \
  X(46, BitsetTypeExpression, "bitset type expression", BitsetTypeExpression, TypeExpression, 1)      \
  X(47, RangePayload, "range payload", RangePayload, Payload, 1)                                      \
  X(48, ForInStatement, "for-in statement", ForInStatement, Statement, 1)                             \
  X(49, BitrecordTypeExpression, "bitrecord type expression", BitrecordTypeExpression, TypeExpression, 1) \
  X(50, BitrecordFieldDeclaration, "bitrecord field declaration", BitrecordFieldDeclaration, Declaration, 1) \
  X(51, ErrorDomainTypeExpression, "", ErrorDomainTypeExpression, TypeExpression, 1)                  \
  X(52, FailStatement, "fail statement", FailStatement, Statement, 1)                                 \
  X(53, ScheduleStatement, "start statement", ScheduleStatement, Statement, 1)                        \
  X(54, WideIntegerTypeExpression, "wide integer type expression", WideIntegerTypeExpression,          \
    TypeExpression, 1)                                                                                \
  X(55, EmitStatement, "emit statement", EmitStatement, Statement, 1)                                 \
  X(56, SelectStatement, "select statement", SelectStatement, Statement, 1)                           \
  X(57, AggregateLiteralExpression, "aggregate literal expression", AggregateLiteralExpression,        \
    Expression, 1)

namespace vorn::ast {

enum class NodeKind : std::int64_t {
#define VORN_AST_KIND_ENUM(value, name, display, iface, category, visited) name = value,
  VORN_AST_NODE_KINDS(VORN_AST_KIND_ENUM)
#undef VORN_AST_KIND_ENUM
};

// The number of node kinds.
constexpr std::int64_t kNodeKindCount = 58;

// The display name of a kind; the empty text for a kind without one and for any other value.
std::string String(NodeKind kind);

// The node families that the child-list contract compares. A statement or a declaration also
// carries an index pair, but its family is told apart from a plain type expression here, since
// that is the outcome of comparing all memberships.
enum class NodeCategory : std::uint8_t {
  None,
  Block,
  Declaration,
  Statement,
  Expression,
  TypeExpression,
  Payload,
};

namespace detail {
inline constexpr NodeCategory kNodeCategories[] = {
#define VORN_AST_KIND_CATEGORY(value, name, display, iface, category, visited) NodeCategory::category,
    VORN_AST_NODE_KINDS(VORN_AST_KIND_CATEGORY)
#undef VORN_AST_KIND_CATEGORY
};
static_assert(sizeof(kNodeCategories) / sizeof(kNodeCategories[0]) == kNodeKindCount);
}  // namespace detail

// The family of a kind; None for a value outside the table. Inline: the child-list checks and the
// walks ask it of nearly every node they meet.
inline NodeCategory CategoryOf(NodeKind kind) {
  const auto index = static_cast<std::uint64_t>(kind);
  return index < static_cast<std::uint64_t>(kNodeKindCount) ? detail::kNodeCategories[index] : NodeCategory::None;
}

}  // namespace vorn::ast
