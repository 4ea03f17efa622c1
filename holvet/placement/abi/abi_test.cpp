/*
 * Pins down how aggregates split into "gp" and "fp" registers, or go to memory, under System V
 * AMD64 and AAPCS64. Types builds descriptors in the arena of a registry made for one ABI, so a
 * descriptor is used only while its Types object lives. The two big tables pair a type builder
 * with an expected classification; ExpectClassifications runs them and compares both sides as text
 * from Describe. The other tests call the single helpers directly, check a layout with a huge
 * empty array, and use Raised to turn a thrown panic into a code and message that can be compared.
 */
#include "holvet/placement/abi/abi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostel/typesystem/typesystem.h"

namespace holvet::placement::abi {
namespace {

namespace ts = ostel::typesystem;
using ostel::platform::ApplicationBinaryInterface;
using ts::DataTypeOrigin;
using ts::PrimitiveDataType;
using ts::TypeDescriptor;

// A bitset or bitrecord of a given byte size, for the kinds the classifier sizes alone.
class StandInBitSequence final : public ts::BitSequenceDescriptor {
 public:
  // The kind is passed through to the base class, so one class can stand for a bitset or a
  // bitrecord; the size is in bytes, unlike the bit widths that Bitset and Bitrecord take.
  StandInBitSequence(ts::DataTypeKind kind, std::int64_t size)
      : ts::BitSequenceDescriptor(kind, DataTypeOrigin::Vorn), size_(size) {}
  std::int64_t Alignment() const override { return 8; }
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  std::int64_t Size() const override { return size_; }
  std::string String() const override { return "bits"; }
  std::int64_t LowerBound() const override { return 0; }
  // The bounds are inclusive and count bits: 9 bytes give 0 to 71, and a size of 0 gives an upper
  // bound of -1, which is an empty range.
  std::int64_t UpperBound() const override { return size_ * 8 - 1; }

 private:
  std::int64_t size_;
};

// An ABI that answers like another one but under a kind this package does not know.
class ForeignAbi final : public ostel::platform::Abi {
 public:
  // Shares ownership of the wrapped ABI, so it may outlive the registry the ABI came from. The
  // base must not be null, because the forwarding methods dereference it without a check.
  explicit ForeignAbi(std::shared_ptr<const ostel::platform::Abi> base) : base_(std::move(base)) {}
  std::vector<std::string> CallerSavedRegisters() const override { return base_->CallerSavedRegisters(); }
  const std::vector<std::string>& FloatingPointParameterRegisters() const override {
    return base_->FloatingPointParameterRegisters();
  }
  const std::vector<std::string>& FloatingPointReturnRegisters() const override {
    return base_->FloatingPointReturnRegisters();
  }
  const std::string& FramePointerRegister() const override { return base_->FramePointerRegister(); }
  const std::vector<std::string>& GeneralPurposeParameterRegisters() const override {
    return base_->GeneralPurposeParameterRegisters();
  }
  const std::vector<std::string>& GeneralPurposeReturnRegisters() const override {
    return base_->GeneralPurposeReturnRegisters();
  }
  const std::string& HiddenReturnRegister() const override { return base_->HiddenReturnRegister(); }
  bool IsCalleeSavedRegister(std::string_view r) const override { return base_->IsCalleeSavedRegister(r); }
  bool IsCallerSavedRegister(std::string_view r) const override { return base_->IsCallerSavedRegister(r); }
  // Apart from Name, this is the one answer that is not forwarded. Sizes, alignments and registers
  // stay those of a working ABI, so a failure in a test can only come from the kind.
  ApplicationBinaryInterface Kind() const override { return ApplicationBinaryInterface::Unspecified; }
  std::int64_t MaximumAlignment() const override { return base_->MaximumAlignment(); }
  const std::string& Name() const override { return name_; }
  const std::string& ParameterRegister(std::string_view t, int i) const override {
    return base_->ParameterRegister(t, i);
  }
  std::pair<int, int> ParameterRegistersCount() const override { return base_->ParameterRegistersCount(); }
  std::int64_t PointerAlignment() const override { return base_->PointerAlignment(); }
  const std::string& PointerParameterRegister(int i) const override { return base_->PointerParameterRegister(i); }
  const std::string& PointerReturnRegister() const override { return base_->PointerReturnRegister(); }
  std::int64_t PointerSize() const override { return base_->PointerSize(); }
  bool RequiresHiddenReturn(std::int64_t size) const override { return base_->RequiresHiddenReturn(size); }
  const std::vector<std::string>& ReturnRegisters(std::string_view t) const override {
    return base_->ReturnRegisters(t);
  }
  std::int64_t StackAlignment() const override { return base_->StackAlignment(); }
  std::int64_t StackElementSize() const override { return base_->StackElementSize(); }
  const std::string& StackPointerRegister() const override { return base_->StackPointerRegister(); }
  std::int64_t TypeAlignment(std::string_view t) const override { return base_->TypeAlignment(t); }
  std::int64_t TypeSize(std::string_view t) const override { return base_->TypeSize(t); }

