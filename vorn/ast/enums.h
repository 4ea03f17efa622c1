// The small enumerations and bit sets of the syntax tree, with their display names.
#pragma once

#include <cstdint>
#include <string>

#include "ostel/support/names.h"

namespace vorn::ast {

enum class ArithmeticOperator : std::int64_t {
  Addition = 0,
  Subtraction = 1,
  Multiplication = 2,
  Division = 3,
  Modulo = 4,
  Odd = 5,
  Negate = 6,
  DotProduct = 7,
};

enum class ComparisonOperator : std::int64_t {
  Equal = 0,
  NotEqual = 1,
  Less = 2,
  LessEqual = 3,
  Greater = 4,
  GreaterEqual = 5,
  In = 6,
};

enum class LogicalOperator : std::int64_t {
  And = 0,
  Or = 1,
  Not = 2,
  Xor = 3,
  Shl = 4,
  Shr = 5,
};

enum class MemoryOperator : std::int64_t {
  AddressOf = 0,
  Dereference = 1,
  Allocate = 2,
};

enum class ConversionOperator : std::int64_t {
  Cast = 0,
};

enum class SelectionOperator : std::int64_t {
  Field = 0,
  Index = 1,
  Slice = 2,
};

enum class OperatorCategory : std::int64_t {
  Arithmetic = 0,
  ArithmeticUnary = 1,
  Comparison = 2,
  Logical = 3,
  LogicalUnary = 4,
  Memory = 5,
  Conversion = 6,
  Selection = 7,
  Contextual = 8,
};

enum class LiteralHint : std::int64_t {
  NoHint = 0,
  Integer = 1,
  FloatingPoint = 2,
  String = 3,
  Unicode = 4,
  Nil = 5,
  MaskedPattern = 6,
  Regex = 7,
};

enum class LiteralSign : std::int64_t {
  NoSign = 0,
  PositiveSign = 1,
  NegativeSign = 2,
};

enum class PayloadKind : std::int64_t {
  FieldPayload = 0,
  IndexPayload = 1,
  RangePayload = 2,
};

std::string String(ArithmeticOperator v);
std::string String(ComparisonOperator v);
std::string String(LogicalOperator v);
std::string String(MemoryOperator v);
std::string String(ConversionOperator v);
std::string String(SelectionOperator v);
std::string String(OperatorCategory v);
std::string String(LiteralHint v);
std::string String(LiteralSign v);
std::string String(PayloadKind v);

// Enumerations without display names: where they are printed, they print as their number.
enum class TraversalOrder : std::int64_t { PreOrder = 0, InOrder = 1, PostOrder = 2, LevelOrder = 3 };
enum class BlockSearchMode : std::int64_t { CurrentBlock = 0, RootBlock = 1 };
enum class ForDirection : std::int64_t { ForDirectionTo = 0, ForDirectionDownto = 1 };
enum class ConsumptionKind : std::int64_t {
  // No "on fail" clause.
  ConsumptionNone = 0,
  // "on fail leave": forward the failure.
  ConsumptionLeave = 1,
  // "on fail use" and an expression: a default value.
  ConsumptionUse = 2,
  // "on fail" a name "do" a statement: bind the caught error and handle it.
  ConsumptionHandler = 3,
  // "on fail continue": discard the failure.
  ConsumptionContinue = 4,
};
enum class DeviceVerbKind : std::int64_t {
  None = 0,
  RowSoftmax = 1,
  TanhMap = 2,
  LayerNorm = 3,
  CrossEntropy = 4,
  AdamStep = 5,
  RmsNorm = 6,
  ReluMap = 7,
  GeluMap = 8,
  SiluMap = 9,
  Dropout = 10,
  HadamardMap = 11,
  DivideMap = 12,
  AdamWStep = 13,
  ClipGradNorm = 14,
  SgdStep = 15,
};
enum class AccessPathStepKind : std::int64_t { Dereference = 0, Field = 1, Index = 2, Slice = 3, BitrecordField = 4 };

// Bit sets.
enum class IdentifierKind : std::uint64_t {
  None = 0,
  Constant = 1,
  Parameter = 2,
  Variable = 4,
  Signature = 8,
  Function = 16,
  Procedure = 32,
  DataType = 64,
};
OSTEL_BITSET_OPERATORS(IdentifierKind)

enum class UsageMode : std::uint64_t {
  None = 0,
  Read = 1,
  Write = 2,
  Execute = 4,
  Address = 8,
  Dereference = 16,
  Left = 32,
  Right = 64,
};
OSTEL_BITSET_OPERATORS(UsageMode)

enum class ConstantKind : std::uint64_t {
  None = 0,
  System = 1,
  BuiltIn = 2,
  Enumeration = 4,
  Local = 8,
  ErrorCode = 16,
};
OSTEL_BITSET_OPERATORS(ConstantKind)

// Where a data type declaration comes from (not the type system's kind of a descriptor).
enum class DataTypeKind : std::uint64_t {
  None = 0,
  System = 1,
  BuiltIn = 2,
  UserDefined = 4,
  GenericInstantiation = 8,
};
OSTEL_BITSET_OPERATORS(DataTypeKind)

enum class FunctionKind : std::uint64_t {
  None = 0,
  System = 1,
  Local = 2,
  GenericInstantiation = 4,
};
OSTEL_BITSET_OPERATORS(FunctionKind)

enum class ParameterKind : std::uint64_t {
  None = 0,
  System = 1,
  Local = 2,
};
OSTEL_BITSET_OPERATORS(ParameterKind)

enum class VariableKind : std::uint64_t {
  None = 0,
  System = 1,
  Return = 2,
  Local = 4,
};
OSTEL_BITSET_OPERATORS(VariableKind)

std::string String(IdentifierKind v);
std::string String(UsageMode v);
std::string String(ConstantKind v);
std::string String(DataTypeKind v);
std::string String(FunctionKind v);
std::string String(ParameterKind v);
std::string String(VariableKind v);

}  // namespace vorn::ast
