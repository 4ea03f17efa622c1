// The unit's data: enum name tables, constant tables, static cells and data objects, each written
// in byte order of its names so that the output does not depend on map order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "holvet/emitter/emitter_impl.h"

namespace holvet::emitter {

namespace {

using elf::ReadOnlyDataKind;

// Code points of UTF-8 text; a byte that does not begin a valid sequence counts as one.
std::uint64_t CodePointCount(const std::string& text) {
  // Walks the text one sequence at a time: the lead byte gives the length to expect, and the
  // sequence counts only when that many bytes are left and each further byte has the form
  // 10xxxxxx. The bytes E2 82 AC count 1; cut short to E2 82 they count 2, one for each stray
  // byte.
  std::uint64_t count = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b >= 0xE0 && b <= 0xEF) length = 3;
    else if (b >= 0xF0 && b <= 0xF4) length = 4;
    // The length is checked against the end before any further byte is read, so a sequence cut off
    // at the end of the text is never read past it.
    bool valid = length > 1 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    i += valid ? length : 1;
    ++count;
  }
  return count;
}

// The smallest e >= 0 with 2^e at least the alignment.
std::int64_t alignmentExponent(std::int64_t alignment) {
  // The bound of 62 keeps the shift within a signed 64-bit value. An alignment of 1, 0 or less
  // gives 0, 8 gives 3, and 12 is rounded up to 4.
  std::int64_t e = 0;
  while (e < 62 && (std::int64_t{1} << e) < alignment) ++e;
  return e;
}

[[noreturn]] void RefuseValue(const qi::Value& value) { RaiseEmitterFailure(kUnsupportedConstantTableValue, value.String()); }

// The value as an element of the width: integers by their two's-complement pattern when they fit
// as signed or unsigned, doubles by their IEEE 754 pattern (nearest float32 at 4 bytes).
elf::Value ElementOf(const qi::Value& value, std::int64_t size) {
  // The size must be 1, 2, 4 or 8, which the constant table insertion checks before calling; the
  // shifts below rely on it.
  const int bits = static_cast<int>(size * 8);
  // Accepts the signed and unsigned ranges of the width together: one byte takes -128 to 255 and
  // refuses -129 and 256. Width 64 returns first, because a shift by 64 bits would be undefined.
  auto fits = [&](std::uint64_t pattern, bool negative) {
    if (bits == 64) return true;
    if (negative) return static_cast<std::int64_t>(pattern) >= -(std::int64_t{1} << (bits - 1));
    return pattern <= (std::uint64_t{1} << bits) - 1;
  };
  std::uint64_t pattern = 0;
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) {
    pattern = static_cast<std::uint64_t>(*i);
    if (!fits(pattern, *i < 0)) RefuseValue(value);
  } else if (const auto* u = std::get_if<std::uint64_t>(&value.data)) {
    pattern = *u;
    if (!fits(pattern, false)) RefuseValue(value);
  } else if (const auto* d = std::get_if<double>(&value.data)) {
    // Doubles return here and skip the integer mask; at 1 or 2 bytes they are refused, not
    // truncated.
    if (size == 8) return elf::Value(std::bit_cast<std::uint64_t>(*d));
    if (size == 4) return elf::Value(static_cast<float>(*d));
    RefuseValue(value);
  } else {
    RefuseValue(value);
  }
  // Drops the sign extension of a negative value: -2 at two bytes goes from FFFFFFFFFFFFFFFE to
  // FFFE.
  const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  pattern &= mask;
  switch (size) {
    case 1: return elf::Value(static_cast<std::uint8_t>(pattern));
    case 2: return elf::Value(static_cast<std::uint16_t>(pattern));
    case 4: return elf::Value(static_cast<std::uint32_t>(pattern));
    default: return elf::Value(pattern);
  }
}

ReadOnlyDataKind KindOfElementSize(std::int64_t size) {
  switch (size) {
    case 1: return ReadOnlyDataKind::ReadOnlyInt8;
    case 2: return ReadOnlyDataKind::ReadOnlyInt16;
    case 4: return ReadOnlyDataKind::ReadOnlyInt32;
    default: return ReadOnlyDataKind::ReadOnlyInt64;
  }
}

}  // namespace

// Each text becomes an item of its own, labelled with the table name, ".t" and its index; the
// table's own name then labels a descriptor of label and length pairs. For a table N of "A" and
// "né" the descriptor holds N.t0, 1, N.t1, 2.
void emitter::insertEnumNameTablesIntoReadOnlyDataSections() {
  const auto* tables = intermediateCode->EnumNameTables();
  if (!tables) return;
  const auto stringKind = stringEncoding == ostel::platform::StringEncoding::Utf8 ? ReadOnlyDataKind::ReadOnlyUtf8String
                                                                                 : ReadOnlyDataKind::ReadOnlyUtf32String;
  for (const auto& [name, texts] : *tables) {  // std::map: byte order of names
    elf::ValueList words;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string label = name + ".t" + std::to_string(i);
      assemblyCode->AppendReadOnlyDataItem(stringKind, false, {label}, elf::Value(texts[i]));
      words.emplace_back(label);
      // The length is in code points under either string encoding, not in bytes of the stored
      // text.
      words.emplace_back(CodePointCount(texts[i]));
    }
    assemblyCode->AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {name},
                                         elf::Value(std::move(words)));
  }
}

