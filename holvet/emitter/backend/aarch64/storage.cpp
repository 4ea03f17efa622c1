// A quarvel address becomes a place, a base register and an offset, step by step: the home, the
// static-link walk, the pointer it may be read through, the field path and the element index. The
// load and store then move the value by its type: pointers as one word, scalars by their size and
// kind, strings as their two words, other aggregates as a block copy.
#include "holvet/emitter/backend/aarch64/storage.h"

#include <limits>

#include "holvet/emitter/backend/addressing/addressing.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/ordinal.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

constexpr auto kGeneral = RegisterClass::GeneralPurpose;
// Pointers into the generator's compile-time constant tables.
constexpr auto kConstantTableOrigin = static_cast<ts::DataTypeOrigin>(256);

const TypeDescriptor* ValueTypeOf(const TypeDescriptor* pointer) {
  const auto* p = ts::AsInterface<ts::PointerTypeDescriptor>(pointer);
  return p ? p->ValueType() : nullptr;
}

// The storage type of an ordinal: the primitive under an enumeration, error domain or subrange.
const TypeDescriptor* StorageTypeOf(const TypeDescriptor* type) {
  if (!type || type->IsPrimitive()) return type;
  auto [storage, ok] = ts::OrdinalStorageType(type);
  return ok ? storage : type;
}

// The place being built: memory at Base + Offset, or the value itself in Base.
struct Place {
  bool InRegister = false;
  AReg Base = AReg::None;
  std::int64_t Offset = 0;
  const TypeDescriptor* Type = nullptr;
};

Home AsHome(const Place& place) {
  Home h;
  h.Kind = place.InRegister ? HomeKind::Register : HomeKind::StackSlot;
  h.Register = toBackendRegister(X(place.Base));
  h.Offset = place.InRegister ? 0 : place.Offset;
  return h;
}

// The registers of one load or store: V value, P pointer and address, X index, S second word and
// scale, F floating value.
struct Scratch {
  AReg V, P, X, S, F;
};

Scratch AcquireScratch(StorageContext& context) {
  Scratch s{};
  s.V = X(acquireScratch(context, 64, kGeneral));
  s.P = X(acquireScratchExcluding(context, 64, kGeneral, {s.V}));
  s.X = X(acquireScratchExcluding(context, 64, kGeneral, {s.V, s.P}));
  s.S = X(acquireScratchExcluding(context, 64, kGeneral, {s.V, s.P, s.X}));
  s.F = acquireScratch(context, 64, RegisterClass::FloatingPoint);
  return s;
}

// One word of the place into the register: a mov from a register base, else a load. A move onto
// itself is left out unless it is the operation's first instruction, which carries its labels.
void LoadWord(boundaryEmitter& e, AReg destination, const Place& place) {
  if (place.InRegister) {
    if (X(destination) != X(place.Base) || !e.Started()) {
      e.Append(Op::Mov, {RegOp(X(destination)), RegOp(X(place.Base))});
    }
    return;
  }
  emitLoadRawIntegerChunk(e, 8, destination, place.Base, place.Offset);
}

// The pointer the place holds into P; the place becomes what it points at. The guards follow unless
// the pointer points into the constant tables.
void Dereference(StorageContext& context, boundaryEmitter& e, Place& place, AReg p, bool nilGuard, bool disposeGuard) {
  const TypeDescriptor* pointer = place.Type;
  LoadWord(e, p, place);
  if (!PointsIntoConstantTables(pointer)) {
    if (nilGuard) emitNilDereferenceGuard(context, e, p, e.Index());
    if (disposeGuard) emitUseAfterDisposeGuard(context, e, p, pointer, e.Index());
  }
  place = Place{false, p, 0, ValueTypeOf(pointer)};
}

