/*
 * Answers layout and register questions for two ABIs from tables that are filled once and then
 * only read. SystemV() and Aapcs64() each fill one specification: layouts first, then registers by
 * data type, then a pass that removes incomplete types, then the general lists and saved-register
 * sets. Specifications() holds both in a static map, and NewAbi() looks a kind up there and wraps
 * a reference to its entry in an abi object. A data type, index or kind without an entry ends in
 * Fail().
 */
#include "ostel/platform/abi.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace ostel::platform {

namespace {

using Registers = std::vector<std::string>;
using RegisterSet = std::set<std::string, std::less<>>;

// The layout of a built-in data type and the registers that carry it.
struct dataTypeSpecification {
  // Zero means that no layout was filled in; Complete() erases such an entry.
  std::int64_t Size = 0;
  std::int64_t Alignment = 0;
  Registers ParameterRegisters;
  Registers ReturnRegisters;
};

// Everything an ABI fixes, built once at start-up and never changed.
struct applicationBinaryInterfaceSpecification {
  std::string Name;
  std::int64_t StackElementSize = 0;
  std::int64_t PointerSize = 0;
  std::int64_t PointerAlignment = 0;
  // Only data types with a layout and both register lists (see Complete).
  std::map<std::string, dataTypeSpecification, std::less<>> DataTypes;
  std::string PointerReturnRegister;
  std::int64_t MaximumAlignment = 0;
  std::int64_t StackAlignment = 0;
  // Results larger than this many bytes are returned through memory.
  std::int64_t HiddenReturnThreshold = 0;
  std::string HiddenReturnRegister;
  std::string StackPointerRegister;
  std::string FramePointerRegister;
  // Order matters here: PointerParameterRegister() picks from this list by position.
  Registers GeneralPurposeParameters;
  Registers FloatingPointParameters;
  Registers GeneralPurposeReturns;
  Registers FloatingPointReturns;
  RegisterSet CallerSavedRegisters;
  RegisterSet CalleeSavedRegisters;
};

// "<prefix><from>" to "<prefix><to>", in order.
Registers Numbered(std::string_view prefix, int from, int to) {
  Registers names;
  // Both ends are included, so ("x", 0, 7) gives the eight names x0 to x7.
  for (int i = from; i <= to; ++i) names.push_back(std::string(prefix) + std::to_string(i));
  return names;
}

void Insert(RegisterSet& set, const Registers& names) { set.insert(names.begin(), names.end()); }

// The data type's entry, made empty when the type is new.
dataTypeSpecification& DataTypeEntry(applicationBinaryInterfaceSpecification& spec, std::string_view name) {
  // An existing entry is left as it is, which lets layouts and registers be filled in separate
  // passes. The reference stays valid when more types are added, because std::map does not move
  // its elements.
  return spec.DataTypes.try_emplace(std::string(name)).first->second;
}

// Sizes and alignments are the same under both ABIs.
void FillLayouts(applicationBinaryInterfaceSpecification& spec) {
  const std::pair<std::string_view, std::int64_t> layouts[] = {
      {"int64", 8},   {"uint64", 8}, {"float64", 8}, {"int32", 4}, {"uint32", 4},
      {"float32", 4}, {"unicode", 4}, {"int16", 2},  {"uint16", 2}, {"int8", 1},
      {"uint8", 1},   {"bool", 1},
  };
  for (auto [name, size] : layouts) {
    dataTypeSpecification& entry = DataTypeEntry(spec, name);
    // A scalar is aligned to its own size: int32 gets 4 and 4, bool gets 1 and 1.
    entry.Size = size;
    entry.Alignment = size;
  }
  // These take two 8-byte words, so the size is 16 but the alignment is that of one word. Both
  // ABIs accordingly list two return registers for them.
  for (std::string_view name : {"string", "stringpart"}) {
    dataTypeSpecification& entry = DataTypeEntry(spec, name);
    entry.Size = 16;
    entry.Alignment = 8;
  }
}

// Fills the data types' register lists from rows of data type names sharing their registers.
struct TypeRegisters {
  std::vector<std::string_view> types;
  Registers parameters;
  Registers returns;
};

void FillTypeRegisters(applicationBinaryInterfaceSpecification& spec, const std::vector<TypeRegisters>& rows) {
  for (const auto& row : rows) {
    for (auto type : row.types) {
      // Each type gets its own copy of the row's lists. A type named in a later row would have its
      // earlier lists replaced.
      dataTypeSpecification& entry = DataTypeEntry(spec, type);
      entry.ParameterRegisters = row.parameters;
      entry.ReturnRegisters = row.returns;
    }
  }
}

// Drops the data types that got a layout without registers or registers without a layout: the
// ABI does not support them, so a single lookup per question tells a supported type.
void Complete(applicationBinaryInterfaceSpecification& spec) {
  // Both ABIs fill the same fourteen types in full, so nothing is erased as the tables stand. The
  // pass matters when a name is added to the layouts or to the register rows alone: the type then
  // counts as unsupported instead of answering with size 0 or an empty list.
  std::erase_if(spec.DataTypes, [](const auto& entry) {
    const dataTypeSpecification& type = entry.second;
    return type.Size == 0 || type.ParameterRegisters.empty() || type.ReturnRegisters.empty();
  });
}

applicationBinaryInterfaceSpecification SystemV() {
  applicationBinaryInterfaceSpecification spec;
  spec.Name = "X86_64_ELF_GNU_SystemV";
  spec.StackElementSize = 8;
  spec.PointerSize = 8;
  spec.PointerAlignment = 8;
  spec.MaximumAlignment = 16;
  spec.StackAlignment = 16;
  spec.HiddenReturnThreshold = 16;
  spec.PointerReturnRegister = "rax";
  // rdi is also the first general-purpose parameter register, so a hidden result address takes up
  // that place. The x8 of AAPCS64 lies outside its parameter list.
  spec.HiddenReturnRegister = "rdi";
  spec.StackPointerRegister = "rsp";
  spec.FramePointerRegister = "rbp";
  FillLayouts(spec);

  const Registers xmm = Numbered("xmm", 0, 7);
  // The integer rows name views of the same six registers, position by position: index 2 is rdx,
  // edx, dx or dl. Both float types use the xmm names, which do not change with the width of the
  // value.
  FillTypeRegisters(spec, {
                              {{"int64", "uint64"}, {"rdi", "rsi", "rdx", "rcx", "r8", "r9"}, {"rax"}},
                              {{"string", "stringpart"}, {"rdi", "rsi", "rdx", "rcx", "r8", "r9"}, {"rax", "rdx"}},
                              {{"int32", "uint32", "unicode"}, {"edi", "esi", "edx", "ecx", "r8d", "r9d"}, {"eax"}},
                              {{"int16", "uint16"}, {"di", "si", "dx", "cx", "r8w", "r9w"}, {"ax"}},
                              {{"int8", "uint8", "bool"}, {"dil", "sil", "dl", "cl", "r8b", "r9b"}, {"al"}},
                              {{"float64"}, xmm, {"xmm0"}},
                              {{"float32"}, xmm, {"xmm0"}},
                          });
  // Has to follow both fill steps, since an entry that still lacks either half is erased.
  Complete(spec);

  spec.GeneralPurposeParameters = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
  spec.FloatingPointParameters = xmm;
  spec.GeneralPurposeReturns = {"rax", "rdx"};
  spec.FloatingPointReturns = {"xmm0", "xmm1"};

  for (std::string_view letter : {"a", "c", "d"}) {
    std::string l(letter);
    // For "a" this adds rax, eax, ax, al and ah.
    Insert(spec.CallerSavedRegisters, {"r" + l + "x", "e" + l + "x", l + "x", l + "l", l + "h"});
  }
  for (std::string_view index : {"si", "di"}) {
    std::string i(index);
    // These registers have no high-byte view: "si" adds rsi, esi, si and sil.
    Insert(spec.CallerSavedRegisters, {"r" + i, "e" + i, i, i + "l"});
  }
  for (int n = 8; n <= 11; ++n) {
    std::string r = "r" + std::to_string(n);
    // For 8 this adds r8, r8d, r8w and r8b.
    Insert(spec.CallerSavedRegisters, {r, r + "d", r + "w", r + "b"});
  }
  // System V preserves no xmm register across a call, so the set goes beyond the eight that carry
  // parameters.
  Insert(spec.CallerSavedRegisters, Numbered("xmm", 0, 15));

  // rbp is listed although it also serves as the frame pointer. rsp and its views are in neither
  // set, so both membership questions answer false for them.
  Insert(spec.CalleeSavedRegisters, {"rbx", "ebx", "bx", "bl", "bh", "rbp", "ebp", "bp", "bpl"});
  for (int n = 12; n <= 15; ++n) {
    std::string r = "r" + std::to_string(n);
    Insert(spec.CalleeSavedRegisters, {r, r + "d", r + "w", r + "b"});
  }
  return spec;
}

applicationBinaryInterfaceSpecification Aapcs64() {
  applicationBinaryInterfaceSpecification spec;
  spec.Name = "AArch64_ELF_GNU_AAPCS64";
  spec.StackElementSize = 8;
  spec.PointerSize = 8;
  spec.PointerAlignment = 8;
  spec.MaximumAlignment = 16;
  spec.StackAlignment = 16;
  spec.HiddenReturnThreshold = 16;
  spec.PointerReturnRegister = "x0";
  spec.HiddenReturnRegister = "x8";
  spec.StackPointerRegister = "sp";
  spec.FramePointerRegister = "x29";
  FillLayouts(spec);

  const Registers x = Numbered("x", 0, 7);
  const Registers w = Numbered("w", 0, 7);
  // AArch64 has no 8-bit or 16-bit names for its general-purpose registers, so the small integers
  // and bool share the w names with the 32-bit types.
  FillTypeRegisters(spec, {
                              {{"int64", "uint64"}, x, {"x0"}},
                              {{"string", "stringpart"}, x, {"x0", "x1"}},
                              {{"int32", "uint32", "unicode", "int16", "uint16", "int8", "uint8", "bool"}, w, {"w0"}},
                              {{"float64"}, Numbered("d", 0, 7), {"d0"}},
                              {{"float32"}, Numbered("s", 0, 7), {"s0"}},
                          });
  Complete(spec);

  spec.GeneralPurposeParameters = x;
  // The general lists use the v names while the type rows use the d and s views: v0, d0 and s0 are
  // one register under three names. Compare registers across the two kinds of list with that in
  // mind.
  spec.FloatingPointParameters = Numbered("v", 0, 7);
  spec.GeneralPurposeReturns = {"x0", "x1"};
  spec.FloatingPointReturns = {"v0", "v1"};

  // Every view of every register a call may change, so a question by any name gets its answer:
  // x18 is the platform register, a temporary on Linux; a callee keeps only the low 64 bits of
  // v8-v15, so their 128-bit views (q, v) are not kept across a call. x29, sp, xzr and their w
  // views are in neither set.
  Insert(spec.CallerSavedRegisters, Numbered("x", 0, 18));
  Insert(spec.CallerSavedRegisters, {"x30", "w30"});
  Insert(spec.CallerSavedRegisters, Numbered("w", 0, 18));
  Insert(spec.CallerSavedRegisters, Numbered("q", 0, 31));
  Insert(spec.CallerSavedRegisters, Numbered("v", 0, 31));
  // The gap from 8 to 15 is filled in the callee-saved set below, which keeps the two sets free of
  // common names: v8 is in this one, d8 in the other.
  for (std::string_view view : {"d", "s", "h", "b"}) {
    Insert(spec.CallerSavedRegisters, Numbered(view, 0, 7));
    Insert(spec.CallerSavedRegisters, Numbered(view, 16, 31));
  }

  Insert(spec.CalleeSavedRegisters, Numbered("x", 19, 28));
  Insert(spec.CalleeSavedRegisters, Numbered("w", 19, 28));
  for (std::string_view view : {"d", "s", "h", "b"}) Insert(spec.CalleeSavedRegisters, Numbered(view, 8, 15));
  return spec;
}

// The table of specifications, keyed by ABI kind.
const std::map<ApplicationBinaryInterface, applicationBinaryInterfaceSpecification>& Specifications() {
  // Built on the first call. C++ initialises a local static once even when several threads arrive
  // together, and the const table gives every abi object a stable entry to refer to.
  static const std::map<ApplicationBinaryInterface, applicationBinaryInterfaceSpecification> table = {
      {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, SystemV()},
      {ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64, Aapcs64()},
  };
  return table;
}

// Callers rely on this not returning: right after a failed check they would otherwise index past a
// list or dereference an end iterator.
[[noreturn]] void Fail(errors::Failure code) {
  errors::RaiseFatal(errors::Component::Platform, Failures(), code, nullptr);
}

// Keeps a reference to the specification, not a copy, so the specification must outlive the
// object; entries of the static table do. Names and lists returned by reference belong to that
// table too, not to this object.
class abi final : public Abi {
 public:
  abi(ApplicationBinaryInterface kind, const applicationBinaryInterfaceSpecification& spec)
      : Kind_(kind), Spec(spec) {}

