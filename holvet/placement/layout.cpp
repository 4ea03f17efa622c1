// Parameter passing, the callee's upper frame, and the variable and temporary homes.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

#include "holvet/placement/driver.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::placement {

namespace {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using ts::RoundUp;

// A null type and a type of another kind both end in the panic, which names the owner. The
// dereference at the end relies on the panic not returning. The reference points into the
// descriptor passed in, so it lives no longer than that type.
const ts::FunctionTypeDescriptor& RequireFunctionType(const TypeDescriptor* type, const std::string& owner) {
  const auto* fn = type ? ts::AsInterface<ts::FunctionTypeDescriptor>(type) : nullptr;
  if (!fn) {
    ostel::support::RaisePanic(
        ostel::support::NewError(ostel::support::Format("placement: the data type of %s is no function type", owner)));
  }
  return *fn;
}

}  // namespace

// ---- Caller side ---------------------------------------------------------------------------

parameterLayoutAnswer calculateParameterPassingLayout(const TypeDescriptor* functionType,
                                                      const TypeDescriptor* parameterType, bool promote,
                                                      const parameterWalk& walk, const layoutABI& layout) {
  // Classification depends on the register indices of the walk as it stands, so parameters have to
  // be placed one after another, each starting from the previous answer's walk.
  const parameterABIPlacement c =
      layout.ClassifyParameter(functionType, parameterType, promote, walk.generalPurposeIndex, walk.floatingPointIndex);
  parameterLayoutAnswer answer;
  answer.after = walk;
  // The register indices move on before the branch, so whatever the classification reports as used
  // counts for stack-passed parameters as well.
  answer.after.generalPurposeIndex += c.generalPurposeDelta;
  answer.after.floatingPointIndex += c.floatingPointDelta;
  if (c.registerPassed) {
    answer.callerLocation = c.callerLocation;
    answer.transportType = c.transportType;
    answer.registerPassed = true;
    return answer;
  }
  // A zero-sized home gets the current offsets unrounded and moves neither on, so the next stack
  // parameter may start at the same place. No transport type is set in this case.
  if (c.zeroSizedStackHome) {
    answer.callerLocation.Stack = StackSlot{walk.callerOffset, layout.StackPointerRegister()};
    answer.calleeSlot = StackSlot{walk.calleeOffset, layout.FramePointerRegister()};
    return answer;
  }
  const TypeDescriptor* X = c.transportType;
  const std::int64_t element = layout.StackElementSize();
  // With 8-byte elements, a 12-byte type aligned to 16 and offsets of 8 for the caller and 24 for
  // the callee, the slots become 16 and 32. The size rounds up to 16, so the walk goes on at 32
  // and 48.
  const std::int64_t a = std::max({X->Alignment(), element, c.stackAlignment});
  const std::int64_t callerSlot = RoundUp(walk.callerOffset, a);
  const std::int64_t calleeSlot = RoundUp(walk.calleeOffset, a);
  const std::int64_t size = RoundUp(X->Size(), element);
  answer.transportType = X;
  answer.callerLocation.Stack = StackSlot{callerSlot, layout.StackPointerRegister()};
  answer.calleeSlot = StackSlot{calleeSlot, layout.FramePointerRegister()};
  answer.after.callerOffset = callerSlot + size;
  answer.after.calleeOffset = calleeSlot + size;
  return answer;
}

