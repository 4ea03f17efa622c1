/*
 * Turns an exception caught in a worker into a record of value and stack, and turns that record
 * into the single error raised on the caller's thread.
 */
#include "vorn/compiler/parallel.h"

#include <typeinfo>

namespace vorn::compiler {

using ostel::support::Format;
using ostel::support::MakeError;

Error formatParallelWorkerPanic(std::size_t index, const parallelWorkerPanic& panic) {
  // A null Error fails this test and prints as "<nil>" below, because there is then nothing for %w
  // to wrap.
  if (const Error* err = std::get_if<Error>(&panic.Recovered); err != nullptr && *err) {
    return MakeError("parallel worker '%v' encountered a fatal error: %w\n\nworker stack:\n%s", index, *err,
                     panic.Stack);
  }
  const std::string* text = std::get_if<std::string>(&panic.Recovered);
  return MakeError("parallel worker '%v' encountered a fatal error: %v\n\nworker stack:\n%s", index,
                   text != nullptr ? *text : std::string("<nil>"), panic.Stack);
}

std::shared_ptr<parallelWorkerPanic> CaptureWorkerPanic(std::exception_ptr raised) {
  auto panic = std::make_shared<parallelWorkerPanic>();
  // Rethrowing is how the type behind the exception_ptr is recovered. A Panic brings its own
  // stack; for the others the trace is taken here, after unwinding.
  try {
    std::rethrow_exception(raised);
  } catch (const ostel::support::Panic& p) {
    panic->Recovered = p.Diagnostic();
    panic->Stack = p.StackTrace();
  } catch (const std::exception& e) {
    panic->Recovered = std::string(e.what());
    panic->Stack = ostel::support::CaptureStackTrace(2);
  } catch (...) {
    panic->Recovered = std::string("unknown exception");
    panic->Stack = ostel::support::CaptureStackTrace(2);
  }
  return panic;
}

}  // namespace vorn::compiler