 private:
  std::shared_ptr<const ostel::platform::Abi> base_;
  // Appears word for word in the text of the unsupported-ABI diagnostic. It is a member because
  // Name returns a reference, which has to stay valid after the call.
  std::string name_ = "Foreign_ELF";
};

// Builds types for one ABI's registry.
class Types {
 public:
  // The registry fixes the ABI for good: the builders below take their layout rules from
  // registry->Abi(), so types for two ABIs need two Types objects.
  explicit Types(ApplicationBinaryInterface kind)
      : registry(ts::NewTypeRegistry(kind, ostel::platform::StringEncoding::Utf8)) {}

  const TypeDescriptor* Get(const std::string& name) const { return registry->BuiltInDataType(name); }
  // This is the unsigned uint8, while the two integer helpers after it are signed. Only its size
  // of one byte and its integer class matter to the cases here.
  const TypeDescriptor* I8() const { return Get("uint8"); }
  const TypeDescriptor* I32() const { return Get("int32"); }
  const TypeDescriptor* I64() const { return Get("int64"); }
  const TypeDescriptor* F32() const { return Get("float32"); }
  const TypeDescriptor* F64() const { return Get("float64"); }

  // Lays out the fields in the order given. Packed drops the padding: {I8, I32} then puts the
  // int32 at offset 1 instead of 4. An empty list is allowed and gives a record of size 0. The
  // origin lets a case mark the record as a built-in string without changing its fields.
  const TypeDescriptor* Record(std::vector<const TypeDescriptor*> types, bool packed = false,
                               DataTypeOrigin origin = DataTypeOrigin::Vorn) const {
    std::vector<ts::StructureField*> fields;
    for (std::size_t i = 0; i < types.size(); ++i) {
      // The index keeps the field names distinct: f0, f1 and so on.
      fields.push_back(ts::NewStructureField(arena(), "f" + std::to_string(i), types[i]));
    }
    return ts::NewStructureTypeDescriptor(arena(), "R", fields, packed, origin, registry->Abi());
  }
  // Makes a one-dimensional array. The count goes straight into the dimension as a 64-bit size,
  // apart from the int32 index type, so a case can ask for 0 elements or for far more than an
  // int32 can number.
  const TypeDescriptor* Array(const TypeDescriptor* element, std::int64_t count) const {
    ts::ArrayDimensionSpecification dimension;
    dimension.IndexType = I32();
    dimension.Size = count;
    return ts::NewArrayTypeDescriptorWithDimensions(arena(), "A", element, false, DataTypeOrigin::Vorn,
                                                    registry->Abi(), {dimension});
  }
  // A bit sequence of an odd byte size, which the type system's own (whole words) never has.
  const TypeDescriptor* Bits(ts::DataTypeKind kind, std::int64_t size) const {
    return arena().Make<StandInBitSequence>(kind, size);
  }
  // The width is in bits: 128 is 16 bytes and still fits two registers, while 192 is 24 bytes and
  // goes to memory.
  const TypeDescriptor* Bitset(std::int64_t width) const {
    return ts::NewBitsetTypeDescriptor(arena(), "", width, DataTypeOrigin::Vorn, registry->Abi());
  }
  // One flag is enough, since a bitrecord is classified by its byte size and its fields play no
  // part.
  const TypeDescriptor* Bitrecord(std::int64_t width) const {
    return ts::NewBitrecordTypeDescriptor(arena(), "Flags", width, {{"ready", Get("bool"), 0}}, DataTypeOrigin::Vorn,
                                          registry->Abi());
  }
  // The range runs from 0 to high inclusive, so a high of 100 means 101 values. At one bit per
  // value that is more than a 64-bit word holds, hence the two registers expected for it.
  const TypeDescriptor* SetOf(const TypeDescriptor* element, std::int64_t high) const {
    return ts::NewSetTypeDescriptor(arena(), "S", element, 0, high, DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* File() const {
    return ts::NewFileTypeDescriptor(arena(), "F", I8(), DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* Wide(std::int64_t width) const {
    return ts::NewWideIntegerTypeDescriptor(arena(), "int" + std::to_string(width), width, true,
                                            DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* Pointer(const TypeDescriptor* to) const {
    return ts::NewPointerTypeDescriptor(arena(), to, DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* Enum() const {
    return ts::NewEnumTypeDescriptor(arena(), "Colour", {"Red", "Green"}, I32(), DataTypeOrigin::Vorn,
                                     registry->Abi());
  }
  const TypeDescriptor* Dynamic(const TypeDescriptor* element) const {
    return ts::NewDynamicArrayTypeDescriptor(arena(), "D", element, DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* Conformant(const TypeDescriptor* element) const {
    return ts::NewConformantArrayTypeDescriptor(arena(), element, I64(), DataTypeOrigin::Vorn, registry->Abi());
  }
  // No parameters and no result. The tests use it as a field or element type that the eightbyte
  // rules have no class for.
  const TypeDescriptor* Procedure() const {
    return ts::NewFunctionTypeDescriptor(arena(), {}, nullptr, false, DataTypeOrigin::Vorn, registry->Abi());
  }

  // Goes through the registry overload, so the tables also cover the step from registry to ABI.
  AggregateClassification Classify(const TypeDescriptor* t) const {
    return ClassifyAggregateForPassing(registry.get(), t);
  }

  // Public because some tests pass the registry or its ABI to the functions under test themselves.
  std::unique_ptr<ts::TypeRegistry> registry;

 private:
  // Can be const and still hand out a mutable arena, because constness does not pass through the
  // unique_ptr. That is what lets the const builders allocate.
  ts::TypeArena& arena() const { return registry->Arena(); }
};

// Derives both counts from the category list, so an expected value cannot contradict itself: {gp,
// fp} gives counts 1 and 1. An empty list gives a classified value that uses no register, which is
// what empty records and arrays expect and is not the same as kNotClassified.
AggregateClassification Registers(std::vector<AggregateRegisterCategory> categories) {
  AggregateClassification c;
  c.Classified = true;
  // Must run before the list is moved into the result below. Anything other than "gp" counts as
  // floating point.
  for (const auto& category : categories) {
    (category == kGeneralPurposeCategory ? c.GeneralPurposeCount : c.FloatingPointCount)++;
  }
  c.Categories = std::move(categories);
  return c;
}

// Leaves the counts at 0 and the categories empty, as the classification promises for memory, so a
// result that goes to memory but still lists registers fails the comparison.
AggregateClassification Memory() {
  AggregateClassification c;
  c.PassesInMemory = true;
  c.Classified = true;
  return c;
}

// Makes a failed comparison readable as text. {gp, fp} becomes "registers gp=1 fp=1 gp fp", and
// the categories keep their order, so {fp, gp} reads differently although its counts are the same.
std::string Describe(const AggregateClassification& c) {
  std::string text = c.Classified ? (c.PassesInMemory ? "memory" : "registers") : "unclassified";
  text += " gp=" + std::to_string(c.GeneralPurposeCount) + " fp=" + std::to_string(c.FloatingPointCount);
  for (const auto& category : c.Categories) text += " " + category;
  return text;
}

// The code and text of the placement diagnostic the call raises; code 0 when it raises none.
std::pair<ostel::errors::Failure, std::string> Raised(const std::function<void()>& call) {
  // Only a Panic is caught. Any other exception leaves the helper and fails the test that called
  // it.
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Placement));
    EXPECT_TRUE(ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal));
    auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    // The -1 tells a panic with some other kind of diagnostic apart from a call that raised
    // nothing, which gives 0.
    if (!diagnostic) return {-1, ""};
    return {diagnostic->Code(), diagnostic->Message()};
  }
  return {0, ""};
}

// The type is held as a function because the tables are written before a registry exists;
// ExpectClassifications creates the registry and then calls it.
struct Case {
  const char* name;
  std::function<const TypeDescriptor*(const Types&)> type;
  AggregateClassification expected;
};

// One Types object serves the whole table. A mismatch is reported under the case's name and the
// loop goes on, so one run shows all the cases that differ.
void ExpectClassifications(ApplicationBinaryInterface kind, const std::vector<Case>& cases) {
  Types types(kind);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(types.Classify(c.type(types))), Describe(c.expected));
  }
}

const AggregateClassification kNotClassified{};
// Plain character pointers, since a list of std::string_view would not convert to a vector of
// strings: that std::string constructor is explicit.
const char* const gp = "gp";
const char* const fp = "fp";

// An eightbyte is "gp" as soon as one integer overlaps it. In the case of four bytes followed by
// three floats, the bytes fill offsets 0 to 3 and the floats stand at 4, 8 and 12: the first
// eightbyte mixes both and is "gp", the second holds floats alone and is "fp". The packed {I8,
// I32} is only 5 bytes but goes to memory, because its int32 is misaligned.
TEST(SystemVClassification, EightbyteRules) {
  using K = ts::DataTypeKind;
  // The limit is 16 bytes: two doubles take two "fp" registers, four go to memory. An array of
  // procedures also goes to memory, whereas a record with a procedure field raises a diagnostic,
  // as the Failures test shows. A string gives two "gp" registers as a field but is not classified
  // on its own.
  ExpectClassifications(
      ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
      {
          {"integer wins within an eightbyte", [](const Types& t) { return t.Record({t.I32(), t.F32()}); },
           Registers({gp})},
          {"two doubles", [](const Types& t) { return t.Record({t.F64(), t.F64()}); }, Registers({fp, fp})},
          {"double then integer", [](const Types& t) { return t.Record({t.F64(), t.I64()}); }, Registers({fp, gp})},
          {"three floats", [](const Types& t) { return t.Record({t.F32(), t.F32(), t.F32()}); },
           Registers({fp, fp})},
          {"nested record and double",
           [](const Types& t) { return t.Record({t.Record({t.F32(), t.I32()}), t.F64()}); }, Registers({gp, fp})},
          {"float array in a record", [](const Types& t) { return t.Record({t.Array(t.F32(), 3)}); },
           Registers({fp, fp})},
          {"byte then float array elements",
           [](const Types& t) { return t.Record({t.I8(), t.I8(), t.I8(), t.I8(), t.Array(t.F32(), 3)}); },
           Registers({gp, fp})},
          {"pointer and enumeration", [](const Types& t) { return t.Record({t.Pointer(t.I32()), t.Enum()}); },
           Registers({gp, gp})},
          {"string part field", [](const Types& t) { return t.Record({t.Get("stringpart")}); },
           Registers({gp, gp})},
          {"wide integer field", [](const Types& t) { return t.Record({t.Wide(128)}); }, Registers({gp, gp})},
          {"bitset field beside a float", [](const Types& t) { return t.Record({t.Bitset(64), t.F32()}); },
           Registers({gp, fp})},
          {"set and file fields", [](const Types& t) { return t.Record({t.SetOf(t.Enum(), 1), t.File()}); },
           Registers({gp, gp})},
          {"packed record with a misaligned field",
           [](const Types& t) { return t.Record({t.I8(), t.I32()}, true); }, Memory()},
          {"17-byte packed record", [](const Types& t) { return t.Record({t.I64(), t.I64(), t.I8()}, true); },
           Memory()},
          {"24-byte record", [](const Types& t) { return t.Record({t.I64(), t.I64(), t.I64()}); }, Memory()},
          {"record holding a dynamic array", [](const Types& t) { return t.Record({t.Dynamic(t.I32())}); },
           Memory()},
          {"empty record", [](const Types& t) { return t.Record({}); }, Registers({})},
          {"string field", [](const Types& t) { return t.Record({t.Get("string")}); }, Registers({gp, gp})},
          {"built-in string record of doubles",
           [](const Types& t) {
             // The same two doubles without this origin give {fp, fp}; the built-in string mark
             // alone turns them into {gp, gp}.
             return t.Record({t.F64(), t.F64()}, false, DataTypeOrigin::BuiltIn | DataTypeOrigin::BuiltInString);
           },
           Registers({gp, gp})},
          {"string alone", [](const Types& t) { return t.Get("string"); }, kNotClassified},
          {"two doubles as an array", [](const Types& t) { return t.Array(t.F64(), 2); }, Registers({fp, fp})},
          {"four doubles as an array", [](const Types& t) { return t.Array(t.F64(), 4); }, Memory()},
          {"array of records", [](const Types& t) { return t.Array(t.Record({t.F32(), t.I32()}), 2); },
           Registers({gp, gp})},
          {"array of a kind it cannot place", [](const Types& t) { return t.Array(t.Procedure(), 1); }, Memory()},
          {"empty array", [](const Types& t) { return t.Array(t.I64(), 0); }, Registers({})},
          {"9-byte bitset", [](const Types& t) { return t.Bits(K::Bitset, 9); }, Registers({gp, gp})},
          {"128-bit bitset", [](const Types& t) { return t.Bitset(128); }, Registers({gp, gp})},
          {"24-byte bitset", [](const Types& t) { return t.Bitset(192); }, Memory()},
          {"empty bitset", [](const Types& t) { return t.Bitset(0); }, Registers({})},
          {"bitrecord", [](const Types& t) { return t.Bitrecord(32); }, Registers({gp})},
          {"set of 101 values", [](const Types& t) { return t.SetOf(t.I8(), 100); }, Registers({gp, gp})},
          {"64-bit wide integer", [](const Types& t) { return t.Wide(64); }, Registers({gp})},
          {"256-bit wide integer", [](const Types& t) { return t.Wide(256); }, Memory()},
          {"dynamic array", [](const Types& t) { return t.Dynamic(t.I32()); }, Memory()},
          {"conformant array", [](const Types& t) { return t.Conformant(t.I32()); }, Memory()},
          {"scalar", [](const Types& t) { return t.I64(); }, kNotClassified},
          {"string part alone", [](const Types& t) { return t.Get("stringpart"); }, kNotClassified},
          {"unknown type", [](const Types&) { return ts::UnknownType(); }, kNotClassified},
          {"absent type", [](const Types&) { return nullptr; }, kNotClassified},
      });
}

// Homogeneous members are counted after flattening, and up to four take one "fp" register apiece
// whatever their total size: four doubles are 32 bytes and still travel in registers, unlike on
// System V. An array of three float pairs flattens to six members, so it falls back to the size
// rule and its 24 bytes go to memory.
TEST(AAPCS64Classification, CompositeRules) {
  using K = ts::DataTypeKind;
  // Without a homogeneous match the size decides, rounded up to whole registers: 12 bytes of
  // integers take two. Mixing float32 and float64 also ends here, as 16 bytes with padding. Field
  // kinds are not inspected for this, so a record of a procedure takes one "gp" register instead
  // of raising.
  ExpectClassifications(
      ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64,
      {
          {"four floats", [](const Types& t) { return t.Record({t.F32(), t.F32(), t.F32(), t.F32()}); },
           Registers({fp, fp, fp, fp})},
          {"five floats pass indirectly",
           [](const Types& t) { return t.Record({t.F32(), t.F32(), t.F32(), t.F32(), t.F32()}); }, Memory()},
          {"mixed float widths", [](const Types& t) { return t.Record({t.F32(), t.F64()}); }, Registers({gp, gp})},
          {"four doubles as an array", [](const Types& t) { return t.Array(t.F64(), 4); },
           Registers({fp, fp, fp, fp})},
          {"nested homogeneous members",
           [](const Types& t) { return t.Record({t.Record({t.F64(), t.F64()}), t.F64()}); },
           Registers({fp, fp, fp})},
          {"array of float pairs", [](const Types& t) { return t.Record({t.Array(t.Record({t.F32(), t.F32()}), 2)}); },
           Registers({fp, fp, fp, fp})},
          {"six floats through an array of pairs",
           [](const Types& t) { return t.Record({t.Array(t.Record({t.F32(), t.F32()}), 3)}); }, Memory()},
          {"12-byte record of integers", [](const Types& t) { return t.Record({t.I32(), t.I32(), t.I32()}); },
           Registers({gp, gp})},
          {"24-byte record of integers", [](const Types& t) { return t.Record({t.I64(), t.I64(), t.I64()}); },
           Memory()},
          {"empty record", [](const Types& t) { return t.Record({}); }, Registers({})},
          {"string pair", [](const Types& t) { return t.Record({t.Get("string"), t.Get("string")}); }, Memory()},
          {"built-in string record of doubles",
           [](const Types& t) {
             // Two doubles would otherwise be homogeneous and take {fp, fp}; the built-in string
             // origin keeps them out of that rule.
             return t.Record({t.F64(), t.F64()}, false, DataTypeOrigin::BuiltIn | DataTypeOrigin::BuiltInString);
           },
           Registers({gp, gp})},
          {"built-in string wider than two registers",
           [](const Types& t) {
             // At 24 bytes even a built-in string goes to memory, although
             // RequiresAAPCS64IndirectCompositeParameter is false for built-in strings. The two
             // answers are separate questions.
             const auto origin = DataTypeOrigin::BuiltIn | DataTypeOrigin::BuiltInString;
             return t.Record({t.I64(), t.I64(), t.I64()}, false, origin);
           },
           Memory()},
          {"9-byte bitset", [](const Types& t) { return t.Bits(K::Bitset, 9); }, Registers({gp, gp})},
          {"128-bit wide integer", [](const Types& t) { return t.Wide(128); }, Registers({gp, gp})},
          {"dynamic array", [](const Types& t) { return t.Dynamic(t.I32()); }, Memory()},
          {"record of a procedure", [](const Types& t) { return t.Record({t.Procedure()}); }, Registers({gp})},
          {"scalar", [](const Types& t) { return t.F64(); }, kNotClassified},
      });
}

TEST(AAPCS64Classification, Helpers) {
  Types t(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  const auto* quad = t.Record({t.F32(), t.F32(), t.F32(), t.F32()});
  const auto hfa = ClassifyAAPCS64HomogeneousFloatAggregate(quad);
  // Fatal, because MemberType is null when nothing is found and is dereferenced just below.
  ASSERT_TRUE(hfa.Found);
  EXPECT_EQ(hfa.MemberCount, 4);
  EXPECT_TRUE(hfa.MemberType->Equal(t.F32()));

  // Near misses for the homogeneous rule: wrong member type, two widths, one member too many, or
  // no members. A record of a float64 and an empty record fails too, so a member that contributes
  // no float spoils the match instead of being skipped.
  struct {
    const char* name;
    const TypeDescriptor* type;
  } const unfound[] = {
      {"integers", t.Record({t.I32(), t.I32()})},
      {"mixed float widths", t.Record({t.F32(), t.F64()})},
      {"five members", t.Record({t.F32(), t.F32(), t.F32(), t.F32(), t.F32()})},
      {"empty record", t.Record({})},
      {"empty array", t.Array(t.F64(), 0)},
      {"record with an empty record", t.Record({t.F64(), t.Record({})})},
      {"built-in string", t.Get("string")},
      {"absent", nullptr},
  };
  for (const auto& c : unfound) {
    SCOPED_TRACE(c.name);
    const auto none = ClassifyAAPCS64HomogeneousFloatAggregate(c.type);
    EXPECT_FALSE(none.Found);
    EXPECT_EQ(none.MemberType, nullptr);
    EXPECT_EQ(none.MemberCount, 0);
  }

  // Not indirect on two grounds: the record is homogeneous, and at 16 bytes it is not above the
  // limit.
  EXPECT_FALSE(RequiresAAPCS64IndirectCompositeParameter(quad));
  EXPECT_FALSE(RequiresAAPCS64IndirectCompositeParameter(t.Array(t.F64(), 4)));  // 32 bytes, homogeneous
  // Two int64 and one byte need 17 bytes, padded to 24, which is over 16. The next check, at
  // exactly 16, shows that the limit itself still fits.
  EXPECT_TRUE(RequiresAAPCS64IndirectCompositeParameter(t.Record({t.I64(), t.I64(), t.I8()})));
  EXPECT_FALSE(RequiresAAPCS64IndirectCompositeParameter(t.Record({t.I64(), t.I64()})));
  EXPECT_FALSE(RequiresAAPCS64IndirectCompositeParameter(t.Get("string")));
  EXPECT_FALSE(RequiresAAPCS64IndirectCompositeParameter(t.Get("stringbuffer")));  // not an aggregate

  // Sizes round up to 8-byte registers: 1 byte takes one, and 9 bytes padded to 16 take two. A
  // result of 0 has several meanings, shown by the three checks after that: too large, empty, or
  // not an aggregate.
  EXPECT_EQ(AAPCS64CompositeRegisterCount(t.Record({t.I8()})), 1);
  EXPECT_EQ(AAPCS64CompositeRegisterCount(t.Record({t.I64(), t.I8()})), 2);
  EXPECT_EQ(AAPCS64CompositeRegisterCount(t.Record({t.I64(), t.I64(), t.I8()})), 0);
  EXPECT_EQ(AAPCS64CompositeRegisterCount(t.Record({})), 0);
  EXPECT_EQ(AAPCS64CompositeRegisterCount(t.I64()), 0);

  // A wide integer counts as an aggregate although it is a number; a pointer does not, even when
  // it points to one.
  EXPECT_TRUE(IsAAPCS64CompositeType(t.Wide(128)));
  EXPECT_FALSE(IsAAPCS64CompositeType(t.Pointer(quad)));
}

TEST(AggregateClassification, PassesInMemory) {
  for (auto kind : {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                    ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64}) {
    // Built anew for each ABI, since the descriptors are laid out with the registry's own ABI.
    Types t(kind);
    EXPECT_TRUE(AggregatePassesInMemory(t.registry.get(), t.Record({t.I64(), t.I64(), t.I64()})));
    EXPECT_TRUE(AggregatePassesInMemory(t.registry.get(), t.Dynamic(t.I8())));
    EXPECT_FALSE(AggregatePassesInMemory(t.registry.get(), t.Record({t.I64(), t.I64()})));
    // False here does not mean that registers are used as an aggregate would use them; a caller
    // that needs to know must look at Classified.
    EXPECT_FALSE(AggregatePassesInMemory(t.registry.get(), t.I64()));  // not classified
    EXPECT_EQ(AggregatePassesInMemoryAbi(t.registry->Abi().get(), t.Array(t.I8(), 40)), true);
  }
}

TEST(SystemVClassification, LongArraysOfEmptyElements) {
  Types t(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  // Zero-sized elements all sit at offset 0; the count must not drive the work.
  const auto* many = t.Array(t.Record({}), std::int64_t{1} << 40);
  // The offsets checked below hold only if the array takes no space. With 2 to the power 40
  // elements, a classifier that visited them one by one would not finish in reasonable time.
  if (many->Size() != 0) GTEST_SKIP() << "the type system refuses such an array";
  const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(t.Record({t.I32(), many, t.F32()}));
  // The int32 fills bytes 0 to 3 and the float bytes 4 to 7, so a size of 8 confirms that the
  // array between them adds nothing.
  ASSERT_EQ(record->Size(), 8);
  // Standing strictly inside the first eightbyte, the empty array overlaps it.
  ASSERT_GT(record->Fields()[1]->ByteOffset(), 0);
  // The int32 and the float share the only eightbyte, so the integer wins and a single "gp"
  // register remains.
  EXPECT_EQ(Describe(t.Classify(record)), Describe(Registers({gp})));
}

TEST(AggregateClassification, Failures) {
  Types sysv(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  const auto* pair = sysv.Record({sysv.I64(), sysv.I64()});

  // A null ABI has no name to print, so the message carries "<nil>" in its place. A null registry,
  // checked next, ends in the same code.
  EXPECT_EQ(Raised([&] { ClassifyAggregateForPassingAbi(nullptr, pair); }),
            std::make_pair(kUnsupportedPlacementAbi, std::string("unsupported placement ABI: <nil>")));
  EXPECT_EQ(Raised([&] { ClassifyAggregateForPassing(nullptr, pair); }).first, kUnsupportedPlacementAbi);
  EXPECT_EQ(Raised([&] { AggregatePassesInMemoryAbi(nullptr, pair); }).first, kUnsupportedPlacementAbi);

  // Wraps the System V ABI that laid out the pair, so the type is well formed and only the unknown
  // kind is left to be refused.
  ForeignAbi foreign(sysv.registry->Abi());
  EXPECT_EQ(Raised([&] { ClassifyAggregateForPassingAbi(&foreign, pair); }),
            std::make_pair(kUnsupportedPlacementAbi, std::string("unsupported placement ABI: Foreign_ELF")));

  // Which ABI does not matter for a type that is no aggregate.
  EXPECT_EQ(Describe(ClassifyAggregateForPassingAbi(nullptr, sysv.I64())), Describe(kNotClassified));
  // Both calls return normally, so the type has to be ruled out before the ABI is looked at;
  // testing the ABI first would make them raise.
  EXPECT_EQ(Describe(ClassifyAggregateForPassingAbi(&foreign, nullptr)), Describe(kNotClassified));

  // A record field of a kind the eightbyte rules cannot place is a broken invariant, nested or not.
  const auto* procedure = sysv.Procedure();
  // In the second record the procedure sits one level down, behind an int32. The expected text
  // names the procedure itself and not the inner record, so the diagnostic must come from the
  // innermost field.
  for (const auto* record : {sysv.Record({procedure}), sysv.Record({sysv.I32(), sysv.Record({procedure})})}) {
    const auto [code, text] = Raised([&] { sysv.Classify(record); });
    EXPECT_EQ(code, kUnexpectedAggregateFieldType);
    EXPECT_EQ(text, "unexpected field type in aggregate classification: " + procedure->String());
  }
}

}  // namespace
}  // namespace holvet::placement::abi
