/*
 * Lays out, describes, validates and compares structure types. Construction numbers the field
 * records and marks their offsets as not yet known; Size later walks the fields, writes the
 * offsets and pads the end. Comparison keeps a per-thread set of pairs already under way, opened
 * by the outermost Equal and shared by the nested ones, so that recursive types finish. Of the two
 * ways to build a structure, one accepts existing field records and the other makes its own from
 * names and types.
 */
#include "ostel/typesystem/structure.h"

#include <algorithm>
#include <set>

#include "ostel/errors/errors.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

// True for an empty list, so a structure without fields is plain.
bool AllPlain(const std::vector<structureField*>& fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [](const structureField* f) { return f->DataType()->HasCapability(DataTypeCapability::Plain); });
}

// The pairs of structures assumed equal by the comparison running on this thread. Structure
// equality is coinductive: a pair met again while it is being compared counts as equal, so two
// records that reach themselves through pointer fields compare equal when everything else
// agrees, and the comparison ends. The set spans the whole comparison, also the parts reached
// through other kinds (a pointer's value type), which is what makes it end.
using PairSet = std::set<std::pair<const TypeDescriptor*, const TypeDescriptor*>>;
// Points at a local of the outermost Equal on this thread and is null when no comparison runs.
thread_local PairSet* activePairs = nullptr;

}  // namespace

structureTypeDescriptor::structureTypeDescriptor(std::string name, std::vector<structureField*> fields, bool packed,
                                                 DataTypeOrigin origin, AbiPtr abi)
    : StructureTypeDescriptor(DataTypeKind::Structure, origin),
      StructureName_(std::move(name)),
      Fields_(std::move(fields)),
      IsPacked_(packed),
      abi(std::move(abi)) {
  RequireAbi(this->abi);
  // Writes into the field records themselves. A record belongs to one structure: passing it to a
  // second would overwrite its order and reset its offset to -1.
  for (std::size_t i = 0; i < Fields_.size(); ++i) {
    Fields_[i]->Order_.store(static_cast<std::int64_t>(i), std::memory_order_release);
    Fields_[i]->ByteOffset_.store(-1, std::memory_order_release);
  }
  if (AllPlain(Fields_)) {
    Capabilities_ |= DataTypeCapability::Plain;
  } else {
    Capabilities_ &= ~DataTypeCapability::Plain;
  }
}

// A packed structure has alignment 1. Otherwise the strictest field decides, capped at the ABI's
// maximum; without fields the result is 1.
std::int64_t structureTypeDescriptor::Alignment() const {
  return KeptLayoutFigure(ByteAlignment, [this] {
    if (IsPacked_) return std::int64_t{1};
    std::int64_t largest = 1;
    for (const auto* f : Fields_) largest = std::max(largest, f->DataType()->Alignment());
    return std::min(largest, abi->MaximumAlignment());
  });
}

// Computing the size is also what gives the fields their offsets. For fields of size 1, 4 and 1
// aligned to their own size, the offsets are 0, 4 and 8, and the end at 9 is padded to 12. Packed,
// they are 0, 1 and 5 with a size of 6.
std::int64_t structureTypeDescriptor::Size() const {
  return KeptLayoutFigure(ByteSize, [this] {
    std::int64_t offset = 0;
    std::int64_t largest = 1;
    for (auto* f : Fields_) {
      const TypeDescriptor* type = f->DataType();
      std::int64_t a = type->Alignment();
      largest = std::max(largest, a);
      if (!IsPacked_) offset = RoundUp(offset, a);
      f->ByteOffset_.store(offset, std::memory_order_release);
      offset += type->Size();
    }
    largest = std::min(largest, abi->MaximumAlignment());
    // The tail padding keeps the next element of an array of this structure aligned.
    return IsPacked_ ? offset : RoundUp(offset, largest);
  });
}

std::string structureTypeDescriptor::String() const {
  return StructureName_.empty() ? StructureDataTypeName() : StructureName_;
}

// Two fields x and y of type T read as structure {x T,y T}; the structure's own name is left out.
std::string structureTypeDescriptor::StructureDataTypeName() const {
  std::string joined;
  for (std::size_t i = 0; i < Fields_.size(); ++i) {
    if (i > 0) joined += ',';
    joined += support::Format("%v %v", Fields_[i]->FieldName(), Fields_[i]->DataType()->String());
  }
  return support::Format("%s {%v}", IsPacked_ ? "packed structure" : "structure", joined);
}

const StructureField* structureTypeDescriptor::Field(const std::string& name) const { return FieldNamed(name); }

