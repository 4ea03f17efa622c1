#include "holvet/placement/abi/abi.h"

#include <algorithm>
#include <optional>

namespace holvet::placement::abi {

namespace {

namespace ts = ostel::typesystem;
using ostel::errors::Component;
using ostel::platform::ApplicationBinaryInterface;
using ts::TypeDescriptor;

// The System V class of one eightbyte.
enum class EightbyteClass {
  None = 0,
  Integer = 1,
  FloatingPoint = 2,
  Memory = 3,
};

[[noreturn]] void RaiseUnexpectedFieldType(const TypeDescriptor* type) {
  ostel::errors::RaiseFatal(Component::Placement, Failures(), kUnexpectedAggregateFieldType, nullptr,
                            type->String());
}

AggregateClassification NotClassified() { return {}; }

AggregateClassification InMemory() {
  AggregateClassification c;
  c.PassesInMemory = true;
  c.Classified = true;
  return c;
}

AggregateClassification GeneralPurposeRegisters(std::int64_t n) {
  AggregateClassification c;
  c.GeneralPurposeCount = n;
  c.Categories.assign(static_cast<std::size_t>(n), AggregateRegisterCategory(kGeneralPurposeCategory));
  c.Classified = true;
  return c;
}

// The integer and floating-point flags of the eightbyte being classified.
struct ClassFlags {
  bool integer = false;
  bool floating = false;

