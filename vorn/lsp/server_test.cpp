// The request loop: the lifecycle, the replies and their exact form, malformed messages and
// parameters, ids echoed as sent, and failures inside a handler.
#include "vorn/lsp/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/lsp/session_test.h"

namespace vorn::lsp {
namespace {

using testing::Connection;
using testing::Frame;
using testing::Notification;
using testing::Parsed;
using testing::Request;

// Comparing the whole reply as one string pins key order, spacing and the order of the legend at
// once; a parsed comparison would miss the first two.
TEST(Server, InitializeAnswersTheCapabilitiesWithKeysInByteOrder) {
  Connection connection;
  auto frames = connection.Send(Request("1", "initialize"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0],
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"completionProvider":{"triggerCharacters":[":",","]},)"
            R"("definitionProvider":true,"documentSymbolProvider":true,"hoverProvider":true,"inlayHintProvider":true,)"
            R"("semanticTokensProvider":{"full":true,"legend":{"tokenModifiers":["readonly","tracked","tapeWindow"],)"
            R"("tokenTypes":["type","typeParameter","parameter","variable","property","function"]}},)"
            R"("signatureHelpProvider":{"triggerCharacters":["(",","]},)"
            R"("textDocumentSync":{"change":1,"openClose":true,"save":{"includeText":false}}},)"
            R"("serverInfo":{"name":"Vorn Compiler"}}})");
}

// Three ways to end: exit after shutdown, exit alone, and input that simply stops.
TEST(Server, TheLifecycleEndsCleanOnlyAfterShutdown) {
  auto clean = testing::Serve(Frame(Request("1", "shutdown")) + Frame(Request("2", "textDocument/hover", "{}")) +
                              Frame(Notification("exit")) + Frame(Request("3", "shutdown")));
  EXPECT_FALSE(clean.err) << clean.err->Text();
  // The request after shutdown is still answered; nothing after exit is read.
  ASSERT_EQ(clean.replies.size(), 2u);
  EXPECT_EQ(clean.replies[0], R"({"jsonrpc":"2.0","id":1,"result":null})");
  // Only the id matters here: it shows that the hover sent after shutdown got its own reply. The
  // fourth frame, behind exit, adds none, hence two replies for four frames.
  EXPECT_EQ(Parsed(clean.replies[1])["id"], 2);

  // Without a shutdown the same notification makes serve return an error, yet nothing is written
  // to the client.
  auto abrupt = testing::Serve(Frame(Notification("exit")));
  ASSERT_TRUE(abrupt.err);
  EXPECT_EQ(abrupt.err->Text(), "lsp: exit received without a preceding shutdown request");
  EXPECT_TRUE(abrupt.replies.empty());

  // The input ends after one request with neither shutdown nor exit, which the loop treats as an
  // ordinary end.
  auto closed = testing::Serve(Frame(Request("1", "initialize")));
  EXPECT_FALSE(closed.err);
  EXPECT_EQ(closed.replies.size(), 1u);
}

TEST(Server, AnUnknownMethodIsRefusedOnlyWhenItIsARequest) {
  Connection connection;
  auto frames = connection.Send(R"({"jsonrpc":"2.0","id":"a","method":"workspace/symbol","params":{}})");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0],
            R"({"jsonrpc":"2.0","id":"a","result":null,"error":{"code":-32601,)"
            R"("message":"method \"workspace/symbol\" is not part of this server's surface"}})");
  // No id and a null id are both notifications, so neither is refused aloud.
  EXPECT_TRUE(connection.Send(R"({"jsonrpc":"2.0","method":"workspace/symbol"})").empty());
  EXPECT_TRUE(connection.Send(R"({"jsonrpc":"2.0","id":null,"method":"workspace/symbol"})").empty());
  EXPECT_FALSE(connection.last);
}

