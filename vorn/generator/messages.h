// The generator's message table and the two ways it reports: a broken invariant is raised as an
// internal error, and a construct it does not lower yet ends generation with the 11016 stop.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace vorn::generator {

using ostel::errors::Failure;
using ostel::support::Error;

constexpr Failure kGenerationFailed = 11001;
constexpr Failure kUnrecognizedIdentifierKind = 11002;
constexpr Failure kUnexpectedSymbolEntryKind = 11003;
constexpr Failure kUnexpectedResult = 11011;
constexpr Failure kExpectedAbstractSyntaxSymbol = 11012;
constexpr Failure kExpectedIntermediateCodeSymbol = 11013;
constexpr Failure kSignatureWithoutGlobalName = 11014;
constexpr Failure kDereferenceOfNonPointer = 11015;
constexpr Failure kUnsupportedNode = 11016;
constexpr Failure kUnsupportedLeftSide = 11018;
constexpr Failure kOrdinalLoopType = 11035;
constexpr Failure kNoIntrinsicEmitter = 11038;
constexpr Failure kLibraryRequirementCycle = 11042;
constexpr Failure kUnrecognizedUnaryOperation = 11004;
constexpr Failure kUnrecognizedArithmeticOperation = 11005;
constexpr Failure kUnrecognizedComparisonOperation = 11006;
constexpr Failure kUnrecognizedLogicalOperation = 11007;
constexpr Failure kUnrecognizedUnaryLogicalOperation = 11008;
constexpr Failure kUnrecognizedConversionOperation = 11010;
constexpr Failure kSelectionIndexContext = 11022;
constexpr Failure kSelectionBaseOperandKind = 11023;
constexpr Failure kSelectionBaseDeclarationMissing = 11024;
constexpr Failure kStringIndexCount = 11029;
constexpr Failure kIndexBaseType = 11030;
constexpr Failure kIndexArity = 11031;
constexpr Failure kLinearizationDimensions = 11032;
constexpr Failure kLinearizationStrideOverflow = 11033;
constexpr Failure kNonLinearizableIndexType = 11034;
constexpr Failure kSetConstructorType = 11036;
constexpr Failure kSetConstructorContext = 11037;
constexpr Failure kAggregateLiteralType = 11043;
constexpr Failure kLoopNotGenerating = 11039;
constexpr Failure kNoScopeHeadAtOwnerDepth = 11040;
constexpr Failure kUnmaterializableConformantArgument = 11041;
constexpr Failure kStateRecordOpenedAsInstance = 11044;
constexpr Failure kMalformedRegexAutomaton = 11045;

// Codes 11001-11044, each with its text.
const ostel::errors::FailureMap& Failures();

// Fills the message table and then the intrinsic emitter table, and checks that every intrinsic
// kind has an emitter (11038 otherwise). Called once at start-up, before any unit is generated, so
// that the tables are only read while units are generated side by side.
void BuildPackageTables();

// Raises internal error `code`: a fatal general error of the generator component with the
// arguments, thrown as a Panic for the driver.
template <class... A>
[[noreturn]] void RaiseInternalError(Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Generator, Failures(), code, nullptr,
                            std::forward<A>(args)...);
}

}  // namespace vorn::generator