  void Add(EightbyteClass c) {
    if (c == EightbyteClass::Integer) integer = true;
    if (c == EightbyteClass::FloatingPoint) floating = true;
  }
  EightbyteClass Result() const {
    if (integer) return EightbyteClass::Integer;
    if (floating) return EightbyteClass::FloatingPoint;
    return EightbyteClass::None;
  }
};

// The class of a type that occupies its bytes as one scalar, or none for a type made of parts.
std::optional<EightbyteClass> LeafClass(const TypeDescriptor* t) {
  if (t->IsPrimitive()) return t->IsFractional() ? EightbyteClass::FloatingPoint : EightbyteClass::Integer;
  // A wide integer is an integer of whole 64-bit words, as it is when passed on its own.
  if (t->IsPointer() || t->IsFile() || ts::IsBitSequenceType(t) || t->IsWideInteger()) {
    return EightbyteClass::Integer;
  }
  if (auto [storage, ok] = ts::OrdinalStorageType(t); ok) {
    return storage->IsFractional() ? EightbyteClass::FloatingPoint : EightbyteClass::Integer;
  }
  return std::nullopt;
}

// Whether a value of the size at the offset shares a byte with [low, high).
bool Overlaps(std::int64_t offset, std::int64_t size, std::int64_t low, std::int64_t high) {
  return low < offset + size && offset < high;
}

bool Misaligned(std::int64_t offset, std::int64_t alignment) { return alignment > 1 && offset % alignment != 0; }

EightbyteClass ArrayElementClass(const ts::ArrayTypeDescriptor* array, std::int64_t base, std::int64_t low,
                                 std::int64_t high);

// The class of [low, high) as the fields of a structure at the base offset make it.
EightbyteClass FieldsClass(const ts::StructureTypeDescriptor* structure, std::int64_t base, std::int64_t low,
                           std::int64_t high) {
  structure->Size();  // the field offsets are laid out on first use
  ClassFlags flags;
  for (const ts::StructureField* field : structure->Fields()) {
    const TypeDescriptor* type = ts::OrUnknown(field->DataType());
    const std::int64_t offset = field->ByteOffset() + base;
    if (!Overlaps(offset, type->Size(), low, high)) continue;
    if (Misaligned(offset, type->Alignment())) return EightbyteClass::Memory;
    if (auto leaf = LeafClass(type)) {
      flags.Add(*leaf);
      continue;
    }
    EightbyteClass nested;
    if (type->IsBuiltInString() || type->IsStructure()) {
      const auto* inner = ts::AsInterface<ts::StructureTypeDescriptor>(type);
      if (!inner) RaiseUnexpectedFieldType(type);
      nested = FieldsClass(inner, offset, low, high);
    } else if (type->IsArray()) {
      const auto* inner = ts::AsInterface<ts::ArrayTypeDescriptor>(type);
      if (!inner) RaiseUnexpectedFieldType(type);
      nested = ArrayElementClass(inner, offset, low, high);
    } else {
      RaiseUnexpectedFieldType(type);
    }
    if (nested == EightbyteClass::Memory) return nested;
    flags.Add(nested);
  }
  return flags.Result();
}

// The class of one array element at the offset, for [low, high).
EightbyteClass ElementClass(const TypeDescriptor* element, std::int64_t offset, std::int64_t low,
                            std::int64_t high) {
  if (Misaligned(offset, element->Alignment())) return EightbyteClass::Memory;
  if (auto leaf = LeafClass(element)) return *leaf;
  if (element->IsBuiltInString() || element->IsStructure()) {
    if (const auto* inner = ts::AsInterface<ts::StructureTypeDescriptor>(element)) {
      return FieldsClass(inner, offset, low, high);
    }
  } else if (element->IsArray()) {
    if (const auto* inner = ts::AsInterface<ts::ArrayTypeDescriptor>(element)) {
      return ArrayElementClass(inner, offset, low, high);
    }
  }
  // An element the eightbyte rules cannot place sends the whole value to memory.
  return EightbyteClass::Memory;
}

// The class of [low, high) as the elements of an array at the base offset make it.
EightbyteClass ArrayElementClass(const ts::ArrayTypeDescriptor* array, std::int64_t base, std::int64_t low,
                                 std::int64_t high) {
  const TypeDescriptor* element = ts::OrUnknown(array->ElementType());
  const std::int64_t size = element->Size();
  const std::int64_t count = array->ElementCount();
  if (count <= 0) return EightbyteClass::None;
  // Only the elements that can overlap the range are visited, so that a long array of
  // zero-sized elements costs no more than a short one; each one visited still decides alone.
  std::int64_t first = 0;
  std::int64_t last = 0;  // exclusive
  if (size <= 0) {
    // Every element stands at the base offset and answers alike.
    last = 1;
  } else {
    // Element i overlaps when low - base - size < size * i < high - base.
    const std::int64_t after = low - base - size;
    first = after < 0 ? 0 : after / size + 1;
    const std::int64_t before = high - base;
    last = before <= 0 ? 0 : (before + size - 1) / size;
    last = std::min(last, count);
  }
  ClassFlags flags;
  for (std::int64_t i = first; i < last; ++i) {
    const std::int64_t offset = base + size * i;
    if (!Overlaps(offset, size, low, high)) continue;
    const EightbyteClass c = ElementClass(element, offset, low, high);
    if (c == EightbyteClass::Memory) return c;
    flags.Add(c);
  }
  return flags.Result();
}

// The registers of two eightbyte classes, or memory.
AggregateClassification FromEightbytes(EightbyteClass first, EightbyteClass second) {
  if (first == EightbyteClass::Memory || second == EightbyteClass::Memory) return InMemory();
  AggregateClassification c;
  c.Classified = true;
  for (EightbyteClass e : {first, second}) {
    if (e == EightbyteClass::Integer) {
      c.GeneralPurposeCount++;
      c.Categories.emplace_back(kGeneralPurposeCategory);
    } else if (e == EightbyteClass::FloatingPoint) {
      c.FloatingPointCount++;
      c.Categories.emplace_back(kFloatingPointCategory);
    }
  }
  return c;
}

AggregateClassification ClassifySystemVStructure(const ts::StructureTypeDescriptor* t) {
  const std::int64_t size = t->Size();
  if (size > 16) return InMemory();
  if (t->IsBuiltInString()) return GeneralPurposeRegisters(2);
  const EightbyteClass first = FieldsClass(t, 0, 0, 8);
  const EightbyteClass second = size > 8 ? FieldsClass(t, 0, 8, 16) : EightbyteClass::None;
  return FromEightbytes(first, second);
}

AggregateClassification ClassifySystemVArray(const ts::ArrayTypeDescriptor* t) {
  const std::int64_t size = t->Size();
  if (size > 16) return InMemory();
  const EightbyteClass first = ArrayElementClass(t, 0, 0, 8);
  const EightbyteClass second = size > 8 ? ArrayElementClass(t, 0, 8, 16) : EightbyteClass::None;
  return FromEightbytes(first, second);
}

AggregateClassification ClassifyBitSequence(std::int64_t size) {
  if (size <= 0) {
    AggregateClassification c;
    c.Classified = true;
    return c;
  }
  if (size > 16) return InMemory();
  return GeneralPurposeRegisters(ts::RoundUp(size, 8) / 8);
}

AggregateClassification ClassifySystemVAMD64AggregateForPassing(const TypeDescriptor* t) {
  if (t->IsStructure()) {
    const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(t);
    return structure ? ClassifySystemVStructure(structure) : NotClassified();
  }
  if (t->IsArray()) {
    const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(t);
    return array ? ClassifySystemVArray(array) : NotClassified();
  }
  if (ts::IsBitSequenceType(t) || t->IsWideInteger()) return ClassifyBitSequence(t->Size());
  if (ts::IsDynamicArrayType(t) || ts::IsConformantArrayType(t)) return InMemory();
  return NotClassified();
}

AggregateClassification ClassifyAAPCS64AggregateForPassing(const TypeDescriptor* t) {
  if (!ts::IsAggregateType(t)) return NotClassified();
  if (auto hfa = ClassifyAAPCS64HomogeneousFloatAggregate(t); hfa.Found) {
    AggregateClassification c;
    c.FloatingPointCount = hfa.MemberCount;
    c.Categories.assign(static_cast<std::size_t>(hfa.MemberCount), AggregateRegisterCategory(kFloatingPointCategory));
    c.Classified = true;
    return c;
  }
  const std::int64_t size = t->Size();
  if (size == 0) return GeneralPurposeRegisters(0);
  if (RequiresAAPCS64IndirectCompositeParameter(t)) return InMemory();
  // A built-in string type is never passed indirectly, but one wider than two registers cannot
  // travel in them either: it goes through memory rather than losing its tail.
  if (t->IsBuiltInString() && size > 16) return InMemory();
  return GeneralPurposeRegisters(AAPCS64CompositeRegisterCount(t));
}

struct MemberCount {
  std::int64_t count = 0;
  bool found = false;
};

// The floating-point members of t, all of the member type (set by the first member found).
MemberCount HomogeneousMembers(const TypeDescriptor* t, const TypeDescriptor*& member) {
  if (t->IsPrimitive()) {
    const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(t);
    if (!primitive) return {};
    const ts::PrimitiveDataType p = primitive->PrimitiveType();
    if (p != ts::PrimitiveDataType::Float64 && p != ts::PrimitiveDataType::Float32) return {};
    if (!member) {
      member = t;
      return {1, true};
    }
    return member->Equal(t) ? MemberCount{1, true} : MemberCount{};
  }
  if (t->IsArray()) {
    const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(t);
    if (!array) return {};
    const MemberCount element = HomogeneousMembers(ts::OrUnknown(array->ElementType()), member);
    const std::int64_t count = array->ElementCount();
    // Both factors are at least 1 when the product is from 1 to 4, so a factor above 4 ends it
    // before the product could overflow.
    if (!element.found || element.count < 1 || element.count > 4 || count < 1 || count > 4) return {};
    const std::int64_t product = element.count * count;
    if (product > 4) return {};
    return {product, true};
  }
  if (t->IsStructure() && !t->IsBuiltInString()) {
    const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(t);
    if (!structure) return {};
    const auto fields = structure->Fields();
    if (fields.empty()) return {};
    std::int64_t sum = 0;
    for (const ts::StructureField* field : fields) {
      const MemberCount m = HomogeneousMembers(ts::OrUnknown(field->DataType()), member);
      if (!m.found) return {};
      sum += m.count;
      if (sum >= 5) return {};
    }
    return {sum, true};
  }
  return {};
}

}  // namespace

const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap map = {
      {kUnsupportedPlacementAbi, "unsupported placement ABI: %v"},
      {kUnexpectedAggregateFieldType, "unexpected field type in aggregate classification: %v"},
  };
  return map;
}

