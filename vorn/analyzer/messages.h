// The analyzer's message table and the internal-error form. User findings are reported through
// the analysis's reporting operations; a broken invariant is raised here and thrown to the driver.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace vorn::analyzer {

using ostel::errors::Failure;
using ostel::support::Error;

// Internal errors and the findings the analyzer's core reports by name.
constexpr Failure kSemanticAnalyzerUndefinedState = 5001;
constexpr Failure kStaticAnalyzerUndefinedState = 5002;
constexpr Failure kConstantFoldingUndefinedState = 5003;
constexpr Failure kTypeCoercionInvalidState = 5004;
constexpr Failure kLoweringInvalidState = 5005;
constexpr Failure kConstantDeclarationTraversalFailed = 5014;
constexpr Failure kEvaluationStackUnderflow = 5015;
constexpr Failure kUnrecognizedExpressionKind = 5017;
constexpr Failure kImportedDeclarationInvalidType = 5029;
constexpr Failure kImportedNameTypeConflict = 5030;
constexpr Failure kDataTypeDefinitionNotFound = 5032;
constexpr Failure kDataTypeDefinitionUnresolved = 5033;
constexpr Failure kInvalidEvaluationResult = 5081;
constexpr Failure kInvalidEvaluationDataType = 5082;
constexpr Failure kInvalidResolutionTransition = 5187;
constexpr Failure kDeclarationStillWaiting = 5188;
constexpr Failure kOrdinalConstantOutsideDomain = 5233;
constexpr Failure kStreamTypeCannotBeNamed = 5422;
constexpr Failure kTemplateArgumentCount = 5427;
constexpr Failure kNotAGenericType = 5428;
constexpr Failure kTemplateNeedsArguments = 5432;
constexpr Failure kTemplateComputedDimension = 5433;
constexpr Failure kTemplateArgumentMisfit = 5434;
constexpr Failure kDeviceTensorInSignature = 5478;
constexpr Failure kDeviceTensorOutsideLocals = 5479;

// The message table: every code 5001-5545 except the thirteen gaps, each with its text.
const ostel::errors::FailureMap& Failures();

// Builds the package's tables; the driver calls it once before any analysis, so that every table
// is only read while units are analyzed in parallel.
void BuildPackageTables();

// Raises internal error `code`: a fatal general error of the analyzer component, with the cause
// (the error of a failed walk, or none) and the arguments, thrown as a Panic.
template <class... A>
[[noreturn]] void RaiseInternalError(Failure code, Error cause, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Analyzer, Failures(), code, std::move(cause),
                            std::forward<A>(args)...);
}

}  // namespace vorn::analyzer
