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

// The arguments fill the message by position, so a caller must keep the order its text expects: an
// offset mismatch passes the field, type, library, stated offset and computed offset. Pass nullptr
// as inner when no earlier error lies behind this one.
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
// Needs a recognised mode first: an unknown mode text on a const_pointer parameter is reported as
// 412 instead.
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
// Versions 1 and 2 are accepted and 0 selects the latest, so a stated 3 gives this code.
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

// The codes raised while contracts are resolved into the type system.
inline constexpr Failure kUnexpectedStringEncoding = 408;
// An intrinsic is exempt, because it may have no linkage symbol at all.
inline constexpr Failure kUnresolvedExternalName = 409;
// Mode texts are compared exactly, with no trimming or case folding, so a trailing space is enough
// to raise this.
inline constexpr Failure kUnsupportedPassingMode = 412;
// The return mode, unlike a passing mode, is trimmed and lowercased first. Blank text skips the
// check, and anything but "register" or "hidden_return" ends here.
inline constexpr Failure kUnsupportedAggregateReturnMode = 413;
// A stated mode needs a structure, array or set as the result, so "register" on an integer result
// is refused.
inline constexpr Failure kAggregateReturnModeWithoutAggregate = 414;
// Raised in both directions: "register" for a result that goes through memory, and "hidden_return"
// for one that does not.
inline constexpr Failure kAggregateReturnModeMismatch = 415;
inline constexpr Failure kConstantValueNeedsPointerOrPlain = 417;
// C has no array values in calls: an array parameter becomes a pointer, and a function cannot
// return an array. The code therefore covers both by-value array parameters and array results.
inline constexpr Failure kArrayByValueInC = 418;
inline constexpr Failure kInvalidTypeReferenceKind = 419;
inline constexpr Failure kInvalidTypeReferencePayload = 420;
inline constexpr Failure kInvalidNamedTypeReference = 421;
inline constexpr Failure kTypeContractNotFound = 422;
inline constexpr Failure kCyclicTypeContract = 423;
inline constexpr Failure kNonOrdinalDimensionIndex = 429;
inline constexpr Failure kInfiniteDimensionIndex = 430;
inline constexpr Failure kNonIntegralEnumBase = 431;
inline constexpr Failure kNonOrdinalSetElement = 432;
inline constexpr Failure kInfiniteSetElement = 433;
inline constexpr Failure kNonOrdinalSubrangeBase = 434;
inline constexpr Failure kUnsupportedDimensionSpan = 441;
inline constexpr Failure kDimensionLowerBoundOutsideDomain = 443;
inline constexpr Failure kDimensionUpperBoundOutsideDomain = 444;
inline constexpr Failure kSubrangeLowerBoundOutsideDomain = 446;
inline constexpr Failure kSubrangeUpperBoundOutsideDomain = 447;
// Both fingerprints are trimmed and lowercased before the comparison, so letter case or outer
// spaces do not cause it.
inline constexpr Failure kFingerprintMismatch = 450;
inline constexpr Failure kInvalidConstantValue = 456;
inline constexpr Failure kUnsupportedConstantType = 457;
// A stated size of 0 or less counts as unstated. The alignment check behind 469 follows the same
// rule.
inline constexpr Failure kLayoutSizeMismatch = 468;
inline constexpr Failure kLayoutAlignmentMismatch = 469;
// Reached only when the layout lists at least one field; a size and alignment alone may be stated
// for other types.
inline constexpr Failure kFieldLayoutNeedsStructure = 470;
inline constexpr Failure kFieldLayoutUnknownField = 471;
// Stops at the first stated field whose offset differs. Fields that the layout does not list are
// not compared.
inline constexpr Failure kFieldLayoutOffsetMismatch = 472;
inline constexpr Failure kNilConstantValue = 473;
inline constexpr Failure kExpectedBooleanLiteral = 474;
inline constexpr Failure kExpectedStringLiteral = 475;
inline constexpr Failure kUnsupportedConstantTargetType = 476;
inline constexpr Failure kEnumLiteralNotFound = 477;
inline constexpr Failure kEnumOrdinalWithoutLiteral = 478;
inline constexpr Failure kSubrangeOrdinalOutsideDomain = 479;
inline constexpr Failure kExpectedIntegerLiteral = 480;
inline constexpr Failure kIntegerLiteralOutOfRange = 481;
inline constexpr Failure kExpectedUnsignedLiteral = 482;
inline constexpr Failure kUnsignedLiteralOutOfRange = 483;
inline constexpr Failure kExpectedFloatingLiteral = 484;
inline constexpr Failure kUnknownIntrinsicKind = 490;
// The type of an intrinsic is built from its kind, so its contract may state neither parameters
// nor a return type.
inline constexpr Failure kIntrinsicWithSignature = 491;
inline constexpr Failure kInadmissibleBitFieldType = 499;
inline constexpr Failure kBitrecordWidthMismatch = 500;
inline constexpr Failure kBitFieldWindowMismatch = 501;
inline constexpr Failure kNoVariantForArchitecture = 516;
// Dynamic arrays of strings are exempt; other dynamic arrays are refused as parameters of a C
// library.
inline constexpr Failure kDynamicArrayInC = 517;
// A parking function needs a symbol that starts with "__vorn_". An empty symbol fails as well,
// even where an intrinsic is named.
inline constexpr Failure kParkingWithoutShim = 518;
inline constexpr Failure kErrorDomainRangeExceeded = 520;
// A blank convention also ends here, unless the library's language is vorn.
inline constexpr Failure kUnknownErrorConvention = 521;
// Tested before the domain is looked up, so an aggregate result is reported even if the library
// has no error domain either.
inline constexpr Failure kErrorConventionOnAggregate = 522;
// The function states an error contract but names no domain, and its library declares none to fall
// back on.
inline constexpr Failure kNoErrorDomain = 523;
inline constexpr Failure kWideIntegerTooLarge = 525;
inline constexpr Failure kWideIntegerAcrossCOnArm64 = 526;
inline constexpr Failure kWideIntegerFieldAcrossCOnArm64 = 527;
inline constexpr Failure kUnexportedSurfaceType = 528;
// The size must exceed 16 bytes: a 16-byte structure is refused, while a plain 24-byte one is
// accepted.
inline constexpr Failure kConstantAddressNeedsWideAggregate = 529;
inline constexpr Failure kInvalidCallbackSlotClass = 530;
inline constexpr Failure kCallbackSlotNeedsVoidPointer = 531;
inline constexpr Failure kInvalidUserdataIndex = 532;
inline constexpr Failure kSurrogateUnicodeLiteral = 536;
// Raised only for the x86-64 System V ABI, and only for aggregates of at most 16 bytes.
inline constexpr Failure kUnclassifiableAggregate = 537;
// Concerns a domain that the function names itself; the library's default is already picked by its
// "error_domain" kind.
inline constexpr Failure kNotAnErrorDomain = 538;
inline constexpr Failure kNamedTypesTooDeep = 539;
inline constexpr Failure kLibraryDomainIdOutOfRange = 540;
inline constexpr Failure kLibraryDomainIdRepeated = 541;

// The codes of the manifest of the system contracts and of the unit's queries.
inline constexpr Failure kFunctionNotFoundInLibrary = 461;
inline constexpr Failure kManifestLoadFailed = 502;
inline constexpr Failure kManifestParseFailed = 503;
inline constexpr Failure kManifestNamespaceUnnamed = 504;
inline constexpr Failure kManifestNamespaceDuplicate = 505;
inline constexpr Failure kManifestNamespaceCollidesWithLibrary = 506;
inline constexpr Failure kManifestSymbolWithoutPartition = 507;

}  // namespace vorn::interop
