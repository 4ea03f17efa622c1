/*
 * Turns a byte stream into message payloads and back, with a header block before each payload
 * giving its size in bytes. Reading collects header lines up to a blank one, then takes the
 * announced number of bytes, so each call must start where the last good frame stopped. Two shared
 * sentinel errors tell an input that ran out before a payload's bytes from one that ran out within
 * them, and they can still be matched once wrapped.
 */
#include "vorn/lsp/framing.h"

#include <algorithm>
#include <limits>

#include "ostel/support/format.h"
#include "ostel/support/text.h"

namespace vorn::lsp {

using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;
using ostel::support::WrapError;

const Error& EndOfInput() {
  static const Error sentinel = NewError("end of input");
  return sentinel;
}

const Error& UnexpectedEndOfInput() {
  static const Error sentinel = NewError("unexpected end of input");
  return sentinel;
}

namespace {

using traits = std::char_traits<char>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal integer with an optional sign, as the content length is written; none when the text
// is not one or does not fit 64 bits.
bool ParseDecimal(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  // The largest magnitude the sign allows, 2^63 below zero and 2^63 - 1 above. Testing against
  // (bound - digit) / 10 before multiplying keeps the sum from wrapping: 9223372036854775807
  // passes, while a last digit of 8 is refused.
  const std::uint64_t bound = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (bound - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negated while still unsigned, because 2^63 has no positive counterpart in a signed 64-bit
  // integer.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

Error frameReader::readLine(std::string& line, bool& ended) {
  line.clear();
  ended = false;
  if (in_ == nullptr) {
    ended = true;
    return nullptr;
  }
  for (;;) {
    const int c = in_->sbumpc();
    if (traits::eq_int_type(c, traits::eof())) {
      ended = true;
      return nullptr;
    }
    if (c == '\n') return nullptr;
    // Tested after the line feed check, so 65536 bytes followed by a line feed still pass and one
    // more byte fails. A carriage return counts towards the limit.
    if (line.size() == kHeaderLineLimit) {
      return MakeError("lsp framing: header line longer than %d bytes", kHeaderLineLimit);
    }
    line.push_back(traits::to_char_type(c));
  }
}

Result<std::string> frameReader::read() {
  std::int64_t length = -1;
  std::string line;
  for (;;) {
    bool ended = false;
    if (Error err = readLine(line, ended)) return err;
    if (ended) {
      // A partial line or a length already read means a frame had begun, so the sentinel is
      // wrapped with context. Matching with Is() finds it either way.
      if (length < 0 && line.empty()) return EndOfInput();
      return WrapError("lsp framing: reading header: " + EndOfInput()->Text(), EndOfInput());
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) return MakeError("lsp framing: malformed header line %q", line);
    const std::string_view name = Trim(std::string_view(line).substr(0, colon));
    if (ostel::support::AsciiLower(name) != "content-length") continue;
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    std::int64_t parsed = 0;
    if (!ParseDecimal(value, parsed) || parsed < 0) {
      return MakeError("lsp framing: malformed content length %q", value);
    }
    if (parsed > kContentLengthLimit) {
      return MakeError("lsp framing: content length %d exceeds the limit of %d bytes", parsed, kContentLengthLimit);
    }
    // A repeated header overwrites the earlier length, but each one must parse and respect the
    // limit on its own.
    length = parsed;
  }
  if (length < 0) return NewError("lsp framing: header block carries no content length");

  // The buffer grows with what arrives: an announced length alone takes no memory.
  std::string payload;
  const auto total = static_cast<std::size_t>(length);
  while (payload.size() < total) {
    const std::size_t had = payload.size();
    // A payload of 2500000 bytes is read in steps of 1048576, 1048576 and 402848. A length of 0
    // skips the loop and gives an empty payload.
    const std::size_t step = std::min(kPayloadStep, total - had);
    payload.resize(had + step);
    const std::streamsize got = in_ != nullptr ? in_->sgetn(payload.data() + had, static_cast<std::streamsize>(step)) : 0;
    if (got < static_cast<std::streamsize>(step)) {
      // With 10 bytes announced and "abc" sent, got is 3 and the end is unexpected. With nothing
      // sent, it counts as the ordinary end of input.
      const Error& cause = had == 0 && got <= 0 ? EndOfInput() : UnexpectedEndOfInput();
      return WrapError(Format("lsp framing: reading %d payload bytes: %v", length, cause), cause);
    }
  }
  return payload;
}

Error frameWriter::write(std::string_view payload) {
  static const Error refused = NewError("the output stream refused the bytes");
  const std::string header = Format("Content-Length: %d\r\n\r\n", payload.size());
  out_.write(header.data(), static_cast<std::streamsize>(header.size()));
  // Checked after each step so that the error names the one that failed. After a failed header no
  // payload bytes are attempted.
  if (!out_.good()) return WrapError("lsp framing: writing header: " + refused->Text(), refused);
  out_.write(payload.data(), static_cast<std::streamsize>(payload.size()));
  if (!out_.good()) return WrapError("lsp framing: writing payload: " + refused->Text(), refused);
  out_.flush();
  if (!out_.good()) return WrapError("lsp framing: flushing: " + refused->Text(), refused);
  return nullptr;
}

}  // namespace vorn::lsp