void emitter::insertConstantTablesIntoReadOnlyDataSections() {
  const auto* tables = intermediateCode->ConstantTables();
  if (!tables) return;
  for (const auto& [name, table] : *tables) {
    const std::int64_t size = table.ElementByteSize;
    // Any other width would give items whose stride disagrees with the table's.
    if (size != 1 && size != 2 && size != 4 && size != 8) {
      RaiseEmitterFailure(kUnsupportedConstantTableValue,
                          "element size " + std::to_string(size) + " of table " + name);
    }
    elf::ValueList values;
    values.reserve(table.Values.size());
    // The whole list is converted before the append, so a refused value leaves no partial item for
    // its table.
    for (const auto& value : table.Values) values.push_back(ElementOf(value, size));
    assemblyCode->AppendReadOnlyDataItem(KindOfElementSize(size), false, {name}, elf::Value(std::move(values)));
  }
}

void emitter::insertStaticCellsIntoBssSection() {
  const auto* objects = intermediateCode->DataObjects();
  std::vector<qi::SymbolPtr> cells;
  intermediateCode->ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    const auto& content = symbol->Content();
    if (!content || !content->Variable || !content->Variable->Static) return;
    // A cell whose label also names a data object is left to the data object insertion, which
    // defines that label itself; emitting it here too would define it twice.
    if (objects && objects->count(content->Variable->StaticLabel)) return;
    cells.push_back(symbol);
  });
  // Sorted by symbol name, so the output does not rest on the order in which the symbols are
  // visited.
  std::sort(cells.begin(), cells.end(), [](const qi::SymbolPtr& a, const qi::SymbolPtr& b) { return a->Name() < b->Name(); });
  for (const auto& symbol : cells) {
    const TypeDescriptor* type = ostel::typesystem::OrUnknown(symbol->DataType());
    // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned count.
    elf::ZeroFill fill{static_cast<std::uint64_t>(std::max<std::int64_t>(type->Size(), 0)),
                       alignmentExponent(type->Alignment())};
    assemblyCode->AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyZeroFill, false,
                                         {symbol->Content()->Variable->StaticLabel}, elf::Value(fill));
  }
}

void emitter::insertDataObjectsIntoDataSection() {
  const auto* objects = intermediateCode->DataObjects();
  if (!objects) return;
  for (const auto& [name, object] : *objects) {
    // An object with relocations is never zero fill, even when all its bytes are 0, since its
    // fixups need an image to apply to. An object without bytes or relocations becomes a zero fill
    // of size 0.
    const bool zero = object.Relocations.empty() &&
                      std::all_of(object.Bytes.begin(), object.Bytes.end(), [](std::uint8_t b) { return b == 0; });
    if (zero) {
      elf::ZeroFill fill{object.Bytes.size(), alignmentExponent(object.Alignment)};
      assemblyCode->AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyZeroFill, false, {name}, elf::Value(fill));
      continue;
    }
    elf::DataImage image;
    image.Bytes = object.Bytes;
    for (const auto& relocation : object.Relocations) {
      std::string symbol = relocation.Symbol;
      // A relocation against a variable with a static label is redirected to that label behind
      // ".L", so a label "count.1" gives ".Lcount.1". Any other symbol, found or not, keeps its
      // name.
      if (auto found = intermediateCode->Lookup(symbol)) {
        const auto& content = found->Content();
        if (content && content->Variable && !content->Variable->StaticLabel.empty()) {
          symbol = ".L" + content->Variable->StaticLabel;
        }
      }
      image.Fixups.push_back(elf::DataFixup{relocation.Offset, std::move(symbol), relocation.Addend});
    }
    // Puts the fixups in rising offset order whatever order the relocations came in; those at
    // equal offsets keep their given order.
    std::stable_sort(image.Fixups.begin(), image.Fixups.end(),
                     [](const elf::DataFixup& a, const elf::DataFixup& b) { return a.Offset < b.Offset; });
    std::int64_t alignment = object.Alignment;
    // An image with fixups is aligned to at least 8 bytes: 4 becomes 8 (exponent 3), while 16
    // stays (exponent 4).
    if (!image.Fixups.empty() && alignment < 8) alignment = 8;
    image.AlignmentExponent = alignmentExponent(alignment);
    assemblyCode->AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyDataImage, false, {name}, elf::Value(std::move(image)));
  }
}

}  // namespace holvet::emitter