TEST(Server, IdsAreEchoedAsTheyWereSent) {
  Connection connection;
  // Each of these could change if decoded and written again: 1e2 might become 100, the thirty
  // digits exceed 64 bits, -0 could lose its sign, the escape could turn into the letter, and the
  // object's spaces could vanish.
  for (std::string id : {"7", "1e2", "123456789012345678901234567890", "-0", R"("a")", R"("\u00e9")", R"({"k": [1, 2]})"}) {
    auto frames = connection.Send(R"({"jsonrpc":"2.0","method":"shutdown","id":)" + id + "}");
    ASSERT_EQ(frames.size(), 1u) << id;
    EXPECT_EQ(frames[0], R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})");
  }
  // Keys match whatever their letter case; the last of two that match counts.
  auto frames = connection.Send(R"({"JSONRPC":"2.0","Id":1,"ID":2,"Method":"shutdown"})");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], R"({"jsonrpc":"2.0","id":2,"result":null})");
}

TEST(Server, AMessageThatIsNoJsonObjectIsAnsweredWithAParseError) {
  Connection connection;
  // The cases fail at different checks: broken, empty or trailing text as JSON, then a list, a
  // number and a string for not being objects, and last two objects whose members have the wrong
  // type.
  for (std::string payload : {"{]", "[1]", "5", R"("text")", "", "{} {}", R"({"method":5})", R"({"jsonrpc":[]})"}) {
    auto answer = connection.Answer(payload);
    EXPECT_TRUE(answer["id"].is_null()) << payload;
    EXPECT_EQ(answer["error"]["code"], -32700) << payload;
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this prefix.
    EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("malformed message: ", 0), 0u) << payload;
    EXPECT_FALSE(connection.last) << payload;
  }
  // A payload nested far deeper than any message is refused without building anything.
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"shutdown","params":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  // A malformed message would be answered with a null id, so getting 1 back shows that dispatch
  // went past its checks. shutdown does not look at its parameters.
  EXPECT_EQ(connection.Answer(deep)["id"], 1);
}

TEST(Server, RequestParametersThatDoNotDecodeAreAnsweredWithInvalidParams) {
  Connection connection;
  const std::string document = R"("textDocument":{"uri":"file:///a.vorn"})";
  // The line values sit at the edges of the rule: -1 is just below 0, 2147483648 is one above the
  // largest position, and 1.0 is a number not written as an integer. The others put a wrong type
  // at each level, up to the parameters themselves.
  for (const std::string& params : std::vector<std::string>{
           R"({"textDocument":{"uri":1}})",
           "{" + document + R"(,"position":{"line":-1,"character":0}})",
           "{" + document + R"(,"position":{"line":2147483648,"character":0}})",
           "{" + document + R"(,"position":{"line":1.0,"character":0}})",
           "{" + document + R"(,"position":{"line":0,"character":"1"}})",
           "{" + document + R"(,"position":[]})",
           "[]",
           "null",
       }) {
    auto answer = connection.Answer(Request("1", "textDocument/definition", params));
    EXPECT_EQ(answer["error"]["code"], -32602) << params;
    EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty()) << params;
  }
  // Parameters left out altogether reach Params as an empty view and are refused just like null.
  auto missing = connection.Answer(R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover"})");
  EXPECT_EQ(missing["error"]["code"], -32602);
  // start is a number where an object is expected, so decoding stops there and end is not reached.
  auto range = connection.Answer(Request("1", "textDocument/inlayHint", "{" + document + R"(,"range":{"start":5}})"));
  EXPECT_EQ(range["error"]["code"], -32602);
  // The seven requests are answered even without an id.
  auto anonymous = connection.Answer(R"({"jsonrpc":"2.0","method":"textDocument/documentSymbol","params":{}})");
  // An absent textDocument is not a decoding error, unlike one of the wrong type. No analysis is
  // found, and the answer is an empty list under a null id.
  EXPECT_TRUE(anonymous["id"].is_null());
  EXPECT_EQ(anonymous["result"], nlohmann::json::array());
}

