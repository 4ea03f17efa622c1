/*
 * Carries a document from its URI to its published findings. The URI is parsed and reduced to a
 * plain file path, the path selects the sources, contracts and platform of an analysis, and the
 * finished analysis becomes a JSON list of diagnostics. Findings leave the error handler as
 * exported JSON, are read back into plain entries, and then have their one-based positions turned
 * into the zero-based ranges of the protocol. Malformed URIs and failing project lookups come back
 * as errors, while a message without a position is placed at the start of the file.
 */
#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ostel/support/format.h"
#include "ostel/support/text.h"
#include "vorn/compiler/project.h"
#include "vorn/lsp/server.h"

namespace vorn::lsp {

using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;

namespace {

// Minus one marks a character that is no hex digit, since zero is a digit's value; ParseUri tests
// for a negative result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Scheme is lower-cased, and empty for a relative reference. Path is already decoded, so it can
// hold a NUL byte that came from "%00".
struct parsedUri {
  std::string Scheme;
  std::string Path;
};

// The scheme and the percent-decoded path of a URL. The path is what follows the authority
// ("//host"), up to the query or the fragment; an opaque URL ("scheme:text") has none.
Result<parsedUri> ParseUri(std::string_view uri) {
  for (char c : uri) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and non-ASCII
    // text would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return NewError("invalid control character in URL");
  }
  std::string_view rest = uri.substr(0, uri.find('#'));
  parsedUri parsed;
  // Stops at the colon or at the first character no scheme can hold: "/a.vorn" breaks at index 0
  // and keeps an empty scheme.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == ':') {
      if (i == 0) return NewError("missing protocol scheme");
      parsed.Scheme = ostel::support::AsciiLower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
      break;
    }
    if (!IsSchemeCharacter(rest[i], i == 0)) break;
  }
  rest = rest.substr(0, rest.find('?'));
  if (parsed.Scheme.empty()) {
    // No scheme: a relative reference whose path is the text itself.
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (rest.empty() || rest.front() != '/') {
    rest = {};
  }
  // Decoding comes after the splitting, so an escaped "?" or "#" stays part of the path. "%20"
  // gives 2 * 16 + 0 = 32, a space.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      parsed.Path.push_back(rest[i]);
      continue;
    }
    // A digit missing at the end of the text counts as invalid, so a trailing "%2" is an error and
    // nothing is read past the end.
    const int high = i + 1 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
    if (high < 0 || low < 0) return MakeError("invalid URL escape %q", rest.substr(i, 3));
    parsed.Path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return parsed;
}

// A missing key or a value of another type reads as zero, which diagnosticsFromAnalysis in turn
// takes for "no position".
std::int64_t IntegerOf(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return 0;
  return found->get<std::int64_t>();
}

std::string TextOf(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

Json Diagnostic(const tokenRange& range, int severity, std::string_view code, std::string_view message) {
  Json diagnostic = Json::object();
  diagnostic["range"] = rangeJson(range);
  diagnostic["severity"] = severity;
  if (!code.empty()) diagnostic["code"] = std::string(code);
  diagnostic["source"] = "vorn";
  diagnostic["message"] = std::string(message);
  return diagnostic;
}

// Maps the report's scale to the protocol's, where 1 is error, 2 warning and 3 information. A
// value outside the known ones, such as the 0 of a missing key, is shown as an error.
int ProtocolSeverity(std::int64_t severity) {
  if (severity == 1) return 3;
  if (severity == 2) return 2;
  return 1;
}

}  // namespace

// On success the path is not empty, starts with a slash and holds no NUL byte.
Result<std::string> pathFromUri(std::string_view uri) {
  auto parsed = ParseUri(uri);
  if (!parsed.Ok()) return MakeError("lsp: malformed document uri %q: %w", uri, parsed.Err());
  if (parsed->Scheme != "file") return MakeError("lsp: document uri %q is not a file", uri);
  if (parsed->Path.empty()) return MakeError("lsp: document uri %q carries no path", uri);
  // A path cut short at a NUL byte would name another file than the one the URI names.
  if (parsed->Path.find('\0') != std::string::npos) {
    return MakeError("lsp: malformed document uri %q: %w", uri, NewError("the path holds a NUL byte"));
  }
  return std::move(parsed).Value().Path;
}

