// The placement result: for every function of a quarvel unit, where each parameter travels at a
// call and where it lives inside the callee, where each variable and temporary lives, which
// registers the allocator reserved at each program point and how the activation record is laid
// out; for every variadic call, where each dynamic argument travels and how large the caller's
// outgoing area is.
//
// The result is built once by `CalculateResult` (driver.h) and only read afterwards, by the
// emitter, both instruction selectors, the quality gate and the compilation driver; readers may
// run on several threads at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "holvet/placement/flat_map.h"
#include "ostel/errors/errors.h"
#include "ostel/export/export.h"
#include "ostel/support/json.h"
#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/symbol.h"

namespace holvet::placement {

using ostel::support::Error;
using ostel::typesystem::TypeDescriptor;

class layoutABI;

// ---- Names ---------------------------------------------------------------------------------

// A text naming one kind of thing (a placed name, a register). The kinds are distinct types, so
// that a map keyed by one cannot be indexed by another; they compare as their texts (byte order).
template <class Tag>
class Name {
 public:
  Name() = default;
  Name(std::string text) : text_(std::move(text)) {}   // NOLINT: names convert from texts
  Name(const char* text) : text_(text ? text : "") {}  // NOLINT
  Name(std::string_view text) : text_(text) {}         // NOLINT
  const std::string& String() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const Name&, const Name&) = default;
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) { return a.text_.compare(b.text_) <=> 0; }

 private:
  std::string text_;
};

// A name's order is its text's byte order.
template <class Tag>
struct OrderedByText<Name<Tag>> : std::true_type {};

struct FunctionTag;
struct VariadicCallTag;
struct ParameterTag;
struct VariableTag;
struct TemporaryTag;
struct RegisterTag;

// A register's name is held as one interned text: every location of a placed temporary names
// its base or home register, and a text copied into each made the locations most of a unit's
// placement. Equal names share their text, so they compare by identity; the order is still the
// texts' byte order. Each interned name also has a small number of its own, so that a target can
// keep what it knows of a name in a table by number instead of looking the text up again.
template <>
class Name<RegisterTag> {
 public:
  // Made for nearly every home and operand: no call, no guard.
  Name() : text_(&emptyName) {}
  Name(const std::string& text) : text_(Intern(text)) {}  // NOLINT: names convert from texts
  Name(const char* text) : text_(Intern(text ? std::string_view(text) : std::string_view())) {}  // NOLINT
  Name(std::string_view text) : text_(Intern(text)) {}                                          // NOLINT
  const std::string& String() const { return text_->text; }
  bool empty() const { return text_->text.empty(); }
  // 0 for the empty name; the other names are numbered from 1 in the order the process first
  // interned them, so the numbers stay small (a target has a few dozen register names).
  std::uint32_t Number() const { return text_->number; }
  friend bool operator==(const Name& a, const Name& b) { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) {
    return a.text_ == b.text_ ? std::strong_ordering::equal : a.text_->text.compare(b.text_->text) <=> 0;
  }

 private:
  struct Interned {
    std::string text;
    std::uint32_t number = 0;
  };
  // The one record of the name, kept for the life of the process.
  static const Interned* Intern(std::string_view text);
  static const Interned& Empty();
  // The empty name's record, initialized as a constant: sound in a name made before any other.
  static const Interned emptyName;
  const Interned* text_;
};

using FunctionID = Name<FunctionTag>;
using VariadicCallID = Name<VariadicCallTag>;
using ParameterID = Name<ParameterTag>;
using VariableID = Name<VariableTag>;
using TemporaryID = Name<TemporaryTag>;
// A register in the target's assembler spelling, lower case ("rdi", "xmm8", "x19", "sp").
using RegisterName = Name<RegisterTag>;

// The names' own order (their texts' byte order), which also finds a name by its text: an
// operand's name is looked up without first being copied into a name.
struct NameTextOrder {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return TextOf(a) < TextOf(b);
  }

 private:
  static std::string_view TextOf(std::string_view text) { return text; }
  template <class Tag>
  static std::string_view TextOf(const Name<Tag>& name) {
    return name.String();
  }
};

}  // namespace holvet::placement

template <class Tag>
struct std::hash<holvet::placement::Name<Tag>> {
  std::size_t operator()(const holvet::placement::Name<Tag>& name) const noexcept {
    return std::hash<std::string>{}(name.String());
  }
};

