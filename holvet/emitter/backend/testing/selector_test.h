// What the selectors' tests share: a type registry of the target's ABI, types made in it, symbols
// of hand-made functions and the frame records and locations placement would give them, on the
// target's frame and stack registers (the target's names give them).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "holvet/emitter/backend/testing/fake_context.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::testing {

// Names: struct { static constexpr auto kAbi; static constexpr const char* kFrame, * kStack; }.
template <class Names>
class SelectorTestBase : public ::testing::Test {
 protected:
  SelectorTestBase() : registry(ts::NewTypeRegistry(Names::kAbi, ostel::platform::StringEncoding::Utf8)) {}

  const TypeDescriptor* Type(const std::string& name) const { return registry->BuiltInDataType(name); }
  const TypeDescriptor* String() const { return std::get<0>(registry->StringStructureType()); }
  const TypeDescriptor* Record(std::vector<const TypeDescriptor*> types) const {
    std::vector<ts::StructureField*> fields;
    for (std::size_t i = 0; i < types.size(); ++i) {
      fields.push_back(ts::NewStructureField(registry->Arena(), "f" + std::to_string(i), types[i]));
    }
    return ts::NewStructureTypeDescriptor(registry->Arena(), "R" + std::to_string(types.size()), fields, false,
                                          ts::DataTypeOrigin::Vorn, registry->Abi());
  }
  const TypeDescriptor* Pointer(const TypeDescriptor* to) const {
    return ts::NewPointerTypeDescriptor(registry->Arena(), to, ts::DataTypeOrigin::Vorn, registry->Abi());
  }
  // An array of one dimension indexed by int64.
  const TypeDescriptor* ArrayOf(const TypeDescriptor* element, std::int64_t lowerBound, std::int64_t size) const {
    ts::ArrayDimensionSpecification dimension;
    dimension.IndexType = Type("int64");
    dimension.LowerBound = lowerBound;
    dimension.Size = size;
    return ts::NewArrayTypeDescriptorWithDimensions(registry->Arena(), "A", element, false, ts::DataTypeOrigin::Vorn,
                                                    registry->Abi(), {dimension});
  }
  BitSequenceType SetOf(std::int64_t low, std::int64_t high) const {
    return ts::NewSetTypeDescriptor(registry->Arena(), "S", Type("int64"), low, high, ts::DataTypeOrigin::Vorn,
                                    registry->Abi());
  }
  BitSequenceType BitsetOf(std::int64_t width) const {
    return ts::AsInterface<ts::BitSequenceDescriptor>(
        ts::NewBitsetTypeDescriptor(registry->Arena(), "B" + std::to_string(width), width, ts::DataTypeOrigin::Vorn,
                                    registry->Abi()));
  }
  // A named operand (kept for the test's life).
  const qi::Address* NamedAddress(qi::Variant variant, const std::string& name, const TypeDescriptor* type,
                                  qi::MemoryModifier modifier = qi::MemoryModifier::Value,
                                  std::optional<qi::AddressProjection> projection = std::nullopt,
                                  std::int64_t depth = 0) {
    auto a = std::make_unique<qi::Address>();
    a->Name = name;
    a->Variant = variant;
    a->DataType = type;
    a->Modifier = modifier;
    a->Projection = std::move(projection);
    a->DepthDifference = depth;
    addresses_.push_back(std::move(a));
    return addresses_.back().get();
  }
  const qi::Address* VariableAddress(const std::string& name, const TypeDescriptor* type,
                                     qi::MemoryModifier modifier = qi::MemoryModifier::Value,
                                     std::optional<qi::AddressProjection> projection = std::nullopt,
                                     std::int64_t depth = 0) {
    return NamedAddress(qi::Variant::Variable, name, type, modifier, std::move(projection), depth);
  }
  // A function type (a procedure without a result).
  const TypeDescriptor* Function(std::vector<const TypeDescriptor*> parameters, const TypeDescriptor* result = nullptr,
                                 bool variadic = false, ts::DataTypeOrigin origin = ts::DataTypeOrigin::Vorn) const {
    ts::FunctionParameters list;
    for (const auto* p : parameters) list.push_back(ts::NewFunctionParameter(registry->Arena(), p, {}));
    return ts::NewFunctionTypeDescriptor(registry->Arena(), list, result, variadic, origin, registry->Abi());
  }

  // The function's symbol with parameters "<name>.p<i>".
  static qi::SymbolPtr DeclareFunction(FakeContextBase& c, const std::string& name, const TypeDescriptor* type,
                                       qi::EntryKind kind = qi::EntryKind::Function) {
    auto symbol = qi::NewSymbol(name, kind, type);
    const auto* fn = ts::AsInterface<ts::FunctionTypeDescriptor>(type);
    for (std::size_t i = 0; fn && i < fn->Parameters().size(); ++i) {
      std::string p = Param(name, static_cast<int>(i));
      symbol->Content()->Function->ParameterNames.push_back(p);
      c.Symbols().Insert(p, qi::NewSymbol(p, qi::EntryKind::Parameter, fn->Parameters()[i]->Type));
    }
    c.Symbols().Insert(name, symbol);
    return symbol;
  }
  static std::string Param(const std::string& function, int i) { return function + ".p" + std::to_string(i); }

  // A frame with the static link 8 below the frame register, the callee-saved registers below it,
  // parameter homes down to p below it and variables down to h.
  static placement::FunctionPlacement& Frame(FakeContextBase& c, const std::string& name, std::int64_t h,
                                             std::int64_t p, std::vector<std::string> saved = {}) {
    placement::FunctionPlacement& f = c.AddFunction(name);
    f.activationRecord.activationRecordStart = h;
    f.activationRecord.parameterHomeStart = p;
    f.activationRecord.staticLinkStart = 8;
    f.activationRecord.calleeSavedRegisters = std::move(saved);
    return f;
  }
  static placement::ParameterCallerLocation InReg(const std::string& r) {
    placement::ParameterCallerLocation l;
    l.Register = placement::RegisterSlot{r};
    return l;
  }
  static placement::ParameterCallerLocation InPair(const std::string& a, const std::string& b) {
    placement::ParameterCallerLocation l;
    l.RegisterPair = placement::RegisterPairSlot{a, b};
    return l;
  }
  static placement::ParameterCallerLocation OnStack(std::int64_t offset) {
    placement::ParameterCallerLocation l;
    l.Stack = placement::StackSlot{offset, Names::kStack};
    return l;
  }
  static placement::ParameterCalleeStorageLocation HomeSlot(std::int64_t offset) {
    placement::ParameterCalleeStorageLocation l;
    l.Stack = placement::StackSlot{offset, Names::kFrame};
    return l;
  }
  static placement::ReturnLocation Returns(std::vector<std::string> registers) {
    placement::ReturnLocation r;
    placement::ReturnRegisterSet set;
    for (auto& name : registers) set.Registers.emplace_back(name);
    r.RegisterSet = set;
    return r;
  }

  std::unique_ptr<ts::TypeRegistry> registry;

 private:
  std::vector<std::unique_ptr<qi::Address>> addresses_;
};

}  // namespace holvet::emitter::backend::testing
