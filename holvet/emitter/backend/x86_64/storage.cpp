// A quarvel address becomes a location, a base register and a displacement, step by step: the
// home, the static-link walk, the pointer it may be read through, the field path and the element
// index. The load and store then move the value by its type: pointers as one word, scalars
// through the transport, strings as their two words, other aggregates as a block copy.
#include "holvet/emitter/backend/x86_64/storage.h"

#include "holvet/emitter/backend/addressing/addressing.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/ordinal.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

namespace ts = ostel::typesystem;

// Pointers into the generator's compile-time constant tables, which are never guarded.
constexpr auto kConstantTableOrigin = static_cast<ts::DataTypeOrigin>(256);

// Gives null for a type that is not a pointer. The callers keep that null as the location's type,
// so later steps test the type before they use it.
const TypeDescriptor* ValueTypeOf(const TypeDescriptor* pointer) {
  const auto* p = ts::AsInterface<ts::PointerTypeDescriptor>(pointer);
  return p ? p->ValueType() : nullptr;
}

// The storage type of an ordinal: the primitive under an enumeration, error domain or subrange.
const TypeDescriptor* StorageTypeOf(const TypeDescriptor* type) {
  // Null, primitive types and types without an ordinal storage type come back unchanged, so a
  // result is not necessarily primitive. Callers test IsPrimitive afterwards; a string, for
  // instance, then falls through to its own branch.
  if (!type || type->IsPrimitive()) return type;
  auto [storage, ok] = ts::OrdinalStorageType(type);
  return ok ? storage : type;
}

// The running state of an address computation. Each step of Resolve may emit code and then
// rewrites these fields, so they describe where the value is after the instructions appended so
// far. In memory, the value lies at Base plus Displacement.
struct Location {
  // The value itself sits in Base (a register home).
  bool InRegister = false;
  Register Base;
  // Counts only for a value in memory; a register home may leave its offset here, and Word ignores
  // it then.
  std::int64_t Displacement = 0;
  const TypeDescriptor* Type = nullptr;
};

// The operand is 64 bits wide in either case, so it suits pointers but not narrower scalars.
SelectorOperand Word(const Location& l) { return l.InRegister ? Reg(l.Base) : Mem(l.Base, 64, l.Displacement); }

// The two registers of one load or store. S2 carries the base address along the path and later the
// index; S1 receives the address of the element. rax serves besides them for the static-link walk.
struct Scratch {
  Register S1, S2;
};

// One dereference: the pointer into `into`, guarded unless it points into the constant tables.
void Dereference(StorageContext& context, Emission& e, Location& l, const Register& into, bool nilGuard) {
  // Remembered before the location is rewritten, because the guards and the new type both depend
  // on the pointer's type.
  const TypeDescriptor* pointer = l.Type;
  // `into` may already be the base of the location: the processor forms the address before it
  // writes the register, so mov S2, [S2+16] follows a chain of pointers with one register.
  e.Append("mov", {Reg(into), Word(l)});
  if (pointer && !pointer->HasOrigin(kConstantTableOrigin)) {
    // The nil guard goes first because the use-after-dispose guard reads memory 16 bytes below the
    // pointer, which a nil pointer does not have.
    if (nilGuard) EmitNilDereferenceGuard(context, e, into);
    EmitUseAfterDisposeGuard(context, e, into, pointer);
  }
  // From here on the location is what the pointer points at, so the displacement gathered on the
  // way to the pointer starts again at zero.
  l = Location{false, into, 0, ValueTypeOf(pointer)};
}

// Walks a field path that contains a dereference. Offsets add up without any code until a
// dereference loads a pointer into d and restarts them. With a pointer field at offset 8 and then
// a field at 16, it emits mov d, [base+8] and leaves the location at d+16.
void ResolveFieldProjection(StorageContext& context, Emission& e, Location& l, const qi::AddressProjection& p,
                            const Register& d) {
  // The code below relies on this call not returning: after a failed test it uses the structure or
  // the field without testing again.
  auto incompatible = [&] { context.FailIncompatibleDataTypesForMemoryOperation(l.Type, p.LeafDataType); };
  for (const qi::AddressProjectionSegment& segment : p.Segments) {
    switch (segment.Kind) {
      case qi::AddressProjectionSegmentKind::Field: {
        const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(l.Type);
        if (!segment.Field || !l.Type || !l.Type->IsStructure() || !structure) incompatible();
        // The field is looked up by name in the current type, not in the type the path began with,
        // since a dereference may have changed it.
        const ts::StructureField* field = structure->Field(segment.Field->FieldName);
        if (!field) incompatible();
        l.Displacement += field->ByteOffset();
        l.Type = field->DataType();
        break;
      }
      case qi::AddressProjectionSegmentKind::Dereference:
        if (!segment.Dereference || !l.Type || !l.Type->IsPointer()) incompatible();
        // A dereference inside a field path is always nil-guarded: no separate check is planted.
        Dereference(context, e, l, d, true);
        break;
      // Nothing is done for an element here; Resolve adds the scaled index once the fields have
      // been walked.
      case qi::AddressProjectionSegmentKind::ArrayElement:
        break;
    }
  }
}

