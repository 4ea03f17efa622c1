// Small hand-built quarvel units for the placement tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "holvet/placement/driver.h"
#include "ostel/typesystem/typesystem.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::placement::testing {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using ostel::platform::ApplicationBinaryInterface;
using ts::DataTypeOrigin;

// The code of the fatal diagnostic a call raises, or 0 when it returns; the message goes to
// `message` when asked.
inline int FailureOf(const std::function<void()>& call, std::string* message = nullptr) {
  try {
    // Only a Panic is caught here; an exception of another type passes through to the test.
    call();
  } catch (const ostel::support::Panic& panic) {
    // A panic whose diagnostic is not a ComponentError still counts as a failure: the cast comes
    // back empty, the code is -1 and the message falls back to what(). So 0 stands for a normal
    // return, unless a ComponentError itself carries code 0.
    auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    if (message) *message = diagnostic ? diagnostic->Message() : panic.what();
    return diagnostic ? diagnostic->Code() : -1;
  }
  return 0;
}

// Builds type descriptors in the arena of the registry it owns, so a Types object has to live as
// long as the descriptors taken from it.
class Types {
 public:
  explicit Types(ApplicationBinaryInterface kind = ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV)
      : registry(ts::NewTypeRegistry(kind, ostel::platform::StringEncoding::Utf8)) {}

  const ts::TypeDescriptor* Get(const std::string& name) const { return registry->BuiltInDataType(name); }
  const ts::TypeDescriptor* Record(std::vector<const ts::TypeDescriptor*> types, bool packed = false) const {
    std::vector<ts::StructureField*> fields;
    for (std::size_t i = 0; i < types.size(); ++i) {
      // Fields are named by position from zero: two types give f0 and f1.
      fields.push_back(ts::NewStructureField(arena(), "f" + std::to_string(i), types[i]));
    }
    // Every record is named "R" whatever its fields, so a test cannot tell two of them apart by
    // name.
    return ts::NewStructureTypeDescriptor(arena(), "R", fields, packed, DataTypeOrigin::Vorn, registry->Abi());
  }
  const ts::TypeDescriptor* Array(const ts::TypeDescriptor* element, std::int64_t count) const {
    ts::ArrayDimensionSpecification dimension;
    // The array has exactly one dimension, indexed by int32; Array(element, 4) gives it a Size of
    // 4.
    dimension.IndexType = Get("int32");
    dimension.Size = count;
    return ts::NewArrayTypeDescriptorWithDimensions(arena(), "A", element, false, DataTypeOrigin::Vorn, registry->Abi(),
                                                    {dimension});
  }
  const ts::TypeDescriptor* Pointer(const ts::TypeDescriptor* to) const {
    return ts::NewPointerTypeDescriptor(arena(), to, DataTypeOrigin::Vorn, registry->Abi());
  }
  const ts::TypeDescriptor* Wide(std::int64_t width) const {
    // The width also forms the name, so Wide(256) is called "int256".
    return ts::NewWideIntegerTypeDescriptor(arena(), "int" + std::to_string(width), width, true, DataTypeOrigin::Vorn,
                                            registry->Abi());
  }
  const ts::TypeDescriptor* String() const { return std::get<0>(registry->StringStructureType()); }
  // A function type of the parameters and result (none for a procedure), of the language's own
  // origin unless told otherwise.
  const ts::TypeDescriptor* Function(std::vector<const ts::TypeDescriptor*> parameters,
                                     const ts::TypeDescriptor* result = nullptr, bool variadic = false,
                                     DataTypeOrigin origin = DataTypeOrigin::Vorn) const {
    ts::FunctionParameters list;
    for (const auto* p : parameters) list.push_back(ts::NewFunctionParameter(arena(), p, {}));
    return ts::NewFunctionTypeDescriptor(arena(), list, result, variadic, origin, registry->Abi());
  }

  std::unique_ptr<ts::TypeRegistry> registry;

 private:
  // The builders can be const and still allocate, because a const unique_ptr gives non-const
  // access to the registry it points to.
  ts::TypeArena& arena() const { return registry->Arena(); }
};