namespace holvet::placement {

// ---- Location kinds ------------------------------------------------------------------------

struct StackSlot {
  std::int64_t Offset = 0;
  RegisterName BaseRegister;
  std::string String() const;
  friend bool operator==(const StackSlot&, const StackSlot&) = default;
  friend auto operator<=>(const StackSlot&, const StackSlot&) = default;
};

struct RegisterSlot {
  RegisterName Register;
  std::string String() const;
  friend bool operator==(const RegisterSlot&, const RegisterSlot&) = default;
};

struct RegisterPairSlot {
  RegisterName First;
  RegisterName Second;
  std::string String() const;
  friend bool operator==(const RegisterPairSlot&, const RegisterPairSlot&) = default;
};

struct RegisterSetSlot {
  std::vector<RegisterName> Registers;
  std::string String() const;
  friend bool operator==(const RegisterSetSlot&, const RegisterSetSlot&) = default;
};

// The registers a result occupies, in the order of its parts.
struct ReturnRegisterSet {
  std::vector<RegisterName> Registers;
  std::string String() const;
  friend bool operator==(const ReturnRegisterSet&, const ReturnRegisterSet&) = default;
};

struct HiddenReturnSlot {
  RegisterName HiddenReturnRegister;
  // Where the caller keeps the result: in its outgoing area, on the stack pointer.
  StackSlot Storage;
  std::string String() const;
  friend bool operator==(const HiddenReturnSlot&, const HiddenReturnSlot&) = default;
};

struct AbsoluteSlot {
  std::uint64_t Address = 0;
  std::string String() const;
  friend bool operator==(const AbsoluteSlot&, const AbsoluteSlot&) = default;
};

struct StaticSlot {
  std::string Label;
  std::string String() const;
  friend bool operator==(const StaticSlot&, const StaticSlot&) = default;
};

// Where an argument travels at a call; all members absent means nowhere (undefined).
struct ParameterCallerLocation {
  std::optional<RegisterSlot> Register;
  std::optional<RegisterPairSlot> RegisterPair;
  std::optional<RegisterSetSlot> RegisterSet;
  std::optional<StackSlot> Stack;
  bool IsDefined() const { return Register || RegisterPair || RegisterSet || Stack; }
  std::string String() const;
  friend bool operator==(const ParameterCallerLocation&, const ParameterCallerLocation&) = default;
};

struct ParameterCalleeStorageLocation {
  std::optional<StackSlot> Stack;
  std::optional<RegisterSlot> Register;
  bool IsDefined() const { return Stack || Register; }
  std::string String() const;
  friend bool operator==(const ParameterCalleeStorageLocation&, const ParameterCalleeStorageLocation&) = default;
};

struct VariableStorageLocation {
  std::optional<StackSlot> Stack;
  std::optional<RegisterSlot> Register;
  std::optional<AbsoluteSlot> Absolute;
  std::optional<StaticSlot> Static;
  bool IsDefined() const { return Stack || Register || Absolute || Static; }
  std::string String() const;
  friend bool operator==(const VariableStorageLocation&, const VariableStorageLocation&) = default;
};

struct TemporaryStorageLocation {
  std::optional<StackSlot> Stack;
  std::optional<RegisterSlot> Register;
  bool IsDefined() const { return Stack || Register; }
  std::string String() const;
  friend bool operator==(const TemporaryStorageLocation&, const TemporaryStorageLocation&) = default;
};

// Neither member set: no result travels in registers or memory (a procedure, or an AArch64
// zero-sized aggregate result).
struct ReturnLocation {
  std::optional<ReturnRegisterSet> RegisterSet;
  std::optional<HiddenReturnSlot> HiddenReturn;
  bool IsDefined() const { return RegisterSet || HiddenReturn; }
  std::string String() const;
  friend bool operator==(const ReturnLocation&, const ReturnLocation&) = default;
};

// A temporary's home without its name, as the emitter makes an operand's home from it: a register,
// or a frame slot at an offset from its base register; neither for an undefined location.
struct TemporaryHome {
  enum class Kind : std::uint8_t { None, Stack, Register };
  Kind Where = Kind::None;
  std::int64_t Offset = 0;
  // The home register, or the frame slot's base register.
  RegisterName Register;
  friend bool operator==(const TemporaryHome&, const TemporaryHome&) = default;
};

// A temporary as the layout places it, in the order of the function's list: its frame offset
// (from FunctionPlacement::placedBase) or its register home, its IR number and where its name
// lies in FunctionPlacement::placedNames. A placed temporary is this small record instead of an
// entry of the name-ordered map, which is made only when something asks for the names' order.
struct placedTemporary {
  std::int64_t offset = 0;
  // Empty for a frame slot.
  RegisterName home;
  bool Framed() const { return home.empty(); }
  std::uint32_t nameAt = 0;
  std::uint32_t nameSize = 0;
  std::uint32_t number = 0;
};

// A frame-resident aggregate variable and the register holding its base address for the whole
// function.
struct AnchorAssignment {
  std::string VariableName;
  RegisterName Register;
  friend bool operator==(const AnchorAssignment&, const AnchorAssignment&) = default;
};

// Over the whole unit: the copy pairs that were candidates for coalescing and those coalesced.
struct RegisterAllocationOptimization {
  std::int64_t CoalescingCandidates = 0;
  std::int64_t CopiesCoalesced = 0;