// Raises the element failure of a load or a store; never returns.
void FailElement(StorageContext& context, bool load, const TypeDescriptor* type) {
  if (load) context.FailDataTypeNotSupportedForLoadArrayElementOperation(type);
  context.FailDataTypeNotSupportedForStoreArrayElementOperation(type);
}

// Emits the address computation and returns where the value is. Without an index the base may be
// the home's own register, rax or S2; with an index it is S1 and S2 is used up. Callers must
// therefore look at the returned base before choosing a register for the value. indexType
// describes the index, not the element.
Location Resolve(StorageContext& context, Emission& e, const qi::Address& a, const Scratch& s,
                 const std::string& indexTemporary, const TypeDescriptor* indexType, bool load) {
  ResolvedNamedBaseAddress resolved = context.ResolveNamedBaseAddress(a);
  const Home& home = resolved.Home;
  std::int32_t depth = resolved.DepthDifference;
  Location l{home.Kind == HomeKind::Register, home.Register, home.Offset, resolved.DataType};
  // An absolute address is loaded whole, as it may need all 64 bits. It does not belong to a
  // frame, so the depth is cleared to keep the walk below from replacing the base.
  if (home.Kind == HomeKind::AbsoluteAddress) {
    e.Append("movabs", {Reg(s.S2), Imm(static_cast<std::int64_t>(home.Address))});
    l = Location{false, s.S2, 0, resolved.DataType};
    depth = 0;
  } else if (home.Kind == HomeKind::StaticLabel) {
    // The label's address is taken relative to rip; as with an absolute address there are no
    // static links to follow.
    e.Append("lea", {Reg(s.S2), RipSymbol(elf::ToLocalLabel(home.Label))});
    l = Location{false, s.S2, 0, resolved.DataType};
    depth = 0;
  }
  // Temporaries are taken from the current frame whatever the depth says.
  if (a.Variant != qi::Variant::Temporary && depth != 0) {
    e.Append("mov", {Reg("rax"), Mem("rbp", 64, -8)});
    // The first link came from the current frame, so the loop adds depth - 1 loads. For depth 3
    // that is [rbp-8] once and [rax-8] twice.
    for (std::int32_t i = 1; i < depth; ++i) e.Append("mov", {Reg("rax"), Mem("rax", 64, -8)});
    l.InRegister = false;
    // The displacement stays as it was: the home's offset now counts from the outer frame's base
    // in rax.
    l.Base = Named("rax");
  }
  const TypeDescriptor* t = l.Type;
  if (a.Modifier == qi::MemoryModifier::Indirect) {
    // Explicit nil checks stand only before named temporaries, parameters and variables of a
    // pointer type; any other operand read through keeps its own guard.
    const bool checkedBefore = context.NilChecksExplicit() && !a.Name.empty() && a.DataType &&
                               a.DataType->IsPointer() && a.Variant != qi::Variant::Literal;
    Dereference(context, e, l, s.S2, !checkedBefore);
  } else if (a.Modifier == qi::MemoryModifier::Address && t && t->IsPointer()) {
    // The address of what the pointer points at: loaded, never guarded.
    e.Append("mov", {Reg(s.S2), Word(l)});
    // Loading the pointer gives the base from which a field path or an index can go on. With
    // neither, a load of the address yields the pointer's own value.
    l = Location{false, s.S2, 0, ValueTypeOf(t)};
  }

  std::int64_t elementSize = 0;
  bool element = false;
  std::int64_t lowerBound = 0;
  const TypeDescriptor* leaf = nullptr;
  if (a.Projection) {
    const qi::AddressProjection& p = *a.Projection;
    // Validated against the type after the modifier has been applied, since the path starts at
    // what the pointer points at.
    addressing::ProjectionReading reading = addressing::ValidateAddressProjection(l.Type, &p);
    if (!reading.Valid) context.FailIncompatibleDataTypesForMemoryOperation(l.Type, p.LeafDataType);
    if (reading.PassedField) {
      // A path without dereferences is one constant distance and costs no instruction. A pointer
      // on the way has to be loaded at that point, so the total offset cannot be used and the path
      // is walked step by step.
      bool dereferences = false;
      for (const auto& segment : p.Segments) {
        dereferences = dereferences || segment.Kind == qi::AddressProjectionSegmentKind::Dereference;
      }
      if (dereferences) {
        ResolveFieldProjection(context, e, l, p, s.S2);
      } else {
        l.Displacement += reading.ByteOffset;
      }
    }
    element = reading.PassedElement;
    elementSize = reading.ElementByteSize;
    leaf = reading.LeafType;
    // For an element path the type is set at the end, when the index has been added.
    if (!element) l.Type = leaf;
    // The first element segment with array data supplies the lower bound; if there is none, the
    // bound stays 0.
    for (const auto& segment : p.Segments) {
      if (segment.Kind == qi::AddressProjectionSegmentKind::ArrayElement && segment.Array) {
        lowerBound = segment.Array->LowerBound;
        break;
      }
    }
  }
  if (indexTemporary.empty()) {
    // An element path needs an index to be complete.
    if (element) FailElement(context, load, leaf);
    return l;
  }

  Home indexHome = context.ResolveTemporaryHome(indexTemporary);
  const TypeDescriptor* elementType = nullptr;
  if (element) {
    if (!leaf || leaf->IsUnknown() || elementSize < 0) FailElement(context, load, leaf);
    // The base address moves to S1 before the index is loaded, because the base may be S2, the
    // register the index is about to take.
    e.Append("lea", {Reg(s.S1), Address(l.Base, l.Displacement)});
    elementType = leaf;
  } else {
    const TypeDescriptor* t2 = l.Type;
    // An array's elements lie in the storage itself, so its address is computed with lea. The
    // three kinds below keep a pointer there instead, and it is loaded with mov.
    if (t2 && t2->IsArray()) {
      const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(t2);
      elementType = array->ElementType();
      lowerBound = array->DimensionLowerBound(0);
      e.Append("lea", {Reg(s.S1), Address(l.Base, l.Displacement)});
    } else if (t2 && t2->IsBuiltInString()) {
      auto [structure, data, length] = context.TypeRegistry().StringStructureType();
      (void)structure;
      (void)length;
      // The element of a string is what its data field points at, so its type and size come from
      // the registered string structure and are not assumed.
      elementType = ValueTypeOf(data->DataType());
      lowerBound = 0;
      e.Append("mov", {Reg(s.S1), Mem(l.Base, 64, l.Displacement + data->ByteOffset())});
    } else if (t2 && t2->Kind() == ts::DataTypeKind::DynamicArray) {
      // The data pointer is the word at the start of the storage. No lower bound is taken from
      // this type.
      elementType = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(t2)->ElementType();
      e.Append("mov", {Reg(s.S1), Mem(l.Base, 64, l.Displacement)});
    } else if (t2 && t2->Kind() == ts::DataTypeKind::ConformantArray) {
      elementType = ts::ConformantArrayElementType(t2);
      e.Append("mov", {Reg(s.S1), Mem(l.Base, 64, l.Displacement)});
    } else {
      FailElement(context, load, t2);
    }
    if (!elementType) FailElement(context, load, t2);
    elementSize = elementType->Size();
  }
  // Index load, bound and scaling must stay in this order. With elements of 8 bytes, lower bound 1
  // and index 3, S2 goes 3, 2, 16, and S1 ends 16 bytes past the start of the array.
  LowerLoadArrayIndexToRegister(context, indexType, indexHome, s.S2, e.Index());
  LowerNormalizeArrayIndexLowerBound(context, s.S2, lowerBound, e.Index());
  e.Append("imul", {Reg(s.S2), Reg(s.S2), Imm32(elementSize)});
  e.Append("add", {Reg(s.S1), Reg(s.S2)});
  l.Base = s.S1;
  l.Displacement = 0;
  l.Type = elementType;
  return l;
}

