// The codes of the findings of the import, qualified-name, constant, routine and parameter
// declarations.
#pragma once

#include "vorn/analyzer/messages.h"

namespace vorn::analyzer {

// Imports.
constexpr Failure kNamespaceNotFound = 5020;
// Reported for a single name, with or without an alias, when the namespace exists but publishes
// nothing under that name.
constexpr Failure kNothingPublishedForName = 5021;
// The wildcard counterpart; a namespace that offers only generic templates is exempt as long as
// the import has no alias.
constexpr Failure kNothingPublishedForWildcard = 5022;
// The namespace equals the name of the compilation being analysed.
constexpr Failure kSelfImport = 5023;
// Comes after the tests for a missing namespace and for an empty one, so those findings take
// precedence.
constexpr Failure kWildcardWithAlias = 5024;
// Carries the namespace and the error that the block gave when a view was appended.
constexpr Failure kImportAppendFailed = 5026;
// Covers both a published kind that cannot be imported and a declaration for which no view could
// be made.
constexpr Failure kImportedDeclarationKindUnsupported = 5028;
// One finding for each protected local name, so a wildcard can report several at the same
// position.
constexpr Failure kImportReservedName = 5088;
// Names the routine or symbol and the namespace that it already came from.
constexpr Failure kAlreadyImported = 5415;
constexpr Failure kAliasedGenericTemplate = 5435;

// Qualified names.
constexpr Failure kQualifiedNameNeedsNamespace = 5436;
constexpr Failure kNotAnExportedMember = 5437;
constexpr Failure kQualifiedGenericTemplate = 5438;

// Constants.
constexpr Failure kConstantDataTypeNotFound = 5031;
constexpr Failure kConstantTypeNotInferred = 5078;
constexpr Failure kConstantNotCompileTime = 5079;
constexpr Failure kConstantEvaluationFailed = 5080;
constexpr Failure kConstantNameReserved = 5089;
constexpr Failure kTypedConstantShape = 5355;
constexpr Failure kTypedArrayConstantCount = 5356;
constexpr Failure kTypedConstantNotRepresentable = 5357;

// Functions, procedures, tasks, generators and callbacks.
constexpr Failure kFunctionNameReserved = 5092;
constexpr Failure kProcedureNameReserved = 5093;
constexpr Failure kFunctionResultTypeNotFound = 5094;
constexpr Failure kFunctionLocalResultType = 5207;
constexpr Failure kTaskParameterNotPlain = 5318;
constexpr Failure kNestedGenericTask = 5319;
constexpr Failure kGeneratorParameterNotPlain = 5370;
constexpr Failure kFunctionAnswersStream = 5414;
constexpr Failure kSubprogramInGenericScope = 5424;
constexpr Failure kGenericCallback = 5510;
constexpr Failure kExportedCallback = 5511;
constexpr Failure kFallibleCallback = 5512;

// Parameters.
constexpr Failure kParameterNameReserved = 5090;
constexpr Failure kFunctionParameterTypeNotFound = 5095;
constexpr Failure kProcedureParameterTypeNotFound = 5096;
constexpr Failure kConstantParameterNotPlain = 5097;
constexpr Failure kFunctionLocalParameterType = 5206;
constexpr Failure kConformantBoundType = 5346;
constexpr Failure kConformantElementType = 5347;
constexpr Failure kStreamParameterMisplaced = 5389;
constexpr Failure kConstantOwningParameter = 5542;
constexpr Failure kConstantStringParameter = 5543;

}  // namespace vorn::analyzer
