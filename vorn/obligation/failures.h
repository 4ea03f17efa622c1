// The obligation analysis's messages. 13101 is the analysis's own failure, raised as a fatal
// internal error; 13102-13108 are the findings the driver reports at their tokens.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace vorn::obligation {

constexpr ostel::errors::Failure kUnrecognizedOperation = 13101;
constexpr ostel::errors::Failure kNotReleasedOnEveryPath = 13102;
constexpr ostel::errors::Failure kAllocatedAgainWhileOwed = 13103;
constexpr ostel::errors::Failure kDisposedAgain = 13104;
constexpr ostel::errors::Failure kUsedAfterDispose = 13105;
constexpr ostel::errors::Failure kSecondOwner = 13106;
constexpr ostel::errors::Failure kBorrowedReturnAfterDispose = 13107;
constexpr ostel::errors::Failure kOwningReturnAfterDispose = 13108;

const ostel::errors::FailureMap& Failures();

// Raises one of the package's internal errors: a fatal general error of the obligation component.
template <class... A>
[[noreturn]] void RaiseObligationFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Obligation, Failures(), code, nullptr, std::forward<A>(args)...);
}

}  // namespace vorn::obligation
