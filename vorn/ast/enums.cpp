/*
 * Turns the enumerations of the syntax tree into display text. Each enumeration has a constant
 * table of value and name pairs, and a String overload that hands its table to one of two helpers.
 * Plain enumerations go through NameOf, which looks up one value; bit sets go through BitNames,
 * since their values can combine several rows. A new enumerator therefore needs a row in its
 * table, except for node kinds, whose rows are generated from a list.
 */
#include "vorn/ast/enums.h"

#include <span>

#include "vorn/ast/kinds.h"

namespace vorn::ast {

using ostel::support::BitNames;
using ostel::support::NameEntry;
using ostel::support::NameOf;

namespace {

// The rows are expanded from the shared list of node kinds, so a kind added there gets its name
// here without an edit. The macro uses the name and display columns and ignores the rest, but must
// accept all six because the list passes them.
constexpr NameEntry<NodeKind> kNodeKindNames[] = {
#define VORN_AST_KIND_NAME(value, name, display, iface, category, visited) {NodeKind::name, display},
    VORN_AST_NODE_KINDS(VORN_AST_KIND_NAME)
#undef VORN_AST_KIND_NAME
};

constexpr NameEntry<ArithmeticOperator> kArithmeticNames[] = {
    {ArithmeticOperator::Addition, "addition"}, {ArithmeticOperator::Subtraction, "subtraction"},
    {ArithmeticOperator::Multiplication, "multiplication"}, {ArithmeticOperator::Division, "division"},
    {ArithmeticOperator::Modulo, "modulo"}, {ArithmeticOperator::Odd, "odd"},
    {ArithmeticOperator::Negate, "negate"}, {ArithmeticOperator::DotProduct, "dot product"},
};
// Operators are named in words, not by their source signs, so LessEqual reads "less equal".
constexpr NameEntry<ComparisonOperator> kComparisonNames[] = {
    {ComparisonOperator::Equal, "equal"}, {ComparisonOperator::NotEqual, "not equal"},
    {ComparisonOperator::Less, "less"}, {ComparisonOperator::LessEqual, "less equal"},
    {ComparisonOperator::Greater, "greater"}, {ComparisonOperator::GreaterEqual, "greater equal"},
    {ComparisonOperator::In, "in"},
};
constexpr NameEntry<LogicalOperator> kLogicalNames[] = {
    {LogicalOperator::And, "and"}, {LogicalOperator::Or, "or"}, {LogicalOperator::Not, "not"},
    {LogicalOperator::Xor, "xor"}, {LogicalOperator::Shl, "shl"}, {LogicalOperator::Shr, "shr"},
};
// Dereference also occurs in UsageMode; the scoped enumerations keep the two apart, and each has
// its own row.
constexpr NameEntry<MemoryOperator> kMemoryNames[] = {
    {MemoryOperator::AddressOf, "address of"}, {MemoryOperator::Dereference, "dereference"},
    {MemoryOperator::Allocate, "allocate"},
};
// One row is enough, but it stays an array so that the lookup works as for the others.
constexpr NameEntry<ConversionOperator> kConversionNames[] = {{ConversionOperator::Cast, "cast"}};
constexpr NameEntry<SelectionOperator> kSelectionNames[] = {
    {SelectionOperator::Field, "field"}, {SelectionOperator::Index, "index"}, {SelectionOperator::Slice, "slice"},
};
// Names the categories only; which operator belongs to which category is not recorded here.
constexpr NameEntry<OperatorCategory> kCategoryNames[] = {
    {OperatorCategory::Arithmetic, "arithmetic"}, {OperatorCategory::ArithmeticUnary, "arithmetic unary"},
    {OperatorCategory::Comparison, "comparison"}, {OperatorCategory::Logical, "logical"},
    {OperatorCategory::LogicalUnary, "logical unary"}, {OperatorCategory::Memory, "memory"},
    {OperatorCategory::Conversion, "conversion"}, {OperatorCategory::Selection, "selection"},
    {OperatorCategory::Contextual, "contextual"},
};
constexpr NameEntry<LiteralHint> kHintNames[] = {
    {LiteralHint::NoHint, "no hint"}, {LiteralHint::Integer, "integer"},
    {LiteralHint::FloatingPoint, "floating-point"}, {LiteralHint::String, "string"},
    {LiteralHint::Unicode, "unicode"}, {LiteralHint::Nil, "nil"},
    {LiteralHint::MaskedPattern, "masked pattern"}, {LiteralHint::Regex, "regex"},
};
// NoSign has its own name because a literal written without a sign is distinct from one with a
// plus sign.
constexpr NameEntry<LiteralSign> kSignNames[] = {
    {LiteralSign::NoSign, "no sign"}, {LiteralSign::PositiveSign, "positive sign"},
    {LiteralSign::NegativeSign, "negative sign"},
};
constexpr NameEntry<PayloadKind> kPayloadNames[] = {
    {PayloadKind::FieldPayload, "field payload"}, {PayloadKind::IndexPayload, "index payload"},
    {PayloadKind::RangePayload, "range payload"},
};

// From here on the rows are single bits. None is 0 and has no bit to match, so it gets no row. A
// use that may be a parameter or a variable has the value 2 + 4 = 6 and matches two rows.
constexpr NameEntry<IdentifierKind> kIdentifierKindNames[] = {
    {IdentifierKind::Constant, "constant"}, {IdentifierKind::Parameter, "parameter"},
    {IdentifierKind::Variable, "variable"}, {IdentifierKind::Signature, "signature"},
    {IdentifierKind::Function, "function"}, {IdentifierKind::Procedure, "procedure"},
    {IdentifierKind::DataType, "data type"},
};
// Access and position are bits of the same set: a write on the left side of an assignment is 2 +
// 32 = 34, covering "write" and "left".
constexpr NameEntry<UsageMode> kUsageModeNames[] = {
    {UsageMode::Read, "read"}, {UsageMode::Write, "write"}, {UsageMode::Execute, "execute"},
    {UsageMode::Address, "address"}, {UsageMode::Dereference, "dereference"}, {UsageMode::Left, "left"},
    {UsageMode::Right, "right"},
};
constexpr NameEntry<ConstantKind> kConstantKindNames[] = {
    {ConstantKind::System, "system"}, {ConstantKind::BuiltIn, "built-in"},
    {ConstantKind::Enumeration, "enumeration"}, {ConstantKind::Local, "local"},
    {ConstantKind::ErrorCode, "error code"},
};
// This table spells "generic-instantiation" with a hyphen, while the function kinds below use a
// space; code that compares the printed text has to allow for both.
constexpr NameEntry<DataTypeKind> kDataTypeKindNames[] = {
    {DataTypeKind::System, "system"}, {DataTypeKind::BuiltIn, "built-in"},
    {DataTypeKind::UserDefined, "user-defined"}, {DataTypeKind::GenericInstantiation, "generic-instantiation"},
};
constexpr NameEntry<FunctionKind> kFunctionKindNames[] = {
    {FunctionKind::System, "system"}, {FunctionKind::Local, "local"},
    {FunctionKind::GenericInstantiation, "generic instantiation"},
};
constexpr NameEntry<ParameterKind> kParameterKindNames[] = {
    {ParameterKind::System, "system"}, {ParameterKind::Local, "local"},
};
// Local is 4 here but 2 for functions and parameters and 8 for constants, so a raw number must not
// be carried from one kind to another.
constexpr NameEntry<VariableKind> kVariableKindNames[] = {
    {VariableKind::System, "system"}, {VariableKind::Return, "return"}, {VariableKind::Local, "local"},
};

}  // namespace

std::string String(NodeKind kind) { return NameOf<NodeKind>(kNodeKindNames, kind); }

// The overloads are chosen by the argument's type. Scoped enumerations do not convert to integers
// implicitly, so a value cannot slip into the table of another enumeration.
std::string String(ArithmeticOperator v) { return NameOf<ArithmeticOperator>(kArithmeticNames, v); }
std::string String(ComparisonOperator v) { return NameOf<ComparisonOperator>(kComparisonNames, v); }
std::string String(LogicalOperator v) { return NameOf<LogicalOperator>(kLogicalNames, v); }
std::string String(MemoryOperator v) { return NameOf<MemoryOperator>(kMemoryNames, v); }
std::string String(ConversionOperator v) { return NameOf<ConversionOperator>(kConversionNames, v); }
std::string String(SelectionOperator v) { return NameOf<SelectionOperator>(kSelectionNames, v); }
std::string String(OperatorCategory v) { return NameOf<OperatorCategory>(kCategoryNames, v); }
std::string String(LiteralHint v) { return NameOf<LiteralHint>(kHintNames, v); }
std::string String(LiteralSign v) { return NameOf<LiteralSign>(kSignNames, v); }
std::string String(PayloadKind v) { return NameOf<PayloadKind>(kPayloadNames, v); }

// A combined value equals no single row, so an exact lookup would not serve. For example, the
// return variable's System | Return is 3, while the rows hold 1, 2 and 4.
std::string String(IdentifierKind v) { return BitNames<IdentifierKind>(kIdentifierKindNames, v); }
std::string String(UsageMode v) { return BitNames<UsageMode>(kUsageModeNames, v); }
std::string String(ConstantKind v) { return BitNames<ConstantKind>(kConstantKindNames, v); }
std::string String(DataTypeKind v) { return BitNames<DataTypeKind>(kDataTypeKindNames, v); }
std::string String(FunctionKind v) { return BitNames<FunctionKind>(kFunctionKindNames, v); }
std::string String(ParameterKind v) { return BitNames<ParameterKind>(kParameterKindNames, v); }
std::string String(VariableKind v) { return BitNames<VariableKind>(kVariableKindNames, v); }

}  // namespace vorn::ast