// The field path segment by segment, for a path with dereferences; each dereference is guarded,
// whatever the explicit nil checks cover.
void ResolveFieldProjectionAddress(StorageContext& context, boundaryEmitter& e, Place& place,
                                   const qi::AddressProjection& projection, AReg p) {
  auto incompatible = [&] { context.FailIncompatibleDataTypesForMemoryOperation(place.Type, projection.LeafDataType); };
  for (const qi::AddressProjectionSegment& segment : projection.Segments) {
    switch (segment.Kind) {
      case qi::AddressProjectionSegmentKind::Field: {
        const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(place.Type);
        if (!segment.Field || !place.Type || !place.Type->IsStructure() || !structure) incompatible();
        const ts::StructureField* field = structure->Field(segment.Field->FieldName);
        if (!field) incompatible();
        place.Offset += field->ByteOffset();
        place.Type = field->DataType();
        break;
      }
      case qi::AddressProjectionSegmentKind::Dereference:
        if (!segment.Dereference || !place.Type || !place.Type->IsPointer()) incompatible();
        Dereference(context, e, place, p, true, true);
        break;
      case qi::AddressProjectionSegmentKind::ArrayElement:
        break;
    }
  }
}

[[noreturn]] void FailElement(StorageContext& context, bool load, const TypeDescriptor* type) {
  if (load) context.FailDataTypeNotSupportedForLoadArrayElementOperation(type);
  context.FailDataTypeNotSupportedForStoreArrayElementOperation(type);
}

Place Resolve(StorageContext& context, boundaryEmitter& e, const qi::Address& a, const Scratch& s,
              const std::string& indexTemporary, const TypeDescriptor* indexType, bool load) {
  ResolvedNamedBaseAddress resolved = context.ResolveNamedBaseAddress(a);
  const Home& home = resolved.Home;
  std::int32_t depth = resolved.DepthDifference;
  Place place;
  place.Type = resolved.DataType;
  switch (home.Kind) {
    case HomeKind::StackSlot:
      place.Base = requireRegister(home.Register);
      place.Offset = home.Offset;
      break;
    case HomeKind::Register:
      place.InRegister = true;
      place.Base = requireRegister(home.Register);
      break;
    case HomeKind::AbsoluteAddress:
      loadImmediateIntegerLiteral(e, s.P, elf::Value(static_cast<std::uint64_t>(home.Address)));
      place.Base = s.P;
      depth = 0;
      break;
    case HomeKind::StaticLabel:
      emitLabelAddressLoad(e, s.P, elf::ToLocalLabel(home.Label));
      place.Base = s.P;
      depth = 0;
      break;
    default:
      (void)requireStackHome(home);
  }
  // The anchor stands for the variable's own slot only.
  const AReg anchor = resolved.AnchorRegister.empty() ? AReg::None : requireRegister(resolved.AnchorRegister);
  const Place own = place;
  auto anchored = [&] {
    return anchor != AReg::None && !place.InRegister && own.Base == AReg::X29 && place.Base == AReg::X29 &&
           place.Offset == own.Offset;
  };

  if (a.Variant != qi::Variant::Temporary && depth != 0) {
    emitInlineStaticLinkWalk(e, depth);
    place.InRegister = false;
    place.Base = AReg::X0;
  }
  const TypeDescriptor* t = place.Type;
  if (a.Modifier == qi::MemoryModifier::Indirect) {
    Dereference(context, e, place, s.P, !context.NilChecksExplicit(), true);
  } else if (a.Modifier == qi::MemoryModifier::Address && t && t->IsPointer()) {
    // The address of what the pointer points at: loaded, never guarded.
    LoadWord(e, s.P, place);
    place = Place{false, s.P, 0, ValueTypeOf(t)};
  }

  std::int64_t elementSize = 0;
  bool element = false;
  std::int64_t lowerBound = 0;
  const TypeDescriptor* leaf = nullptr;
  if (a.Projection) {
    const qi::AddressProjection& projection = *a.Projection;
    addressing::ProjectionReading reading = addressing::ValidateAddressProjection(place.Type, &projection);
    if (!reading.Valid) context.FailIncompatibleDataTypesForMemoryOperation(place.Type, projection.LeafDataType);
    if (reading.PassedField) {
      bool dereferences = false;
      for (const auto& segment : projection.Segments) {
        dereferences = dereferences || segment.Kind == qi::AddressProjectionSegmentKind::Dereference;
      }
      if (dereferences) {
        ResolveFieldProjectionAddress(context, e, place, projection, s.P);
      } else {
        place.Offset += reading.ByteOffset;
      }
    }
    element = reading.PassedElement;
    elementSize = reading.ElementByteSize;
    leaf = reading.LeafType;
    if (!element) place.Type = leaf;
    for (const auto& segment : projection.Segments) {
      if (segment.Kind == qi::AddressProjectionSegmentKind::ArrayElement && segment.Array) {
        lowerBound = segment.Array->LowerBound;
        break;
      }
    }
  }
  if (indexTemporary.empty()) {
    if (element) FailElement(context, load, leaf);
    return place;
  }

  const Home indexHome = context.ResolveTemporaryHome(indexTemporary);
  const TypeDescriptor* elementType = nullptr;
  // The array's own address: the anchor while the place is still the variable's slot, else P.
  auto arrayAddress = [&]() -> AReg {
    if (anchored()) return anchor;
    if (place.InRegister) FailElement(context, load, place.Type);
    emitAddressOfStackSlot(e, s.P, place.Base, place.Offset);
    return s.P;
  };
  // The data pointer a word of the place holds, into P.
  auto dataPointer = [&](std::int64_t offset) -> AReg {
    if (place.InRegister) FailElement(context, load, place.Type);
    emitLoadRawIntegerChunk(e, 8, s.P, place.Base, place.Offset + offset);
    return s.P;
  };
  AReg base = AReg::None;
  const TypeDescriptor* current = place.Type;
  if (element) {
    if (!leaf || leaf->IsUnknown() || elementSize < 0) FailElement(context, load, leaf);
    elementType = leaf;
    base = arrayAddress();
  } else if (current && current->IsArray()) {
    const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(current);
    elementType = array->ElementType();
    lowerBound = array->DimensionLowerBound(0);
    if (!elementType) FailElement(context, load, current);
    elementSize = elementType->Size();
    base = arrayAddress();
  } else if (current && current->IsBuiltInString()) {
    auto [structure, data, length] = context.TypeRegistry().StringStructureType();
    (void)structure;
    (void)length;
    elementType = ValueTypeOf(data->DataType());
    if (!elementType) FailElement(context, load, current);
    elementSize = elementType->Size();
    base = dataPointer(data->ByteOffset());
  } else if (current && current->Kind() == ts::DataTypeKind::DynamicArray) {
    elementType = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(current)->ElementType();
    if (!elementType) FailElement(context, load, current);
    elementSize = elementType->Size();
    base = dataPointer(0);
  } else if (current && current->Kind() == ts::DataTypeKind::ConformantArray) {
    elementType = ts::ConformantArrayElementType(current);
    if (!elementType) FailElement(context, load, current);
    elementSize = elementType->Size();
    base = dataPointer(0);
  } else {
    FailElement(context, load, current);
  }
  loadArrayIndexToRegister(context, e, indexType, indexHome, s.X);
  normalizeArrayIndexLowerBound(e, s.X, lowerBound);
  scaleIndexedAddress(e, elementSize, s.X, s.S);
  e.Append(Op::Add, {RegOp(s.P), RegOp(X(base)), RegOp(s.X)});
  return Place{false, s.P, 0, elementType};
}

