// Frames in and out: the header rules, the limits, the clean ends, and the one answer a framing
// error gets before the connection ends.
#include "vorn/lsp/framing.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vorn/lsp/session_test.h"

namespace vorn::lsp {
namespace {

using testing::Frames;
using testing::Parsed;

// One input and what reading it to the end must give. Both the reader test and the whole-server
// test run over these rows, so a new row has to hold for both.
struct framingCase {
  const char* name;
  std::string input;
  // The payloads read before the end.
  std::vector<std::string> payloads;
  // The start of the error that ends the reading; empty for a clean end.
  std::string error;
};

// Rows with an empty error must end in EndOfInput(), bare or wrapped, even when the input stops
// halfway through a header. The other rows give just the start of the message, because a wrapped
// error goes on with the text of its cause.
std::vector<framingCase> FramingCases() {
  return {
      {"header name in capitals, no blank", "CONTENT-LENGTH:2\r\n\r\n{}", {"{}"}, ""},
      {"other header ignored", "Content-Type: x\r\nContent-Length: 2\r\n\r\n{}", {"{}"}, ""},
      {"later length replaces earlier", "Content-Length: 5\r\nContent-Length: 2\r\n\r\n{}", {"{}"}, ""},
      {"plus sign", "Content-Length: +5\r\n\r\nabcde", {"abcde"}, ""},
      {"bare line feeds", "Content-Length: 2\n\n{}", {"{}"}, ""},
      {"two messages", "Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\nb", {"a", "b"}, ""},
      {"end inside a header line", "Content-Length: 2\r\n\r\n{}Content-Le", {"{}"}, ""},
      {"end inside a header block", "Content-Length: 2\r\n", {}, ""},
      {"end before the first payload byte", "Content-Length: 2\r\n\r\n", {}, ""},
      {"nothing at all", "", {}, ""},
      {"negative length", "Content-Length: -1\r\n\r\n", {}, R"(lsp framing: malformed content length "-1")"},
      {"trailing letters", "Content-Length: 12abc\r\n\r\n", {}, R"(lsp framing: malformed content length "12abc")"},
      {"empty length", "Content-Length:\r\n\r\n", {}, R"(lsp framing: malformed content length "")"},
      {"beyond 64 bits", "Content-Length: 99999999999999999999\r\n\r\n", {},
       R"(lsp framing: malformed content length "99999999999999999999")"},
      {"above the limit", "Content-Length: 9223372036854775807\r\n\r\n", {},
       "lsp framing: content length 9223372036854775807 exceeds the limit of 268435456 bytes"},
      {"line without a colon", "garbage\r\n\r\n", {}, R"(lsp framing: malformed header line "garbage")"},
      {"no length before the blank line", "Content-Type: x\r\n\r\n{}", {},
       "lsp framing: header block carries no content length"},
      {"end inside a payload", "Content-Length: 10\r\n\r\nabc", {}, "lsp framing: reading 10 payload bytes: "},
      {"end inside a large payload", "Content-Length: 268435456\r\n\r\nabc", {},
       "lsp framing: reading 268435456 payload bytes: "},
      {"overlong header line", std::string(kHeaderLineLimit + 1, 'x') + "\r\n\r\n", {},
       "lsp framing: header line longer than 65536 bytes"},
  };
}

TEST(Framing, ReaderFollowsTheHeaderRules) {
  for (const auto& c : FramingCases()) {
    std::istringstream in(c.input);
    frameReader reader(in);
    std::vector<std::string> payloads;
    Error end;
    // Reads until the first error, since a clean end is also reported as an error. A row with two
    // messages therefore takes three calls.
    for (;;) {
      auto read = reader.read();
      if (!read.Ok()) {
        end = read.Err();
        break;
      }
      payloads.push_back(read.Value());
    }
    EXPECT_EQ(payloads, c.payloads) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(ostel::support::Is(end, EndOfInput())) << c.name << ": " << end->Text();
    } else {
      // Guards the boundary between the two sentinels: an input that stops after "abc" of 10 bytes
      // must not pass for a clean end.
      EXPECT_FALSE(ostel::support::Is(end, EndOfInput())) << c.name;
      EXPECT_EQ(end->Text().substr(0, c.error.size()), c.error) << c.name;
    }
  }
}

// Sends the same inputs through the server, where a clean end must give no error and a framing
// error must be both returned and reported to the client.
TEST(Framing, AFramingErrorIsAnsweredOnceBeforeTheConnectionEnds) {
  for (const auto& c : FramingCases()) {
    auto session = testing::Serve(c.input);
    if (c.error.empty()) {
      // Replies are not examined for clean rows; the absence of an error is what counts there.
      EXPECT_FALSE(session.err) << c.name << ": " << session.err->Text();
      continue;
    }
    // An assertion rather than an expectation, because the next line dereferences the error.
    ASSERT_TRUE(session.err) << c.name;
    EXPECT_EQ(session.err->Text().substr(0, c.error.size()), c.error) << c.name;
    // Every case's payloads are not JSON and get -32700 themselves; the framing error's answer
    // comes last.
    ASSERT_EQ(session.replies.size(), c.payloads.size() + 1) << c.name;
    // The rows with an error list no payloads, so the count checked above comes to one reply,
    // which is this one.
    auto answer = Parsed(session.replies.back());
    // JSON-RPC calls for a null id when the request's own id could not be determined, and -32700
    // is its code for a parse error.
    EXPECT_TRUE(answer["id"].is_null()) << c.name;
    EXPECT_EQ(answer["error"]["code"], -32700) << c.name;
    EXPECT_EQ(answer["error"]["message"], session.err->Text()) << c.name;
  }
}

// The letter é takes two bytes in UTF-8, so this payload has 9 characters but 10 bytes, and the
// header must say 10.
TEST(Framing, TheWriterCountsBytes) {
  std::ostringstream out;
  frameWriter writer(out);
  ASSERT_FALSE(writer.write("{\"a\":\"\xc3\xa9\"}"));
  EXPECT_EQ(out.str(), "Content-Length: 10\r\n\r\n{\"a\":\"\xc3\xa9\"}");
}

TEST(Framing, AClosedOutputFailsTheWrite) {
  std::ostringstream out;
  // A stream with badbit set ignores writes, so the failure shows at the first check, the one
  // after the header.
  out.setstate(std::ios::badbit);
  frameWriter writer(out);
  Error err = writer.write("{}");
  ASSERT_TRUE(err);
  // Finding the prefix at position 0 shows that the header step failed, not the payload or the
  // flush.
  EXPECT_EQ(err->Text().rfind("lsp framing: writing header: ", 0), 0u) << err->Text();
}

}  // namespace
}  // namespace vorn::lsp
