// The message table of the interop contracts (codes 401-535) and the diagnostic that every check,
// load and resolution of the package hands back: a general error of component interop, severity
// error, with the code's text filled by position and, where there is one, the inner error (a file
// read or a JSON parse failure) kept for unwrapping.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace vorn::interop {

using ostel::errors::Failure;

// The package's table: code → message text.
const ostel::errors::FailureMap& Failures();

template <class... A>
ostel::support::Error NewInteropError(Failure code, ostel::support::Error inner, A&&... args) {
  return ostel::errors::NewGeneralError(ostel::errors::Component::Interop, Failures(),
                                        ostel::errors::Severity::Error, code, std::move(inner),
                                        std::forward<A>(args)...);
}

// The codes raised while contracts are made, loaded, merged and validated.
inline constexpr Failure kInvalidExternalLinkProfile = 401;
inline constexpr Failure kMissingLinkProfile = 402;
inline constexpr Failure kMissingContractPayload = 403;
inline constexpr Failure kDefaultContractsLoadFailed = 404;
inline constexpr Failure kDefaultContractsParseFailed = 405;
inline constexpr Failure kAdditionalContractsLoadFailed = 406;
inline constexpr Failure kAdditionalContractsParseFailed = 407;
inline constexpr Failure kConstPointerPassingMode = 416;
inline constexpr Failure kUnsupportedTypeKind = 424;
inline constexpr Failure kInvalidFieldContract = 425;
inline constexpr Failure kInvalidEnumLiteral = 426;
inline constexpr Failure kMissingDimensionIndexType = 428;
inline constexpr Failure kMissingArrayElementType = 435;
inline constexpr Failure kMissingArrayDimensions = 436;
inline constexpr Failure kMissingSetElementType = 437;
inline constexpr Failure kMissingSubrangeBaseType = 438;
inline constexpr Failure kMissingSubrangeBounds = 439;
inline constexpr Failure kInvalidDimensionBounds = 440;
inline constexpr Failure kUnsupportedUpperBound = 442;
inline constexpr Failure kInvalidSubrangeBounds = 445;
inline constexpr Failure kDuplicateTypeContract = 448;
inline constexpr Failure kInvalidFingerprintVersion = 449;
inline constexpr Failure kDuplicateConstantContract = 451;
inline constexpr Failure kMissingConstantName = 453;
inline constexpr Failure kMissingConstantType = 454;
inline constexpr Failure kMissingConstantValue = 455;
inline constexpr Failure kDuplicateContractIdentifier = 458;
inline constexpr Failure kContractAbiMismatch = 460;
inline constexpr Failure kDuplicateLibraryName = 462;
inline constexpr Failure kMissingLanguage = 463;
inline constexpr Failure kUnsupportedLanguage = 464;
inline constexpr Failure kDuplicateFunctionInLibrary = 465;
inline constexpr Failure kDuplicateFunctionAcrossLibraries = 466;
inline constexpr Failure kDuplicateExternalFunctionName = 467;
inline constexpr Failure kUnnamedGenericTemplate = 485;
inline constexpr Failure kInvalidGenericTemplateKind = 486;
inline constexpr Failure kMissingGenericTemplateBody = 487;
inline constexpr Failure kUnnamedTemplateParameter = 488;
inline constexpr Failure kDuplicateGenericTemplate = 489;
inline constexpr Failure kMissingBitsetBounds = 492;
inline constexpr Failure kInvalidBitsetBounds = 493;
inline constexpr Failure kMissingBitrecordBounds = 494;
inline constexpr Failure kInvalidBitrecordBounds = 495;
inline constexpr Failure kMissingBitFields = 496;
inline constexpr Failure kInvalidBitField = 497;
inline constexpr Failure kInvalidBitFieldWindow = 498;
inline constexpr Failure kFormatStringIndexOutOfRange = 508;
inline constexpr Failure kFormatStringIndexWithoutMode = 509;
inline constexpr Failure kValueWithPerArchitectureValues = 510;
inline constexpr Failure kUnknownValueArchitecture = 511;
inline constexpr Failure kVariantsOnNonRecord = 512;
inline constexpr Failure kVariantsWithFields = 513;
inline constexpr Failure kUnknownVariantArchitecture = 514;
inline constexpr Failure kMissingVariantArchitecture = 515;
inline constexpr Failure kInvalidErrorDomainCode = 519;
inline constexpr Failure kWideIntegerTooNarrow = 524;
inline constexpr Failure kAliasWithoutTarget = 533;
inline constexpr Failure kMultipleValueForms = 534;
inline constexpr Failure kUnknownValueEncoding = 535;

}  // namespace vorn::interop
