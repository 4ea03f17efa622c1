// Content-Length framing of the protocol's messages over a byte stream pair. Every limit is
// checked before memory is taken for it: a header line is read up to 64 KiB, and a payload
// buffer grows with the bytes that arrive, never to an announced length up front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "ostel/support/error.h"

namespace vorn::lsp {

using ostel::support::Error;
using ostel::support::Result;

// The longest header line read, its line feed not counted.
inline constexpr std::size_t kHeaderLineLimit = 65536;
// The largest payload accepted.
inline constexpr std::int64_t kContentLengthLimit = 268435456;
// The most a payload buffer grows by at once.
inline constexpr std::size_t kPayloadStep = std::size_t{1} << 20;

// The input ended where a message could begin; wrapped when it ended inside a header block or
// before a payload's first byte, which end the connection as cleanly.
const Error& EndOfInput();
// The input ended inside a payload.
const Error& UnexpectedEndOfInput();

// Reads one frame after another from the stream's buffer. The buffer is read byte by byte in
// headers and by the payload's length after them, so a reader never waits for bytes a client
// has not sent.
class frameReader {
 public:
  explicit frameReader(std::istream& in) : in_(in.rdbuf()) {}
  // The next payload; EndOfInput() (or an error wrapping it) at a clean end.
  Result<std::string> read();

 private:
  // One line up to its line feed, without it; false at the end of the input.
  Error readLine(std::string& line, bool& ended);
  std::streambuf* in_;
};

// Writes frames, each flushed at once.
class frameWriter {
 public:
  explicit frameWriter(std::ostream& out) : out_(out) {}
  Error write(std::string_view payload);

 private:
  std::ostream& out_;
};

}  // namespace vorn::lsp
