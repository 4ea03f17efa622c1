// The small enumerations and bit sets every type descriptor carries: data type kinds with their
// capability sets, capabilities, origins, the primitive and undeclared built-in type names,
// parameter passing modes, intrinsic kinds, and the package's failure messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ostel/errors/errors.h"
#include "ostel/support/names.h"

namespace ostel::typesystem {

enum class DataTypeKind : std::int32_t {
  Unknown = 0,
  Void = 1,
  Primitive = 2,
  Pointer = 3,
  String = 4,
  Structure = 5,
  Array = 6,
  Set = 7,
  Subrange = 8,
  Enum = 9,
  File = 10,
  Function = 11,
  Procedure = 12,
  Incomplete = 13,
  Nil = 14,
  DynamicArray = 15,
  Generic = 16,
  StringBuffer = 17,
  Bitset = 18,
  Bitrecord = 19,
  ErrorDomain = 20,
  ConformantArray = 21,
  WideInteger = 22,
  ComptimeInteger = 23,
  Stream = 24,
  Regex = 25,
  StringPart = 26,
  ValueArgument = 27,
  Tracked = 28,
};

enum class DataTypeCapability : std::uint64_t {
  None = 0,
  Numeric = 0x1,
  Ordered = 0x2,
  Equality = 0x4,
  Logical = 0x8,
  Integral = 0x10,
  Fractional = 0x20,
  Dereferenceable = 0x40,
  Addressable = 0x80,
  Convertible = 0x100,
  Negatable = 0x200,
  Callable = 0x400,
  Selectable = 0x800,
  Indexable = 0x1000,
  Ordinal = 0x2000,
  Plain = 0x4000,
  Bits = 0x8000,
  Domain = 0x10000,
};
OSTEL_BITSET_OPERATORS(DataTypeCapability)

enum class DataTypeOrigin : std::int64_t {
  None = 0,
  Vorn = 1,
  C = 2,
  BuiltIn = 4,
  // Marks the built-in string value types (string and string part); it has no printed name.
  BuiltInString = 8,
  UserDefined = 16,
  External = 32,
  // An alias, borrowed pointer or view that does not own what it points to; no printed name.
  Alias = 64,
  // An owning pointer; no printed name.
  Owning = 128,
};
OSTEL_BITSET_OPERATORS(DataTypeOrigin)

enum class PrimitiveDataType : std::int32_t {
  Int64 = 0,
  Int32 = 1,
  Int16 = 2,
  Int8 = 3,
  Float64 = 4,
  Float32 = 5,
  Uint64 = 6,
  Uint32 = 7,
  Uint16 = 8,
  Uint8 = 9,
  Bool = 10,
  Unicode = 11,
};

enum class NonDeclaredBuiltInDataType : std::int32_t {
  String = 0,
  StringBuffer = 1,
  StringPart = 2,
};

enum class ParameterPassingMode : std::int32_t {
  ByValue = 0,
  ByConstantValue = 1,
  ByConstantAddress = 2,
};

std::string String(DataTypeKind kind);
// The capability set every descriptor of the kind starts from; none outside the table.
DataTypeCapability Capabilities(DataTypeKind kind);
// Both hold when every bit of c is in the kind's set (so c of 0 always holds).
bool HasCapability(DataTypeKind kind, DataTypeCapability c);
bool HasAllCapabilities(DataTypeKind kind, DataTypeCapability c);

std::string String(DataTypeCapability c);
std::string String(DataTypeOrigin o);
std::string String(PrimitiveDataType p);
std::string String(NonDeclaredBuiltInDataType t);
std::string String(ParameterPassingMode m);
bool IsReadOnly(ParameterPassingMode m);

// The bit whose name is exactly name, and true; 0 and false otherwise. Generic constraint words
// are read with it.
std::pair<DataTypeCapability, bool> CapabilityByName(std::string_view name);

// The twelve primitive types, by value.
constexpr PrimitiveDataType kPrimitiveDataTypes[] = {
    PrimitiveDataType::Int64,   PrimitiveDataType::Int32,  PrimitiveDataType::Int16,  PrimitiveDataType::Int8,
    PrimitiveDataType::Float64, PrimitiveDataType::Float32, PrimitiveDataType::Uint64, PrimitiveDataType::Uint32,
    PrimitiveDataType::Uint16,  PrimitiveDataType::Uint8,  PrimitiveDataType::Bool,   PrimitiveDataType::Unicode,
};

// The package's failure codes; only 202, 203 and 206 are ever raised.
constexpr errors::Failure kAbiNotSpecified = 201;
constexpr errors::Failure kInvalidAlignmentValue = 202;
constexpr errors::Failure kAlignmentOverflow = 203;
constexpr errors::Failure kUnexpectedFieldCount = 204;
constexpr errors::Failure kUnexpectedFieldOrder = 205;
constexpr errors::Failure kUnsupportedFingerprintVersion = 206;

const errors::FailureMap& Failures();

// Raises one of the package's failures as a fatal diagnostic of the type system: these mark
// misuse of the type system by the compiler itself, never a fault of the compiled program.
template <class... A>
[[noreturn]] void RaiseTypeSystemFailure(errors::Failure code, A&&... args) {
  errors::RaiseFatal(errors::Component::TypeSystem, Failures(), code, nullptr, std::forward<A>(args)...);
}

}  // namespace ostel::typesystem