// One walk from left to right places every parameter, and its final offsets give the sizes of the
// spilled areas. The record leaves with the register-passed parameters listed, which
// selectRegisterHomes and calculateCalleeParameterHomes read afterwards.
void calculateCallerParameterPassingLayout(activationRecordLayout& record, const TypeDescriptor* functionType,
                                           const std::vector<std::string>& parameterNames,
                                           const qi::SymbolTable& symbols, const layoutABI& layout,
                                           FunctionPlacement& placement) {
  const auto& fn = RequireFunctionType(functionType, placement.functionID.String());
  const auto& parameters = fn.Parameters();
  auto [G, P] = layout.ParameterRegistersCount();
  record.generalPurposeCount = G;
  record.floatingPointCount = P;
  // A record used before would otherwise carry its old parameters into the homes laid out later.
  record.registerPassedParameters.clear();
  // This check keeps the indexing of the names below in range. Surplus names are let through and
  // ignored, since the loop counts the type's parameters.
  if (parameterNames.size() < parameters.size()) {
    ostel::support::RaisePanic(ostel::support::NewError(
        ostel::support::Format("placement: function %s names %d of its %d parameters", placement.functionID.String(),
                               parameterNames.size(), parameters.size())));
  }
  parameterWalk walk;
  // The callee's offsets start two stack elements above the frame pointer.
  // finalizeCallerFrameLayout compares the final offset with this same start to tell whether
  // anything was spilled, so the two must change together.
  walk.calleeOffset = 2 * layout.StackElementSize();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& name = parameterNames[i];
    const auto symbol = symbols.Lookup(name);
    if (!symbol) {
      ostel::support::RaisePanic(ostel::support::NewError(ostel::support::Format(
          "placement: parameter %s of function %s has no symbol", name, placement.functionID.String())));
    }
    walk.generalPurposeIndex = layout.ReserveHiddenReturnRegister(functionType, walk.generalPurposeIndex);
    // The type comes from the parameter's symbol rather than from the function type, whose
    // parameter list only supplies the count here.
    const auto answer = calculateParameterPassingLayout(functionType, symbol->DataType(), false, walk, layout);
    // The name is copied once, for all the maps that key by it.
    const ParameterID id(name);
    placement.parameterCallerLocation[id] = answer.callerLocation;
    placement.parameterTransportType[id] = answer.transportType;
    // A register-passed parameter has no callee slot yet, so it gets no callee location here;
    // calculateCalleeParameterHomes fills it in once the register homes are known.
    if (answer.calleeSlot) placement.parameterCalleeLocation[id] = ParameterCalleeStorageLocation{answer.calleeSlot, {}};
    if (answer.registerPassed) {
      // The list keeps parameter order, and that order later decides which home lies nearer the
      // frame pointer.
      record.registerPassedParameters.push_back({id, symbol->DataType(), answer.transportType});
    }
    walk = answer.after;
  }
  finalizeCallerFrameLayout(record, functionType, walk, layout);
}

// Ends the walk for a function and for a variadic call alike: it puts any hidden return memory
// after the last stack argument, then turns the two running offsets into area sizes.
void finalizeCallerFrameLayout(activationRecordLayout& record, const TypeDescriptor* functionType,
                               const parameterWalk& walk, const layoutABI& layout) {
  const returnABIPlacement r = layout.ClassifyReturn(functionType);
  record.returnLocation = r.location;
  std::int64_t c = walk.callerOffset;
  std::int64_t e = walk.calleeOffset;
  const std::int64_t element = layout.StackElementSize();
  if (r.UsesHiddenReturnMemory()) {
    c = RoundUp(c, r.memoryAlignment);
    e = RoundUp(e, r.memoryAlignment);
    // The storage offset is the caller's, taken after rounding and before the size is added. With
    // c 24, e 40, an alignment of 16, 20 bytes and 8-byte elements, the memory starts at 32 and
    // the offsets end at 56 and 72. ClassifyReturn must have filled in HiddenReturn whenever it
    // reports hidden memory.
    record.returnLocation.HiddenReturn->Storage.Offset = c;
    const std::int64_t size = RoundUp(r.memoryByteSize, element);
    c += size;
    e += size;
  }
  // Both callers start the callee offset at two elements, so only a larger value means that stack
  // space was taken. With 8-byte elements, 16 gives two zeros, while 24 with a caller offset of 8
  // gives a caller size of 8 rounded up to the stack alignment and a callee size of 24. The callee
  // size still includes the two leading elements.
  if (e > 2 * element) {
    record.callerSpilledParameterSize = RoundUp(c, layout.StackAlignment());
    record.calleeSpilledParameterSize = e;
  } else {
    record.callerSpilledParameterSize = 0;
    record.calleeSpilledParameterSize = 0;
  }
  record.usedFloatingPointCount = walk.floatingPointIndex;
}

