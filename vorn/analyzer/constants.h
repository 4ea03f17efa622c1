// Constant values in the analyzer: whether a value can stand as a literal of a type, the
// re-representation of a folded scalar in its declared type, ordinal verdicts, and the evaluator
// that computes a constant expression over a stack of typed values.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/symbol.h"

namespace ostel::token {
class TokenHandler;
}
namespace ostel::typesystem {
class TypeRegistry;
}
namespace vorn::ast {
class Block;
class Expression;
class Node;
}  // namespace vorn::ast

namespace vorn::analyzer {

using ostel::support::Error;
using ostel::typesystem::TypeDescriptor;

// The word integers: 64 bits, held apart from the 64-bit alternatives.
using SignedWordInteger = long long;
using UnsignedWordInteger = unsigned long long;
static_assert(!std::is_same_v<SignedWordInteger, std::int64_t> && sizeof(SignedWordInteger) == 8,
              "the word integers need a 64-bit type of their own");

// The element values of an array constant, in order; the tree's record, which the generator reads.
using ArrayConstantValue = ast::ArrayConstantValue;

// ---- Representability and canonicalization -------------------------------------------------------

bool literalValueRepresentableForDataType(const std::any& value, const TypeDescriptor* type);
// The primitive (or built-in string) type whose range a literal of the type must fit.
std::pair<const TypeDescriptor*, bool> literalStorageDataType(const TypeDescriptor* type);
std::pair<std::uint64_t, bool> literalValueAsUnsignedInteger64(const std::any& value);
// The value in the representation the type's printed name selects.
std::pair<std::any, bool> canonicalizeConstantValueForType(const std::any& value, const TypeDescriptor* type);

// ---- Ordinal verdicts ------------------------------------------------------------------------

enum class ordinalVerdict : std::int32_t {
  Incompatible = 0,
  SameType = 1,
  Assignable = 2,
  ConstantInside = 3,
  ConstantOutside = 4,
};
inline bool IsCompatible(ordinalVerdict verdict) {
  return verdict == ordinalVerdict::SameType || verdict == ordinalVerdict::Assignable ||
         verdict == ordinalVerdict::ConstantInside;
}

ordinalVerdict classifyOrdinalExpressionTargetCompatibility(const TypeDescriptor* source, const TypeDescriptor* target,
                                                            std::optional<std::int64_t> constant);
// The same verdict for a constant whose type the caller has already found neither equal nor
// assignable to the target, which spares both type comparisons: where the value lies.
ordinalVerdict classifyOrdinalConstantTargetCompatibility(const TypeDescriptor* source, const TypeDescriptor* target,
                                                          std::int64_t constant);
// Whether an operand of type `source` needs its constant value for its verdict against `target`:
// a constant whose type is neither the target nor assignable to it. A caller evaluates the value
// only then and hands it to classifyOrdinalOperandTargetCompatibility.
bool ordinalVerdictNeedsValue(const ast::Expression* expression, const TypeDescriptor* source,
                              const TypeDescriptor* target);
// The verdict for such an operand: where its value lies when the caller evaluated one, else what
// the types alone give.
ordinalVerdict classifyOrdinalOperandTargetCompatibility(const TypeDescriptor* source, const TypeDescriptor* target,
                                                         std::optional<std::int64_t> value);
bool constantValueFitsOrdinalTarget(std::int64_t value, const TypeDescriptor* target);
std::pair<std::int64_t, bool> toOrdinalInteger64(const std::any& value);
// A literal's ordinal value and type, as its evaluation would give them (a literal is its own
// value), read without one; none for any other expression or a value that is no ordinal.
std::optional<std::pair<std::int64_t, const TypeDescriptor*>> literalOrdinal(ast::Expression* expression);
std::pair<std::int64_t, bool> tryEvaluateConstantOrdinalExpressionInContext(ast::Expression* expression,
                                                                            ast::Block* block,
                                                                            ostel::token::TokenHandler* handler);
// The verdict and the evaluated constant (0 when none).
std::pair<ordinalVerdict, std::int64_t> ordinalDoctrineVerdictInContext(ast::Expression* expression,
                                                                         const TypeDescriptor* source,
                                                                         const TypeDescriptor* target, ast::Block* block,
                                                                         ostel::token::TokenHandler* handler);

// ---- The evaluator ---------------------------------------------------------------------------

struct calculationEntry {
  std::any value;
  const TypeDescriptor* dataType = nullptr;
};

// The record of one evaluation: the first error ends it.
class calculationResult {
 public:
  calculationResult(ostel::token::TokenHandler* handler, const ostel::typesystem::TypeRegistry* registry)
      : tokenHandler(handler), typeRegistry(registry) {}

  // Removes the top entry; an empty stack is internal error 5015, naming the step's node kind.
  calculationEntry Pop(const ast::Node* step);
  struct alignment {
    std::any left;
    std::any right;
    const TypeDescriptor* common = nullptr;
    Error err;
  };
  alignment alignOperandsForImplicitPromotion(const std::any& leftValue, const TypeDescriptor* leftType,
                                              const std::any& rightValue, const TypeDescriptor* rightType,
                                              const ast::Node* node);
  bool Valid() const;
  std::any Value() const;
  const TypeDescriptor* DataType() const;

  Error err;
  ostel::token::TokenHandler* tokenHandler;
  const ostel::typesystem::TypeRegistry* typeRegistry;
  std::vector<calculationEntry> stack;
};

// A compile-time integer result meant for a wide-integer target: the value with the target type
// when it fits exactly, else no value, the unknown type and evaluation error 4024. Any other
// result passes unchanged.
std::tuple<std::any, const TypeDescriptor*, Error> adoptWideFoldResult(const std::any& value,
                                                                      const TypeDescriptor* resultType,
                                                                      const TypeDescriptor* target);
// One evaluation step over the node (walked in post-order).
void calculateConstantExpressionValue(ast::Node* node, calculationResult& context);
// Walks the subtree in post-order with the step, without recursion.
void evaluateSubtree(ast::Node* node, calculationResult& context);
// The registry the expression's evaluation reads: its block's, else the fallback's. A literal's
// evaluation reads none (it is its own value), which spares the search for its unit's registry.
const ostel::typesystem::TypeRegistry* evaluationRegistry(ast::Expression* expression, ast::Block* fallback);

}  // namespace vorn::analyzer