TEST(Server, EscapesInStringsAreDecoded) {
  testing::PreparedAnalysis analysis(ostel::support::NewError("stop here"));
  Connection connection(&analysis);
  connection.Send(R"({"jsonrpc":"2.0","\u006dethod":"textDocument/didOpen","params":{"textDocument":)"
                  R"({"uri":"file:///a\u00e9\ud83d\ude00\"\\\/b.vorn","version":1,"text":"\t\n"}}})");
  ASSERT_EQ(analysis.inputs.size(), 1u);
  // The first escape gives the bytes c3 a9, the surrogate pair d83d de00 joins into the one
  // character f0 9f 98 80, and the last three give a quote, a backslash and a slash.
  EXPECT_EQ(analysis.inputs[0].FilePath, "/a\xc3\xa9\xf0\x9f\x98\x80\"\\/b.vorn");
}

TEST(Server, DocumentNotificationsWithBadParametersDoNothing) {
  testing::PreparedAnalysis analysis(ostel::support::NewError("never asked"));
  Connection connection(&analysis);
  // In turn: a text that is a number, a version that is a string, a textDocument that is a list,
  // and null parameters. Requests would be answered with an error here; notifications stay silent.
  for (std::string params : {R"({"textDocument":{"uri":"file:///a.vorn","text":5}})",
                             R"({"textDocument":{"uri":"file:///a.vorn","version":"1","text":""}})",
                             R"({"textDocument":[]})", "null"}) {
    EXPECT_TRUE(connection.Send(Notification("textDocument/didOpen", params)).empty()) << params;
    EXPECT_FALSE(connection.last);
  }
  EXPECT_TRUE(connection.Send(Notification("textDocument/didChange",
                                           R"({"textDocument":{"uri":"file:///a.vorn"},"contentChanges":[{"text":1}]})"))
                  .empty());
  EXPECT_TRUE(connection.Send(Notification("textDocument/didSave", R"({"textDocument":{"uri":5}})")).empty());
  EXPECT_TRUE(connection.Send(Notification("textDocument/didClose", "7")).empty());
  // No inputs recorded means that decoding failed before an analysis was asked for, not that its
  // result was dropped.
  EXPECT_TRUE(analysis.inputs.empty());
  // The connection goes on.
  EXPECT_EQ(connection.Answer(Request("2", "shutdown"))["id"], 2);
}

// The same failing didOpen is sent twice, first without and then with an id, since dispatch
// replies to a failure only when there is an id or the method is one of those in Answered.
TEST(Server, AFailureInsideAHandlerIsAnsweredAndTheNextRequestServed) {
  testing::ThrowingAnalysis analysis;
  Connection connection(&analysis);
  const std::string open = testing::OpenParams("file:///tmp/a.vorn", "program a; begin end.");
  // As a notification nothing more is published.
  EXPECT_TRUE(connection.Send(Notification("textDocument/didOpen", open)).empty());
  EXPECT_FALSE(connection.last);
  // As a request the failure's first line is the answer; the whole text goes to the errors.
  auto answer = connection.Answer(Request("4", "textDocument/didOpen", open));
  EXPECT_EQ(answer["id"], 4);
  EXPECT_EQ(answer["error"]["code"], -32603);
  // The failure's text has two lines; FirstLine cuts it at the newline for the reply, while the
  // error stream keeps both.
  EXPECT_EQ(answer["error"]["message"], "the analysis broke");
  EXPECT_NE(connection.Errors().find("the analysis broke\nand said more"), std::string::npos) << connection.Errors();
  EXPECT_EQ(connection.Answer(Request("5", "shutdown"))["id"], 5);
}

// The four messages give four kinds of reply: a result, a refusal of an unknown method, a parse
// error with a null id, and a null result. A wrong length in one would spoil the reading of those
// after it.
TEST(Server, EveryFrameWrittenCountsItsPayloadsBytes) {
  // Frames() checks every header it reads against the bytes that follow.
  auto session = testing::Serve(Frame(Request("1", "initialize")) + Frame(R"({"jsonrpc":"2.0","id":"\u00e9\u00e9","method":"nothing"})") +
                                Frame("{]") + Frame(Request("2", "shutdown")));
  EXPECT_EQ(session.replies.size(), 4u);
}

}  // namespace
}  // namespace vorn::lsp