  std::vector<std::string> CallerSavedRegisters() const override {
    // A std::set iterates in ascending order, so the copy comes out sorted without a further step.
    return {Spec.CallerSavedRegisters.begin(), Spec.CallerSavedRegisters.end()};
  }
  const Registers& FloatingPointParameterRegisters() const override { return Spec.FloatingPointParameters; }
  const Registers& FloatingPointReturnRegisters() const override { return Spec.FloatingPointReturns; }
  const std::string& FramePointerRegister() const override { return Spec.FramePointerRegister; }
  const Registers& GeneralPurposeParameterRegisters() const override { return Spec.GeneralPurposeParameters; }
  const Registers& GeneralPurposeReturnRegisters() const override { return Spec.GeneralPurposeReturns; }
  const std::string& HiddenReturnRegister() const override { return Spec.HiddenReturnRegister; }
  bool IsCalleeSavedRegister(std::string_view reg) const override {
    // The set's transparent comparator searches by string_view without building a string. A name
    // the ABI does not know gives false, not a failure.
    return Spec.CalleeSavedRegisters.find(reg) != Spec.CalleeSavedRegisters.end();
  }
  bool IsCallerSavedRegister(std::string_view reg) const override {
    return Spec.CallerSavedRegisters.find(reg) != Spec.CallerSavedRegisters.end();
  }
  ApplicationBinaryInterface Kind() const override { return Kind_; }
  std::int64_t MaximumAlignment() const override { return Spec.MaximumAlignment; }
  const std::string& Name() const override { return Spec.Name; }

