#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ostel::errors::Severity;

namespace {

// Hands the finding to the token handler, which makes it with the analyzer's component and
// table and passes it to the unit's error handler.
void Report(ostel::token::TokenHandler* handler, Severity severity, Failure code, std::int64_t index,
            DiagnosticValues& arguments) {
  // Past the report's limit a finding leaves no trace: its text is not worth making.
  if (handler == nullptr || handler->Drops(severity)) return;
  staticAnalysis::sourceFacingDiagnosticValues(arguments);
  std::vector<Arg> values;
  values.reserve(arguments.size());
  for (auto& argument : arguments) values.push_back(std::move(argument.Value));
  (void)handler->AppendError(handler->NewErrorOnIndexFrom(severity, code, index, values));
}

}  // namespace

DiagnosticValue::DiagnosticValue(const TypeDescriptor* type)
    : Value(type != nullptr ? type->String() : std::string("<nil>")), Type(type) {}

DiagnosticValues& staticAnalysis::sourceFacingDiagnosticValues(DiagnosticValues& arguments) {
  for (auto& argument : arguments) {
    if (argument.Type == nullptr || argument.Type->Kind() != ostel::typesystem::DataTypeKind::ConformantArray) continue;
    const TypeDescriptor* element = ostel::typesystem::ConformantArrayElementType(argument.Type);
    argument = DiagnosticValue(ostel::support::Format("span of %v", element ? element->String() : std::string()));
  }
  return arguments;
}

// Before the last repetition of passes 2 and 3 a finding may still vanish once an import
// arrives, so errors and remarks wait for that repetition.
void staticAnalysis::appendError(Failure code, std::int64_t index, DiagnosticValues arguments) {
  if (mayAwaitImport()) return;
  ++errorsReported;
  Report(tokenHandler, Severity::Error, code, index, arguments);
}

void staticAnalysis::appendWarning(Failure code, std::int64_t index, DiagnosticValues arguments) {
  Report(tokenHandler, Severity::Warning, code, index, arguments);
}

void staticAnalysis::appendRemark(Failure code, std::int64_t index, DiagnosticValues arguments) {
  if (remarks && !mayAwaitImport()) Report(tokenHandler, Severity::Remark, code, index, arguments);
}

bool staticAnalysis::mayAwaitImport() const {
  return !importAttachFinal && (currentAnalyzerPass == kImportAttachPass || currentAnalyzerPass == kResolveDeferredPass);
}

bool staticAnalysis::hasErrors() const { return tokenHandler != nullptr && tokenHandler->HasErrors(); }

}  // namespace vorn::analyzer