AggregateClassification ClassifyAggregateForPassingAbi(const ostel::platform::Abi* abi, const TypeDescriptor* type) {
  if (!type || type->IsUnknown() || !ts::IsAggregateType(type)) return NotClassified();
  if (!abi) {
    ostel::errors::RaiseFatal(Component::Placement, Failures(), kUnsupportedPlacementAbi, nullptr, "<nil>");
  }
  switch (abi->Kind()) {
    case ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV: return ClassifySystemVAMD64AggregateForPassing(type);
    case ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64: return ClassifyAAPCS64AggregateForPassing(type);
    default:
      ostel::errors::RaiseFatal(Component::Placement, Failures(), kUnsupportedPlacementAbi, nullptr, abi->Name());
  }
}

AggregateClassification ClassifyAggregateForPassing(const ts::TypeRegistry* registry, const TypeDescriptor* type) {
  return ClassifyAggregateForPassingAbi(registry ? registry->Abi().get() : nullptr, type);
}

bool AggregatePassesInMemoryAbi(const ostel::platform::Abi* abi, const TypeDescriptor* type) {
  const AggregateClassification c = ClassifyAggregateForPassingAbi(abi, type);
  return c.Classified && c.PassesInMemory;
}

bool AggregatePassesInMemory(const ts::TypeRegistry* registry, const TypeDescriptor* type) {
  return AggregatePassesInMemoryAbi(registry ? registry->Abi().get() : nullptr, type);
}

bool RequiresAAPCS64IndirectCompositeParameter(const TypeDescriptor* type) {
  return ts::IsAggregateType(type) && !type->IsBuiltInString() &&
         !ClassifyAAPCS64HomogeneousFloatAggregate(type).Found && type->Size() > 16;
}

std::int64_t AAPCS64CompositeRegisterCount(const TypeDescriptor* type) {
  if (!ts::IsAggregateType(type)) return 0;
  const std::int64_t size = type->Size();
  if (size < 1 || size > 16) return 0;
  return ts::RoundUp(size, 8) / 8;
}

HomogeneousFloatAggregate ClassifyAAPCS64HomogeneousFloatAggregate(const TypeDescriptor* type) {
  if (!type) return {};
  const TypeDescriptor* member = nullptr;
  const MemberCount m = HomogeneousMembers(type, member);
  if (!m.found || !member || m.count < 1 || m.count > 4) return {};
  return {member, m.count, true};
}

bool IsAAPCS64CompositeType(const TypeDescriptor* type) { return ts::IsAggregateType(type); }

}  // namespace holvet::placement::abi
