// Diagnostics: message codes, severities, components and the diagnostic kinds that every
// subsystem raises and the error handler collects.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostel/support/error.h"
#include "ostel/support/format.h"
#include "ostel/support/json.h"
#include "ostel/support/names.h"

namespace ostel::errors {

using support::Arg;
using support::Error;
using support::Json;
using support::Panic;
using support::Result;

// A message code; it means something only together with its package's failure map.
using Failure = int;

// A table from message code to message text with positional placeholders.
using FailureMap = std::unordered_map<Failure, std::string>;

// Fills a failure map from parallel lists of codes and texts.
FailureMap MakeFailureMap(std::span<const Failure> codes, std::span<const std::string_view> texts);

enum class Severity : std::uint64_t {
  Remark = 1,
  Warning = 2,
  Error = 4,
  Fatal = 8,
};
OSTEL_BITSET_OPERATORS(Severity)
// Errors and fatals.
constexpr Severity kErrorOrFatal = Severity::Error | Severity::Fatal;
constexpr Severity kAllSeverities = static_cast<Severity>(~std::uint64_t{0});
std::string String(Severity s);

enum class Component : std::uint64_t {
  Errors = 0x1,
  Debugging = 0x2,
  TypeSystem = 0x4,
  Platform = 0x8,
  Interop = 0x10,
  Symbol = 0x20,
  Token = 0x40,
  Scanner = 0x80,
  Parser = 0x100,
  Ast = 0x200,
  Evaluation = 0x400,
  Analyzer = 0x800,
  Intermediate = 0x1000,
  Generator = 0x2000,
  Cfg = 0x4000,
  Dataflow = 0x8000,
  Placement = 0x10000,
  Emitter = 0x20000,
  X86_64 = 0x40000,
  Elf = 0x80000,
  Obligation = 0x100000,
};
OSTEL_BITSET_OPERATORS(Component)
constexpr Component kAllComponents = static_cast<Component>(~std::uint64_t{0});
std::string String(Component c);

// What every diagnostic carries: the plain message error, its code, component and severity.
struct Attribution {
  Error err;
  Failure code = 0;
  Component component{};
  Severity severity{};
};

// An attributed diagnostic.
class ComponentError : public support::ErrorValue {
 public:
  explicit ComponentError(Attribution attribution) : attribution_(std::move(attribution)) {}

  const Attribution& attribution() const { return attribution_; }
  Failure Code() const { return attribution_.code; }
  // The formatted message alone.
  std::string Message() const { return attribution_.err ? attribution_.err->Text() : std::string(); }

  bool FromComponent(Component mask) const { return Any(mask & attribution_.component); }
  bool HasFailure(Failure code) const { return attribution_.code == code; }
  bool HasSeverity(Severity mask) const { return Any(mask & attribution_.severity); }

  // The record's JSON form, marked so that it is written with "<", ">" and "&" escaped.
  Json MarshalJSON() const { return support::EscapedRecord(Record()); }
  // The record's own fields, in key order.
  virtual Json Record() const = 0;

 protected:
  Json AttributionRecord() const;

 private:
  Attribution attribution_;
};

// A diagnostic without a position.
class GeneralError final : public ComponentError {
 public:
  GeneralError(Attribution attribution, Error inner)
      : ComponentError(std::move(attribution)), inner_(std::move(inner)) {}
  std::string Text() const override;
  Error Unwrap() const override { return inner_; }
  Json Record() const override;
  const Error& Inner() const { return inner_; }
  std::int32_t Indent() const { return indent_; }
  // Only the error handler sets it, before it stores the diagnostic.
  void SetIndent(std::int32_t indent) { indent_ = indent; }

 private:
  Error inner_;
  std::int32_t indent_ = 0;
};

// A diagnostic at a line and column.
class LineColumnError final : public ComponentError {
 public:
  LineColumnError(Attribution attribution, std::int64_t line, std::int64_t column)
      : ComponentError(std::move(attribution)), line_(line), column_(column) {}
  std::string Text() const override;
  Json Record() const override;
  std::int64_t Line() const { return line_; }
  std::int64_t Column() const { return column_; }