// Lets the transport read a location as if it were a home. Any memory location is presented as a
// stack slot, even when its base is a scratch register and not a frame pointer.
Home AsHome(const Location& l) {
  Home h;
  if (l.InRegister) {
    h.Kind = HomeKind::Register;
    h.Register = l.Base;
  } else {
    h.Kind = HomeKind::StackSlot;
    h.Register = l.Base;
    h.Offset = l.Displacement;
  }
  return h;
}

// The two registers a string moves through, neither of them the location's base.
std::pair<Register, Register> StringRegisters(const Location& l, const Scratch& s) {
  // If the base is S1 or S2, rax no longer holds an address and can carry the second word. If the
  // base is rax or a home register, both scratch registers are free.
  if (l.Base == s.S1) return {s.S2, Named("rax")};
  if (l.Base == s.S2) return {s.S1, Named("rax")};
  return {s.S1, s.S2};
}

}  // namespace

// Testing a register against itself sets the zero flag just when it is nil, so jne is taken for a
// usable pointer and the failure is reached for nil. The pointer is left unchanged.
void EmitNilDereferenceGuard(StorageContext& context, Emission& e, const Register& pointer) {
  e.Append("test", {Reg(pointer), Reg(pointer)});
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jne"), FailureReason::NilDereference, e.Index());
}

