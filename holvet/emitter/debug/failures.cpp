/*
 * Builds the table that pairs the debug unit's failure codes with their message texts, once on the
 * first call, and returns the same map on every later one.
 */
#include "holvet/emitter/debug/failures.h"

#include <string_view>

namespace holvet::emitter::debug {

const ostel::errors::FailureMap& Failures() {
  // Codes and texts are paired by position: the third code goes with the third text. A new failure
  // needs an entry at the same place in both arrays.
  static const ostel::errors::Failure codes[] = {
      kCompilationDetailsRequired,  kPredefinedDataTypeRequired, kUnexpectedDataTypeKind,
      kInvalidEntryPointSignature,  kUnsupportedConstantDataType, kRegisterWithoutDwarfNumber,
      kInlineSiteOutOfOrder,        kUnknownInlineSite,           kInlinedCalleeWithoutSubprogram,
  };
  static const std::string_view texts[] = {
      "compilation details and producer are required for debug information",
      "predefined data type is required for debug information: %v",
      "unexpected data type kind for debug information: %v",
      "invalid entry point function signature for function: %v",
      "unsupported constant data type for debug information: %v",
      "register-homed declaration has no DWARF register number for register: %v",
      "inline site recorded out of order for debug information: %v",
      "inlined run names an inline site the debug information never received: %v",
      "inlined callee has no subprogram entry to serve as abstract origin: %v",
  };
  // Being static, the map outlives the call, so the returned reference stays valid.
  static const ostel::errors::FailureMap map = ostel::errors::MakeFailureMap(codes, texts);
  return map;
}

}  // namespace holvet::emitter::debug
