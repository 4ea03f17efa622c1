// Homes of temporaries, parameters and variables, named base addresses with their anchor
// registers, dynamic-array descriptor fields and the explicit nil check.
#include "holvet/emitter/backend/addressing/addressing.h"
#include "holvet/emitter/emitter_impl.h"

namespace holvet::emitter {

std::uint8_t lowerCaseOfNameNumber[kLowerCaseKnownNames];

// A name's first use, or a name with capitals: the text is read.
Register LearnBackendRegister(const placement::RegisterName& name) {
  const std::uint32_t number = name.Number();
  const bool numbered = number < kLowerCaseKnownNames;
  if (numbered && __atomic_load_n(&lowerCaseOfNameNumber[number], __ATOMIC_RELAXED) == 1) {
    return backend::RegisterFromString(name.String());
  }
  const std::string& text = name.String();
  bool capitals = false;
  for (char c : text) capitals = capitals || (c >= 'A' && c <= 'Z');
  if (numbered) __atomic_store_n(&lowerCaseOfNameNumber[number], static_cast<std::uint8_t>(capitals ? 1 : 2), __ATOMIC_RELAXED);
  if (capitals) return backend::RegisterFromString(text);
  return name;
}

namespace {

// Built in place: a home is made for every operand a lowering reads.
Home StackHome(const placement::StackSlot& slot) {
  return Home{backend::HomeKind::StackSlot, slot.Offset, BackendRegisterOf(slot.BaseRegister), 0, {}};
}

Home RegisterHome(const placement::RegisterSlot& slot) {
  return Home{backend::HomeKind::Register, 0, BackendRegisterOf(slot.Register), 0, {}};
}

[[noreturn, gnu::noinline, gnu::cold]] void RaiseUndefinedTemporaryHome(const std::string& name) {
  RaiseEmitterFailure(22057, name);
}

// Made for nearly every operand a lowering reads.
inline Home namedStorageHomeOfTemporary(const placement::TemporaryHome& home, const std::string& name) {
  if (home.Where == placement::TemporaryHome::Kind::None) [[unlikely]] RaiseUndefinedTemporaryHome(name);
  const auto kind = home.Where == placement::TemporaryHome::Kind::Stack ? backend::HomeKind::StackSlot
                                                                         : backend::HomeKind::Register;
  return Home{kind, home.Offset, BackendRegisterOf(home.Register), 0, {}};
}

Home namedStorageHomeOfParameter(const placement::ParameterCalleeStorageLocation& location, const std::string& name) {
  if (location.Stack) return StackHome(*location.Stack);
  if (location.Register) return RegisterHome(*location.Register);
  RaiseEmitterFailure(22059, name);
}

Home namedStorageHomeOfVariable(const placement::VariableStorageLocation& location, const std::string& name) {
  if (location.Stack) return StackHome(*location.Stack);
  if (location.Register) return RegisterHome(*location.Register);
  Home h;
  if (location.Absolute) {
    h.Kind = backend::HomeKind::AbsoluteAddress;
    h.Address = location.Absolute->Address;
    return h;
  }
  if (location.Static) {
    h.Kind = backend::HomeKind::StaticLabel;
    h.Label = location.Static->Label;
    return h;
  }
  RaiseEmitterFailure(22058, name);
}

}  // namespace

placement::TemporaryHome emitter::currentTemporaryHome(const std::string& temporary) {
  if (!currentFunctionPlacement) return placement::Result::HomeOf(placementResult->TemporaryLocation(temporary));
  if (const auto* found = currentTemporaries.Find(currentFunctionPlacement->TemporaryLocations(), temporary)) {
    return placement::Result::HomeOf(*found);
  }
  // Not placed here: the placement raises its own diagnostic.
  return placement::Result::HomeOf(currentFunctionPlacement->TemporaryLocation(temporary));
}

const placement::VariableStorageLocation& emitter::currentVariableLocation(const std::string& variable) {
  if (!currentFunctionPlacement) return placementResult->VariableLocation(variable);
  if (const auto* found = currentVariables.Find(currentFunctionPlacement->variableLocation, variable)) return *found;
  return currentFunctionPlacement->VariableLocation(variable);
}

const placement::VariableStorageLocation& emitter::currentVariableLocation(const qi::Address& variable) {
  if (currentFunctionPlacement) [[likely]] {
    if (const auto* found = placementResult->NumberedVariableLocation(*currentFunctionPlacement, variable)) {
      return *found;
    }
  }
  return currentVariableLocation(variable.Name);
}

Home emitter::unplacedOperandHome(const qi::Address& temporary, const std::string& name) {
  placement::TemporaryHome home;
  if (!currentFunctionPlacement || !placementResult->NumberedTemporaryHome(*currentFunctionPlacement, temporary, home)) {
    home = currentTemporaryHome(temporary.Name);
  }
  return namedStorageHomeOfTemporary(home, name);
}

// Compiled into the three askers below: a home is asked for nearly every operand, and the call
// cost about as much as the placed record's reading.
[[gnu::always_inline]] inline Home emitter::operandHome(const qi::Address& temporary, const std::string& name) {
  if (currentFunctionPlacement) [[likely]] {
    if (const auto* t = placementResult->NumberedPlacedTemporary(*currentFunctionPlacement, temporary)) {
      if (t->Framed()) {
        return Home{backend::HomeKind::StackSlot, t->offset, BackendRegisterOf(currentFunctionPlacement->placedBase), 0, {}};
      }
      return Home{backend::HomeKind::Register, 0, BackendRegisterOf(t->home), 0, {}};
    }
  }
  return unplacedOperandHome(temporary, name);
}

// A home is asked for nearly every operand: the asking functions below are kept to this test and
// a jump to their general paths, which then need not save registers around the common case.
[[gnu::always_inline]] inline const placement::placedTemporary* emitter::plainPlacedTemporary(
    const qi::Address& temporary) const {
  // A placement that must still compare names leaves this path (the comparison would call out).
  if (!currentFunctionPlacement || !placementResult->temporaryNumbersNameAlone) return nullptr;
  const auto* t = placementResult->NumberedPlacedTemporary(*currentFunctionPlacement, temporary);
  if (!t || !KnownLowerCase(t->Framed() ? currentFunctionPlacement->placedBase : t->home)) return nullptr;
  return t;
}

[[gnu::always_inline]] inline Home emitter::plainPlacedHome(const placement::placedTemporary& placed) const {
  if (placed.Framed()) return Home{backend::HomeKind::StackSlot, placed.offset, currentFunctionPlacement->placedBase, 0, {}};
  return Home{backend::HomeKind::Register, 0, placed.home, 0, {}};
}

Home emitter::ResolveTemporaryHome(const std::string& temporary) {
  if (currentInstruction) [[likely]] {
    const auto& q = currentInstruction->Quadruple;
    auto names = [&](const qi::Address* operand) { return operand && &operand->Name == &temporary; };
    const qi::Address* named = names(q.Result) ? q.Result : names(q.Arg1) ? q.Arg1 : names(q.Arg2) ? q.Arg2 : nullptr;
    // The text at that address is one operand record's own, so when this one is not a temporary
    // none of the three is.
    if (named && named->Variant == qi::Variant::Temporary) {
      if (const auto* placed = plainPlacedTemporary(*named)) return plainPlacedHome(*placed);
      return temporaryHomeByText(temporary, named);
    }
  }
  return temporaryHomeByText(temporary, nullptr);
}

[[gnu::noinline]] Home emitter::temporaryHomeByText(const std::string& temporary, const qi::Address* found) {
  // The lowerings name the current instruction's operands, and a call's pending arguments, by the
  // operands' own texts: the operand found by its text's address gives its number, and no name is
  // hashed. The current instruction's operands have been searched already; found is the one of
  // them that is the temporary, if any.
  auto numbered = [&](const qi::Address* operand) {
    return operand && &operand->Name == &temporary && operand->Variant == qi::Variant::Temporary;
  };
  if (!found && pendingArguments) {
    for (const qi::Address* operand : *pendingArguments) {
      if (numbered(operand)) {
        found = operand;
        break;
      }
    }
  }
  if (found) return operandHome(*found, temporary);
  return namedStorageHomeOfTemporary(currentTemporaryHome(temporary), temporary);
}

Home emitter::ResolveOperandHome(const qi::Address& operand) {
  if (operand.Variant == qi::Variant::Temporary) [[likely]] {
    if (const auto* placed = plainPlacedTemporary(operand)) return plainPlacedHome(*placed);
  }
  return otherOperandHome(operand);
}

[[gnu::noinline]] Home emitter::otherOperandHome(const qi::Address& operand) {
  if (operand.Variant == qi::Variant::Temporary) return operandHome(operand, operand.Name);
  // Not a temporary: the search of the instruction's operands by text could only meet this one.
  return namedStorageHomeOfTemporary(currentTemporaryHome(operand.Name), operand.Name);
}

const TypeDescriptor* emitter::TemporaryDataType(const std::string& temporary) const {
  if (const auto symbol = intermediateCode->Lookup(temporary)) return symbol->DataType();
  // Placement enters no symbol for what it places: the operand itself, found by its text's
  // address, gives the type, as long as the temporary is placed (a symbol would stand for it then).
  const qi::Address* named = nullptr;
  auto match = [&](const qi::Address* operand) {
    if (operand && &operand->Name == &temporary && operand->Variant == qi::Variant::Temporary) named = operand;
    return named != nullptr;
  };
  if (currentInstruction) {
    const auto& q = currentInstruction->Quadruple;
    for (const qi::Address* operand : {q.Result, q.Arg1, q.Arg2}) {
      if (match(operand)) break;
    }
  }
  if (!named && pendingArguments) {
    for (const qi::Address* operand : *pendingArguments) {
      if (match(operand)) break;
    }
  }
  if (!named) return nullptr;
  placement::TemporaryHome home;
  const bool placed =
      (currentFunctionPlacement && (placementResult->NumberedTemporaryHome(*currentFunctionPlacement, *named, home) ||
                                    currentFunctionPlacement->TemporaryLocations().contains(named->Name))) ||
      placementResult->LookupTemporaryLocation(named->Name).second;
  return placed ? ostel::typesystem::OrUnknown(named->DataType) : nullptr;
}

Home emitter::ResolveVariableHome(const std::string& variable) {
  return namedStorageHomeOfVariable(currentVariableLocation(variable), variable);
}

// No lowering asks for it; it answers for the two homes a plain location can have.
std::pair<std::int64_t, Register> emitter::ResolveVariableLocation(const std::string& variable) {
  const Home home = ResolveVariableHome(variable);
  if (home.Kind == backend::HomeKind::StackSlot) return {home.Offset, home.Register};
  if (home.Kind == backend::HomeKind::Register) return {0, home.Register};
  RaiseEmitterFailure(22058, variable);
}

const placement::FunctionPlacement& emitter::ResolveFunctionPlacement(const std::string& function) {
  if (currentFunctionPlacement && currentFunctionPlacement->Name().String() == function) {
    return *currentFunctionPlacement;
  }
  return placementResult->Function(function);
}

const placement::VariadicCallPlacement& emitter::ResolveVariadicCallPlacement(const std::string& call) {
  return placementResult->VariadicCall(call);
}

std::tuple<Home, const TypeDescriptor*, std::int32_t> emitter::resolveNamedBaseAddress(const qi::Address& address) {
  const auto depth = static_cast<std::int32_t>(address.DepthDifference);
  switch (address.Variant) {
    case qi::Variant::Temporary: {
      return {operandHome(address, address.Name), address.DataType, 0};
    }
    case qi::Variant::Parameter: {
      const bool local = currentFunctionPlacement && address.DepthDifference == 0;
      // The current function's own parameter is found by the operand's text, with no name made
      // of it.
      const auto& location = local ? currentFunctionPlacement->ParameterCalleeLocationByText(address.Name)
                                   : placementResult->ParameterCalleeLocation(address.Name);
      return {namedStorageHomeOfParameter(location, address.Name), address.DataType, depth};
    }
    case qi::Variant::Variable: {
      const auto& location = address.DepthDifference == 0 ? currentVariableLocation(address)
                                                          : placementResult->VariableLocation(address.Name);
      return {namedStorageHomeOfVariable(location, address.Name), address.DataType, depth};
    }
    default:
      RaiseEmitterFailure(22052, qi::String(address.Variant));
  }
}

Register emitter::anchorRegisterOf(const qi::Address* address) const {
  if (!currentFunctionPlacement || !address || address->Variant != qi::Variant::Variable ||
      address->DepthDifference != 0 || address->Modifier != qi::MemoryModifier::Value) {
    return {};
  }
  for (const auto& anchor : currentFunctionPlacement->AnchorAssignments()) {
    if (anchor.VariableName == address->Name) return BackendRegisterOf(anchor.Register);
  }
  return {};
}

ResolvedNamedBaseAddress emitter::ResolveNamedBaseAddress(const qi::Address& address) {
  auto [home, type, depth] = resolveNamedBaseAddress(address);
  ResolvedNamedBaseAddress resolved;
  resolved.Home = home;
  resolved.DataType = type;
  resolved.DepthDifference = depth;
  // Asked for nearly every operand a lowering reads, and most functions anchor nothing.
  if (currentFunctionPlacement && !currentFunctionPlacement->AnchorAssignments().empty()) {
    resolved.AnchorRegister = anchorRegisterOf(&address);
  }
  return resolved;
}

std::tuple<Home, std::int64_t, std::int32_t> emitter::resolveDynamicArrayDescriptorHome(const qi::Address& address,
                                                                                        bool throughPointer) {
  auto [home, type, depth] = resolveNamedBaseAddress(address);
  if (!address.Projection) return {home, 0, depth};
  const TypeDescriptor* start = type;
  if (throughPointer) {
    const auto* pointer = ostel::typesystem::AsInterface<ostel::typesystem::PointerTypeDescriptor>(type);
    if (!type || !type->IsPointer() || !pointer) RaiseEmitterFailure(22065, ostel::typesystem::OrUnknown(type)->String());
    start = pointer->ValueType();
  }
  const auto reading = backend::addressing::ValidateFieldProjection(start, &*address.Projection);
  bool dereferences = false;
  for (const auto& segment : address.Projection->Segments) {
    if (segment.Kind == qi::AddressProjectionSegmentKind::Dereference) dereferences = true;
  }
  const TypeDescriptor* leaf = reading.LeafType;
  const bool descriptorLeaf =
      leaf && (leaf->Kind() == ostel::typesystem::DataTypeKind::DynamicArray || leaf->IsBuiltInString());
  if (!reading.Valid || dereferences || !descriptorLeaf) {
    RaiseEmitterFailure(22065, ostel::typesystem::OrUnknown(type)->String());
  }
  if (!throughPointer) {
    home.Offset += reading.ByteOffset;
    return {home, 0, depth};
  }
  return {home, reading.ByteOffset, depth};
}

void emitter::nilCheck(const qi::Address& address, const Labels& labels, std::int64_t index) {
  auto [home, type, depth] = resolveNamedBaseAddress(address);
  operationLowering->NilCheck(*this, home, depth, labels, index);
}

}  // namespace holvet::emitter