// Emits code only with a checked heap and a pointer type of Vorn origin that is not also of C
// origin. The word 16 bytes before the object is compared with the marker, and equality is the
// failure. The pointer must already be known not to be nil.
void EmitUseAfterDisposeGuard(StorageContext& context, Emission& e, const Register& pointer,
                              const TypeDescriptor* pointerType) {
  if (!context.CheckedHeap() || !pointerType || !pointerType->HasOrigin(ts::DataTypeOrigin::Vorn) ||
      pointerType->HasOrigin(ts::DataTypeOrigin::C)) {
    return;
  }
  // The pointer is excluded so that loading the marker cannot overwrite it. The register is needed
  // because cmp takes no 64-bit immediate.
  Register x = context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, {pointer});
  e.Append("movabs", {Reg(x), Imm(static_cast<std::int64_t>(kUseAfterDisposeMarker))});
  e.Append("cmp", {Mem(pointer, 64, -16), Reg(x)});
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jne"), FailureReason::UseAfterDispose, e.Index());
}

// Loads the index widened to all 64 bits, as the address arithmetic after it is done in full
// registers. An enumeration or subrange is read by its storage type; types that are neither
// integral nor logical are refused.
void LowerLoadArrayIndexToRegister(StorageContext& context, const TypeDescriptor* indexType, const Home& home,
                                   const Register& reg, std::int64_t index) {
  const TypeDescriptor* v = StorageTypeOf(indexType);
  if (!v || !v->IsPrimitive() || !(v->IsIntegral() || v->IsLogical())) {
    context.FailDataTypeNotSupportedForLoadArrayElementOperation(indexType);
  }
  Emission e(context.AssemblyCodeUnit(), {}, std::nullopt, index);
  Register d = Family64(reg);
  // Logical values are extended with zeros whatever the descriptor says about their sign.
  bool isSigned = v->IsSigned() && !v->IsLogical();
  switch (v->Size()) {
    case 8:
      e.Append("mov", {Reg(d), HomeOperand(home, OperandSize::Qword)});
      break;
    case 4:
      // A signed -1 must stay -1 in 64 bits to allow for negative bounds, hence movsxd. In the
      // unsigned case, writing the 32-bit register clears the upper half by itself.
      if (isSigned) {
        e.Append("movsxd", {Reg(d), HomeOperand(home, OperandSize::Dword)});
      } else {
        e.Append("mov", {RegView(d, 32), HomeOperand(home, OperandSize::Dword)});
      }
      break;
    case 2:
      e.Append(isSigned ? Mnemonic("movsx") : Mnemonic("movzx"), {Reg(d), HomeOperand(home, OperandSize::Word)});
      break;
    case 1:
      e.Append(isSigned ? Mnemonic("movsx") : Mnemonic("movzx"), {Reg(d), HomeOperand(home, OperandSize::Byte)});
      break;
    default:
      context.FailDataTypeNotSupportedForLoadArrayElementOperation(v);
  }
}

