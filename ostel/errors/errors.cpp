/*
 * Turns a message code and its arguments into diagnostic text, and shapes diagnostics for printing
 * and for JSON. MessageText looks the code up in the table it is given; the New...From functions
 * wrap the result in an error value, so the message is fixed once the diagnostic exists. Text and
 * Record later set position, component and severity around it, and the predicates at the end read
 * the attribution back.
 */
#include "ostel/errors/errors.h"

namespace ostel::errors {

namespace {

constexpr support::NameEntry<Severity> kSeverityNames[] = {
    {Severity::Remark, "remark"},
    {Severity::Warning, "warning"},
    {Severity::Error, "error"},
    {Severity::Fatal, "fatal"},
};

// Names single bits, and String names the bits that are set: 0x300 is 0x100 and 0x200 and prints
// as parser|ast. A new component needs its entry here.
constexpr support::NameEntry<Component> kComponentNames[] = {
    {Component::Errors, "errors"},       {Component::Debugging, "debugging"},
    {Component::TypeSystem, "typesystem"}, {Component::Platform, "platform"},
    {Component::Interop, "interop"},     {Component::Symbol, "symbol"},
    {Component::Token, "token"},         {Component::Scanner, "scanner"},
    {Component::Parser, "parser"},       {Component::Ast, "ast"},
    {Component::Evaluation, "evaluation"}, {Component::Analyzer, "analyzer"},
    {Component::Intermediate, "intermediate"}, {Component::Generator, "generator"},
    {Component::Cfg, "cfg"},             {Component::Dataflow, "dataflow"},
    {Component::Placement, "placement"}, {Component::Emitter, "emitter"},
    {Component::X86_64, "x86_64"},       {Component::Elf, "elf"},
    {Component::Obligation, "obligation"},
};

// Newlines go wherever they stand, so the shown source stays on one line above its caret. Blanks
// go only at the front, and a tab ends the stripping.
std::string LeadingBlanksRemoved(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\n')) ++i;
  std::string shown;
  shown.reserve(line.size() - i);
  for (; i < line.size(); ++i) {
    if (line[i] != '\n') shown += line[i];
  }
  return shown;
}

}  // namespace

std::string String(Severity s) { return support::BitNames<Severity>(kSeverityNames, s); }
std::string String(Component c) { return support::BitNames<Component>(kComponentNames, c); }

// Pairs code and text by index and stops at the shorter list. On a repeated code emplace keeps the
// first text.
FailureMap MakeFailureMap(std::span<const Failure> codes, std::span<const std::string_view> texts) {
  FailureMap map;
  for (std::size_t i = 0; i < codes.size() && i < texts.size(); ++i) map.emplace(codes[i], std::string(texts[i]));
  return map;
}

const FailureMap& Failures() {
  static const FailureMap map = {
      {kErrorKindNotSupported, "error kind not supported: %v"},
      {kUnknownExportFormat, "unknown export format: %v"},
      {kErrorReportExportFailed, "failed to export the error report"},
      {kTokenStreamExportFailed, "failed to export the token stream"},
      {kDiagnosticLimitReached,
       "the diagnostic limit of %v findings is reached, so this report is truncated \xE2\x80\x94 the source has more "
       "findings than are shown; fix these first and compile again"},
  };
  return map;
}

// Trimming comes after formatting, so blanks that an argument brings to either end go too. A code
// absent from the table yields a text naming it, and the arguments are then unused.
std::string MessageText(const FailureMap& failures, Failure code, std::span<const Arg> args) {
  auto it = failures.find(code);
  if (it == failures.end()) {
    // Every package's table is expected to hold every code it raises; name the gap plainly.
    return support::Format("message %v is missing from its package's table", code);
  }
  if (args.empty()) return std::string(support::TrimSpace(it->second));
  return std::string(support::TrimSpace(support::Sprintf(it->second, args)));
}

Error NewPlainErrorFrom(const FailureMap& failures, Failure code, std::span<const Arg> args) {
  return support::NewError(MessageText(failures, code, args));
}

std::shared_ptr<GeneralError> NewGeneralErrorFrom(Component component, const FailureMap& failures, Severity severity,
                                                  Failure code, Error inner, std::span<const Arg> args) {
  return std::make_shared<GeneralError>(
      Attribution{NewPlainErrorFrom(failures, code, args), code, component, severity}, std::move(inner));
}

// Record overrides add their fields behind these. Component and severity go out as bit values: a
// scanner error has 128 and 4.
Json ComponentError::AttributionRecord() const {
  Json record = Json::object();
  record["error"] = Message();
  record["code"] = attribution_.code;
  record["component"] = static_cast<std::uint64_t>(attribution_.component);
  record["severity"] = static_cast<std::uint64_t>(attribution_.severity);
  return record;
}

// A positive indent puts that many blanks in front and a newline behind; at zero or below there is
// neither.
std::string GeneralError::Text() const {
  const auto& a = attribution();
  return support::Format("%v%v %v %v: %v%v", std::string(static_cast<std::size_t>(indent_ > 0 ? indent_ : 0), ' '),
                         a.component, a.severity, a.code, Message(), indent_ > 0 ? "\n" : "");
}

Json GeneralError::Record() const {
  Json record = AttributionRecord();
  record["inner_error"] = inner_ ? Json(inner_->Text()) : Json(nullptr);
  return record;
}

std::string LineColumnError::Text() const {
  const auto& a = attribution();
  return support::Format("%6v: %v %v %v [%v,%v]: %v\n", line_, a.component, a.severity, a.code, line_, column_,
                         Message());
}

Json LineColumnError::Record() const {
  Json record = AttributionRecord();
  record["line"] = line_;
  record["column"] = column_;
  return record;
}

std::string SourceLineText(std::int64_t line, std::int64_t column, std::string_view sourceLine,
                           std::string_view head) {
  std::string prefix = support::Format("%6v: ", line);
  std::string shown = LeadingBlanksRemoved(sourceLine);
  // The column counts from 1 in the untrimmed line, so the caret moves right by the prefix and
  // left by what trimming removed. Column 5 in four blanks and "abc" gives 5 + 8 + 3 - 7 - 1 = 8,
  // right under the a.
  auto caret = column + static_cast<std::int64_t>(prefix.size()) + static_cast<std::int64_t>(shown.size()) -
               static_cast<std::int64_t>(sourceLine.size()) - 1;
  // Column 1 with ten blanks removed gives 1 + 8 - 10 - 1 = -2, which the cast to size_t below
  // would turn into a huge count.
  if (caret < 0) caret = static_cast<std::int64_t>(prefix.size());
  std::string out = prefix + shown + "\n";
  out.append(static_cast<std::size_t>(caret), ' ');
  out += "^ ";
  out += head;
  out += '\n';
  return out;
}

std::string SourceError::Text() const {
  const auto& a = attribution();
  return SourceLineText(line_, column_, source_,
                        support::Format("%v %v %v [%v,%v]: %v", a.component, a.severity, a.code, line_, column_,
                                        Message()));
}

Json SourceError::Record() const {
  Json record = AttributionRecord();
  record["line"] = line_;
  record["column"] = column_;
  record["source_code"] = source_;
  return record;
}

// The cast gives null for a null error as well as for another type, so one test covers both.
bool HasSeverity(const Error& err, Severity mask) {
  auto* d = dynamic_cast<const ComponentError*>(err.get());
  return d != nullptr && d->HasSeverity(mask);
}

bool FromComponent(const Error& err, Component mask) {
  auto* d = dynamic_cast<const ComponentError*>(err.get());
  return d != nullptr && d->FromComponent(mask);
}

// Codes are compared as plain numbers, without the component, so equal codes of two packages both
// match. An empty list gives false.
bool HasFailure(const Error& err, std::initializer_list<Failure> codes) {
  auto* d = dynamic_cast<const ComponentError*>(err.get());
  if (d == nullptr) return false;
  for (Failure code : codes) {
    if (d->HasFailure(code)) return true;
  }
  return false;
}

}  // namespace ostel::errors