Result<analysisSettings> analysisConfiguration(std::string_view path) {
  analysisSettings settings;
  // The host's own target; a host that is not one analyses for x86-64.
  auto [host, supported] = ostel::platform::HostPlatform();
  if (supported && host.InstructionSetArchitecture == ostel::platform::InstructionSetArchitecture::Arm64) {
    settings.Platform = host;
  } else {
    settings.Platform = ostel::platform::TargetPlatform{
        ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
        ostel::platform::InstructionProfile::X86_64_SSE2, ostel::platform::StringEncoding::Utf32,
        ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
  }
  // Set after both branches, so the host's own encoding never survives; only a project that says
  // "utf-8" changes it below.
  settings.Platform.StringEncoding = ostel::platform::StringEncoding::Utf32;
  auto project = compiler::DiscoverProject(path);
  if (!project.Ok()) return project.Err();
  settings.Sources = std::string(path);
  if (const auto& found = project.Value()) {
    // The project's list replaces the single file only when it names that file. A file it doesn't
    // list is analysed alone, yet still with the project's contracts.
    if (!found->Sources.empty() && found->ContainsSource(path)) settings.Sources = found->SourceList();
    settings.Contracts = found->ContractList();
    if (found->Encoding == "utf-8") settings.Platform.StringEncoding = ostel::platform::StringEncoding::Utf8;
  }
  return settings;
}

// Tolerates a null handler, a failed export and JSON of an unexpected shape: each gives an empty
// list, and array items that are not objects are skipped.
std::vector<errorReportEntry> exportedReportEntries(const ostel::errors::ErrorHandler* handler) {
  std::vector<errorReportEntry> entries;
  if (handler == nullptr) return entries;
  std::ostringstream buffer;
  if (handler->Export(ostel::exporting::kJsonFormat, buffer)) return entries;
  const std::string text = buffer.str();
  if (text.empty()) return entries;
  // The false turns exceptions off, so bad text comes back as a discarded value.
  auto envelope = nlohmann::json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) return entries;
  auto payload = envelope.find("payload");
  if (payload == envelope.end() || !payload->is_object()) return entries;
  auto report = payload->find("error_report");
  if (report == payload->end() || !report->is_array()) return entries;
  for (const auto& item : *report) {
    if (!item.is_object()) continue;
    errorReportEntry entry;
    entry.Error = TextOf(item, "error");
    entry.Code = IntegerOf(item, "code");
    entry.Severity = IntegerOf(item, "severity");
    entry.Line = IntegerOf(item, "line");
    entry.Column = IntegerOf(item, "column");
    if (auto token = item.find("token_description"); token != item.end() && token->is_object()) {
      entry.HasTokenDescription = true;
      entry.TokenValue = TextOf(*token, "token_value");
      entry.TokenLine = IntegerOf(*token, "line");
      entry.TokenColumn = IntegerOf(*token, "column");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json positionJson(std::int64_t line, std::int64_t character) {
  Json at = Json::object();
  at["line"] = line;
  at["character"] = character;
  return at;
}

Json rangeJson(const tokenRange& range) {
  Json json = Json::object();
  json["start"] = positionJson(range.StartLine, range.StartCharacter);
  json["end"] = positionJson(range.EndLine, range.EndCharacter);
  return json;
}

Json startOfFileDiagnostic(std::string_view message) { return Diagnostic(tokenRange{}, 1, "", message); }

Json diagnosticsFromAnalysis(const SourceAnalysis& analysis) {
  Json list = Json::array();
  for (const auto& entry : exportedReportEntries(analysis.ErrorHandler.get())) {
    std::int64_t line = entry.Line, column = entry.Column, length = 0;
    // The token's position wins over the entry's own. A token line of 0 means none was reported,
    // and the range then stays empty.
    if (entry.HasTokenDescription && entry.TokenLine >= 1) {
      line = entry.TokenLine;
      column = entry.TokenColumn;
      length = static_cast<std::int64_t>(ostel::support::RuneCount(entry.TokenValue));
    }
    tokenRange range;
    range.StartLine = std::max<std::int64_t>(line - 1, 0);
    range.StartCharacter = std::max<std::int64_t>(column - 1, 0);
    range.EndLine = range.StartLine;
    range.EndCharacter = range.StartCharacter + length;
    list.push_back(Diagnostic(range, ProtocolSeverity(entry.Severity), Format("%d", entry.Code), entry.Error));
  }
  // A unit of the build that stopped the analysis leaves this one unexamined, not clean.
  const bool focusedHoldsErrors = analysis.ErrorHandler && analysis.ErrorHandler->HasErrors();
  // Warnings in this document don't suppress the message; only errors of its own do.
  if (!focusedHoldsErrors && !analysis.UnitWithErrors.empty()) {
    list.push_back(startOfFileDiagnostic(Format("analysis stopped: '%v' has errors", analysis.UnitWithErrors)));
  }
  return list;
}

}  // namespace vorn::lsp
