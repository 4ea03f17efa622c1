// The quality gate: the compiler's optional self-check of its own invariants. The tree gate checks
// the analyzed syntax tree, the code gate the generated and the placed intermediate code; every
// broken invariant is a fatal finding in the unit's error report. The gates only read what they
// check, and they never decide anything: the driver stops the compilation when a gate added
// findings.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "holvet/emitter/backend/backend.h"
#include "ostel/errors/errors.h"
#include "ostel/token/handler.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/quality/failures.h"

namespace holvet::placement {
class Result;
}
namespace quarvel::intermediate {
class IntermediateCodeUnit;
}
namespace vorn::ast {
class Block;
}

namespace vorn::quality {

using ostel::errors::Component;
using ostel::errors::Failure;
using ostel::errors::FailureMap;
using ostel::support::Arg;
using ostel::support::Error;

// The codes the tree gate raises, under the analyzer component.
enum class TreeFailure : Failure {
#define VORN_QUALITY_FAILURE_ENUM(name, code, text) name = code,
  VORN_QUALITY_TREE_FAILURES(VORN_QUALITY_FAILURE_ENUM)
};
// The codes the code gate raises, under the intermediate component.
enum class CodeFailure : Failure {
  VORN_QUALITY_CODE_FAILURES(VORN_QUALITY_FAILURE_ENUM)
#undef VORN_QUALITY_FAILURE_ENUM
};

// The gates' message tables, made on first use and only read afterwards.
const FailureMap& TreeFailures();
const FailureMap& CodeFailures();

// Reports one finding with severity fatal: a source error at the token when the handler knows the
// index, else a general error without position.
void appendQualityGateError(ostel::token::TokenHandler& tokenHandler, Component component, const FailureMap& failures,
                            Failure code, std::int64_t tokenIndex, std::span<const Arg> arguments);

// Whether the target's lowering has a form for an operand of the family and type. It is called
// from several workers at once.
using OperandAdmission =
    std::function<bool(holvet::emitter::backend::OperandFamily family, const ostel::typesystem::TypeDescriptor* type)>;

// The tree gate over a unit's analyzed tree. An absent map counts as an empty one. A gate without
// a tree or a token handler raises the internal error 5190.
void ValidateAbstractSyntaxQualityGate(ast::Block* tree, ostel::token::TokenHandler* tokenHandler,
                                       const analyzer::DeclarationResolution* declarationResolution);
// The code gate over the code IR generation made, and over the placed code with its placement. A
// gate without its unit, token handler or admission test, or the placed one without a placement,
// raises the internal error 10019.
void ValidateGeneratedIntermediateCodeQualityGate(const quarvel::intermediate::IntermediateCodeUnit* code,
                                                  ostel::token::TokenHandler* tokenHandler,
                                                  const OperandAdmission& admitsOperand);
void ValidatePlacedIntermediateCodeQualityGate(const quarvel::intermediate::IntermediateCodeUnit* code,
                                               const holvet::placement::Result* placement,
                                               ostel::token::TokenHandler* tokenHandler,
                                               const OperandAdmission& admitsOperand);

}  // namespace vorn::quality
