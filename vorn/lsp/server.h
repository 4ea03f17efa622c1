// The server's parts: the connection's state and loop, the document store and the analysis of
// documents, and the handlers of the requests, each over the last successful analysis of a
// document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/support/json.h"
#include "vorn/compiler/source_analysis.h"
#include "vorn/compiler/temporary.h"
#include "vorn/lsp/framing.h"
#include "vorn/lsp/lsp.h"

namespace vorn::ast {
class Block;
class Declaration;
class IdentifierUse;
class Node;
class SignatureDeclaration;
}  // namespace vorn::ast

namespace vorn::lsp {

using compiler::SourceAnalysis;
using ostel::support::Json;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// A client's zero-based position; the character is a column of the scanner (tabs advance it to
// the next multiple of four), not a count of UTF-16 units.
struct position {
  std::int64_t Line = 0;
  std::int64_t Character = 0;
};

// The client's current text of an open document.
struct document {
  std::string Text;
  std::int64_t Version = 0;
};

// ---- Documents, analysis and diagnostics ---------------------------------------------------------

// The path a file URI names, percent-decoded; host, query and fragment are ignored.
Result<std::string> pathFromUri(std::string_view uri);

struct analysisSettings {
  std::string Sources;
  std::string Contracts;
  ostel::platform::TargetPlatform Platform;
};
// The sources, contracts and target an analysis of the file uses, from the project around it.
Result<analysisSettings> analysisConfiguration(std::string_view path);

// What the error handler's JSON report says of one diagnostic.
struct errorReportEntry {
  std::string Error;
  std::int64_t Code = 0;
  std::int64_t Severity = 0;
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  bool HasTokenDescription = false;
  std::string TokenValue;
  std::int64_t TokenLine = 0;
  std::int64_t TokenColumn = 0;
};
std::vector<errorReportEntry> exportedReportEntries(const ostel::errors::ErrorHandler* handler);

// One diagnostic per report entry, in report order, and the one that says the analysis stopped in
// another unit when the focused unit holds no error itself.
Json diagnosticsFromAnalysis(const SourceAnalysis& analysis);
// The single diagnostic at the start of the file that stands for an analysis that did not run.
Json startOfFileDiagnostic(std::string_view message);

// ---- Tree queries -----------------------------------------------------------------------------

struct tokenRange {
  std::int64_t StartLine = 0;
  std::int64_t StartCharacter = 0;
  std::int64_t EndLine = 0;
  std::int64_t EndCharacter = 0;
};
std::optional<tokenRange> tokenRangeAt(const SourceAnalysis& analysis, std::int64_t index);
Json positionJson(std::int64_t line, std::int64_t character);
Json rangeJson(const tokenRange& range);

// The first identifier use in pre-order whose token covers the position.
ast::IdentifierUse* identifierUseAt(const SourceAnalysis* analysis, position at);
// "var count : int32": the keyword of the declaration's kind, its name without the type
// arguments of a generic instance, and its type when resolved.
std::string declarationSignature(ast::Declaration* declaration);
// Whether a walk of the document's own names skips the node and its subtree: declarations that
// come from elsewhere (views, built-in and system declarations, grafted templates).
bool foreignDeclarationSubtree(ast::Node* node);
// The name before its first doubled underscore.
std::string_view templateName(std::string_view name);

Json hover(const SourceAnalysis* analysis, position at);
Json definition(const SourceAnalysis* analysis, std::string_view uri, position at);
Json documentSymbols(const SourceAnalysis* analysis);

// ---- Semantic tokens ---------------------------------------------------------------------------

// The result as JSON text, written directly: the list of numbers is long.
std::string semanticTokens(const SourceAnalysis* analysis);

// ---- Signature help, inlay hints and completion -------------------------------------------------

ast::SignatureDeclaration* resolveSignatureByName(ast::Block* root, const std::string& name);
Json signatureHelp(const SourceAnalysis* analysis, const document* text, position at);
Json inlayHints(const SourceAnalysis* analysis, position start, position end);
Json completions(const SourceAnalysis* analysis, const document* text, position at);

// ---- The connection ---------------------------------------------------------------------------

class server {
 public:
  server(std::istream& input, std::ostream& output, const ServeOptions& options);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Reads and dispatches until the end; the build directory is gone when it returns.
  Error serve();
  // Decodes one message and runs its handler; an error ends the loop.
  Error dispatch(std::string_view payload);

  // The analysis stored for the URI; none when there is none.
  std::shared_ptr<const SourceAnalysis> analysisOf(const std::string& uri) const;

 private:
  Error handle(const std::string& method, const std::string& id, bool request, std::string_view params);
  Error respond(std::string_view id, const Json& result);
  // The same with a result that is JSON text already.
  Error respondEncoded(std::string_view id, std::string_view result);
  Error respondError(std::string_view id, int code, std::string_view message);
  Error notify(std::string_view method, const Json& params);
  Error analyzeAndPublish(const std::string& uri);
  Error publish(const std::string& uri, Json diagnostics);
  Error ensureBuildDirectory();
  void removeBuildDirectory();
  const document* documentOf(const std::string& uri) const;

  frameReader reader_;
  frameWriter writer_;
  AnalysisEntry& analysis_;
  std::ostream& errors_;
  std::map<std::string, document> documents_;
  std::map<std::string, std::shared_ptr<const SourceAnalysis>> analyses_;
  std::unique_ptr<compiler::TemporaryDirectory> buildDirectory_;
  // The directory the caller gave, used instead of a temporary one.
  std::string givenBuildDirectory_;
  // Removes the build directory when the process is told to end; none when the server does not
  // own the process's signals. Declared after the directory, so that it stops first.
  std::unique_ptr<compiler::SignalWatch> ownedWatch_;
  bool shutdownSeen_ = false;
  bool exitRequested_ = false;
  friend Error Serve(std::istream&, std::ostream&, const ServeOptions&);
};

// The "initialize" answer.
Json initializeResult();

}  // namespace vorn::lsp
