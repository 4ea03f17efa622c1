#include "holvet/emitter/elf/failures.h"

#include <string_view>

namespace holvet::emitter::elf {

const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::Failure codes[] = {
      kInvalidReadOnlyDataValue, kUnknownReadOnlyDataKind,  kSignedLeb128Overflow,
      kSignedLeb128Incomplete,   kUnsignedLeb128Overflow,   kUnsignedLeb128Incomplete,
  };
  static const std::string_view texts[] = {
      "invalid read-only data value: %v",       "unknown kind of read-only data: %v",
      "signed leb128 decoding overflow: %v",    "signed leb128 decoding incomplete: %v",
      "unsigned leb128 decoding overflow: %v",  "unsigned leb128 decoding incomplete: %v",
  };
  static const ostel::errors::FailureMap map = ostel::errors::MakeFailureMap(codes, texts);
  return map;
}

}  // namespace holvet::emitter::elf
