// The codes of the findings of the type-expression, data-type, variable and use visits.
#pragma once

#include "vorn/analyzer/messages.h"

namespace vorn::analyzer {

// Declarations.
constexpr Failure kUnrecognizedSymbolKind = 5016;
// A condition that uses an unknown name yields this code alone, because the check for a boolean
// passes over unknown types.
constexpr Failure kIdentifierNotFound = 5018;
// Shared by data types and variables. The message takes the entry kind of the symbol already
// there, then the name.
constexpr Failure kIdentifierAlreadyDeclared = 5019;
// The last resort for a variable's type name: it is used only when the name awaits no import, no
// fault was reported during its resolution, it names no failed type and it is not a stream
// spelling.
constexpr Failure kVariableDataTypeNotFound = 5075;
constexpr Failure kEnumLiteralNameReserved = 5089;
// Covers reserved and built-in names as well as the names of standard library functions.
constexpr Failure kVariableNameReserved = 5091;
// Reported for a named type and for a variable alike, at the position of the type's spelling.
constexpr Failure kDirectPointerToPointer = 5098;
// The four absolute-address codes are tested in the order constant, positive, pinnable, aligned,
// and only the first that applies is reported.
constexpr Failure kAbsoluteAddressNotConstant = 5286;
constexpr Failure kAbsoluteAddressNotPositive = 5287;
constexpr Failure kAbsoluteAddressMisaligned = 5288;
constexpr Failure kAbsoluteTypeNotPinnable = 5289;
// Reported while the type's spelling is being resolved, unlike the refusals of stream elements and
// tracked inner types, which the variable visit reports afterwards.
constexpr Failure kFailsNeedsErrorDomain = 5301;
// Added after the variable has been resolved, so the variable keeps its symbol.
constexpr Failure kUnitVariableOwnsHeap = 5359;
// The stream itself is spelled properly here, but its element type is not admitted; 5413 is for a
// stream spelling that could not be resolved at all.
constexpr Failure kStreamElementRefused = 5384;
// The stream's scope owner is a statement and not the block itself.
constexpr Failure kStreamInStatementScope = 5387;
// Applies when the output is neither a library nor an object, and also to a marked declaration
// below the root.
constexpr Failure kExportMarkMisplaced = 5397;
constexpr Failure kStreamCannotLiveIn = 5413;
// Reported in the shallow pass only.
constexpr Failure kTemplateOnlyValueParameters = 5430;
constexpr Failure kTrackedInnerRefused = 5461;
// The variable's own type is tracked; 5525 is for a record or array that holds a tracked value
// somewhere inside.
constexpr Failure kTrackedVariableInSubprogram = 5462;
// Applies to a tracked value over a device tensor as well as to the tensor itself.
constexpr Failure kDeviceVariableOutsideProgramRoot = 5483;
constexpr Failure kTrackedMembersInSubprogram = 5525;
// The groups follow the subject and not the number, so a code is best looked up by its name.
constexpr Failure kTooManyErrorDomains = 5010;

// Record and array type expressions.
constexpr Failure kRecordFieldTypeNotFound = 5034;
constexpr Failure kRecordFieldAlreadyDeclared = 5035;
constexpr Failure kRecordNeedsDataTypeParent = 5036;
constexpr Failure kArrayNeedsDataTypeParent = 5037;
constexpr Failure kArrayElementTypeNotFound = 5038;
constexpr Failure kArrayIndexTypeNotFound = 5039;
constexpr Failure kArrayIndexTypeNotOrdinal = 5040;
constexpr Failure kArrayIndexTypeNotFinite = 5041;
constexpr Failure kArrayIndexTypeStorage = 5042;
constexpr Failure kArrayBoundNotConstant = 5043;
constexpr Failure kArrayBoundEvaluationFailed = 5044;
constexpr Failure kArrayBoundNotOrdinal = 5045;
constexpr Failure kArrayBoundsNoCommonFamily = 5046;
constexpr Failure kArrayBoundIntervalUnrepresentable = 5047;
constexpr Failure kArrayTooLarge = 5048;
constexpr Failure kArrayBoundsInvalid = 5189;
constexpr Failure kRecordTooLarge = 5218;
constexpr Failure kStringBufferPosition = 5223;
constexpr Failure kTensorElementType = 5331;
constexpr Failure kTensorLengthBelowOne = 5332;
constexpr Failure kStringPartPosition = 5401;
constexpr Failure kSpanElementType = 5439;
constexpr Failure kSpanPosition = 5440;
constexpr Failure kDeviceTensorElementType = 5475;
constexpr Failure kDeviceTensorNamed = 5476;
constexpr Failure kTrackedFieldInner = 5523;

// Ordinal, bit-level, enum, error-domain and file type expressions.
constexpr Failure kSetElementTypeNotFound = 5049;
constexpr Failure kSetElementNotOrdinal = 5050;
constexpr Failure kSetElementNotFinite = 5051;
constexpr Failure kBitSequenceTooLarge = 5052;
constexpr Failure kSetElementStorage = 5053;
constexpr Failure kSetNeedsDataTypeParent = 5054;
constexpr Failure kSubrangeNeedsDataTypeParent = 5063;
constexpr Failure kSubrangeBoundNotConstant = 5064;
constexpr Failure kSubrangeBoundEvaluationFailed = 5065;
constexpr Failure kSubrangeBoundNotOrdinal = 5066;
constexpr Failure kSubrangeBoundsIncompatible = 5067;
constexpr Failure kSubrangeBoundsInvalid = 5068;
constexpr Failure kEnumNeedsDataTypeParent = 5069;
constexpr Failure kEnumEmpty = 5070;
constexpr Failure kEnumLiteralRepeated = 5071;
constexpr Failure kEnumLiteralsNotRegistered = 5072;
constexpr Failure kFileNeedsDataTypeParent = 5073;
constexpr Failure kFileElementTypeNotFound = 5074;
constexpr Failure kBitsetNeedsDataTypeParent = 5235;
constexpr Failure kBitsetWidthNotConstant = 5236;
constexpr Failure kBitsetWidthEvaluationFailed = 5237;
constexpr Failure kBitsetWidthNotOrdinal = 5238;
// The codes for conversions of bitsets, 5246 to 5248, are kept in conversions.cpp.
constexpr Failure kBitsetWidthNotPositive = 5239;
constexpr Failure kBitrecordNeedsDataTypeParent = 5259;
constexpr Failure kBitrecordWidthNotConstant = 5260;
constexpr Failure kBitrecordWidthEvaluationFailed = 5261;
constexpr Failure kBitrecordWidthNotOrdinal = 5262;
constexpr Failure kBitrecordWidthNotPositive = 5263;
constexpr Failure kBitrecordFieldAlreadyDeclared = 5264;
constexpr Failure kBitrecordFieldTypeNotFound = 5265;
constexpr Failure kBitrecordFieldTypeNoWidth = 5266;
constexpr Failure kBitrecordFieldNegativeSubrange = 5267;
constexpr Failure kBitrecordWidthsMismatch = 5268;
constexpr Failure kAtPinNotConstant = 5269;
constexpr Failure kAtPinEvaluationFailed = 5270;
constexpr Failure kAtPinNotOrdinal = 5271;
// The codes for conversions of bitrecords, 5275 to 5277, are kept in conversions.cpp.
constexpr Failure kAtPinMismatch = 5272;
constexpr Failure kErrorDomainNeedsDataTypeParent = 5296;
constexpr Failure kErrorDomainEmpty = 5297;
constexpr Failure kErrorCodeRepeated = 5298;
constexpr Failure kErrorCodesNotRegistered = 5299;
constexpr Failure kWideIntegerWidthNotConstant = 5360;
constexpr Failure kWideIntegerWidthEvaluationFailed = 5361;
constexpr Failure kWideIntegerWidthNotOrdinal = 5362;
constexpr Failure kWideIntegerTooNarrow = 5363;
constexpr Failure kWideIntegerTooWide = 5364;
// The codes for casts of wide integers, 5366 and 5368, are kept in conversions.cpp.
constexpr Failure kWideIntegerNeedsDataTypeParent = 5365;

// Identifier and literal uses.
constexpr Failure kLiteralNotInferred = 5076;
constexpr Failure kLiteralNotRepresentable = 5077;
constexpr Failure kConstantUseUnsupported = 5099;
constexpr Failure kParameterUseUnsupported = 5100;
constexpr Failure kVariableUseUnsupported = 5101;
constexpr Failure kSignatureUseUnsupported = 5102;
constexpr Failure kFunctionNamedAsValue = 5103;
constexpr Failure kProcedureNamedAsValue = 5104;
constexpr Failure kDataTypeUseUnsupported = 5105;
constexpr Failure kSignNeedsNegatable = 5114;
constexpr Failure kMaskedPatternOutsideCase = 5278;

}  // namespace vorn::analyzer
