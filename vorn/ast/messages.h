// The syntax tree's message table (component ast) and the helpers that raise its diagnostics.
#pragma once

#include <cstddef>
#include <utility>

#include "ostel/errors/errors.h"

namespace vorn::ast {

using ostel::errors::Failure;
using ostel::support::Error;

constexpr Failure kUnrecognizedIdentifierKind = 3001;
constexpr Failure kUnrecognizedArithmeticOperation = 3002;
constexpr Failure kUnrecognizedUnaryArithmeticOperation = 3003;
constexpr Failure kUnrecognizedComparisonOperation = 3004;
constexpr Failure kUnrecognizedLogicalOperation = 3005;
constexpr Failure kUnrecognizedUnaryLogicalOperation = 3006;
constexpr Failure kUnrecognizedMemoryOperation = 3007;
constexpr Failure kUnrecognizedConversionOperation = 3008;
constexpr Failure kUnrecognizedSelectionOperation = 3009;
constexpr Failure kSelectionRequiresPayload = 3010;
constexpr Failure kUnrecognizedChildNode = 3011;
constexpr Failure kCannotTraverseNilNode = 3012;
constexpr Failure kTraversalRequiresVisitor = 3013;
constexpr Failure kTraversalRequiresVisitorInterface = 3014;
constexpr Failure kInOrderRequiresBinaryTree = 3015;
constexpr Failure kUnrecognizedTraversalOrder = 3016;
constexpr Failure kChildCountMismatch = 3017;
constexpr Failure kIncompatibleChildTypes = 3018;
constexpr Failure kMissingAcceptImplementation = 3019;
constexpr Failure kMissingDataTypeImplementation = 3020;
constexpr Failure kNilSymbol = 3021;
constexpr Failure kViewsNotSupported = 3022;
constexpr Failure kDuplicateLibraryDeclaration = 3023;
constexpr Failure kNamespaceNotFound = 3024;
constexpr Failure kDeclarationNotFound = 3025;
constexpr Failure kNamespaceExists = 3026;
constexpr Failure kDeclarationAddedTwiceToRegistry = 3027;
constexpr Failure kDeclarationAddedTwiceToBlock = 3028;
constexpr Failure kUnexpectedPublishedImportArguments = 3029;
constexpr Failure kUnrecognizedExportFormat = 3030;
constexpr Failure kExportFailed = 3031;
constexpr Failure kGenericNestingTooDeep = 3032;
constexpr Failure kGenericTypeTooLarge = 3033;

// The package's messages.
const ostel::errors::FailureMap& Failures();

// A diagnostic of the ast component with the given severity, returned as a value.
template <class... A>
Error AstError(ostel::errors::Severity severity, Failure code, A&&... args) {
  return ostel::errors::NewGeneralError(ostel::errors::Component::Ast, Failures(), severity, code, nullptr,
                                        std::forward<A>(args)...);
}

// Raises a broken invariant of the tree as a fatal diagnostic of the ast component.
template <class... A>
[[noreturn]] void RaiseAstFailure(Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Ast, Failures(), code, nullptr, std::forward<A>(args)...);
}

// Raises a broken invariant that has no message of its own in the table (a child of the wrong
// class in a position that passed the family check, a missing required child).
[[noreturn]] void RaiseBrokenInvariant(const char* what);

}  // namespace vorn::ast
