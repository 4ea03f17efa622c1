/*
 * Builds the read-only data items for built-in strings and reads the field layout of the string
 * structure. Text bytes go in one item and each label gets a descriptor that pairs the label with
 * a length. Literals are first gathered from the address table into a map keyed by text and only
 * then emitted, so the output order does not depend on the order of the visit.
 */
#include "holvet/emitter/backend/string_items.h"

#include <algorithm>
#include <map>

#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::backend {

namespace {

constexpr const char* kEmptyLabel = "empty";

// Utf32 alone selects the 32-bit text section; every other encoding falls to the UTF-8 one.
elf::ReadOnlyDataKind TextKind(ostel::platform::StringEncoding encoding) {
  return encoding == ostel::platform::StringEncoding::Utf32 ? elf::ReadOnlyDataKind::ReadOnlyUtf32String
                                                            : elf::ReadOnlyDataKind::ReadOnlyUtf8String;
}

void AppendDescriptor(backend::AssemblyCodeUnit& unit, const std::string& label, std::uint64_t length) {
  unit.AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {elf::ToStringDescriptor(label)},
                              elf::Value(elf::ValueList{elf::Value(label), elf::Value(length)}));
}

// Code points of UTF-8 text: every byte that does not continue a sequence starts one.
std::uint64_t CodePoints(const std::string& text) {
  // The two bytes C3 A9 count as one: C3 masks to C0 and is counted, A9 masks to 80 and is not.
  std::uint64_t n = 0;
  for (unsigned char byte : text) n += (byte & 0xC0) != 0x80;
  return n;
}

}  // namespace

// A field the registry does not supply keeps the default of StringFields. Sizes come in bytes, so
// a data type of size 8 gives 64 bits.
StringFields StringFieldsOf(const ostel::typesystem::TypeRegistry& registry) {
  auto [structure, data, length] = registry.StringStructureType();
  StringFields fields;
  if (data) {
    fields.DataOffset = data->ByteOffset();
    fields.DataBits = 8 * data->DataType()->Size();
  }
  if (length) {
    fields.LengthOffset = length->ByteOffset();
    fields.LengthBits = 8 * length->DataType()->Size();
  }
  return fields;
}

void InsertEmptyStringItems(LiteralContext& context) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  unit.AppendReadOnlyDataItem(TextKind(context.StringEncoding()), false, {kEmptyLabel}, elf::Value(std::string()));
  AppendDescriptor(unit, kEmptyLabel, 0);
}

void InsertStringLiteralItems(LiteralContext& context) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const TypeDescriptor* string = context.TypeRegistry().BuiltInDataType("string");
  // Texts in byte order, each with its labels; equal texts share one copy.
  std::map<std::string, std::vector<std::string>> texts;
  context.AddressTable().ForEachLiteralAddress([&](std::int64_t, const qi::Address* literal, const qi::Address* label) {
    // The lines below dereference both addresses, so the failure call must not return.
    if (!literal || !label || literal->Variant != qi::Variant::Literal || label->Variant != qi::Variant::Literal) {
      context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
    }
    const TypeDescriptor* type = literal->DataType;
    if (!type) context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
    if (type->IsWideInteger() || type->IsPointer()) return;
    if (!type->IsBuiltInString()) {
      if (!physical::ResolveScalarType(type).second) {
        context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
      }
      return;
    }
    // A built-in string type that does not equal "string" is skipped without a failure.
    if (!(type == string || type->Equal(string))) return;
    const std::string* text = literal->Value.Text();
    const std::string* name = label->Value.Text();
    if (!text || !name) context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
    texts[*text].push_back(*name);
  });
  for (auto& [text, labels] : texts) {
    std::sort(labels.begin(), labels.end());
    // unique drops only adjacent repeats, hence the sort before it: b, a, b becomes a, b.
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    unit.AppendReadOnlyDataItem(TextKind(context.StringEncoding()), false, labels, elf::Value(text));
    std::uint64_t length = CodePoints(text);
    for (const auto& label : labels) AppendDescriptor(unit, label, length);
  }
}

}  // namespace holvet::emitter::backend
