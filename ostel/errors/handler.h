// The error handler: one per compilation unit. It collects the unit's diagnostics, drops repeated
// findings, bounds the report, and prints and exports it.
#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/export/export.h"

namespace ostel::errors {

class ErrorHandler {
 public:
  // The most findings a report keeps; the limit diagnostic follows them, as grave as the gravest
  // finding it cut off (so warnings past the limit never fail a unit, and errors always do).
  static constexpr std::size_t kDiagnosticLimit = 200;

  // Stores the diagnostic (see the class comment) and gives back the error it was given.
  Error AppendError(Error err);
  // Whether a finding of this severity would be dropped unseen: the report is full and its limit
  // diagnostic is already as grave. A caller may then spare making the finding's text.
  bool Drops(Severity severity) const {
    return report_.size() > kDiagnosticLimit &&
           static_cast<std::uint64_t>(severity) <= static_cast<std::uint64_t>(limitSeverity_);
  }
  // The number of stored entries whose severity and component share a bit with the masks.
  int Count(Severity severityMask, Component componentMask) const;
  // Writes the JSON report (format 0) or the text report (format 1).
  Error Export(exporting::ExportFormat format, std::ostream& writer) const;
  bool HasErrors() const { return Count(kErrorOrFatal, kAllComponents) > 0; }
  bool HasFatals() const { return Count(Severity::Fatal, kAllComponents) > 0; }
  bool HasRemarks() const { return Count(Severity::Remark, kAllComponents) > 0; }
  bool HasWarnings() const { return Count(Severity::Warning, kAllComponents) > 0; }
  // Writes the text report; the source names the unit's source in the header.
  Error Print(std::ostream& writer) const { return Print(writer, std::string()); }
  Error Print(std::ostream& writer, const Arg& source) const;

  // The stored entries whose severity and component share a bit with the masks, in stored order.
  // An entry that is not an attributed diagnostic is a programming error of whoever stored it.
  std::vector<std::shared_ptr<ComponentError>> Entries(Severity severityMask, Component componentMask) const;
  // Everything stored, in order.
  const std::vector<Error>& Report() const { return report_; }

 private:
  void StoreLimitDiagnostic(Severity severity);

  std::vector<Error> report_;
  // The severity of the stored limit diagnostic, once the report is full.
  Severity limitSeverity_ = Severity::Remark;
  // The hash of each stored entry's printed text, in step with report_.
  std::vector<std::size_t> hashes_;
};

std::shared_ptr<ErrorHandler> NewErrorHandler();

}  // namespace ostel::errors
