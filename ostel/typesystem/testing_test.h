// Helpers shared by the package's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ostel/errors/errors.h"
#include "ostel/platform/abi.h"
#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/primitive.h"

namespace ostel::typesystem::testing {

inline AbiPtr SystemV() { return platform::NewAbi(platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV); }
inline AbiPtr Aapcs64() { return platform::NewAbi(platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64); }

// The code of the type-system failure the call raises; 0 when it raises none.
inline errors::Failure RaisedFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const support::Panic& panic) {
    if (!errors::FromComponent(panic.Diagnostic(), errors::Component::TypeSystem)) return -1;
    if (!errors::HasSeverity(panic.Diagnostic(), errors::Severity::Fatal)) return -2;
    auto diagnostic = support::As<errors::ComponentError>(panic.Diagnostic());
    return diagnostic ? diagnostic->Code() : -3;
  }
  return 0;
}

// Primitive descriptors of one arena, by name.
struct Primitives {
  explicit Primitives(TypeArena& arena, AbiPtr abi = SystemV()) : arena(arena), abi(std::move(abi)) {}
  const TypeDescriptor* operator()(PrimitiveDataType p) const { return NewPrimitiveTypeDescriptor(arena, p, abi); }
  TypeArena& arena;
  AbiPtr abi;
};

// An arena, the System V ABI and the ways to spell dimensions that most tests need.
class TypeTest : public ::testing::Test {
 protected:
  TypeArena arena;
  AbiPtr abi = SystemV();
  Primitives prim{arena, abi};

  static ArrayDimensionSpecification Dim(std::int64_t size, std::int64_t lower = 0,
                                         const TypeDescriptor* index = nullptr) {
    return {index, lower, size, ValueSourceRole::Literal, ""};
  }
  // A dimension whose length (Size) or upper bound (UpperBound) is the named value parameter.
  static ArrayDimensionSpecification ValueDim(ValueSourceRole role, std::string source, std::int64_t lower = 0) {
    return {nullptr, lower, 0, role, std::move(source)};
  }
};

}  // namespace ostel::typesystem::testing