  const std::string& ParameterRegister(std::string_view dataType, int index) const override {
    const Registers& registers = DataType(dataType).ParameterRegisters;
    // Under System V, "int32" gives edi for index 0 and r9d for index 5, while index 6 fails.
    if (index < 0 || static_cast<std::size_t>(index) >= registers.size()) Fail(kAbiIndexOutOfRange);
    return registers[static_cast<std::size_t>(index)];
  }
  std::pair<int, int> ParameterRegistersCount() const override {
    // System V answers {6, 8} and AAPCS64 {8, 8}.
    return {static_cast<int>(Spec.GeneralPurposeParameters.size()),
            static_cast<int>(Spec.FloatingPointParameters.size())};
  }
  std::int64_t PointerAlignment() const override { return Spec.PointerAlignment; }
  const std::string& PointerParameterRegister(int index) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= Spec.GeneralPurposeParameters.size()) {
      Fail(kAbiIndexOutOfRange);
    }
    return Spec.GeneralPurposeParameters[static_cast<std::size_t>(index)];
  }
  const std::string& PointerReturnRegister() const override { return Spec.PointerReturnRegister; }
  std::int64_t PointerSize() const override { return Spec.PointerSize; }
  // The comparison is strict: with the threshold of 16, a 16-byte string gives false and stays in
  // its two registers, while 17 bytes give true.
  bool RequiresHiddenReturn(std::int64_t size) const override { return size > Spec.HiddenReturnThreshold; }
  const Registers& ReturnRegisters(std::string_view dataType) const override {
    return DataType(dataType).ReturnRegisters;
  }
  std::int64_t StackAlignment() const override { return Spec.StackAlignment; }
  std::int64_t StackElementSize() const override { return Spec.StackElementSize; }
  const std::string& StackPointerRegister() const override { return Spec.StackPointerRegister; }
  std::int64_t TypeAlignment(std::string_view dataType) const override {
    return DataType(dataType).Alignment;
  }
  std::int64_t TypeSize(std::string_view dataType) const override {
    return DataType(dataType).Size;
  }

 private:
  const dataTypeSpecification& DataType(std::string_view dataType) const {
    // Every question about a data type passes through here, so unknown names and types erased by
    // Complete() fail in the same way.
    auto it = Spec.DataTypes.find(dataType);
    if (it == Spec.DataTypes.end()) Fail(kAbiUnsupportedDataType);
    return it->second;
  }

  ApplicationBinaryInterface Kind_;
  const applicationBinaryInterfaceSpecification& Spec;
};

}  // namespace

std::shared_ptr<const Abi> NewAbi(ApplicationBinaryInterface kind) {
  const auto& table = Specifications();
  auto it = table.find(kind);
  if (it == table.end()) Fail(kAbiNotSpecified);
  // Each call makes a new small object, but objects of the same kind share one specification.
  return std::make_shared<abi>(kind, it->second);
}

}  // namespace ostel::platform
