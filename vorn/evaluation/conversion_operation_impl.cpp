/*
 * Entry point for conversions: it refuses operators other than Cast, sends compile-time integer
 * targets to their own function and leaves the rest to cast.
 */
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

EvaluationResult performConversionOperation(ast::ConversionOperator op, const std::any& value,
                                            const TypeDescriptor* target) {
  if (op != ast::ConversionOperator::Cast) {
    return failure(NewEvaluationError(Severity::Fatal, kUnknownConversionOperation, operatorArg(op)));
  }
  // Needed before Kind is called on the target.
  target = ostel::typesystem::OrUnknown(target);
  if (target->Kind() == ostel::typesystem::DataTypeKind::ComptimeInteger) {
    return performConversionToComptimeInteger(value);
  }
  return cast(value, target);
}

}  // namespace vorn::evaluation