// The fixed parameters are walked first only to use up their registers and stack space; their
// locations are dropped. The dynamic arguments then continue from that point, and only their
// locations are kept.
void calculateVariadicCallLayout(activationRecordLayout& record, const TypeDescriptor* functionType,
                                 const std::vector<qi::SymbolPtr>& dynamicArguments, const layoutABI& layout,
                                 VariadicCallPlacement& placement) {
  const auto& fn = RequireFunctionType(functionType, placement.callID.String());
  auto [G, P] = layout.ParameterRegistersCount();
  record.generalPurposeCount = G;
  record.floatingPointCount = P;
  parameterWalk walk;
  walk.calleeOffset = 2 * layout.StackElementSize();
  for (const auto* parameter : fn.Parameters()) {
    walk.generalPurposeIndex = layout.ReserveHiddenReturnRegister(functionType, walk.generalPurposeIndex);
    walk = calculateParameterPassingLayout(functionType, parameter->Type, false, walk, layout).after;
  }
  for (const auto& argument : dynamicArguments) {
    walk.generalPurposeIndex = layout.ReserveHiddenReturnRegister(functionType, walk.generalPurposeIndex);
    // Dynamic arguments are classified with promotion on, unlike the fixed ones above. An argument
    // without a symbol goes to the classification with a null type.
    const auto answer =
        calculateParameterPassingLayout(functionType, argument ? argument->DataType() : nullptr, true, walk, layout);
    // Locations are appended in argument order, one per argument, so a position in this list
    // matches the argument's position if the list came in empty.
    placement.dynamicParameterCallerLocation.push_back(answer.callerLocation);
    walk = answer.after;
  }
  finalizeCallerFrameLayout(record, functionType, walk, layout);
}

// ---- Callee side ---------------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> registerParameterHomeFootprint(const TypeDescriptor* dataType,
                                                                     const TypeDescriptor* transportType) {
  // An aggregate passed by pointer needs a home for the aggregate itself: a 24-byte struct aligned
  // to 8 gives 24 and 8, not the size of the pointer. A parameter that is itself a pointer falls
  // through and is measured by its transport type.
  if (transportType && transportType->IsPointer() && ts::IsAggregateType(dataType)) {
    return {dataType->Size(), dataType->Alignment()};
  }
  const TypeDescriptor* t = transportType ? transportType : dataType;
  return {t->Size(), t->Alignment()};
}

// Lays out the upper frame downwards, with d as the distance below the frame pointer. It must run
// after selectRegisterHomes, because the count of callee-saved registers sizes one of the areas,
// and before the variables, which start where it ends.
void calculateCalleeParameterHomes(activationRecordLayout& record, const TypeDescriptor* functionType,
                                   const layoutABI& layout, FunctionPlacement& placement,
                                   const homeTable& homes) {
  std::int64_t d = RoundUp(layout.PointerSize(), layout.PointerAlignment());
  // Each start is noted after its area has been added, so it marks the end farthest from the frame
  // pointer. With 8-byte pointers and elements and two saved registers, the static link is at 8,
  // the saved registers at 24 and a hidden return pointer at 32.
  record.staticLinkStart = d;
  d += static_cast<std::int64_t>(record.calleeSavedRegisters.size()) * layout.StackElementSize();
  record.calleeSavedRegisterStart = d;
  if (layout.ClassifyReturn(functionType).UsesHiddenReturnMemory()) {
    d += RoundUp(layout.PointerSize(), layout.PointerAlignment());
    record.hiddenReturnPointerStart = d;
  } else {
    record.hiddenReturnPointerStart = 0;
  }
  const RegisterName frame = layout.FramePointerRegister();
  for (const auto& parameter : record.registerPassedParameters) {
    // A parameter homed in a register takes no frame space, so d stays as it is for the next one.
    if (const RegisterSlot* home = homes.Find(parameter.id.String())) {
      placement.parameterCalleeLocation[parameter.id] = ParameterCalleeStorageLocation{{}, *home};
      continue;
    }
    auto [size, alignment] = registerParameterHomeFootprint(parameter.dataType, parameter.transportType);
    // A type that reports no alignment is treated as byte-aligned, so the rounding below never
    // gets zero.
    alignment = std::max<std::int64_t>(alignment, 1);
    // The home's own alignment holds for its start, as for variables: an 8-byte home after a
    // 4-byte one must not straddle its natural boundary.
    d = RoundUp(d, alignment);
    const std::int64_t s = RoundUp(size, alignment);
    // The slot's offset names its lowest byte, hence d plus the size, negated. With d at 36, an
    // 8-byte home aligned to 8 first moves d to 40, then gets offset -48 and leaves d at 48.
    placement.parameterCalleeLocation[parameter.id] = ParameterCalleeStorageLocation{StackSlot{-(d + s), frame}, {}};
    d += s;
  }
  record.parameterHomeStart = RoundUp(d, layout.StackAlignment());
}