// The widths of the string's two fields, each 1, 2, 4 or 8 bytes; else the type is refused.
struct StringLayout {
  std::int64_t DataOffset, DataSize, LengthOffset, LengthSize;
};
StringLayout StringLayoutOf(StorageContext& context, const TypeDescriptor* t, bool load) {
  auto [structure, data, length] = context.TypeRegistry().StringStructureType();
  (void)structure;
  auto fits = [](std::int64_t size) { return size == 1 || size == 2 || size == 4 || size == 8; };
  StringLayout l{data->ByteOffset(), data->DataType()->Size(), length->ByteOffset(), length->DataType()->Size()};
  if (!fits(l.DataSize) || !fits(l.LengthSize)) {
    if (load) context.FailDataTypeNotSupportedForLoadVariableOperation(t);
    context.FailDataTypeNotSupportedForStoreVariableOperation(t);
  }
  return l;
}

// Both words of a string from the source to the destination, through V and S.
void MoveString(boundaryEmitter& e, const StringLayout& l, const Scratch& s, AReg fromBase, std::int64_t from,
                AReg toBase, std::int64_t to) {
  emitLoadRawIntegerChunk(e, l.DataSize, s.V, fromBase, from + l.DataOffset, {s.S});
  emitLoadRawIntegerChunk(e, l.LengthSize, s.S, fromBase, from + l.LengthOffset, {s.V});
  emitStoreIntegerChunk(e, l.DataSize, s.V, toBase, to + l.DataOffset, {s.S});
  emitStoreIntegerChunk(e, l.LengthSize, s.S, toBase, to + l.LengthOffset, {s.V});
}

