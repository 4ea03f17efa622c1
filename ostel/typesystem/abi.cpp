/*
 * Turns a shared ABI pointer into a reference, raising a failure on null.
 */
#include "ostel/typesystem/abi.h"

#include "ostel/typesystem/vocabulary.h"

namespace ostel::typesystem {

const platform::Abi& RequireAbi(const AbiPtr& abi) {
  if (!abi) RaiseTypeSystemFailure(kAbiNotSpecified);
  return *abi;
}

}  // namespace ostel::typesystem
