// Function types: every callable type (functions, procedures, intrinsics, imported C routines,
// callbacks, generators, tasks and fallible routines) with its effect and boundary facts.
#pragma once

#include <cstdint>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

using FunctionParameters = std::vector<const FunctionParameter*>;

// A parameter record (a missing type stands as unknown), without callback slot.
const FunctionParameter* NewFunctionParameter(TypeArena& arena, const TypeDescriptor* type, ParameterPassingMode mode);
// A parameter record that takes a callback.
const FunctionParameter* NewCallbackParameter(TypeArena& arena, const TypeDescriptor* type, ParameterPassingMode mode,
                                              CallbackSlot slot);

// A procedure when the return type is missing or void, a function otherwise.
const FunctionTypeDescriptor* NewFunctionTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                        const TypeDescriptor* returnType, bool variadic,
                                                        DataTypeOrigin origin, const AbiPtr& abi);
const FunctionTypeDescriptor* NewFailingFunctionTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                               const TypeDescriptor* returnType, bool variadic,
                                                               const TypeDescriptor* failsDomain,
                                                               DataTypeOrigin origin, const AbiPtr& abi);
// The failure domain may be missing.
const FunctionTypeDescriptor* NewGeneratorTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                         const TypeDescriptor* returnType,
                                                         const TypeDescriptor* failsDomain, DataTypeOrigin origin,
                                                         const AbiPtr& abi);
// A procedure; the failure domain may be missing.
const FunctionTypeDescriptor* NewTaskTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                    const TypeDescriptor* failsDomain, DataTypeOrigin origin,
                                                    const AbiPtr& abi);
const FunctionTypeDescriptor* NewCallbackTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                        const TypeDescriptor* returnType, DataTypeOrigin origin,
                                                        const AbiPtr& abi);
// No parameters; a function with the unknown result when the intrinsic yields a value, else a
// procedure.
const FunctionTypeDescriptor* NewIntrinsicFunctionTypeDescriptor(TypeArena& arena, IntrinsicKind kind,
                                                                 DataTypeOrigin origin, const AbiPtr& abi);
const FunctionTypeDescriptor* NewImportedFunctionTypeDescriptor(
    TypeArena& arena, FunctionParameters parameters, const TypeDescriptor* returnType, bool variadic,
    DataTypeOrigin origin, const AbiPtr& abi, bool marshalsCBoundary, bool mayPark, const TypeDescriptor* failsDomain,
    ErrorTest errorTest, std::int64_t errorSentinel, bool crossesCBoundary, bool blocking, bool touchesShared,
    bool maySuspend, bool effectsUnstated);

// True for a function type record whose intrinsic kind is not None.
bool IsIntrinsicFunctionType(const TypeDescriptor* t);

}  // namespace ostel::typesystem