// A scalar of the storage type from one place to another: one instruction when either is a
// register, else through V or F.
bool MoveScalar(boundaryEmitter& e, const TypeDescriptor* v, const Scratch& s, const Place& from, const Place& to) {
  if (to.InRegister) {
    const AReg d = v->IsFractional() ? to.Base : registerWithSize(to.Base, 64);
    if (from.InRegister) return emitStoreScalarToHome(e, v, registerWithSize(from.Base, 8 * v->Size()), AsHome(to));
    return emitLoadScalarAsTransport(e, v, v, d, from.Base, from.Offset);
  }
  if (from.InRegister) return emitStoreScalar(e, v, from.Base, to.Base, to.Offset);
  const AReg r = v->IsFractional() ? s.F : s.V;
  return emitLoadScalarAsTransport(e, v, v, r, from.Base, from.Offset) && emitStoreScalar(e, v, r, to.Base, to.Offset);
}

[[noreturn]] void FailValue(StorageContext& context, bool load, const TypeDescriptor* type) {
  if (load) context.FailDataTypeNotSupportedForLoadVariableOperation(type);
  context.FailDataTypeNotSupportedForStoreVariableOperation(type);
}

// The value of the place's type from one place to the other: pointers as one word, scalars by
// their size and kind, strings as their two words, other aggregates as a block copy.
void MoveValue(StorageContext& context, boundaryEmitter& e, const Scratch& s, const Place& from, const Place& to,
               bool load) {
  const TypeDescriptor* t = load ? from.Type : to.Type;
  if (IsPointerOrFile(t)) {
    if (to.InRegister) {
      LoadWord(e, to.Base, from);
    } else if (from.InRegister) {
      emitStoreIntegerChunk(e, 8, from.Base, to.Base, to.Offset);
    } else {
      LoadWord(e, s.V, from);
      emitStoreIntegerChunk(e, 8, s.V, to.Base, to.Offset);
    }
    return;
  }
  const TypeDescriptor* v = StorageTypeOf(t);
  if (v && v->IsPrimitive()) {
    if (!MoveScalar(e, v, s, from, to)) FailValue(context, load, t);
    return;
  }
  if (t && (t->IsBuiltInString() || IsAggregate(t))) {
    // Both live in memory; a register holds neither.
    if (from.InRegister || to.InRegister) FailValue(context, load, t);
    if (t->IsBuiltInString()) {
      MoveString(e, StringLayoutOf(context, t, load), s, from.Base, from.Offset, to.Base, to.Offset);
    } else if (!emitAggregateCopy(e, to.Base, to.Offset, from.Base, from.Offset, t->Size(), s.V)) {
      context.FailInvalidAggregateSizeForAggregateCopyOperation(t->Size());
    }
    return;
  }
  FailValue(context, load, t);
}

Place PlaceOfHome(const Home& home, const TypeDescriptor* type) {
  if (home.Kind == HomeKind::Register) return Place{true, requireRegister(home.Register), 0, type};
  auto [offset, base] = requireStackHome(home);
  return Place{false, base, offset, type};
}

}  // namespace

bool PointsIntoConstantTables(const TypeDescriptor* pointerType) {
  return pointerType && pointerType->HasOrigin(kConstantTableOrigin);
}

void emitInlineStaticLinkWalk(boundaryEmitter& e, std::int32_t depth) {
  if (depth < 1) return;
  e.Append(Op::Ldr, {RegOp(AReg::X0), MemOp(AReg::X29, 64, -8)});
  for (std::int32_t i = 1; i < depth; ++i) e.Append(Op::Ldr, {RegOp(AReg::X0), MemOp(AReg::X0, 64, -8)});
}

void loadArrayIndexToRegister(StorageContext& context, boundaryEmitter& e, const TypeDescriptor* indexType,
                              const Home& home, AReg destination) {
  const TypeDescriptor* v = StorageTypeOf(indexType);
  if (!v || !v->IsPrimitive() || !(v->IsIntegral() || v->IsLogical())) {
    context.FailDataTypeNotSupportedForLoadArrayElementOperation(indexType);
  }
  if (!loadExtendedIndex(e, v->Size(), v->IsSigned() && !v->IsLogical(), home, destination)) {
    context.FailDataTypeNotSupportedForLoadArrayElementOperation(v);
  }
}

