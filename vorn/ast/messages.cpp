/*
 * Pairs failure codes 3001 to 3033 with their message templates and raises the failures that have
 * no template. AstError and RaiseAstFailure hand the table on together with a code and the
 * arguments for the template's placeholders. RaiseBrokenInvariant goes past the table and panics
 * with plain text.
 */
#include "vorn/ast/messages.h"

#include <string_view>

namespace vorn::ast {

const ostel::errors::FailureMap& Failures() {
  // Built on the first call and then kept, so every caller gets a reference to the same map; the
  // language runs this initialization once even when several threads arrive together.
  static const ostel::errors::FailureMap failures = [] {
    // Codes and texts pair by position: the third code, 3003, belongs to the third text, the unary
    // arithmetic one. The numbers repeat the constants of the header, so a new failure needs its
    // constant there, its code here and its text at the same position.
    constexpr Failure codes[] = {3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009, 3010, 3011,
                                 3012, 3013, 3014, 3015, 3016, 3017, 3018, 3019, 3020, 3021, 3022,
                                 3023, 3024, 3025, 3026, 3027, 3028, 3029, 3030, 3031, 3032, 3033};
    constexpr std::string_view texts[] = {
        "unrecognized identifier kind: %v",
        "unrecognized arithmetic operation: %v",
        "unrecognized unary arithmetic operation: %v",
        "unrecognized comparison operation: %v",
        "unrecognized logical operation: %v",
        "unrecognized unary logical operation: %v",
        "unrecognized memory operation: %v",
        "unrecognized conversion operation: %v",
        "unrecognized selection operation: %v",
        "selection operation requires a payload: %v",
        "unrecognized child node: %v",
        "cannot traverse a nil node",
        "tree traversal requires either a visitor or a visit function",
        "tree traversal requires a visitor implementing the Visitor interface or a visit function",
        "in-order traversal requires a binary tree with exactly two children per node",
        "unrecognized traversal order: %v",
        "cannot replace children: count mismatch (expected %d, got %d)",
        "cannot replace children: incompatible types (expected %T, got %T)",
        "missing 'Accept' function implementation for operation category: %v",
        "missing 'DataType' function implementation for operation category: %v",
        "cannot set nil symbol for declaration: %v",
        "declaration does not support views: %v",
        "unable to import external library because of a duplicate library declaration: %v",
        "namespace not found in the registry: %v",
        "declaration not found in the registry for namespace: %v, identifier name: %v",
        "namespace already exists in the registry: %v",
        "declaration can only be added once in the registry for namespace: %v, declaration: %v",
        "declaration can only be added once in the block: %v",
        "unexpected arguments for importing a published declaration: namespace=%v, identifier=%v, alias=%v",
        "unrecognized export format: %v",
        "failed to export abstract syntax tree",
        "generic type instantiation exceeded the maximum nesting depth of %v; a generic type likely "
        "instantiates itself with an ever-deeper type argument, such as a record whose field nests the type "
        "one level further at every level",
        "generic type instantiation exceeded the maximum type size of %v; a generic type likely instantiates "
        "itself with an exponentially growing type argument, such as a type argument that doubles at every "
        "level",
    };
    // Stops the build when one list is longer, for instance when a lost comma joins two texts into
    // one. Two texts in swapped places still pass.
    static_assert(std::size(codes) == std::size(texts));
    return ostel::errors::MakeFailureMap(codes, texts);
  }();
  return failures;
}

// The text must not be null, since it is appended to a std::string. ChildAs, for example, ends in
// "syntax tree invariant broken: a required child is absent".
void RaiseBrokenInvariant(const char* what) {
  ostel::support::RaisePanic(ostel::support::NewError(std::string("syntax tree invariant broken: ") + what));
}

}  // namespace vorn::ast
