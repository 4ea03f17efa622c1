// Types and helpers shared by the package's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/platform/abi.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/structure.h"

namespace quarvel::intermediate::testing {

using namespace ostel::typesystem;

struct TestTypes {
  TypeArena arena;
  AbiPtr abi = ostel::platform::NewAbi(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  const TypeDescriptor* int64 = NewPrimitiveTypeDescriptor(arena, PrimitiveDataType::Int64, abi);
  const TypeDescriptor* int32 = NewPrimitiveTypeDescriptor(arena, PrimitiveDataType::Int32, abi);
  const TypeDescriptor* boolean = NewPrimitiveTypeDescriptor(arena, PrimitiveDataType::Bool, abi);

  const TypeDescriptor* Pointer(const TypeDescriptor* target) {
    return NewPointerTypeDescriptor(arena, target, DataTypeOrigin::Vorn, abi);
  }
  // A structure of the given fields; its layout is computed before it is handed out.
  const StructureTypeDescriptor* Structure(std::string name,
                                           std::vector<std::pair<std::string, const TypeDescriptor*>> fields) {
    std::vector<StructureField*> records;
    for (auto& [fieldName, type] : fields) records.push_back(NewStructureField(arena, fieldName, type));
    auto s = NewStructureTypeDescriptor(arena, std::move(name), records, false, DataTypeOrigin::Vorn, abi);
    (void)s->Size();
    return s;
  }
};

// Runs the call and expects an internal error of the intermediate component with the code; gives
// the diagnostic's text.
inline std::string ExpectInternalError(int code, const std::function<void()>& call) {
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {code})) << panic.what();
    EXPECT_TRUE(ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal));
    EXPECT_TRUE(ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Intermediate));
    return panic.Diagnostic()->Text();
  }
  ADD_FAILURE() << "no internal error " << code << " was raised";
  return {};
}

}  // namespace quarvel::intermediate::testing