 private:
  std::int64_t line_;
  std::int64_t column_;
};

// A diagnostic that shows its source line with a caret under the finding.
class SourceError final : public ComponentError {
 public:
  SourceError(Attribution attribution, std::int64_t line, std::int64_t column, std::string sourceCode)
      : ComponentError(std::move(attribution)), line_(line), column_(column), source_(std::move(sourceCode)) {}
  std::string Text() const override;
  Json Record() const override;
  std::int64_t Line() const { return line_; }
  std::int64_t Column() const { return column_; }
  const std::string& SourceCode() const { return source_; }

 private:
  std::int64_t line_;
  std::int64_t column_;
  std::string source_;
};

// The two-line text of a finding in a source line: the line under its number, then the caret
// under the finding's column followed by the head. Token errors print the same way.
std::string SourceLineText(std::int64_t line, std::int64_t column, std::string_view sourceLine,
                           std::string_view head);

// The message of a code, formatted with the arguments when there are any (without arguments the
// text is used as it stands, so a lone "%" stays), then trimmed.
std::string MessageText(const FailureMap& failures, Failure code, std::span<const Arg> args);

Error NewPlainErrorFrom(const FailureMap& failures, Failure code, std::span<const Arg> args);
std::shared_ptr<GeneralError> NewGeneralErrorFrom(Component component, const FailureMap& failures, Severity severity,
                                                  Failure code, Error inner, std::span<const Arg> args);

template <class... A>
Error NewPlainError(const FailureMap& failures, Failure code, A&&... args) {
  const Arg list[] = {Arg(), Arg(std::forward<A>(args))...};
  return NewPlainErrorFrom(failures, code, std::span<const Arg>(list).subspan(1));
}

template <class... A>
std::shared_ptr<GeneralError> NewGeneralError(Component component, const FailureMap& failures, Severity severity,
                                              Failure code, Error inner, A&&... args) {
  const Arg list[] = {Arg(), Arg(std::forward<A>(args))...};
  return NewGeneralErrorFrom(component, failures, severity, code, std::move(inner),
                             std::span<const Arg>(list).subspan(1));
}

template <class... A>
std::shared_ptr<LineColumnError> NewLineColumnError(Component component, const FailureMap& failures,
                                                    Severity severity, Failure code, std::int64_t line,
                                                    std::int64_t column, A&&... args) {
  const Arg list[] = {Arg(), Arg(std::forward<A>(args))...};
  return std::make_shared<LineColumnError>(
      Attribution{NewPlainErrorFrom(failures, code, std::span<const Arg>(list).subspan(1)), code, component, severity},
      line, column);
}

template <class... A>
std::shared_ptr<SourceError> NewSourceError(Component component, const FailureMap& failures, Severity severity,
                                            Failure code, std::int64_t line, std::int64_t column,
                                            std::string sourceCode, A&&... args) {
  const Arg list[] = {Arg(), Arg(std::forward<A>(args))...};
  return std::make_shared<SourceError>(
      Attribution{NewPlainErrorFrom(failures, code, std::span<const Arg>(list).subspan(1)), code, component, severity},
      line, column, std::move(sourceCode));
}

// Raises a broken internal invariant: a Panic carrying a fatal general error.
template <class... A>
[[noreturn]] void RaiseFatal(Component component, const FailureMap& failures, Failure code, Error inner,
                             A&&... args) {
  support::RaisePanic(NewGeneralError(component, failures, Severity::Fatal, code, std::move(inner),
                                      std::forward<A>(args)...));
}

// False for no error and for an error without attribution; these never look through wrapping.
bool HasSeverity(const Error& err, Severity mask);
bool FromComponent(const Error& err, Component mask);
bool HasFailure(const Error& err, std::initializer_list<Failure> codes);

// The errors package's own messages (codes 101-105).
const FailureMap& Failures();
constexpr Failure kErrorKindNotSupported = 101;
constexpr Failure kUnknownExportFormat = 102;
constexpr Failure kErrorReportExportFailed = 103;
constexpr Failure kTokenStreamExportFailed = 104;
constexpr Failure kDiagnosticLimitReached = 105;

}  // namespace ostel::errors