  // The two counters under their field names.
  ostel::support::Json ExportJson() const;
};

// A parameter that arrives in registers.
struct registerPassedParameter {
  ParameterID id;
  const TypeDescriptor* dataType = nullptr;
  const TypeDescriptor* transportType = nullptr;
};

// A half-open byte range [start, end) relative to a function's frame base register.
struct addressTakenInterval {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const addressTakenInterval&, const addressTakenInterval&) = default;
};

// ---- Activation records --------------------------------------------------------------------

// The read side of a layout. A depth is a positive byte distance below the frame pointer.
class ActivationRecordLayout {
 public:
  virtual ~ActivationRecordLayout() = default;
  virtual std::int64_t ActivationRecordStart() const = 0;
  virtual std::int64_t CalleeSavedRegisterStart() const = 0;
  virtual std::vector<std::string> CalleeSavedRegisters() const = 0;
  virtual std::int64_t CallerSpilledParameterSize() const = 0;
  virtual std::int64_t HiddenReturnPointerStart() const = 0;
  // A fresh copy; the caller may keep or change it.
  virtual std::vector<quarvel::intermediate::SymbolPtr> LocalVariables() const = 0;
  virtual std::int64_t ParameterHomeStart() const = 0;
  virtual const placement::ReturnLocation& ReturnLocation() const = 0;
  virtual std::int64_t StaticLinkStart() const = 0;
  virtual std::int64_t UsedFloatingPointCount() const = 0;
};

// One function's or one variadic call's layout; a new one has empty lists and zeros.
struct activationRecordLayout final : ActivationRecordLayout {
  std::vector<quarvel::intermediate::SymbolPtr> localVariables;
  std::string variadicCallName;
  std::vector<registerPassedParameter> registerPassedParameters;
  std::int64_t generalPurposeCount = 0;
  std::int64_t floatingPointCount = 0;
  std::int64_t usedFloatingPointCount = 0;
  std::int64_t callerSpilledParameterSize = 0;
  std::int64_t calleeSpilledParameterSize = 0;
  std::vector<std::string> calleeSavedRegisters;
  std::int64_t calleeSavedRegisterStart = 0;
  std::int64_t staticLinkStart = 0;
  std::int64_t hiddenReturnPointerStart = 0;
  std::int64_t parameterHomeStart = 0;
  std::int64_t variableStart = 0;
  std::int64_t temporaryStart = 0;
  std::int64_t activationRecordStart = 0;
  placement::ReturnLocation returnLocation;

  std::int64_t ActivationRecordStart() const override { return activationRecordStart; }
  std::int64_t CalleeSavedRegisterStart() const override { return calleeSavedRegisterStart; }
  std::vector<std::string> CalleeSavedRegisters() const override { return calleeSavedRegisters; }
  std::int64_t CallerSpilledParameterSize() const override { return callerSpilledParameterSize; }
  std::int64_t HiddenReturnPointerStart() const override { return hiddenReturnPointerStart; }
  std::vector<quarvel::intermediate::SymbolPtr> LocalVariables() const override { return localVariables; }
  std::int64_t ParameterHomeStart() const override { return parameterHomeStart; }
  const placement::ReturnLocation& ReturnLocation() const override { return returnLocation; }
  std::int64_t StaticLinkStart() const override { return staticLinkStart; }
  std::int64_t UsedFloatingPointCount() const override { return usedFloatingPointCount; }
};

// ---- Placements ----------------------------------------------------------------------------