// A unit of hand-made symbols, address-table entries and instructions.
class Unit {
 public:
  // Keeps a reference to the Types rather than a copy, so the argument must outlive the Unit; a
  // temporary would leave it dangling.
  explicit Unit(const Types& types) : types(types), unit(qi::NewIntermediateCodeUnit()) {}

  // A function symbol of the kind with its body block, parameters named "p<block>.<i>" and
  // their symbols.
  qi::SymbolPtr AddFunction(const std::string& name, const ts::TypeDescriptor* type, std::int64_t block,
                            qi::EntryKind kind = qi::EntryKind::Function) {
    auto symbol = qi::NewSymbol(name, kind, type);
    symbol->Content()->AbstractSyntax->BlockIdentifier = block;
    // A type that is not a function type gives null here, and the loop then adds no parameters.
    const auto* fn = ts::AsInterface<ts::FunctionTypeDescriptor>(type);
    for (std::size_t i = 0; fn && i < fn->Parameters().size(); ++i) {
      // Parameters count from 1, so the first two of block 2 are "p2.1" and "p2.2". The same
      // string goes into ParameterNames and keys the symbol, which ties the two together.
      std::string p = "p" + std::to_string(block) + "." + std::to_string(i + 1);
      symbol->Content()->Function->ParameterNames.push_back(p);
      unit->Insert(p, qi::NewSymbol(p, qi::EntryKind::Parameter, fn->Parameters()[i]->Type));
    }
    unit->Insert(name, symbol);
    return symbol;
  }

  // A variable of the block with its symbol.
  qi::SymbolPtr AddVariable(std::int64_t block, const std::string& name, const ts::TypeDescriptor* type) {
    auto symbol = qi::NewSymbol(name, qi::EntryKind::Variable, type);
    unit->Insert(name, symbol);
    // The listed address takes the defaults of Variable: depth 0 and the Value modifier.
    unit->AppendVariableAddress(block, Variable(name, type));
    return symbol;
  }

  // With `listed` false the address stays out of the block's temporary table but can still serve
  // as an operand. A nonzero `number` also draws numbers from the unit until its count has reached
  // it, so the count never lags behind a number in use.
  const qi::Address* Temporary(std::int64_t block, const std::string& name, const ts::TypeDescriptor* type,
                               bool listed = true, std::uint32_t number = 0) {
    auto* t = qi::NewTemporaryAddress(unit->Memory(), name, type);
    t->TemporaryNumber = number;
    while (unit->TemporaryNumberCount() < number) unit->NewTemporaryNumber();
    if (listed) unit->AppendTemporaryAddress(block, t);
    return t;
  }

  const qi::Address* Variable(const std::string& name, const ts::TypeDescriptor* type, std::int64_t depth = 0,
                              qi::MemoryModifier modifier = qi::MemoryModifier::Value) {
    // Makes an operand only, with no symbol and no table entry; AddVariable does those.
    return qi::NewVariableAddress(unit->Memory(), name, type, depth, modifier);
  }

  qi::Instruction* Emit(qi::Operation op, const qi::Address* a = nullptr, const qi::Address* b = nullptr,
                        const qi::Address* r = nullptr) {
    auto* instruction = unit->AppendInstruction(op, a, b, r, 0);
    // The point is the instruction's index in the unit: the count already includes it, so the
    // first gets 0 and the third gets 2.
    instruction->ProgramPoint = unit->InstructionCount() - 1;
    return instruction;
  }

  std::unique_ptr<Result> Place(ostel::platform::Optimization bits = ostel::platform::Optimization::Debug,
                                ostel::profiling::Timings* timings = nullptr) {
    // The facts are built anew on each call, so instructions emitted since the last one are seen.
    // CalculateResult gets a raw pointer to them, and the member keeps them alive until the next
    // Place or the end of the Unit.
    facts = NewStreamUnitFacts(*unit);
    return CalculateResult(*unit, *unit, *types.registry, facts.get(), bits, timings);
  }

  const Types& types;
  std::unique_ptr<qi::IntermediateCodeUnit> unit;
  // Null until Place runs. Declared after `unit` so that it is destroyed first, as it is built
  // from that unit.
  std::unique_ptr<UnitFacts> facts;
};

}  // namespace holvet::placement::testing