// ---- Variables and temporaries -------------------------------------------------------------

std::uint64_t variableSequenceNumber(const std::string& name) {
  // One letter, the block number, a dot and the sequence number. Asked for every variable: the
  // letter and the block number are read in one pass over plain ASCII ranges (the process keeps
  // the "C" locale), not through the locale's tables and a search for the dot.
  if (name.size() < 4) return 0;
  // Four characters are the shortest possible form, as in "a1.2". A result of 0 stands for a name
  // of another form, so such names sort before those with a positive number.
  const char lead = name[0];
  if (!((lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z'))) return 0;
  std::size_t dot = 1;
  while (dot < name.size() && name[dot] >= '0' && name[dot] <= '9') ++dot;
  // At least one digit must come before the dot and at least one character after it, so "ab.1" and
  // "v12." both give 0.
  if (dot == 1 || dot + 1 >= name.size() || name[dot] != '.') return 0;
  std::uint64_t value = 0;
  const char* first = name.data() + dot + 1;
  const char* last = name.data() + name.size();
  auto [end, error] = std::from_chars(first, last, value);
  // The whole tail must be digits and fit in 64 bits: "v12.7" gives 7, while "v12.7x" stops early
  // and gives 0, as does a number that overflows.
  if (error != std::errc() || end != last) return 0;
  return value;
}

// An empty answer covers symbols without content, symbols that are not variables and variables
// that are not static, so callers need no check of their own.
std::optional<VariableStorageLocation> staticVariableLocation(const qi::Symbol& symbol) {
  const auto& content = symbol.Content();
  if (!content || !content->Variable || !content->Variable->Static) return std::nullopt;
  VariableStorageLocation location;
  location.Static = StaticSlot{content->Variable->StaticLabel};
  return location;
}

// Collects the static locations by name in one pass over the table; should a name come up twice,
// the later symbol's location stands. calculateCalleeLocalVariablesLayout takes the map as its
// statics.
std::map<VariableID, VariableStorageLocation> staticVariableLocations(const qi::SymbolTable& symbols) {
  std::map<VariableID, VariableStorageLocation> out;
  symbols.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    if (auto location = staticVariableLocation(*symbol)) out[symbol->Name()] = std::move(*location);
  });
  return out;
}

// Runs the register allocation, then derives from the homes which callee-saved registers the frame
// must store, and moves the anchors out of the table into the placement. The record's
// register-passed parameters must already be filled in, since the allocation is given them.
homeTable selectRegisterHomes(activationRecordLayout& record, const std::vector<const qi::Address*>& temporaries,
                              const std::vector<const qi::Address*>& variables, const allocationContext& context) {
  registerHomes answer = allocateRegisterHomes(temporaries, variables, record.registerPassedParameters, context);
  // A function homes many names in a few registers: each register is asked once, and kept by its
  // number (0: not asked yet, 1: not callee-saved, 2: callee-saved).
  std::vector<std::uint8_t> asked;
  // An ordered set keeps the saved registers in name order, whatever order the table is walked in,
  // so the frame comes out the same each time.
  std::set<std::string> calleeSaved;
  constexpr std::string_view kAnchorPrefix = "anchor:";
  std::vector<std::pair<std::string_view, RegisterName>> anchors;
  answer.homes.ForEach([&](std::string_view name, const RegisterSlot& home) {
    // Anchors are gathered before the early return below, which would otherwise skip those whose
    // register was already asked about. They are only noted here and erased after the walk, so the
    // table does not change while it is being visited.
    if (name.starts_with(kAnchorPrefix)) anchors.emplace_back(name, home.Register);
    const std::uint32_t number = home.Register.Number();
    if (number >= asked.size()) asked.resize(number + 1, 0);
    if (asked[number] != 0) return;
    const bool saved = context.layout->IsCalleeSavedRegister(home.Register);
    asked[number] = saved ? 2 : 1;
    if (saved) calleeSaved.insert(home.Register.String());
  });
  record.calleeSavedRegisters.assign(calleeSaved.begin(), calleeSaved.end());
  // The anchors in name order; the other homes stay.
  std::sort(anchors.begin(), anchors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, reg] : anchors) {
    // The name is a view, so its text is copied into the assignment before the entry is erased
    // from the table.
    context.placement->anchorAssignments.push_back({std::string(name.substr(kAnchorPrefix.size())), reg});
    answer.homes.Erase(name);
  }
  context.placement->registerReservations = std::move(answer.reservations);
  return std::move(answer.homes);
}

