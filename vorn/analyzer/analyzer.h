// The semantic analyzer's outward interface: one analyzer object per unit and pass, made by the
// driver with the unit's tree, token handler and resolution map, and asked once to perform its
// pass. Only the tree (rewritten in place) and the resolution map outlive a call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "ostel/platform/platform.h"
#include "ostel/support/identity_table.h"
#include "ostel/support/json.h"

namespace ostel::token {
class TokenHandler;
class TokenStream;
}  // namespace ostel::token
namespace vorn::ast {
class Block;
class Declaration;
class GlobalRegistry;
class NodeArena;
}  // namespace vorn::ast

namespace vorn::analyzer {

// The pass numbers.
using AnalyzerPass = std::int64_t;
inline constexpr AnalyzerPass kShallowPass = 1;
inline constexpr AnalyzerPass kImportAttachPass = 2;
inline constexpr AnalyzerPass kResolveDeferredPass = 3;
inline constexpr AnalyzerPass kDeepPass = 4;
inline constexpr AnalyzerPass kLoweringPass = 5;
inline constexpr AnalyzerPass kTypeCoercionPass = 6;
inline constexpr AnalyzerPass kConstantFoldingPass = 7;
inline constexpr AnalyzerPass kWarnPass = 8;

// Where a declaration stands in its resolution.
enum class DeclarationResolutionState : std::int32_t {
  Unknown = 0,
  Resolved = 1,
  DeferredImport = 2,
  Failed = 3,
};
// "unknown", "resolved", "deferred import", "failed"; the empty text for any other value.
std::string String(DeclarationResolutionState state);

// The resolution states of a unit's declarations, keyed by identity. It serves lookups and fixed
// points only: nothing that reaches a diagnostic or the tree iterates it. A declaration absent from
// the map is unknown.
using DeclarationResolution = ostel::support::IdentityMap<ast::Declaration, DeclarationResolutionState>;

// The counters of the constant-folding pass: X(field, export key, report label), in field order.
// The folded bitset constructors are exported but not reported (no label).
#define VORN_CONSTANT_FOLDING_COUNTERS(X)                                                             \
  X(ArithmeticOperationsFolded, "arithmetic_operations_folded", "Arithmetic operations folded")       \
  X(UnaryArithmeticOperationsFolded, "unary_arithmetic_operations_folded",                            \
    "Unary arithmetic operations folded")                                                             \
  X(ComparisonOperationsFolded, "comparison_operations_folded", "Comparison operations folded")       \
  X(SetMembershipComparisonsFolded, "set_membership_comparisons_folded",                              \
    "Set-membership comparisons folded")                                                              \
  X(BitsetConstructorsFolded, "bitset_constructors_folded", "")                                       \
  X(LogicalOperationsFolded, "logical_operations_folded", "Logical operations folded")                \
  X(UnaryLogicalOperationsFolded, "unary_logical_operations_folded", "Unary logical operations folded") \
  X(ConversionOperationsFolded, "conversion_operations_folded", "Conversion operations folded")

struct ConstantFoldingResult {
#define VORN_CONSTANT_FOLDING_FIELD(field, key, label) std::int64_t field = 0;
  VORN_CONSTANT_FOLDING_COUNTERS(VORN_CONSTANT_FOLDING_FIELD)
#undef VORN_CONSTANT_FOLDING_FIELD

  ConstantFoldingResult& operator+=(const ConstantFoldingResult& other);
  bool operator==(const ConstantFoldingResult&) const = default;

  // Every counter under its export key, in field order.
  ostel::support::Json ExportJson() const;
};

// Where the text of a template grafted from a library was written: the library's source name and
// the stream of the re-parsed text, whose lines are that source's. Keyed by the supplement
// identifier its functions carry.
struct TemplateSource {
  std::string Name;
  std::shared_ptr<const ostel::token::TokenStream> Tokens;
};
using TemplateSources = std::map<std::int64_t, TemplateSource>;

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // The folding counters of the call; all zero unless the folding pass ran in it.
  virtual analyzer::ConstantFoldingResult ConstantFoldingResult() const = 0;
  // The error domains first built in the unit's generic instances by the call (the deep pass
  // makes the instances).
  virtual std::int32_t InstanceErrorDomainCount() const = 0;
  // Runs one pass. Findings are diagnostics in the unit's error handler; a broken invariant is an
  // internal error thrown as a Panic.
  virtual void PerformSemanticAnalysis(AnalyzerPass pass) = 0;
  // The sources of the unit's grafted templates, so that a finding inside an instance of one can
  // say where in the library it stands.
  virtual void SetTemplateSources(TemplateSources sources) = 0;
};

// A new analyzer over one unit. It hands the analyzer's message table to the token handler under
// the analyzer component first, so every diagnostic the handler makes from now on is the
// analyzer's. Nodes the analyzer makes go into the arena, beside the tree's own. Without a
// resolution map the call works on a new empty one that is lost when it returns.
std::unique_ptr<Analyzer> NewAnalyzer(ast::NodeArena* arena, ast::Block* block, ostel::token::TokenHandler* tokenHandler,
                                      ast::GlobalRegistry* globalRegistry, DeclarationResolution* declarationResolution,
                                      ostel::platform::OutputKind outputBinaryKind,
                                      ostel::platform::OutputKind outputCompilationKind, std::string outputBinaryName,
                                      std::string outputCompilationName, ostel::platform::Optimization optimization,
                                      bool remarks, bool fixedArena, bool importAttachFinal,
                                      std::int32_t errorDomainsBefore = 0,
                                      std::optional<std::int32_t> instanceErrorDomainsBefore = std::nullopt);

// The error-domain type expressions of a unit's tree, after synthesis: the units of a binary
// number their domains one after another in source order, so that no two domains share an id.
// The domains that generic instances build (their type expressions are copies made in the deep
// pass) come after all of those, numbered by the units' deep passes in source order: ids from
// `instanceErrorDomainsBefore` up, and without it from the end of the unit's own.
std::int32_t CountErrorDomainTypeExpressions(ast::Block* root);

// The number of import declarations of the map that wait for their namespace.
std::int64_t WaitingImportCount(const DeclarationResolution& resolution);

}  // namespace vorn::analyzer
