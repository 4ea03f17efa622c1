/*
 * Runs a language server over a pair of streams, one message at a time. The loop reads a framed
 * payload, dispatch checks its JSON shape and picks out method, id and raw parameters, and handle
 * compares the method name and writes the reply. Opening or saving a document runs an analysis and
 * publishes its diagnostics, while a change just replaces the stored text, so requests look at the
 * last analysis that succeeded. Documents and analyses live in two maps keyed by URI. An Error
 * returned by a handler travels up through dispatch and ends the connection, so problems the
 * client should survive are reported in replies or diagnostics instead.
 */
#include "vorn/lsp/server.h"

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <utility>

#include "ostel/support/format.h"
#include "vorn/compiler/driver.h"
#include "vorn/lsp/message.h"

namespace vorn::lsp {

using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;
using ostel::support::WriteJson;

namespace {

// Every Json value sent goes through here, and the tests compare whole replies as text, so a
// change of these options alters the wire form they pin.
std::string Encode(const Json& value) {
  ostel::support::JsonWriteOptions options;
  options.indent = -1;
  return WriteJson(value, options);
}

std::string FirstLine(std::string_view text) {
  // Without a newline find gives npos and substr takes everything: "abc" stays "abc", while
  // "abc\ndef" becomes "abc".
  return std::string(text.substr(0, text.find('\n')));
}

// The analysis used when the options name none. It keeps no state and turns the compiler's result
// into a shared pointer to const, so the server's map and a running handler can hold it together.
class compilerAnalysis final : public AnalysisEntry {
 public:
  Result<std::shared_ptr<const SourceAnalysis>> Analyze(const AnalysisInput& input) override {
    auto made = compiler::AnalyzeSource(input.Sources, input.FilePath, input.BuildDirectory, input.StandardLibrary,
                                        input.Contracts, input.Platform);
    if (!made.Ok()) return made.Err();
    return std::shared_ptr<const SourceAnalysis>(std::move(made).Value());
  }
};

// ---- Parameters ---------------------------------------------------------------------------------

constexpr std::int64_t kLargestPosition = 2147483647;

Result<jsonObject> Params(std::string_view raw) {
  // An absent member arrives as an empty view and an explicit null as the text null. Both are
  // refused before jsonObject sees them; an empty object passes.
  if (raw.empty() || raw == "null") return NewError("params: the message carries no parameters");
  return jsonObject::Of(raw, "params");
}

Result<std::string> DocumentUri(const jsonObject& params) {
  auto identifier = params.Object("textDocument");
  if (!identifier.Ok()) return identifier.Err();
  return identifier->Text("uri");
}

// Values outside 0 to 2147483647 are refused, not clamped: -1 and 2147483648 both fail. The line
// is checked first, so when both numbers are bad the error speaks of the line.
Result<position> Position(const jsonObject& holder, std::string_view name) {
  auto object = holder.Object(name);
  if (!object.Ok()) return object.Err();
  auto line = object->Integer("line", 0, kLargestPosition);
  if (!line.Ok()) return line.Err();
  auto character = object->Integer("character", 0, kLargestPosition);
  if (!character.Ok()) return character.Err();
  return position{*line, *character};
}

struct positionParams {
  std::string Uri;
  position At;
};

// The order of decoding decides what the client is told: a bad document identifier is reported
// before a bad position.
Result<positionParams> PositionParams(std::string_view raw) {
  auto params = Params(raw);
  if (!params.Ok()) return params.Err();
  auto uri = DocumentUri(*params);
  if (!uri.Ok()) return uri.Err();
  auto at = Position(*params, "position");
  if (!at.Ok()) return at.Err();
  return positionParams{std::move(uri).Value(), *at};
}

Result<std::string> UriParams(std::string_view raw) {
  auto params = Params(raw);
  if (!params.Ok()) return params.Err();
  return DocumentUri(*params);
}

// The two ends are decoded separately and never compared, so nothing here guarantees that Start
// comes before End.
struct rangeParams {
  std::string Uri;
  position Start;
  position End;
};

Result<rangeParams> InlayHintParams(std::string_view raw) {
  auto params = Params(raw);
  if (!params.Ok()) return params.Err();
  auto uri = DocumentUri(*params);
  if (!uri.Ok()) return uri.Err();
  auto range = params->Object("range");
  if (!range.Ok()) return range.Err();
  auto start = Position(*range, "start");
  if (!start.Ok()) return start.Err();
  auto end = Position(*range, "end");
  if (!end.Ok()) return end.Err();
  return rangeParams{std::move(uri).Value(), *start, *end};
}

struct openParams {
  std::string Uri;
  document Document;
};

Result<openParams> DidOpenParams(std::string_view raw) {
  auto params = Params(raw);
  if (!params.Ok()) return params.Err();
  auto item = params->Object("textDocument");
  if (!item.Ok()) return item.Err();
  auto uri = item->Text("uri");
  if (!uri.Ok()) return uri.Err();
  // Any 64-bit integer is accepted, negative ones included; the version is stored without being
  // interpreted.
  auto version = item->Integer("version", INT64_MIN, INT64_MAX);
  if (!version.Ok()) return version.Err();
  auto text = item->Text("text");
  if (!text.Ok()) return text.Err();
  return openParams{std::move(uri).Value(), document{std::move(text).Value(), *version}};
}

struct changeParams {
  std::string Uri;
  std::int64_t Version = 0;
  // The last change's text, when the list has one.
  std::optional<std::string> Text;
};

// An empty change list leaves Text unset, which handle takes as nothing to do. That differs from a
// change whose text is the empty string, which empties the stored document.
Result<changeParams> DidChangeParams(std::string_view raw) {
  auto params = Params(raw);
  if (!params.Ok()) return params.Err();
  auto identifier = params->Object("textDocument");
  if (!identifier.Ok()) return identifier.Err();
  auto uri = identifier->Text("uri");
  if (!uri.Ok()) return uri.Err();
  auto version = identifier->Integer("version", INT64_MIN, INT64_MAX);
  if (!version.Ok()) return version.Err();
  auto changes = params->Elements("contentChanges");
  if (!changes.Ok()) return changes.Err();
  changeParams decoded{std::move(uri).Value(), *version, std::nullopt};
  // Every change must decode, though only the last one's text is kept: the client sends whole
  // texts.
  for (std::size_t i = 0; i < changes->size(); ++i) {
    auto change = jsonObject::Of((*changes)[i], Format("params.contentChanges[%d]", i));
    if (!change.Ok()) return change.Err();
    auto text = change->Text("text");
    if (!text.Ok()) return text.Err();
    // With the changes "a" and "b", i is 1 at the second and 1 + 1 equals the size, so "b" is kept
    // and "a" is dropped.
    if (i + 1 == changes->size()) decoded.Text = std::move(text).Value();
  }
  return decoded;
}

// The methods answered whether or not the message carries an id.
bool Answered(const std::string& method) {
  // dispatch asks this only after a handler has thrown, to decide whether a message without an id
  // still gets an error reply. The names must match the branches of handle that respond without
  // looking at request; a method added there belongs here too.
  static const char* const answered[] = {
      "initialize",
      "shutdown",
      "textDocument/hover",
      "textDocument/definition",
      "textDocument/documentSymbol",
      "textDocument/semanticTokens/full",
      "textDocument/signatureHelp",
      "textDocument/inlayHint",
      "textDocument/completion",
  };
  for (const char* name : answered) {
    if (method == name) return true;
  }
  return false;
}

}  // namespace

AnalysisEntry& CompilerAnalysis() {
  // Built on the first call and kept until the process ends, so a server may hold a reference to
  // it for its whole life.
  static compilerAnalysis entry;
  return entry;
}

Json initializeResult() {
  // Keys in ascending byte order, as a client comparing answers expects of a map.
  Json legend = Json::object();
  // In the protocol the order of a legend is its meaning: modifiers are bits by position, so
  // readonly is 1, tracked 2 and tapeWindow 4. Reordering them changes what encoded tokens say.
  legend["tokenModifiers"] = Json::array({"readonly", "tracked", "tapeWindow"});
  // Token types are sent as indexes into this list, from type as 0 to function as 5, so a new one
  // goes at the end unless the encoder changes with it.
  legend["tokenTypes"] = Json::array({"type", "typeParameter", "parameter", "variable", "property", "function"});
  Json semantic = Json::object();
  semantic["full"] = true;
  semantic["legend"] = legend;
  Json save = Json::object();
  save["includeText"] = false;
  Json sync = Json::object();
  // 1 is the protocol's full synchronisation: each change carries the whole text. DidChangeParams
  // relies on it when it keeps just the last change.
  sync["change"] = 1;
  sync["openClose"] = true;
  sync["save"] = save;
  Json completion = Json::object();
  completion["triggerCharacters"] = Json::array({":", ","});
  Json signature = Json::object();
  signature["triggerCharacters"] = Json::array({"(", ","});
  Json capabilities = Json::object();
  capabilities["completionProvider"] = completion;
  capabilities["definitionProvider"] = true;
  capabilities["documentSymbolProvider"] = true;
  capabilities["hoverProvider"] = true;
  capabilities["inlayHintProvider"] = true;
  capabilities["semanticTokensProvider"] = semantic;
  capabilities["signatureHelpProvider"] = signature;
  capabilities["textDocumentSync"] = sync;
  Json info = Json::object();
  info["name"] = "Vorn Compiler";
  Json result = Json::object();
  result["capabilities"] = capabilities;
  result["serverInfo"] = info;
  return result;
}

// The streams and a given Analysis or Errors are held by reference and must outlive the server.
// The build directory is not made here but at the first analysis.
server::server(std::istream& input, std::ostream& output, const ServeOptions& options)
    : reader_(input),
      writer_(output),
      analysis_(options.Analysis != nullptr ? *options.Analysis : CompilerAnalysis()),
      errors_(options.Errors != nullptr ? *options.Errors : std::cerr),
      givenBuildDirectory_(options.BuildDirectory) {}

// Covers a server that is destroyed without serve having run to its end; after serve the directory
// is already released and this does nothing.
server::~server() { removeBuildDirectory(); }

// Returns a shared owner, so a caller's analysis lives on even if the map entry is replaced or
// erased meanwhile.
std::shared_ptr<const SourceAnalysis> server::analysisOf(const std::string& uri) const {
  auto found = analyses_.find(uri);
  return found != analyses_.end() ? found->second : nullptr;
}

// The pointer leads into the map and holds until that entry is erased; inserting other documents
// does not move it.
const document* server::documentOf(const std::string& uri) const {
  auto found = documents_.find(uri);
  return found != documents_.end() ? &found->second : nullptr;
}

Error server::serve() {
  Error result;
  try {
    // The flag is tested before each read, so once exit has been handled no further frame is taken
    // from the input.
    while (!exitRequested_) {
      auto payload = reader_.read();
      if (!payload.Ok()) {
        Error err = payload.Err();
        // Input that ends between messages is an ordinary end, even when neither shutdown nor exit
        // was received.
        if (ostel::support::Is(err, EndOfInput())) break;
        // The client learns why the connection ends; a failure to tell it changes nothing.
        (void)respondError("null", kParseError, err->Text());
        result = err;
        break;
      }
      if (Error err = dispatch(*payload)) {
        result = err;
        break;
      }
    }
    // An earlier error takes precedence; this complaint is made only when the loop ended through
    // exit and nothing else went wrong.
    if (!result && exitRequested_ && !shutdownSeen_) {
      result = NewError("lsp: exit received without a preceding shutdown request");
    }
  } catch (...) {
    // Exceptions from handlers are caught in dispatch. What arrives here was thrown outside them,
    // for instance while reading a frame, and becomes the returned error.
    auto [failure, stack] = compiler::CurrentFailure(std::current_exception());
    result = MakeError("lsp: %v", failure);
  }
  // Normal end, error and exception all pass through this line, so the directory goes in each
  // case.
  removeBuildDirectory();
  return result;
}

Error server::dispatch(std::string_view payload) {
  // The id is null even if the message had one, because ids are read only after these checks. The
  // value returned is that of the write, so a malformed message does not end the loop unless the
  // reply cannot be sent.
  auto malformed = [&](const Error& cause) {
    return respondError("null", kParseError, "malformed message: " + cause->Text());
  };
  if (Error err = CheckJson(payload)) return malformed(err);
  if (DescribeJson(payload) != "an object") {
    return malformed(NewError("expected an object, found " + DescribeJson(payload)));
  }
  auto message = jsonObject::Of(payload, "");
  if (!message.Ok()) return malformed(message.Err());
  auto version = message->Text("jsonrpc");
  if (!version.Ok()) return malformed(version.Err());
  auto method = message->Text("method");
  if (!method.Ok()) return malformed(method.Err());
  // Taken as raw text, not as a decoded value, so that the reply repeats it exactly: 1e2 comes
  // back as 1e2 and not as 100.
  const std::string_view rawId = message->Raw("id");
  // An absent id and a null id both make a notification, while 0 and an empty string count as ids.
  // The text kept for replies is null in the first two cases.
  const bool request = !rawId.empty() && rawId != "null";
  const std::string id = rawId.empty() ? std::string("null") : std::string(rawId);
  try {
    return handle(*method, id, request, message->Raw("params"));
  } catch (...) {
    // A failure inside a handler or an analysis ends that message, not the connection.
    auto [failure, stack] = compiler::CurrentFailure(std::current_exception());
    const std::string text = ostel::support::TextOf(failure);
    errors_ << Format("lsp: %q failed: %v\n%v\n", *method, text, stack);
    errors_.flush();
    // The client gets one line; the full text and the stack have gone to the error stream. A plain
    // notification gets no reply, and returning nullptr keeps the loop running.
    if (request || Answered(*method)) return respondError(id, kInternalError, FirstLine(text));
    return nullptr;
  }
}

Error server::handle(const std::string& method, const std::string& id, bool request, std::string_view params) {
  if (method == "initialize") return respond(id, initializeResult());
  if (method == "initialized") return nullptr;
  if (method == "shutdown") {
    // Only remembered, for serve to judge a later exit. Requests that follow are still handled.
    shutdownSeen_ = true;
    return respond(id, nullptr);
  }
  if (method == "exit") {
    exitRequested_ = true;
    return nullptr;
  }

  // The document notifications: parameters that do not decode make them do nothing.
  if (method == "textDocument/didOpen") {
    auto opened = DidOpenParams(params);
    if (!opened.Ok()) return nullptr;
    // Stored before the analysis, so the text is there for signature help and completion even if
    // the analysis fails. Opening a URI again replaces its text and version.
    documents_[opened->Uri] = std::move(opened->Document);
    return analyzeAndPublish(opened->Uri);
  }
  if (method == "textDocument/didChange") {
    auto changed = DidChangeParams(params);
    if (!changed.Ok() || !changed->Text) return nullptr;
    // Creates the entry if the URI was never opened. No analysis runs here, so until the next
    // save, positions are looked up in an analysis that may be older than this text.
    document& stored = documents_[changed->Uri];
    stored.Text = std::move(*changed->Text);
    stored.Version = changed->Version;
    return nullptr;
  }
  if (method == "textDocument/didSave") {
    auto uri = UriParams(params);
    if (!uri.Ok()) return nullptr;
    return analyzeAndPublish(*uri);
  }
  if (method == "textDocument/didClose") {
    auto uri = UriParams(params);
    if (!uri.Ok()) return nullptr;
    // Both maps are cleared, so later requests for the URI find no analysis. The empty list
    // published next removes the diagnostics the client still shows.
    documents_.erase(*uri);
    analyses_.erase(*uri);
    return publish(*uri, Json::array());
  }

  // The requests: parameters that do not decode are answered with the decoder's message.
  auto invalid = [&](const Error& err) { return respondError(id, kInvalidParams, err->Text()); };
  if (method == "textDocument/hover" || method == "textDocument/definition" ||
      method == "textDocument/signatureHelp" || method == "textDocument/completion") {
    auto decoded = PositionParams(params);
    if (!decoded.Ok()) return invalid(decoded.Err());
    // May be null when no analysis has succeeded yet; the handlers receive that null and a reply
    // is still sent. The local variable keeps the analysis alive while they use the bare pointer.
    auto analysis = analysisOf(decoded->Uri);
    if (method == "textDocument/hover") return respond(id, hover(analysis.get(), decoded->At));
    if (method == "textDocument/definition") return respond(id, definition(analysis.get(), decoded->Uri, decoded->At));
    if (method == "textDocument/signatureHelp") {
      return respond(id, signatureHelp(analysis.get(), documentOf(decoded->Uri), decoded->At));
    }
    return respond(id, completions(analysis.get(), documentOf(decoded->Uri), decoded->At));
  }
  if (method == "textDocument/documentSymbol" || method == "textDocument/semanticTokens/full") {
    auto uri = UriParams(params);
    if (!uri.Ok()) return invalid(uri.Err());
    auto analysis = analysisOf(*uri);
    if (method == "textDocument/documentSymbol") return respond(id, documentSymbols(analysis.get()));
    // The tokens are JSON text already; respond would encode them again as one quoted string.
    return respondEncoded(id, semanticTokens(analysis.get()));
  }
  if (method == "textDocument/inlayHint") {
    auto decoded = InlayHintParams(params);
    if (!decoded.Ok()) return invalid(decoded.Err());
    return respond(id, inlayHints(analysisOf(decoded->Uri).get(), decoded->Start, decoded->End));
  }

  // Unknown notifications are dropped in silence, since there is no id to answer.
  if (!request) return nullptr;
  return respondError(id, kMethodNotFound, Format("method %q is not part of this server's surface", method));
}

Error server::respond(std::string_view id, const Json& result) { return respondEncoded(id, Encode(result)); }

// Joined as text because id and result must both be valid JSON already; nothing is escaped here.
// Going through a Json value could rewrite an id, such as one of thirty digits.
Error server::respondEncoded(std::string_view id, std::string_view result) {
  std::string payload = R"({"jsonrpc":"2.0","id":)";
  payload += id;
  payload += R"(,"result":)";
  payload += result;
  payload += '}';
  return writer_.write(payload);
}

// Unlike the id, the message is plain text and is escaped by Encode. The reply carries a null
// result beside the error, a form the tests pin.
Error server::respondError(std::string_view id, int code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  std::string payload = R"({"jsonrpc":"2.0","id":)";
  payload += id;
  payload += R"(,"result":null,"error":)";
  payload += Encode(error);
  payload += '}';
  return writer_.write(payload);
}

Error server::notify(std::string_view method, const Json& params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = params;
  return writer_.write(Encode(message));
}

// The client replaces its whole list for the URI with this one, so callers pass the complete set
// and an empty array clears it.
Error server::publish(const std::string& uri, Json diagnostics) {
  Json params = Json::object();
  params["uri"] = uri;
  params["diagnostics"] = std::move(diagnostics);
  return notify("textDocument/publishDiagnostics", params);
}

Error server::ensureBuildDirectory() {
  // Does nothing if a directory exists already or the caller gave one, so a session without an
  // analysis creates none.
  if (buildDirectory_ || !givenBuildDirectory_.empty()) return nullptr;
  auto made = compiler::TemporaryDirectory::Make("vorn-lsp-");
  if (!made.Ok()) return MakeError("lsp: creating the analysis build directory: %w", made.Err());
  buildDirectory_ = std::move(made).Value();
  // The path is copied into the callback so that it does not reach into the server. Since _exit
  // runs no destructors, the directory is removed explicitly; the status is 128 plus the signal,
  // 143 for SIGTERM's 15.
  if (ownedWatch_) {
    // A server told to end takes its build directory with it.
    ownedWatch_->Redirect([path = buildDirectory_->Path()](int signal) {
      compiler::TemporaryDirectory::Remove(path);
      ::_exit(128 + signal);
    });
  }
  return nullptr;
}

// Affects just the temporary directory; one given by the caller is left in place. Repeated calls
// are harmless because reset on an empty pointer does nothing.
void server::removeBuildDirectory() { buildDirectory_.reset(); }

// The input names the file by its path and does not carry the client's stored text. Failures of
// configuration or analysis become a diagnostic, whereas a missing build directory is returned and
// ends the connection.
Error server::analyzeAndPublish(const std::string& uri) {
  auto path = pathFromUri(uri);
  // A URI that gives no path is passed over without a diagnostic.
  if (!path.Ok()) return nullptr;
  if (Error err = ensureBuildDirectory()) return err;
  auto settings = analysisConfiguration(*path);
  if (!settings.Ok()) return publish(uri, Json::array({startOfFileDiagnostic(settings.Err()->Text())}));
  AnalysisInput input;
  input.Sources = settings->Sources;
  input.FilePath = *path;
  // Exactly one of the two is in use: a temporary directory is made only when the given path is
  // empty.
  input.BuildDirectory = buildDirectory_ ? buildDirectory_->Path() : givenBuildDirectory_;
  input.Contracts = settings->Contracts;
  input.Platform = settings->Platform;
  auto analysis = analysis_.Analyze(input);
  // Two outcomes count as failure, an error and a success that holds a null pointer; the second
  // must be caught before the dereference below.
  if (!analysis.Ok() || !analysis.Value()) {
    // The earlier analysis, if any, stays for the position requests.
    const std::string text = analysis.Ok() ? std::string("the analysis produced nothing") : analysis.Err()->Text();
    return publish(uri, Json::array({startOfFileDiagnostic(text)}));
  }
  analyses_[uri] = analysis.Value();
  return publish(uri, diagnosticsFromAnalysis(*analysis.Value()));
}

Error Serve(std::istream& input, std::ostream& output) { return Serve(input, output, ServeOptions{}); }

Error Serve(std::istream& input, std::ostream& output, const ServeOptions& options) {
  // Filled only when the process's signals are owned, and put back under the same condition.
  struct sigaction previousPipe {};
  if (options.OwnsProcessSignals) {
    // A closed output then fails the next write instead of ending the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
  }
  Error result;
  {
    // The inner block ends the server's life, and with it the signal watch, before the SIGPIPE
    // handling is restored.
    server connection(input, output, options);
    if (options.OwnsProcessSignals) {
      // Without a watch (one is already active in this process) the server still serves; only
      // a killed server's directory may then stay behind.
      auto watch = compiler::SignalWatch::Start([](int signal) { ::_exit(128 + signal); });
      // Set before serve runs, because ensureBuildDirectory redirects the watch to remove the
      // directory. Until then a signal simply exits.
      if (watch.Ok()) connection.ownedWatch_ = std::move(watch).Value();
    }
    result = connection.serve();
  }
  if (options.OwnsProcessSignals) ::sigaction(SIGPIPE, &previousPipe, nullptr);
  return result;
}

}  // namespace vorn::lsp
