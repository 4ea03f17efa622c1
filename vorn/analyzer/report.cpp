#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ostel::errors::Severity;

namespace {

// Hands the finding to the token handler, which makes it with the analyzer's component and
// table and passes it to the unit's error handler.
// Within an instance of a library's template: the finding's index names the template's text, so
// it is shown at the unit's place that asked for the instance, naming the instance and, when the
// library's source is known, the place in it.
void Report(ostel::token::TokenHandler* handler, Severity severity, Failure code, std::int64_t index,
            DiagnosticValues& arguments, const libraryInstanceOrigin* instance, const TemplateSources* sources) {
  // Past the report's limit a finding leaves no trace: its text is not worth making.
  if (handler == nullptr || handler->Drops(severity)) return;
  staticAnalysis::sourceFacingDiagnosticValues(arguments);
  std::vector<Arg> values;
  values.reserve(arguments.size());
  for (auto& argument : arguments) values.push_back(std::move(argument.Value));
  if (instance == nullptr) {
    (void)handler->AppendError(handler->NewErrorOnIndexFrom(severity, code, index, values));
    return;
  }
  auto made = handler->NewErrorOnIndexFrom(severity, code, instance->At, values);
  std::string place;
  if (sources != nullptr) {
    auto source = sources->find(instance->Supplement);
    if (source != sources->end() && source->second.Tokens != nullptr && index >= 0 &&
        index < static_cast<std::int64_t>(source->second.Tokens->Size())) {
      const auto& description = (*source->second.Tokens)[static_cast<std::size_t>(index)];
      place = ostel::support::Format(", at %v line %v, column %v", source->second.Name, description.Line,
                                     description.Column);
    }
  }
  ostel::errors::Attribution attribution = made->attribution();
  attribution.err = ostel::support::NewError(ostel::support::Format("in the instance of %v, made for this call%v: %v",
                                                                    instance->Description, place, made->Message()));
  (void)handler->AppendError(
      std::make_shared<ostel::token::TokenError>(std::move(attribution), instance->At, made->TokenStream()));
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
  Report(tokenHandler, Severity::Error, code, index, arguments, libraryInstance, templateSources);
}

void staticAnalysis::appendWarning(Failure code, std::int64_t index, DiagnosticValues arguments) {
  Report(tokenHandler, Severity::Warning, code, index, arguments, libraryInstance, templateSources);
}

void staticAnalysis::appendRemark(Failure code, std::int64_t index, DiagnosticValues arguments) {
  if (remarks && !mayAwaitImport()) {
    Report(tokenHandler, Severity::Remark, code, index, arguments, libraryInstance, templateSources);
  }
}

bool staticAnalysis::mayAwaitImport() const {
  return !importAttachFinal && (currentAnalyzerPass == kImportAttachPass || currentAnalyzerPass == kResolveDeferredPass);
}

bool staticAnalysis::hasErrors() const { return tokenHandler != nullptr && tokenHandler->HasErrors(); }

}  // namespace vorn::analyzer