// Searches in declaration order, so the first of several fields with the same name wins, and null
// means there is none.
const StructureField* structureTypeDescriptor::FieldNamed(std::string_view name) const {
  for (const auto* f : Fields_) {
    if (f->FieldName_ == name) return f;
  }
  return nullptr;
}

std::vector<const StructureField*> structureTypeDescriptor::Fields() const {
  return {Fields_.begin(), Fields_.end()};
}

support::Error structureTypeDescriptor::Validate(const std::vector<const TypeDescriptor*>& types) const {
  // Must come first, because the loop below indexes the fields by the position in types.
  if (types.size() != Fields_.size()) {
    return errors::NewGeneralError(errors::Component::TypeSystem, Failures(), errors::Severity::Error,
                                   kUnexpectedFieldCount, nullptr, String(), types.size(), Fields_.size());
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    // Lets a missing type be compared and printed in the message. Only types are checked, and the
    // first mismatch ends the check.
    const TypeDescriptor* expected = OrUnknown(types[i]);
    if (!Fields_[i]->DataType()->Equal(expected)) {
      return errors::NewGeneralError(errors::Component::TypeSystem, Failures(), errors::Severity::Error,
                                     kUnexpectedFieldOrder, nullptr, String(), Fields_[i]->FieldName(),
                                     expected->String(), Fields_[i]->DataType()->String());
    }
  }
  return nullptr;
}

bool structureTypeDescriptor::Equal(const TypeDescriptor* other) const {
  // A nested call joins the running comparison; starting a new set here would forget the pairs
  // already assumed equal.
  if (activePairs != nullptr) return EqualStructure(other);
  PairSet pairs;
  activePairs = &pairs;
  // Clears the pointer on every way out, exceptions included, since it would otherwise refer to a
  // set that no longer exists.
  struct Reset {
    ~Reset() { activePairs = nullptr; }
  } reset;
  return EqualStructure(other);
}

// Needs activePairs to be set, so it has to be entered through Equal.
bool structureTypeDescriptor::EqualStructure(const TypeDescriptor* other) const {
  const auto* b = AsRecord<structureTypeDescriptor>(other);
  if (!b) return false;
  if (b == this) return true;
  // The pair goes in before the fields are compared. If A and B each have a field pointing back to
  // their own type, comparing those targets asks for A and B again; the insertion then fails and
  // the answer is true instead of endless recursion.
  if (!activePairs->insert({this, b}).second) return true;
  if (StructureName_ != b->StructureName_ || IsPacked_ != b->IsPacked_ || Fields_.size() != b->Fields_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < Fields_.size(); ++i) {
    const structureField* fa = Fields_[i];
    const structureField* fb = b->Fields_[i];
    if (fa->FieldName_ != fb->FieldName_ || fa->Order() != fb->Order()) return false;
    if (!fa->DataType()->Equal(fb->DataType())) return false;
  }
  return true;
}

StructureField* NewStructureField(TypeArena& arena, std::string name, const TypeDescriptor* type) {
  return arena.Make<structureField>(std::move(name), type);
}

const StructureTypeDescriptor* NewStructureTypeDescriptor(TypeArena& arena, std::string name,
                                                          std::vector<StructureField*>& fields, bool packed,
                                                          DataTypeOrigin origin, const AbiPtr& abi) {
  std::vector<structureField*> records;
  records.reserve(fields.size());
  // By reference, so that a replacement record also lands in the caller's list.
  for (auto& f : fields) {
    auto* record = dynamic_cast<structureField*>(f);
    if (!record || f->DataType() == nullptr) {
      // Only this package's field records can be laid out; anything else is replaced, in the
      // caller's list too, by a record of the same name and type.
      record = arena.Make<structureField>(f ? f->FieldName() : std::string(), f ? f->DataType() : nullptr);
      f = record;
    }
    records.push_back(record);
  }
  return arena.Make<structureTypeDescriptor>(std::move(name), std::move(records), packed, origin, abi);
}

// Makes its own field records, so they need no check or replacement, and returns the structure
// non-const so that the caller can still change it.
structureTypeDescriptor* MakeStructure(TypeArena& arena, std::string name,
                                       const std::vector<std::pair<std::string, const TypeDescriptor*>>& fields,
                                       bool packed, DataTypeOrigin origin, const AbiPtr& abi) {
  std::vector<structureField*> records;
  records.reserve(fields.size());
  for (const auto& [fieldName, type] : fields) records.push_back(arena.Make<structureField>(fieldName, type));
  return arena.Make<structureTypeDescriptor>(std::move(name), std::move(records), packed, origin, abi);
}

}  // namespace ostel::typesystem
