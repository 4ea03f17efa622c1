// The codes of the findings of the call, intrinsic, generic-call, failure-channel, callback and
// format-string checks.
#pragma once

#include "vorn/analyzer/messages.h"

namespace vorn::analyzer {

// Calls and their arguments.
constexpr Failure kConstantParameterPassedOn = 5149;
constexpr Failure kProtectedDeclarationThreatened = 5153;
constexpr Failure kNotAFunctionType = 5169;
constexpr Failure kArgumentCount = 5178;
constexpr Failure kVariadicArgumentCount = 5179;
constexpr Failure kArgumentTypeMismatch = 5180;
constexpr Failure kBorrowedPointerToOwningParameter = 5216;
constexpr Failure kTaskCalled = 5317;
constexpr Failure kConformantArgumentNotAPlace = 5349;
constexpr Failure kConformantTypeMismatch = 5350;
constexpr Failure kWritableViewNeedsAddress = 5353;
constexpr Failure kReadOnlyViewToWritable = 5354;
constexpr Failure kComptimeIntegerNotAdmitted = 5368;
constexpr Failure kGeneratorCalled = 5369;
constexpr Failure kStringPartIntoCVariadic = 5404;
constexpr Failure kStringPartAtStringParameter = 5407;
// The groups follow the subject, not the number: 5505 and 5507 stand here, 5506 with the
// callbacks. Codes rise within a group but interleave between groups, so look through the whole
// header before picking a new one.
constexpr Failure kCallbackCalled = 5505;
// Raised by admitCallbackArgument when the argument for a callback slot names a routine not
// declared as a callback.
constexpr Failure kCallbackSlotNeedsCallback = 5507;

// Intrinsics.
constexpr Failure kStoreBorrowedIntoOwning = 5199;
constexpr Failure kIntrinsicArgumentType = 5220;
constexpr Failure kIntrinsicWithoutRule = 5221;
constexpr Failure kScopeIntrinsicWithoutTasks = 5326;
constexpr Failure kIntrinsicConstantOutsideDomain = 5400;

// Generic calls.
constexpr Failure kTypeParameterInferredTwice = 5208;
constexpr Failure kTypeParameterNotInferred = 5209;
constexpr Failure kTypeArgumentConstraint = 5210;
constexpr Failure kTypeArgumentCount = 5425;
constexpr Failure kTypeArgumentNamesNoType = 5426;
constexpr Failure kTypeArgumentStandsBare = 5446;
constexpr Failure kTrackedArgumentOutsideTape = 5503;
constexpr Failure kTypeArgumentShapeMismatch = 5504;

// Failure channels.
constexpr Failure kIncompatibleAssignment = 5143;
constexpr Failure kFailWithoutChannel = 5302;
constexpr Failure kFailOfAnotherDomain = 5303;
constexpr Failure kFailureNotConsumed = 5304;
constexpr Failure kClauseOnInfallibleCall = 5305;
constexpr Failure kLeaveWithoutChannel = 5306;
constexpr Failure kLeaveAcrossDomains = 5307;
constexpr Failure kFallibleCallInExpression = 5308;
constexpr Failure kFailBindingNotLocal = 5311;
constexpr Failure kFailBindingOfAnotherDomain = 5312;
constexpr Failure kChildFailureNotConsumed = 5323;
constexpr Failure kChildFailuresOfTwoDomains = 5324;
constexpr Failure kSectionWithoutFailingChildren = 5325;

// Callbacks.
constexpr Failure kCallbackOutsideSlot = 5506;
// Raised when parameter count, modes, types or result differ from the slot's signature. Types are
// compared by their printed form, except that an untyped pointer in the slot takes any pointer.
constexpr Failure kCallbackShapeMismatch = 5508;
// Tested before the shape, so a callback passed to a registered slot gets this finding alone, even
// if its shape differs too.
constexpr Failure kRegisteredCallbackSlot = 5509;
// Raised when a callback lies on the way out from a use to the routine declaring the name. If A
// declares x and holds callback B, a use of x in B is reported; a name B declares itself is not.
// The search stops at the innermost such callback, giving one finding per use.
constexpr Failure kCallbackReachesEnclosingFrame = 5513;

// Format strings.
constexpr Failure kUnexpectedFormatStringMode = 5181;
constexpr Failure kFormatStringNotLiteral = 5182;
constexpr Failure kFormatStringCountMismatch = 5183;
constexpr Failure kFormatStringInvalid = 5184;

}  // namespace vorn::analyzer
