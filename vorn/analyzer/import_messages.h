// The codes of the findings of the import, qualified-name, constant and routine declarations.
#pragma once

#include "vorn/analyzer/messages.h"

namespace vorn::analyzer {

// Imports.
constexpr Failure kNamespaceNotFound = 5020;
constexpr Failure kNothingPublishedForName = 5021;
constexpr Failure kNothingPublishedForWildcard = 5022;
constexpr Failure kSelfImport = 5023;
constexpr Failure kWildcardWithAlias = 5024;
constexpr Failure kImportAppendFailed = 5026;
constexpr Failure kImportedDeclarationKindUnsupported = 5028;
constexpr Failure kImportReservedName = 5088;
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

}  // namespace vorn::analyzer
