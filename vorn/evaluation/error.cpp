/*
 * Supplies the message texts of compile-time evaluation, looked up by failure code when
 * NewEvaluationError builds a diagnostic.
 */
#include "vorn/evaluation/error.h"

namespace vorn::evaluation {

// The table is built on the first call, which the language makes safe across threads, and the same
// object is returned from then on, so the reference may be kept.
const ostel::errors::FailureMap& Failures() {
  // Keys must match the constants in error.h, and arguments fill the placeholders in order.
  // Changing a text's placeholders means changing its callers: 4007 takes operator, left, right
  // and the word "NaN", as divide passes them, while 4006 takes only the first three.
  static const ostel::errors::FailureMap table = {
      {4004, "arithmetic overflow on constant expression evaluation for %v: %v %v"},
      {4005, "arithmetic underflow on constant expression evaluation for %v: %v %v"},
      {4006, "division by zero in constant expression evaluation for %v: %v %v"},
      {4007, "invalid floating point operation resulting in NaN for %v: %v %v %v"},
      {4008, "invalid floating point operation resulting in Inf for %v: %v %v %v"},
      {4009, "operand data type cannot be used in arithmetic operation %v [%v]: %v"},
      {4010, "operand data type cannot be used in comparison operation %v [%v]: %v"},
      {4011, "operand data type cannot be used in unary operation %v [%v]: %v"},
      {4012, "operand data type cannot be used in logical operation %v [%v]: %v"},
      {4013, "operand data type cannot be used in unary logical operation %v [%v]: %v"},
      {4014, "source value's data type cannot be used in conversion operation: %v [%v]: %v"},
      {4015, "target data type cannot be used in conversion operation: %v [%v]: %v"},
      {4016, "source value '%v' out of range in conversion operation: %v"},
      {4017, "cannot cast NaN source value '%v' to integer target data type: %v"},
      {4018, "cannot cast negative source value '%v' to unsigned target data type: %v"},
      {4019, "unknown unary arithmetic operation: %v"},
      {4020, "unknown logical operation: %v"},
      {4021, "unknown unary logical operation: %v"},
      {4022, "unknown conversion operation: %v"},
      {4023,
       "the shift count %v of a compile-time integer expression must lie in 0..%v: no storable width could "
       "hold a value shifted further"},
      {4024,
       "the value %v is not exactly representable in %v, so the constant folder declines it and the "
       "conversion is performed at run time under the tier's own contract"},
  };
  return table;
}

}  // namespace vorn::evaluation