// The registers reserved at each program point of a function, stored compactly: each distinct
// register once, and per point a run of small register numbers (a function may reserve at
// hundreds of thousands of points).
class RegisterReservations {
 public:
  RegisterReservations() = default;
  // From a point-to-registers map (hand-built placements in tests and tools).
  RegisterReservations(const std::map<std::int64_t, std::vector<RegisterName>>& byPoint) {  // NOLINT
    for (const auto& [point, registers] : byPoint) Append(point, registers);
  }
  // Adds a point after every point added so far; an earlier or repeated point raises a panic.
  void Append(std::int64_t point, const std::vector<RegisterName>& registers);
  // The registers reserved at the point, in reservation order; empty when none.
  std::vector<RegisterName> At(std::int64_t point) const;
  // Each register reserved at the point, in reservation order, without a list made for them.
  template <class Visit>
  void VisitAt(std::int64_t point, Visit&& visit) const {
    visitIndex(static_cast<std::size_t>(std::lower_bound(points.begin(), points.end(), point) - points.begin()),
               point, visit);
  }
  // As VisitAt, for a caller asking in ascending point order: `cursor` (0 to begin with) keeps
  // where the last ask ended, so that the next one steps on from there instead of searching the
  // whole list. A point before the cursor is searched for again: any cursor gives the same answer.
  template <class Visit>
  void VisitFrom(std::size_t& cursor, std::int64_t point, Visit&& visit) const {
    std::size_t i = std::min(cursor, points.size());
    if (i > 0 && points[i - 1] >= point) {
      i = static_cast<std::size_t>(std::lower_bound(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(i), point) -
                                   points.begin());
    } else {
      // A few steps, then a search over the rest for a long way ahead.
      const std::size_t near = std::min(points.size(), i + 8);
      while (i < near && points[i] < point) ++i;
      if (i == near && i < points.size() && points[i] < point) {
        i = static_cast<std::size_t>(
            std::lower_bound(points.begin() + static_cast<std::ptrdiff_t>(i), points.end(), point) - points.begin());
      }
    }
    cursor = i;
    visitIndex(i, point, visit);
  }
  // Every point with its registers, ascending.
  void ForEach(const std::function<void(std::int64_t point, const std::vector<RegisterName>& registers)>& visit) const;
  bool Empty() const { return points.empty(); }
  friend bool operator==(const RegisterReservations&, const RegisterReservations&) = default;

  // The run of point i is ids[offsets[i]] .. ids[offsets[i + 1]] (offsets has one entry more
  // than points once a point was added).
  std::vector<RegisterName> names;
  std::vector<std::int64_t> points;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint8_t> ids;

  std::uint8_t Intern(const RegisterName& name);
  // The registers of point i, the first point at or after `point`, when it is that point.
  template <class Visit>
  void visitIndex(std::size_t i, std::int64_t point, Visit& visit) const {
    if (i == points.size() || points[i] != point) return;
    for (std::uint32_t k = offsets[i]; k < offsets[i + 1]; ++k) visit(names[ids[k]]);
  }
};

// One function. The members are filled by the driver, the layout steps and the allocator, then
// only read.
class FunctionPlacement {
 public:
  const FunctionID& Name() const { return functionID; }
  const ActivationRecordLayout& ActivationRecord() const { return activationRecord; }
  const std::vector<AnchorAssignment>& AnchorAssignments() const { return anchorAssignments; }

  // A name without an entry raises 14002.
  const placement::ParameterCallerLocation& ParameterCallerLocation(const ParameterID& name) const;
  const ParameterCalleeStorageLocation& ParameterCalleeLocation(const ParameterID& name) const;
  // The same, found by the name's text, with no name made of it.
  const ParameterCalleeStorageLocation& ParameterCalleeLocationByText(std::string_view name) const;
  // None for a zero-sized aggregate.
  const TypeDescriptor* ParameterTransportType(const ParameterID& name) const;
  // A name without an entry raises 14001 (temporaries share the variable code).
  const VariableStorageLocation& VariableLocation(const VariableID& name) const;
  const TemporaryStorageLocation& TemporaryLocation(const TemporaryID& name) const;
  // The temporary whose stack home is the slot, and whether there is one. Nothing on the way to
  // the assembly asks this, so it searches the temporaries instead of keeping a second map.
  std::pair<TemporaryID, bool> TemporaryNameAtSlot(const StackSlot& slot) const;
  // Empty when nothing is reserved at the point.
  std::vector<RegisterName> RegisterReservationsAt(std::int64_t point) const;
  // The register of the first anchor assignment of the variable, else the empty name.
  RegisterName AnchorRegisterOf(const std::string& variable) const;
  // Every register home: parameter callee homes, then variables, then temporaries, each map in
  // byte order of the names. Stack, absolute and static homes are skipped.
  void ForEachRegisterHome(const std::function<void(const std::string& name, const RegisterName& reg)>& visitor) const;
  // Whether the byte range [offset, offset + size) relative to the base register may be reached
  // through an address.
  bool FrameSlotAddressTaken(std::int64_t offset, std::int64_t size, const RegisterName& baseRegister) const;

