// Helpers of the server's tests: frames, a connection driven message by message through
// dispatch, whole sessions through Serve, and stand-ins for the analysis.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostel/support/format.h"
#include "vorn/lsp/server.h"

namespace vorn::lsp::testing {

// Builds and reads the framed JSON-RPC text the server's tests work with, and runs the server over
// it in two ways. The Params helpers make JSON fragments that go into Request or Notification as
// they stand. Connection hands such a payload unframed to one server's dispatch and reads the
// answers back through Frames, so state carries over from one Send to the next. Serve takes a
// whole input that must already be framed with Frame, and collects replies, error and log once the
// server returns. The two Analysis classes take the place of the real one in either way.
inline std::string Frame(std::string_view payload) {
  return ostel::support::Format("Content-Length: %d\r\n\r\n", payload.size()) + std::string(payload);
}

// The payloads of the frames written, each checked to be "Content-Length: N\r\n\r\n" and N bytes.
inline std::vector<std::string> Frames(std::string_view output) {
  std::vector<std::string> payloads;
  while (!output.empty()) {
    constexpr std::string_view prefix = "Content-Length: ";
    // EXPECT_EQ records a failure but does not stop the function, so the test is repeated below to
    // leave the loop rather than cut up text that is no frame.
    EXPECT_EQ(output.substr(0, prefix.size()), prefix) << output;
    if (output.substr(0, prefix.size()) != prefix) break;
    const auto end = output.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "a frame without the end of its header: " << output;
      break;
    }
    // With "Content-Length: 2\r\n\r\n{}" the prefix is 16 characters, end is 17, length is 2, the
    // payload starts at 21 and 23 characters are removed.
    const std::size_t length = std::stoul(std::string(output.substr(prefix.size(), end - prefix.size())));
    EXPECT_LE(end + 4 + length, output.size());
    payloads.emplace_back(output.substr(end + 4, length));
    // A length beyond the output has already failed above; substr shortens the payload to what is
    // there and the minimum keeps remove_prefix within the view, so the loop ends.
    output.remove_prefix(std::min(output.size(), end + 4 + length));
  }
  return payloads;
}

inline nlohmann::json Parsed(const std::string& payload) { return nlohmann::json::parse(payload); }

// The id and params go in as raw JSON: the id 1 is passed as 1, while a string id must bring its
// own quotes. The method is put between quotes without escaping.
inline std::string Request(std::string_view id, std::string_view method, std::string_view params = "{}") {
  return ostel::support::Format(R"({"jsonrpc":"2.0","id":%s,"method":"%s","params":%s})", id, method, params);
}

inline std::string Notification(std::string_view method, std::string_view params = "{}") {
  return ostel::support::Format(R"({"jsonrpc":"2.0","method":"%s","params":%s})", method, params);
}

// Gives a JSON string with its quotes, escaping line breaks, quotes and backslashes, so that
// source text can be placed in a params template.
inline std::string Quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

inline std::string DocumentParams(std::string_view uri) {
  return ostel::support::Format(R"({"textDocument":{"uri":%s}})", Quoted(uri));
}

inline std::string OpenParams(std::string_view uri, std::string_view text) {
  return ostel::support::Format(R"({"textDocument":{"uri":%s,"languageId":"vorn","version":1,"text":%s}})",
                                Quoted(uri), Quoted(text));
}

inline std::string PositionParams(std::string_view uri, int line, int character) {
  return ostel::support::Format(R"({"textDocument":{"uri":%s},"position":{"line":%d,"character":%d}})", Quoted(uri),
                                line, character);
}

// Answers every analysis with the given result.
class PreparedAnalysis final : public AnalysisEntry {
 public:
  explicit PreparedAnalysis(Result<std::shared_ptr<const SourceAnalysis>> result) : result_(std::move(result)) {}
  Result<std::shared_ptr<const SourceAnalysis>> Analyze(const AnalysisInput& input) override {
    inputs.push_back(input);
    // Hands out a copy and keeps the member, so each call gets the same prepared result, be it an
    // analysis or an error.
    return result_;
  }
  std::vector<AnalysisInput> inputs;

 private:
  Result<std::shared_ptr<const SourceAnalysis>> result_;
};

// Fails inside the analysis, as a broken compiler would.
class ThrowingAnalysis final : public AnalysisEntry {
 public:
  Result<std::shared_ptr<const SourceAnalysis>> Analyze(const AnalysisInput&) override {
    ostel::support::RaisePanic(ostel::support::NewError("the analysis broke\nand said more"));
  }
};

// A server driven one message at a time; each Send answers the payloads it wrote.
class Connection {
 public:
  explicit Connection(AnalysisEntry* analysis = nullptr) {
    ServeOptions options;
    options.Analysis = analysis;
    options.Errors = &errors_;
    options.OwnsProcessSignals = false;
    // The server works on the members' streams, which is why they are declared before server_:
    // members are destroyed in reverse order, so the server goes first.
    server_ = std::make_unique<server>(input_, output_, options);
  }

  std::vector<std::string> Send(std::string_view payload) {
    last = server_->dispatch(payload);
    auto frames = Frames(output_.str());
    // Emptied after reading, so that the next Send answers only what its own message wrote.
    output_.str("");
    return frames;
  }
  // The one payload the message was answered with.
  nlohmann::json Answer(std::string_view payload) {
    auto frames = Send(payload);
    EXPECT_EQ(frames.size(), 1u) << payload;
    // The expectation above does not return, and front() needs a frame; a wrong count gives JSON
    // null instead.
    if (frames.size() != 1) return nullptr;
    return Parsed(frames.front());
  }
  // The "result" of the one answer.
  nlohmann::json Result(std::string_view payload) {
    auto answer = Answer(payload);
    EXPECT_TRUE(answer.is_object() && answer.contains("result")) << answer.dump();
    // value() throws on anything but an object, so a null answer is caught first; an object
    // without "result" gives null after the recorded failure.
    return answer.is_object() ? answer.value("result", nlohmann::json()) : nlohmann::json();
  }

  server& Server() { return *server_; }
  std::string Errors() const { return errors_.str(); }
  Error last;

 private:
  std::istringstream input_;
  std::ostringstream output_;
  std::ostringstream errors_;
  std::unique_ptr<server> server_;
};

struct Session {
  Error err;
  std::vector<std::string> replies;
  std::string errors;
};

// A whole connection through Serve over the input.
inline Session Serve(const std::string& input, AnalysisEntry* analysis = nullptr) {
  std::istringstream in(input);
  std::ostringstream out, errors;
  ServeOptions options;
  options.Analysis = analysis;
  options.Errors = &errors;
  options.OwnsProcessSignals = false;
  Session session;
  session.err = lsp::Serve(in, out, options);
  session.replies = Frames(out.str());
  session.errors = errors.str();
  return session;
}

}  // namespace vorn::lsp::testing
