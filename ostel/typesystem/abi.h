// How the type system holds the target ABI: descriptors that need it after construction share
// the ABI object the registry made.
#pragma once

#include <memory>

#include "ostel/platform/abi.h"

namespace ostel::typesystem {

using AbiPtr = std::shared_ptr<const platform::Abi>;

// The ABI, or failure 201 when none was given: a constructor that needs the target's sizes
// cannot go on without it.
const platform::Abi& RequireAbi(const AbiPtr& abi);

}  // namespace ostel::typesystem