  FunctionID functionID;
  std::int64_t blockIdentifier = 0;
  activationRecordLayout activationRecord;
  std::map<ParameterID, placement::ParameterCallerLocation, NameTextOrder> parameterCallerLocation;
  std::map<ParameterID, ParameterCalleeStorageLocation, NameTextOrder> parameterCalleeLocation;
  std::map<ParameterID, const TypeDescriptor*, NameTextOrder> parameterTransportType;
  std::map<VariableID, VariableStorageLocation, NameTextOrder> variableLocation;
  // The variables the layout placed that the IR numbers, each with its number and its entry of
  // variableLocation (a tree's entries stay where they are): the result indexes them by number.
  std::vector<std::pair<std::uint32_t, const std::pair<const VariableID, VariableStorageLocation>*>> numberedVariables;
  // Those entries point into this object's own map, which a move carries along and a copy does not.
  FunctionPlacement() = default;
  FunctionPlacement(FunctionPlacement&&) = default;
  FunctionPlacement& operator=(FunctionPlacement&&) = default;
  FunctionPlacement(const FunctionPlacement&) = delete;
  FunctionPlacement& operator=(const FunctionPlacement&) = delete;
  // The temporaries by name, as a hand-built placement (or a layout over temporaries it cannot
  // tell apart by number) gives them: a flat map in key order. Read them through
  // TemporaryLocations, which answers for the placed temporaries below as well.
  FlatMap<TemporaryID, TemporaryStorageLocation> temporaryLocation;
  // The IR's number of each entry of temporaryLocation, in the same order (0: none); empty when
  // the numbers are not known. The result indexes the entries by these.
  std::vector<std::uint32_t> temporaryNumbers;
  // The temporaries the layout placed, each told apart by its number, in the list's order; their
  // names one after another; the base register of their frame slots. When there are any,
  // temporaryLocation is empty.
  std::vector<placedTemporary> placedTemporaries;
  std::string placedNames;
  RegisterName placedBase;
  std::string_view PlacedName(const placedTemporary& t) const {
    return std::string_view(placedNames.data() + t.nameAt, t.nameSize);
  }
  // Every temporary by name, in byte order of the names: temporaryLocation, or the placed
  // temporaries' entries, made on the first question (of a name given twice the later stands).
  // Readers on several threads may ask at once.
  const FlatMap<TemporaryID, TemporaryStorageLocation>& TemporaryLocations() const;
  // Frees the temporaries (both forms); they are not found afterwards.
  void ReleaseTemporaries();
  // None until the allocator reserved something.
  std::optional<RegisterReservations> registerReservations;
  std::vector<AnchorAssignment> anchorAssignments;
  std::vector<addressTakenInterval> addressTakenIntervals;
  RegisterName addressTakenBase;
  bool addressPoisoned = false;

 private:
  using namedMap = FlatMap<TemporaryID, TemporaryStorageLocation>;
  // The placed temporaries' map, made on the first question by name: a placement is made (and its
  // temporaries released) for every function, and most are never asked. Readers on several
  // threads may ask at once: each that finds none makes one, and the first to publish it wins.
  // A move, made before anyone reads, carries it along.
  class namedTemporaries {
   public:
    namedTemporaries() = default;
    namedTemporaries(namedTemporaries&& other) noexcept : made_(other.made_.exchange(nullptr)) {}
    namedTemporaries& operator=(namedTemporaries&& other) noexcept {
      if (this != &other) delete made_.exchange(other.made_.exchange(nullptr));
      return *this;
    }
    ~namedTemporaries() { delete made_.load(std::memory_order_relaxed); }
    const namedMap* Made() const { return made_.load(std::memory_order_acquire); }
    // The map that stands: this one, or one another reader published first.
    const namedMap& Publish(std::unique_ptr<namedMap> map) const;
    void Reset() { delete made_.exchange(nullptr); }