// Places each variable by the first case that fits: absolute address, static label, register home,
// then frame slot. Frame slots continue below the parameter homes, so
// calculateCalleeParameterHomes must have run. The result is false only when the frame list had to
// be dropped.
bool calculateCalleeLocalVariablesLayout(activationRecordLayout& record, const qi::SymbolTable& symbols,
                                         const std::vector<const qi::Address*>& variables, const layoutABI& layout,
                                         FunctionPlacement& placement,
                                         const std::map<VariableID, VariableStorageLocation>& statics,
                                         const homeTable& homes, std::vector<frameTemporary>* frame,
                                         const localNameSet* escaped) {
  std::int64_t d = record.parameterHomeStart;
  bool listed = true;
  // The list may already hold entries from the caller; this mark lets a rollback remove only the
  // ones added here.
  const std::size_t listedFrom = frame ? frame->size() : 0;
  if (frame) frame->reserve(listedFrom + variables.size());
  for (const auto& [name, location] : statics) placement.variableLocation[name] = location;
  std::vector<std::pair<std::uint64_t, const qi::Address*>> ordered;
  ordered.reserve(variables.size());
  placement.numberedVariables.reserve(placement.numberedVariables.size() + variables.size());
  for (const auto* v : variables) ordered.emplace_back(variableSequenceNumber(v->Name), v);
  // Equal sequence numbers keep the address table's order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const RegisterName framePointer = layout.FramePointerRegister();
  for (const auto& [sequence, address] : ordered) {
    qi::SymbolPtr found = symbols.Lookup(address->Name);
    if (!found) {
      ostel::support::RaisePanic(ostel::support::NewError(ostel::support::Format(
          "placement: variable %s of function %s has no symbol", address->Name, placement.functionID.String())));
    }
    // The list keeps the one count taken by the lookup: no second count is taken and let go.
    const qi::Symbol* symbol = found.get();
    // The record now owns the symbol, which keeps the plain pointer above valid for the rest of
    // the loop.
    record.localVariables.push_back(std::move(found));
    const auto& content = symbol->Content();
    const qi::VariableSymbol* part = content && content->Variable ? &*content->Variable : nullptr;
    VariableStorageLocation location;
    if (part && part->Absolute) {
      location.Absolute = AbsoluteSlot{part->AbsoluteAddress};
    } else if (part && part->Static) {
      location.Static = StaticSlot{part->StaticLabel};
    } else if (const RegisterSlot* home = homes.Find(address->Name)) {
      location.Register = *home;
    } else {
      // The slot is sized by the type on the address, while the frame list below records the
      // symbol's type.
      const TypeDescriptor* t = ts::OrUnknown(address->DataType);
      const std::int64_t alignment = std::max<std::int64_t>(t->Alignment(), 1);
      d = RoundUp(d, alignment);
      const std::int64_t s = RoundUp(t->Size(), alignment);
      location.Stack = StackSlot{-(d + s), framePointer};
      d += s;
      if (frame) {
        const TypeDescriptor* type = symbol->DataType();
        // Without a set of escaped names every stack variable is listed; with one, only those that
        // frameIntervalPossible accepts. The frame slot is given either way.
        if (!escaped || frameIntervalPossible(type, address->Name, *escaped)) {
          frame->push_back({address->Name, location.Stack->Offset, type});
        }
      }
    }
    const auto [placed, fresh] = placement.variableLocation.try_emplace(VariableID(address->Name), std::move(location));
    // The number is paired with a pointer to the map's own entry, so entries must stay where they
    // are for as long as that list is read. Number 0 means the address has none and is left out.
    if (address->TemporaryNumber != 0) placement.numberedVariables.emplace_back(address->TemporaryNumber, &*placed);
    if (!fresh) {
      // A name given twice (or a static's) keeps the later location; try_emplace left it untouched.
      // Only a replaced frame slot leaves the list holding a slot that no longer stands; then the
      // facts read the placement's own entries instead. A static the block lists again does not.
      const bool stale = placed->second.Stack.has_value();
      placed->second = std::move(location);
      // Clearing the pointer also stops later variables from being listed, so the caller gets
      // either the full list or just what it passed in.
      if (stale && frame) {
        frame->resize(listedFrom);
        frame = nullptr;
        listed = false;
      }
    }
  }
  // Space given to a slot that was later replaced stays counted, as d never goes back.
  record.variableStart = RoundUp(d, layout.StackAlignment());
  return listed;
}