// Makes the index count from zero by subtracting the lower bound, and emits nothing when that is 0
// already. With bound -5, index -5 becomes 0 and index -3 becomes 2.
void LowerNormalizeArrayIndexLowerBound(StorageContext& context, const Register& reg, std::int64_t lowerBound,
                                        std::int64_t index) {
  if (lowerBound == 0) return;
  Emission e(context.AssemblyCodeUnit(), {}, std::nullopt, index);
  Register r = Family64(reg);
  // sub takes an immediate of at most 32 bits, so a larger bound goes through a register.
  if (FitsImmediate32(lowerBound)) {
    e.Append("sub", {Reg(r), Imm32(lowerBound)});
    return;
  }
  // Both scratch registers are taken by every caller (one holds the base address), and no caller
  // keeps a value in rdx here.
  e.Append("mov", {Reg("rdx"), Imm(lowerBound)});
  e.Append("sub", {Reg(r), Reg("rdx")});
}

// Resolves the source to a location, then picks the move by the type found there, not by the type
// of the name: after a field path or an index it is the field or element that counts. Each branch
// returns, so reaching the end means the type cannot be loaded.
void LowerLoadNamedStorage(StorageContext& context, backend::Transport& transport, const qi::Address* source,
                           const std::string& destination, const std::string& indexTemporary,
                           const TypeDescriptor* indexType, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "loadVariable", labels, index);
  Home hd = context.ResolveTemporaryHome(destination);
  auto [s1, s2] = context.AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose);
  Scratch s{s1, s2};
  Location l = Resolve(context, e, *source, s, indexTemporary, indexType, true);
  const TypeDescriptor* t = l.Type;
  const TypeDescriptor* v = StorageTypeOf(t);
  // Must come before the tests on the type, since the address is wanted whatever lies there. S1
  // may be the base itself; lea reads it before writing.
  if (source->Modifier == qi::MemoryModifier::Address) {
    e.Append("lea", {Reg(s.S1), Address(l.Base, l.Displacement)});
    e.Append("mov", {HomeOperand(hd, OperandSize::Qword), Reg(s.S1)});
    return;
  }
  if (IsPointerOrFile(t)) {
    // S1 may hold the address here; it is no longer needed once the word has been read.
    e.Append("mov", {Reg(s.S1), Word(l)});
    e.Append("mov", {HomeOperand(hd, OperandSize::Qword), Reg(s.S1)});
    return;
  }
  if (v && v->IsPrimitive()) {
    if (hd.Kind != HomeKind::Register && !l.InRegister && IsSelectorTransport(transport)) {
      // The selector's own copy between two memory locations, appended in this frame.
      auto [offset, base] = requireStackHome(hd);
      const ScalarClass c = ClassifyPhysicalScalarRegisterType(v);
      if (!c.Classified) context.FailDataTypeNotSupportedForLoadVariableOperation(t);
      AppendScalarCopy(context, e, c, s.S1, base, offset, l.Base, l.Displacement);
      return;
    }
    // The frame's pending labels and directive are handed over with the call, because the
    // transport appends the instructions from here on.
    auto [pendingLabels, directive] = e.TakeFor(transport);
    bool moved = false;
    if (hd.Kind == HomeKind::Register) {
      // At most one side is in memory in the first two cases, so no scratch register is passed;
      // the copy between two memory places goes through S1.
      moved = transport.LoadPhysicalScalarToRegisterAsTransport(context, v, v, hd.Register, AsHome(l), pendingLabels,
                                                                directive, index);
    } else if (l.InRegister) {
      auto [offset, base] = requireStackHome(hd);
      moved = transport.StorePhysicalScalarFromRegister(context, v, base, offset, l.Base, pendingLabels, directive,
                                                        index);
    } else {
      auto [offset, base] = requireStackHome(hd);
      moved = transport.CopyPhysicalScalarBetweenMemoryLocations(context, v, s.S1, base, offset, l.Base,
                                                                 l.Displacement, pendingLabels, directive, index);
    }
    if (!moved) context.FailDataTypeNotSupportedForLoadVariableOperation(t);
    return;
  }
  if (t && t->IsBuiltInString()) {
    auto [offset, base] = requireStackHome(hd);
    StringFields f = StringFieldsOf(context.TypeRegistry());
    // Both words are read before either is written, and neither register is the base, so the first
    // load leaves the address intact for the second.
    auto [x, y] = StringRegisters(l, s);
    e.Append("mov", {Reg(x), Mem(l.Base, f.DataBits, l.Displacement + f.DataOffset)});
    e.Append("mov", {Reg(y), Mem(l.Base, f.LengthBits, l.Displacement + f.LengthOffset)});
    e.Append("mov", {Mem(base, f.DataBits, offset + f.DataOffset), Reg(x)});
    e.Append("mov", {Mem(base, f.LengthBits, offset + f.LengthOffset), Reg(y)});
    return;
  }
  if (IsAggregate(t)) {
    auto [offset, base] = requireStackHome(hd);
    auto [pendingLabels, directive] = e.TakeFor(transport);
    transport.AggregateCopy(context, base, offset, l.Base, l.Displacement, t->Size(), pendingLabels, directive, index);
    return;
  }
  context.FailDataTypeNotSupportedForLoadVariableOperation(t);
}

