/*
 * Builds text errors, follows their cause chains and captures readable stacks for Panic. An error
 * is a linked chain: WrapError stores the cause that Unwrap later hands back, and Is walks those
 * links. A Panic takes its text and stack when it is constructed, so both describe the raise and
 * not the catch.
 */
#include "ostel/support/error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace ostel::support {

Error NewError(std::string text) { return std::make_shared<TextError>(std::move(text)); }

Error WrapError(std::string text, Error cause) {
  return std::make_shared<TextError>(std::move(text), std::move(cause));
}

std::string ErrorValue::TypeName() const { return DemangleTypeName(typeid(*this).name()); }

std::string DemangleTypeName(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  std::free(demangled);
  return name;
}

std::string TextOf(const Error& err) { return err ? err->Text() : "<nil>"; }

bool Is(const Error& err, const Error& target) {
  for (Error e = err; e; e = e->Unwrap()) {
    if (e == target) return true;
  }
  // Reached when no link matched, so it is true just when both are empty.
  return err == target;
}

namespace {

// Turns "binary(mangled+0x12) [0x...]" into "binary(demangled+0x12) [0x...]" where possible.
std::string Demangle(const char* line) {
  std::string text(line);
  auto open = text.find('(');
  auto plus = text.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol name, such as "binary(+0x12)", stays as it is.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    text = text.substr(0, open + 1) + demangled + text.substr(plus);
  }
  std::free(demangled);
  return text;
}

}  // namespace

std::string CaptureStackTrace(int skip) {
  void* frames[128];
  int count = backtrace(frames, 128);
  char** symbols = backtrace_symbols(frames, count);
  std::string out;
  for (int i = skip; i < count; ++i) {
    out += symbols != nullptr ? Demangle(symbols[i]) : std::string("?");
    out += '\n';
  }
  std::free(symbols);
  return out;
}

// diagnostic_ must stay declared before text_, which is built from it. The skip of 2 accounts for
// CaptureStackTrace and this constructor.
Panic::Panic(Error diagnostic)
    : diagnostic_(std::move(diagnostic)), text_(TextOf(diagnostic_)), stack_(CaptureStackTrace(2)) {}

void RaisePanic(Error diagnostic) { throw Panic(std::move(diagnostic)); }

}  // namespace ostel::support
