// Regex literals: a regex literal stands where a string is wanted as its pattern text.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

bool adoptRegexLiteral(ast::Expression* expression, const TypeDescriptor* type, const TypeDescriptor* wanted) {
  if (IsUnknown(type) || type->Kind() != ostel::typesystem::DataTypeKind::Regex) return false;
  if (IsUnknown(wanted) || !wanted->IsBuiltInString()) return false;
  if (expression == nullptr || expression->Kind() != ast::NodeKind::LiteralUse) return false;
  auto* literal = static_cast<ast::LiteralUse*>(expression);
  literal->SetValue(literal->Value(), wanted);
  return true;
}

}  // namespace vorn::analyzer