bool loadExtendedIndex(boundaryEmitter& e, std::int64_t size, bool isSigned, const Home& home, AReg destination) {
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  if (home.Kind == HomeKind::Register) {
    emitRegisterIndexCopy(e, size, isSigned, destination, requireRegister(home.Register));
    return true;
  }
  auto [offset, base] = requireStackHome(home);
  Op op = Op::Ldr;
  AReg r = X(destination);
  switch (size) {
    case 1: op = isSigned ? Op::Ldrsb : Op::Ldrb, r = isSigned ? X(destination) : W(destination); break;
    case 2: op = isSigned ? Op::Ldrsh : Op::Ldrh, r = isSigned ? X(destination) : W(destination); break;
    case 4: op = isSigned ? Op::Ldrsw : Op::Ldr, r = isSigned ? X(destination) : W(destination); break;
    default: break;
  }
  model::OperandPtr memory = e.addressableMemoryOperand(base, 8 * size, offset);
  e.Append(op, {RegOp(r), memory});
  return true;
}

void normalizeArrayIndexLowerBound(boundaryEmitter& e, AReg reg, std::int64_t lowerBound) {
  if (lowerBound == 0) return;
  if (lowerBound == std::numeric_limits<std::int64_t>::min()) {
    // Its negation does not exist; adding it subtracts it the same modulo 2^64.
    adjustRegister(e, reg, lowerBound);
    return;
  }
  adjustRegister(e, reg, -lowerBound);
}

void scaleIndexedAddress(boundaryEmitter& e, std::int64_t elementSize, AReg index, AReg scratch) {
  if (elementSize <= 1) return;
  loadImmediateIntegerLiteral(e, X(scratch), elementSize);
  e.Append(Op::Mul, {RegOp(X(index)), RegOp(X(index)), RegOp(X(scratch))});
}

namespace {

class storageLowering final : public StorageLowering {
 public:
  void LoadArrayIndexToRegister(StorageContext& context, const TypeDescriptor* indexType, const Home& home,
                                const Register& reg, std::int64_t index) override {
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, {}, nullptr, index);
    loadArrayIndexToRegister(context, e, indexType, home, requireRegister(reg));
  }

  void NormalizeArrayIndexLowerBound(StorageContext& context, const Register& reg, std::int64_t lowerBound,
                                     std::int64_t index) override {
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, {}, nullptr, index);
    normalizeArrayIndexLowerBound(e, requireRegister(reg), lowerBound);
  }

  void LoadNamedStorage(StorageContext& context, const qi::Address* source, const std::string& destination,
                        const std::string& indexTemporary, const TypeDescriptor* indexType, const Labels& labels,
                        std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, "loadVariable"), index);
    const Scratch s = AcquireScratch(context);
    const Home hd = context.ResolveTemporaryHome(destination);
    const Place from = Resolve(context, e, *source, s, indexTemporary, indexType, true);
    const TypeDescriptor* t = from.Type;
    const Place to = PlaceOfHome(hd, t);
    if (source->Modifier == qi::MemoryModifier::Address) {
      if (from.InRegister) context.FailDataTypeNotSupportedForLoadVariableOperation(t);
      emitAddressOfStackSlot(e, s.P, from.Base, from.Offset);
      emitStoreIntegerChunkToHome(e, 8, s.P, hd);
      return;
    }
    MoveValue(context, e, s, from, to, true);
  }

  void StoreNamedStorage(StorageContext& context, const std::string& source, const qi::Address* destination,
                         const std::string& indexTemporary, const TypeDescriptor* indexType, const Labels& labels,
                         std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, "storeVariable"), index);
    const Scratch s = AcquireScratch(context);
    const Home hs = context.ResolveTemporaryHome(source);
    const Place to = Resolve(context, e, *destination, s, indexTemporary, indexType, false);
    const TypeDescriptor* t = to.Type;
    const Place from = PlaceOfHome(hs, t);
    MoveValue(context, e, s, from, to, false);
  }
};

}  // namespace

std::unique_ptr<StorageLowering> NewStorageLowering(backend::Transport* /*transport*/) {
  return std::make_unique<storageLowering>();
}

}  // namespace holvet::emitter::backend::aarch64