   private:
    mutable std::atomic<namedMap*> made_{nullptr};
  };
  namedTemporaries named_;
};

// One variadic call site.
class VariadicCallPlacement {
 public:
  const VariadicCallID& Name() const { return callID; }
  const ActivationRecordLayout& ActivationRecord() const { return activationRecord; }
  // A negative index or one past the end raises 14005.
  const ParameterCallerLocation& DynamicParameterCallerLocation(std::int64_t index) const;

  VariadicCallID callID;
  activationRecordLayout activationRecord;
  std::vector<ParameterCallerLocation> dynamicParameterCallerLocation;
};

// The placement of one unit. It owns every placement; the owner maps point into `functions`.
class Result {
 public:
  Result();
  ~Result();
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // An unknown name raises 14003.
  const FunctionPlacement& Function(const FunctionID& name) const;
  // An unknown id raises 14004.
  const VariadicCallPlacement& VariadicCall(const VariadicCallID& id) const;
  // The owner through the owner maps; an unknown name raises 14003.
  const FunctionPlacement& FunctionOfParameter(const ParameterID& name) const;
  const FunctionPlacement& FunctionOfVariable(const VariableID& name) const;
  const FunctionPlacement& FunctionOfTemporary(const TemporaryID& name) const;
  // The owner's answer, so an unknown name raises 14003 before the owner is asked.
  const ParameterCalleeStorageLocation& ParameterCalleeLocation(const ParameterID& name) const;
  const VariableStorageLocation& VariableLocation(const VariableID& name) const;
  const TemporaryStorageLocation& TemporaryLocation(const TemporaryID& name) const;

  // The temporary's home in the placement, found by the operand's number without hashing its
  // name; false when the operand has no number, or the placement does not own it under that
  // number and name (then the name decides).
  bool NumberedTemporaryHome(const FunctionPlacement& placement, const quarvel::intermediate::Address& temporary,
                             TemporaryHome& home) const {
    if (const placedTemporary* t = NumberedPlacedTemporary(placement, temporary)) {
      const bool framed = t->Framed();
      home.Where = framed ? TemporaryHome::Kind::Stack : TemporaryHome::Kind::Register;
      home.Offset = t->offset;
      home.Register = framed ? placement.placedBase : t->home;
      return true;
    }
    if (!placement.placedTemporaries.empty()) return false;
    const std::uint32_t n = temporary.TemporaryNumber;
    if (n == 0 || n >= temporariesByNumber.size() || !Owns(temporariesByNumber[n], placement)) return false;
    return numberedLocationHome(placement, temporariesByNumber[n].index, temporary, home);
  }
  // The same for a placement that keeps placedTemporaries: the record itself, or none. It takes an
  // operand of the placed unit's own code: once temporaryNumbersNameAlone is known, it trusts the
  // operand's number without reading its name.
  const placedTemporary* NumberedPlacedTemporary(const FunctionPlacement& placement,
                                                 const quarvel::intermediate::Address& temporary) const {
    const std::uint32_t n = temporary.TemporaryNumber;
    if (n == 0 || n >= temporariesByNumber.size()) return nullptr;
    const numberedTemporary& entry = temporariesByNumber[n];
    const auto& placed = placement.placedTemporaries;
    if (!Owns(entry, placement) || entry.index >= placed.size()) return nullptr;
    const placedTemporary& t = placed[entry.index];
    return temporaryNumbersNameAlone || SameText(placement.PlacedName(t), temporary.Name) ? &t : nullptr;
  }
  // The location of a variable of the placement found by the operand's number without hashing its
  // name; none when the operand has no number, or the placement does not place it under that
  // number and name (then the name decides).
  const VariableStorageLocation* NumberedVariableLocation(const FunctionPlacement& placement,
                                                         const quarvel::intermediate::Address& variable) const {
    const std::uint32_t n = variable.TemporaryNumber;
    if (n == 0 || n >= temporariesByNumber.size()) return nullptr;
    const numberedTemporary& entry = temporariesByNumber[n];
    const std::uint32_t index = entry.index ^ kNumberedVariable;
    if (!Owns(entry, placement) || index >= placement.numberedVariables.size()) return nullptr;
    const auto* placed = placement.numberedVariables[index].second;
    return SameText(placed->first.String(), variable.Name) ? &placed->second : nullptr;
  }
  static TemporaryHome HomeOf(const TemporaryStorageLocation& location) {
    if (location.Stack) return {TemporaryHome::Kind::Stack, location.Stack->Offset, location.Stack->BaseRegister};
    if (location.Register) return {TemporaryHome::Kind::Register, 0, location.Register->Register};
    return {};
  }

