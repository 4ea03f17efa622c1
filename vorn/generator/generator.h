// The generator: lowers one analyzed syntax tree into one quarvel unit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "ostel/support/json.h"
#include "ostel/token/handler.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/ast/ast.h"

namespace vorn::generator {

using ostel::support::Error;

// An imported library's start-up routine and the libraries whose routines must run first.
struct LibraryInitializer {
  // The library's name, the key of the ordering.
  std::string Name;
  // The routine's name, the call target.
  std::string Initializer;
  std::vector<std::string> Requires;
};

// What generation counted, one counter per event, in export order: X(field, report label); the
// export keys are the field names.
#define VORN_GENERATOR_COUNTERS(X)                                                   \
  X(TensorOperandCopiesElided, "Tensor operand copies elided")                       \
  X(TensorResultCopiesElided, "Tensor result copies elided")                         \
  X(TensorSmallShapeOperationsInlined, "Tensor small-shape operations inlined")      \
  X(TapeOperandEvaluationsSkipped, "Tape operand evaluations skipped")               \
  X(GeneratorsLoweredStackful, "Generators lowered as stackful")                     \
  X(GeneratorsLoweredStruct, "Generators lowered as struct")                         \
  X(GeneratorsFallbackDefers, "Generator fallbacks: defers")                         \
  X(GeneratorsFallbackAddressOf, "Generator fallbacks: address taken")               \
  X(GeneratorsFallbackState, "Generator fallbacks: non-ordinal state")               \
  X(GeneratorsFallbackEmitInLoop, "Generator fallbacks: emit inside for-in")         \
  X(GeneratorsFallbackSuspends, "Generator fallbacks: suspending extent")            \
  X(GeneratorsFallbackNested, "Generator fallbacks: nested routines")                \
  X(GeneratorsFallbackOuter, "Generator fallbacks: nested generator")                \
  X(GeneratorsFallbackValueBound, "Generator fallbacks: bound to a stream variable") \
  X(GeneratorsFallbackFails, "Generator fallbacks: failure channel")                 \
  X(GeneratorsFallbackElement, "Generator fallbacks: aggregate element")

struct CodeGenerationResult {
#define VORN_GENERATOR_COUNTER_FIELD(name, label) std::int64_t name = 0;
  VORN_GENERATOR_COUNTERS(VORN_GENERATOR_COUNTER_FIELD)
#undef VORN_GENERATOR_COUNTER_FIELD

  CodeGenerationResult& operator+=(const CodeGenerationResult& other);

  // Every counter under its field name, in field order.
  ostel::support::Json ExportJson() const;
};

class Generator {
 public:
  virtual ~Generator() = default;
  virtual CodeGenerationResult CodeGeneration() const = 0;
  // Lowers the tree. Gives 11001 wrapping the symbol configuration's error when that fails, and
  // the 11016 stop at the construct's token when the tree holds a construct that is not lowered
  // yet; a broken invariant is raised as an internal error.
  virtual Error Generate() = 0;
  // The unit being filled; complete once Generate succeeded.
  virtual std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> GetIntermediateCodeUnit() const = 0;
};

struct GeneratorOptions {
  ostel::platform::OutputKind CompilationKind = ostel::platform::OutputKind::None;
  ostel::platform::OutputKind BinaryKind = ostel::platform::OutputKind::None;
  std::string BinaryName;
  ostel::platform::StringEncoding StringEncoding{};
  ostel::platform::Optimization Optimization{};
  bool Multicore = false;
  std::int64_t CarrierCount = 0;
  std::vector<LibraryInitializer> LibraryInitializers;
  // Library name → the id that library's own build gave one of its error domains → this build's
  // id of that domain: a failure word from the library's functions is rewritten by it.
  std::map<std::string, std::map<std::int32_t, std::int32_t>> LibraryDomainIds;
};

// A generator over the analyzed root block with a new empty unit. The token handler reports under
// the generator's component and message table from now on.
std::unique_ptr<Generator> NewGenerator(ast::Block* root, std::shared_ptr<ostel::token::TokenHandler> tokenHandler,
                                        GeneratorOptions options);

}  // namespace vorn::generator