// The reverse of the load: the source is a temporary's home and the resolved location is the
// destination. The value is fetched after the address has been computed, so it must not land in
// the register holding that address.
void LowerStoreNamedStorage(StorageContext& context, backend::Transport& transport, const std::string& source,
                            const qi::Address* destination, const std::string& indexTemporary,
                            const TypeDescriptor* indexType, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "storeVariable", labels, index);
  Home hs = context.ResolveTemporaryHome(source);
  auto [s1, s2] = context.AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose);
  Scratch s{s1, s2};
  Location l = Resolve(context, e, *destination, s, indexTemporary, indexType, false);
  const TypeDescriptor* t = l.Type;
  const TypeDescriptor* v = StorageTypeOf(t);
  // The scratch register that is not the base. After an index the base is S1, so the value travels
  // in S2, whose index is already part of the address.
  Register w = l.Base == s.S1 ? s.S2 : s.S1;
  if (IsPointerOrFile(t)) {
    e.Append("mov", {Reg(w), HomeOperand(hs, OperandSize::Qword)});
    e.Append("mov", {Word(l), Reg(w)});
    return;
  }
  if (v && v->IsPrimitive()) {
    if (!l.InRegister && hs.Kind != HomeKind::Register && IsSelectorTransport(transport)) {
      auto [offset, base] = requireStackHome(hs);
      const ScalarClass c = ClassifyPhysicalScalarRegisterType(v);
      if (!c.Classified) context.FailDataTypeNotSupportedForStoreVariableOperation(t);
      AppendScalarCopy(context, e, c, w, l.Base, l.Displacement, base, offset);
      return;
    }
    auto [pendingLabels, directive] = e.TakeFor(transport);
    bool moved = false;
    // A destination in a register makes the store a load from the temporary's home into that
    // register.
    if (l.InRegister) {
      moved = transport.LoadPhysicalScalarToRegisterAsTransport(context, v, v, l.Base, hs, pendingLabels, directive,
                                                                index);
    } else if (hs.Kind == HomeKind::Register) {
      moved = transport.StorePhysicalScalarFromRegister(context, v, l.Base, l.Displacement, hs.Register,
                                                        pendingLabels, directive, index);
    } else {
      auto [offset, base] = requireStackHome(hs);
      moved = transport.CopyPhysicalScalarBetweenMemoryLocations(context, v, w, l.Base, l.Displacement, base, offset,
                                                                 pendingLabels, directive, index);
    }
    // A false result means the transport has no move for this scalar, which is reported against
    // the declared type, not its storage type.
    if (!moved) context.FailDataTypeNotSupportedForStoreVariableOperation(t);
    return;
  }
  if (t && t->IsBuiltInString()) {
    auto [offset, base] = requireStackHome(hs);
    StringFields f = StringFieldsOf(context.TypeRegistry());
    // Chosen around the destination's base, which has to survive both reads for the two writes
    // that follow.
    auto [x, y] = StringRegisters(l, s);
    e.Append("mov", {Reg(x), Mem(base, f.DataBits, offset + f.DataOffset)});
    e.Append("mov", {Reg(y), Mem(base, f.LengthBits, offset + f.LengthOffset)});
    e.Append("mov", {Mem(l.Base, f.DataBits, l.Displacement + f.DataOffset), Reg(x)});
    e.Append("mov", {Mem(l.Base, f.LengthBits, l.Displacement + f.LengthOffset), Reg(y)});
    return;
  }
  if (IsAggregate(t)) {
    auto [offset, base] = requireStackHome(hs);
    auto [pendingLabels, directive] = e.TakeFor(transport);
    // Destination first, then source: the location and the temporary's home change places compared
    // with the load.
    transport.AggregateCopy(context, l.Base, l.Displacement, base, offset, t->Size(), pendingLabels, directive, index);
    return;
  }
  context.FailDataTypeNotSupportedForStoreVariableOperation(t);
}

}  // namespace holvet::emitter::backend::x86_64