  // These never fail: none and false when the owner or the entry is missing.
  std::pair<const FunctionPlacement*, bool> LookupFunction(const FunctionID& name) const;
  // The same by the text alone, for a caller holding only the name: no key is made of it.
  const FunctionPlacement* FindFunction(std::string_view name) const;
  std::pair<const ActivationRecordLayout*, bool> LookupFunctionActivationRecord(const FunctionID& name) const;
  std::pair<const ActivationRecordLayout*, bool> LookupVariadicCallActivationRecord(const VariadicCallID& id) const;
  std::pair<placement::ParameterCallerLocation, bool> LookupParameterCallerLocation(const ParameterID& name) const;
  std::pair<ParameterCalleeStorageLocation, bool> LookupParameterCalleeLocation(const ParameterID& name) const;
  std::pair<VariableStorageLocation, bool> LookupVariableLocation(const VariableID& name) const;
  // The same without a copy, by the text alone; none when it is not found.
  const VariableStorageLocation* FindVariableLocation(std::string_view name) const;
  std::pair<TemporaryStorageLocation, bool> LookupTemporaryLocation(const TemporaryID& name) const;

  const std::vector<RegisterName>& CallerSavedScratchPool() const { return callerSavedScratchPool; }
  // With register homing on, the policy's demand of the operation; otherwise its headroom.
  std::int64_t GeneralPurposeScratchDemand(quarvel::intermediate::Operation operation) const;
  std::int64_t FloatingPointScratchDemand(quarvel::intermediate::Operation operation) const;
  const placement::RegisterAllocationOptimization& RegisterAllocationOptimization() const { return coalescing; }
  const layoutABI& Layout() const { return *layout; }
  bool RegisterHomingEnabled() const { return registerHomingEnabled; }

  // Format 0 writes the JSON document, format 1 the text print; any other format raises 14013.
  // A failed write is returned.
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const;
  // The text print; a failed write is returned.
  Error Print(std::ostream& writer) const;

