// Read-only data items: strings in two encodings, integer tables, string descriptors, jump
// tables, zero-filled blocks and data images with address fixups, each with its exact text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holvet/emitter/elf/value.h"
#include "ostel/support/json.h"

namespace holvet::emitter::elf {

enum class ReadOnlyDataKind : std::int32_t {
  ReadOnlyUtf32String = 0,      // ".rodata.str4.4"
  ReadOnlyUtf8String = 1,       // ".rodata.str1.1"
  ReadOnlyInt64 = 2,            // ".rodata.int8.8"
  ReadOnlyStringDescriptor = 3, // ".data.rel.ro.strdesc"
  ReadOnlyJumpTable = 4,        // ".data.rel.ro.jumptable"
  ReadOnlyInt32 = 5,            // ".rodata.int4.4"
  ReadOnlyInt16 = 6,            // ".rodata.int2.2"
  ReadOnlyInt8 = 7,             // ".rodata.int1.1"
  ReadOnlyZeroFill = 8,         // ".bss"
  ReadOnlyDataImage = 9,        // ".data"
};
std::string String(ReadOnlyDataKind k);

// The values each kind takes:
//   0: a CodePointList or a string (UTF-8, an invalid byte read as U+FFFD);
//   1: a ByteList, a CodePointList (an invalid code point written as U+FFFD) or a string;
//   2: one int64 or uint64, or a ValueList of them;
//   3: one uint64 or string, or a ValueList of them (strings are item references);
//   4: a ValueList of strings (labels, written as given);
//   5, 6, 7: a ValueList of integers no wider than the kind (32, 16, 8 bits) and, for 5 only,
//      float32; signed values are sign-extended to the kind's width, unsigned ones zero-extended;
//   8: a uint64 size or a ZeroFill;
//   9: a DataImage.
struct ReadOnlyDataItem {
  ReadOnlyDataKind Kind{};
  // Printed bare when Global, else with ".L".
  std::vector<std::string> Labels;
  Value Values;
  bool Global = false;

  // The item's lines (alignment, labels, values), no final line feed. A value the kind does not
  // take raises 21001, a kind outside 0-9 raises 21002; nothing is printed for an item that fails.
  std::string String() const;
  // The same text appended to `out`; an item that fails appends nothing.
  void AppendTo(std::string& out) const;
  ostel::support::Json ExportJson() const;

 private:
  void AppendLines(std::string& out) const;
};

ReadOnlyDataItem NewReadOnlyDataItem(ReadOnlyDataKind kind, bool global, std::vector<std::string> labels, Value values);

// The bit pattern of an 8-, 16- or 32-bit integer or a float32, zero-extended to 64 bits; any
// other value raises 21001.
std::uint64_t narrowReadOnlyIntegerBits(const Value& value);

}  // namespace holvet::emitter::elf