// The symbol's type wins only if the table knows the name as a temporary; a missing symbol or one
// of another kind falls back to the type on the address.
const TypeDescriptor* temporaryDataType(const qi::SymbolTable* symbols, const qi::Address& temporary) {
  if (symbols) {
    if (const auto symbol = symbols->Lookup(temporary.Name); symbol && symbol->EntryKind() == qi::EntryKind::Temporary) {
      return ts::OrUnknown(symbol->DataType());
    }
  }
  return ts::OrUnknown(temporary.DataType);
}

// Places the temporaries below the variables, so variableStart must be set first. Offsets are
// worked out in the order given; what differs is how they are stored, either as compact records in
// that same order or as a map ordered by name.
void calculateCalleeTemporariesLayout(activationRecordLayout& record, const qi::SymbolTable* symbols,
                                      const std::vector<const qi::Address*>& temporaries, const layoutABI& layout,
                                      FunctionPlacement& placement, const homeTable& homes,
                                      std::vector<frameTemporary>* frameTemporaries, bool byNumber,
                                      const localNameSet* escaped) {
  std::int64_t d = record.variableStart;
  const RegisterName frame = layout.FramePointerRegister();
  // Each told apart by its number, the temporaries are kept as small records in the list's order,
  // and their names in one text, made in the same walk that homes them; nothing is sorted until a
  // reader asks for the names' order.
  const bool direct = byNumber && placement.temporaryLocation.empty() && placement.placedTemporaries.empty();
  // Otherwise each temporary's register home or frame offset, in the order given; the locations
  // are made once, in name order, at the end.
  struct home {
    // A null register home means the offset counts. The pointer leads into the table of homes,
    // which must stay unchanged until the locations are filled at the end.
    const RegisterSlot* registerHome = nullptr;
    std::int64_t offset = 0;
  };
  std::vector<home> homed(direct ? 0 : temporaries.size());
  // Where the next name goes in placedNames, which is sized for all of them at once: appending
  // each short name in turn cost more than copying it.
  std::size_t nameAt = placement.placedNames.size();
  if (direct) {
    std::size_t bytes = 0;
    for (const qi::Address* temporary : temporaries) bytes += temporary->Name.size();
    placement.placedNames.resize(nameAt + bytes);
    placement.placedTemporaries.reserve(temporaries.size());
    placement.placedBase = frame;
  }
  // Space is reserved only when nothing is filtered out, since with a set of escaped names the
  // number kept is not known in advance.
  if (frameTemporaries && !escaped) frameTemporaries->reserve(frameTemporaries->size() + temporaries.size());
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    const qi::Address* temporary = temporaries[i];
    const RegisterSlot* registerHome = homes.empty() ? nullptr : homes.Find(temporary->Name);
    std::int64_t offset = 0;
    if (!registerHome) {
      const TypeDescriptor* t = ts::OrUnknown(temporary->DataType);
      const std::int64_t alignment = std::max<std::int64_t>(t->Alignment(), 1);
      d = RoundUp(d, alignment);
      // Here d moves first and the offset is its negative, which gives the same slots as for
      // variables: from 64, a 4-byte temporary gets -68, and an 8-byte one aligned to 8 after it
      // rounds up to 72 and gets -80.
      d += RoundUp(t->Size(), alignment);
      offset = -d;
      if (frameTemporaries) {
        // Without the symbol table the operand's own type, which is the one laid out.
        const TypeDescriptor* type = symbols ? temporaryDataType(symbols, *temporary) : t;
        if (!escaped || frameIntervalPossible(type, temporary->Name, *escaped)) {
          frameTemporaries->push_back({temporary->Name, -d, type});
        }
      }
    }
    if (!direct) {
      homed[i] = {registerHome, offset};
      continue;
    }
    placedTemporary& placed = placement.placedTemporaries.emplace_back();
    if (registerHome) {
      placed.home = registerHome->Register;
    } else {
      placed.offset = offset;
    }
    const std::string& name = temporary->Name;
    placed.nameAt = static_cast<std::uint32_t>(nameAt);
    placed.nameSize = static_cast<std::uint32_t>(name.size());
    placed.number = temporary->TemporaryNumber;
    // Names are joined without separators, so the position and size kept in the record are the
    // only way to find one again.
    std::memcpy(placement.placedNames.data() + nameAt, name.data(), name.size());
    nameAt += name.size();
  }
  if (direct) {
    // The short way ends here without touching temporaryLocation or temporaryNumbers, so it has to
    // set the same two record fields as the end of the function.
    record.temporaryStart = RoundUp(d, layout.StackAlignment());
    record.activationRecordStart = record.temporaryStart;
    return;
  }
  // Filled in place: a location holds register names, which are texts.
  auto fill = [&](TemporaryStorageLocation& location, std::size_t i) {
    if (homed[i].registerHome) {
      location.Register.emplace(*homed[i].registerHome);
    } else {
      location.Stack.emplace();
      location.Stack->Offset = homed[i].offset;
      location.Stack->BaseRegister = frame;
    }
  };
  auto append = [&](std::vector<std::pair<TemporaryID, TemporaryStorageLocation>>& locations, std::size_t i) {
    // The entry is built in place from the name and an empty location, which fill then completes,
    // so no finished location has to be moved in.
    locations.emplace_back(std::piecewise_construct, std::forward_as_tuple(temporaries[i]->Name),
                           std::forward_as_tuple());
    fill(locations.back().second, i);
  };
  if (placement.temporaryLocation.empty()) {
    // Of a name given twice the later location stands, as in the map.
    const auto order =
        TextOrder(temporaries.size(), [&](std::size_t i) -> std::string_view { return temporaries[i]->Name; });
    std::vector<std::pair<TemporaryID, TemporaryStorageLocation>> locations;
    locations.reserve(order.size());
    placement.temporaryNumbers.clear();
    placement.temporaryNumbers.reserve(order.size());
    // Given "t4.9", "t4.10" and "t4.9" again, the order is positions 1 and 2: byte order puts
    // "t4.10" first, and the repeat keeps its last position. The numbers are pushed in the same
    // step so that they match the entries by index.
    for (std::size_t i : order) {
      append(locations, i);
      placement.temporaryNumbers.push_back(temporaries[i]->TemporaryNumber);
    }
    placement.temporaryLocation.AssignOrdered(std::move(locations));
    // A name given twice keeps one entry, and then the numbers no longer line up with them.
    if (placement.temporaryLocation.size() != placement.temporaryNumbers.size()) placement.temporaryNumbers.clear();
  } else {
    // Merged with earlier entries, the numbers could not be matched by index, because those
    // entries come without any.
    placement.temporaryNumbers.clear();
    std::vector<std::pair<TemporaryID, TemporaryStorageLocation>> locations;
    locations.reserve(placement.temporaryLocation.size() + temporaries.size());
    // Earlier entries go in before the new ones, since Assign keeps the later of two equal names
    // and the new location must win.
    for (auto& entry : placement.temporaryLocation) locations.push_back(std::move(entry));
    for (std::size_t i = 0; i < temporaries.size(); ++i) append(locations, i);
    placement.temporaryLocation.Assign(std::move(locations));
  }
  record.temporaryStart = RoundUp(d, layout.StackAlignment());
  // Temporaries are the last area laid out, so their end is also the end of the whole record.
  record.activationRecordStart = record.temporaryStart;
}

}  // namespace holvet::placement
