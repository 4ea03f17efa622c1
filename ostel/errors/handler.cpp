#include "ostel/errors/handler.h"

namespace ostel::errors {

std::shared_ptr<ErrorHandler> NewErrorHandler() { return std::make_shared<ErrorHandler>(); }

namespace {

// The gravest severity a finding carries, for the limit diagnostic to stand for what it cuts off.
Severity GravestSeverity(const Error& err) {
  auto diagnostic = std::dynamic_pointer_cast<ComponentError>(err);
  if (!diagnostic) return Severity::Error;
  for (Severity s : {Severity::Fatal, Severity::Error, Severity::Warning}) {
    if (diagnostic->HasSeverity(s)) return s;
  }
  return Severity::Remark;
}

}  // namespace

// The limit diagnostic is as grave as the gravest finding it stands for: a report cut short among
// warnings must not turn a sound unit into a failed one, and an error cut off later must still fail
// it, so the stored limit entry is raised when a graver finding is dropped after it.
void ErrorHandler::StoreLimitDiagnostic(Severity severity) {
  if (report_.size() > kDiagnosticLimit) {
    if (static_cast<std::uint64_t>(severity) <= static_cast<std::uint64_t>(limitSeverity_)) return;
    report_.pop_back();
    hashes_.pop_back();
  }
  if (severity == Severity::Remark) severity = Severity::Warning;
  limitSeverity_ = severity;
  auto limit = NewGeneralError(Component::Errors, Failures(), severity, kDiagnosticLimitReached, nullptr,
                               static_cast<int>(kDiagnosticLimit));
  limit->SetIndent(8);
  report_.push_back(limit);
  hashes_.push_back(std::hash<std::string>{}(limit->Text()));
}

Error ErrorHandler::AppendError(Error err) {
  if (!err) return err;
  if (report_.size() >= kDiagnosticLimit) {
    StoreLimitDiagnostic(GravestSeverity(err));
    return err;
  }
  if (auto general = std::dynamic_pointer_cast<GeneralError>(err)) general->SetIndent(8);
  // A finding repeats an earlier one when its printed text does. Stored diagnostics never change,
  // so the hash of each stored text is kept and only a stored entry with the same hash is printed
  // again: a token error prints its whole source line, and re-printing every stored entry on every
  // append made long lines quadratic.
  std::string text = err->Text();
  std::size_t hash = std::hash<std::string>{}(text);
  for (std::size_t i = 0; i < report_.size(); ++i) {
    if (hashes_[i] == hash && report_[i]->Text() == text) return err;
  }
  report_.push_back(err);
  hashes_.push_back(hash);
  return err;
}

std::vector<std::shared_ptr<ComponentError>> ErrorHandler::Entries(Severity severityMask,
                                                                   Component componentMask) const {
  std::vector<std::shared_ptr<ComponentError>> out;
  for (const auto& entry : report_) {
    auto diagnostic = std::dynamic_pointer_cast<ComponentError>(entry);
    if (!diagnostic) {
      RaiseFatal(Component::Errors, Failures(), kErrorKindNotSupported, entry, entry->TypeName());
    }
    if (diagnostic->HasSeverity(severityMask) && diagnostic->FromComponent(componentMask)) out.push_back(diagnostic);
  }
  return out;
}

int ErrorHandler::Count(Severity severityMask, Component componentMask) const {
  return static_cast<int>(Entries(severityMask, componentMask).size());
}

Error ErrorHandler::Print(std::ostream& writer, const Arg& source) const {
  if (report_.empty()) return nullptr;
  auto failed = [&]() -> Error {
    return NewGeneralError(Component::Errors, Failures(), Severity::Error, kErrorReportExportFailed,
                           support::NewError("write to the report's output failed"));
  };
  writer << support::Format("Error Report for source '%v'\n", source);
  if (!writer) return failed();
  struct Section {
    const char* title;
    Severity mask;
  };
  const Section sections[] = {{"Errors:", kErrorOrFatal}, {"Warnings:", Severity::Warning}, {"Remarks:", Severity::Remark}};
  for (const auto& section : sections) {
    auto entries = Entries(section.mask, kAllComponents);
    if (entries.empty()) continue;
    writer << section.title << '\n';
    if (!writer) return failed();
    for (const auto& entry : entries) {
      writer << entry->Text();
      if (!writer) return failed();
    }
  }
  writer.flush();
  if (!writer) return failed();
  return nullptr;
}

Error ErrorHandler::Export(exporting::ExportFormat format, std::ostream& writer) const {
  if (format == exporting::kTextFormat) return Print(writer);
  if (format != exporting::kJsonFormat) {
    RaiseFatal(Component::Errors, Failures(), kUnknownExportFormat, nullptr, format);
  }
  if (report_.empty()) return nullptr;
  Json list = Json::array();
  for (const auto& entry : Entries(kAllSeverities, kAllComponents)) list.push_back(entry->MarshalJSON());
  exporting::ReferenceTable table;
  exporting::Encoder encoder(writer, table);
  if (Error err = encoder.Emit(Json{{"error_report", std::move(list)}})) {
    return NewGeneralError(Component::Errors, Failures(), Severity::Error, kErrorReportExportFailed, err);
  }
  return nullptr;
}

}  // namespace ostel::errors