  // Nothing erases from it: the name index of AddFunction points at its entries.
  std::map<FunctionID, std::unique_ptr<FunctionPlacement>> functions;
  // Puts the placement into `functions` under its name, replacing one placed there before, and
  // indexes it by name for the lookups (a call's lowering asks for its callee's).
  void AddFunction(std::unique_ptr<FunctionPlacement> placement);
  std::map<VariadicCallID, std::unique_ptr<VariadicCallPlacement>> variadicCalls;
  // Only looked up, never walked for output. The keys view the names held by the placements'
  // own maps, which live as long as the result and are complete when their owner is recorded.
  using OwnerMap = NameIndex<FunctionPlacement*>;
  OwnerMap parameterOwners;
  // A variable's owner, with the owner's entry for it when RecordOwner made it (one set by hand
  // has none, and the owner's map is searched): the debug locations ask for every variable by
  // name, and the search of the owner's tree cost more than finding the owner.
  struct variableOwner {
    variableOwner() = default;
    variableOwner(FunctionPlacement* owner) : placement(owner) {}  // NOLINT: an owner alone
    variableOwner(FunctionPlacement* owner, const std::pair<const VariableID, VariableStorageLocation>* at)
        : placement(owner), entry(at) {}
    FunctionPlacement* placement = nullptr;
    const std::pair<const VariableID, VariableStorageLocation>* entry = nullptr;
  };
  NameIndex<variableOwner> variableOwners;
  // The temporaries' owners by name, made on the first question by name: the numbered ones are
  // found through temporariesByNumber, and a unit asks by name seldom or never.
  const OwnerMap& TemporaryOwners() const;
  // Frees one function's temporaries (their locations and numbers) once nothing asks for them
  // again: its code is emitted, and neither an export nor a later pass reads the placement. The
  // result is otherwise only read after it is built; this is the one change made to it, by the
  // thread that emits the unit while no other reads it. The temporaries are not found after it.
  void ReleaseTemporaries(const FunctionID& function) const;
  // Whether some function's temporaries were released: the result no longer describes the whole
  // unit, so nothing exports it then.
  bool TemporariesReleased() const { return temporariesReleased; }
  // Records the placement as the owner of every name it places (a later one replaces an earlier
  // owner of the same name). The placement's maps change no more afterwards.
  void RecordOwner(FunctionPlacement& placement);
  // By the IR's temporary number, the placement that placed it last (its place among the
  // recorded ones, counted from 1; 0 for none) and its entry there: two words, as there is an
  // entry for every temporary number of the unit. A variable's number (the IR numbers variables
  // from the same count) has the index of its entry in numberedVariables with kNumberedVariable
  // set, which no temporary's entry index reaches.
  struct numberedTemporary {
    std::uint32_t owner = 0;
    std::uint32_t index = 0;
  };
  static constexpr std::uint32_t kNumberedVariable = std::uint32_t{1} << 31;
  std::vector<numberedTemporary> temporariesByNumber;
  bool Owns(const numberedTemporary& entry, const FunctionPlacement& placement) const {
    return entry.owner != 0 && recorded[entry.owner - 1] == &placement;
  }
  // The placement that placed the numbered temporary last, or none.
  const FunctionPlacement* NumberedOwner(std::uint32_t number) const {
    if (number == 0 || number >= temporariesByNumber.size()) return nullptr;
    const std::uint32_t owner = temporariesByNumber[number].owner;
    return owner == 0 ? nullptr : recorded[owner - 1];
  }
  // NumberedTemporaryHome for a placement that keeps its temporaries by name.
  bool numberedLocationHome(const FunctionPlacement& placement, std::uint32_t index,
                            const quarvel::intermediate::Address& temporary, TemporaryHome& home) const;
  // The unit's highest temporary number; RecordOwner takes a higher one for none.
  std::uint32_t temporaryNumberLimit = UINT32_MAX;
  // Whether every number up to the limit names one temporary throughout the placed unit's code and
  // the functions' lists, so that an operand of that code is found by its number without its name.
  bool temporaryNumbersNameAlone = false;
  std::vector<RegisterName> callerSavedScratchPool;
  std::unique_ptr<const layoutABI> layout;
  bool registerHomingEnabled = false;
  placement::RegisterAllocationOptimization coalescing;

 private:
  // Every recorded placement in order, for the temporary owners made later.
  std::vector<FunctionPlacement*> recorded;
  // The entries of `functions` that AddFunction put there, by the map's own key texts; a name
  // not found here is looked up in the map (entries put there directly).
  NameIndex<const std::unique_ptr<FunctionPlacement>*> functionIndex;
  const std::unique_ptr<FunctionPlacement>* findFunction(std::string_view name) const;
  mutable bool temporariesReleased = false;
  mutable std::once_flag temporaryOwnersMade;
  mutable OwnerMap temporaryOwners;
};

// ---- Failures ------------------------------------------------------------------------------

inline constexpr ostel::errors::Failure kVariableAddressNotFound = 14001;
inline constexpr ostel::errors::Failure kFunctionParameterNotFound = 14002;
inline constexpr ostel::errors::Failure kFunctionNotFound = 14003;
inline constexpr ostel::errors::Failure kVariadicCallNotFound = 14004;
inline constexpr ostel::errors::Failure kDynamicParameterLocationNotFound = 14005;
inline constexpr ostel::errors::Failure kUnsupportedPlacementAbi = 14006;
inline constexpr ostel::errors::Failure kUnsupportedReturnDataType = 14007;
inline constexpr ostel::errors::Failure kInterferingValuesShareRegister = 14008;
inline constexpr ostel::errors::Failure kInterferenceGraphDisagrees = 14009;
inline constexpr ostel::errors::Failure kFrameAboveStackCeiling = 14010;
inline constexpr ostel::errors::Failure kFrameAboveBudget = 14011;
inline constexpr ostel::errors::Failure kFrameAboveStackSizeCeiling = 14012;
inline constexpr ostel::errors::Failure kUnknownExportFormat = 14013;

// The placement message table (14001-14013), read-only.
const ostel::errors::FailureMap& Failures();

// Raises the fatal placement diagnostic of the code.
template <class... A>
[[noreturn]] void RaisePlacementFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Placement, Failures(), code, nullptr, std::forward<A>(args)...);
}

}  // namespace holvet::placement
