// The intermediate package's messages. 10001 and 10010 are returned as errors; the others mark a
// malformed request by the compiler itself and are raised as fatal internal errors.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace quarvel::intermediate {

constexpr ostel::errors::Failure kInvalidAddressesContract = 10001;
constexpr ostel::errors::Failure kEmptyFieldPath = 10002;
constexpr ostel::errors::Failure kInvalidFieldSegment = 10003;
constexpr ostel::errors::Failure kUnknownArrayElementType = 10004;
constexpr ostel::errors::Failure kInvalidArrayElementSize = 10005;
constexpr ostel::errors::Failure kNilAddressAttachment = 10006;
constexpr ostel::errors::Failure kUnrecognizedOperation = 10007;
constexpr ostel::errors::Failure kUnrecognizedEntryKind = 10008;
constexpr ostel::errors::Failure kUnrecognizedExportFormat = 10009;
constexpr ostel::errors::Failure kExportFailed = 10010;

const ostel::errors::FailureMap& Failures();

// Raises one of the package's internal errors: a fatal general error of the intermediate
// component.
template <class... A>
[[noreturn]] void RaiseIntermediateFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Intermediate, Failures(), code, nullptr,
                            std::forward<A>(args)...);
}

}  // namespace quarvel::intermediate
