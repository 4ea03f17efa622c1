// The contract a library built by the compiler writes for its importers: its exported types,
// functions and constants, spelled in the vocabulary that contract resolution reads back, as one
// library entry of a contract file.
//
// The writer builds records only; WriteLibraryContractFile turns them into text. Every type
// reference the file holds must read back as the type it stands for, so a surface that names a
// type the file does not export (and that no other contract supplies) is refused (528).
#pragma once

#include <any>
#include <set>
#include <string>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/interop/contract.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::interop {

// An exported type under the name the library exports it by.
struct EmittedType {
  std::string Name;
  const ostel::typesystem::TypeDescriptor* DataType = nullptr;
};

// An exported function: its name in the language, its linkage symbol, its type, and the names,
// passing modes and effect stamps of its declaration.
struct EmittedFunction {
  std::string LanguageName;
  std::string ExternalName;
  const ostel::typesystem::FunctionTypeDescriptor* FunctionType = nullptr;
  std::vector<std::string> ParameterNames;
  std::vector<ostel::typesystem::ParameterPassingMode> ParameterModes;
  bool TouchesShared = false;
  bool MaySuspend = false;
};

// An exported constant with its compile-time value (a scalar, a text, a compile-time integer or an
// array constant).
struct EmittedConstant {
  std::string Name;
  const ostel::typesystem::TypeDescriptor* DataType = nullptr;
  std::any Value;
};

// The description every emitted file carries.
inline constexpr std::string_view kEmittedContractDescription = "emitted by the Vorn compiler";

// The contract file of the library: one library entry of type "external", import-protected, with
// both link flag lists present and empty, and the types, constants and functions in input order
// (array constants left out). The first failure is returned and nothing is emitted.
Result<LibraryContractFile> EmitLibraryContractFile(const std::string& libraryName, const std::string& language,
                                                    const std::vector<EmittedType>& types,
                                                    const std::vector<EmittedFunction>& functions,
                                                    const std::vector<EmittedConstant>& constants,
                                                    const std::string& initializer,
                                                    ostel::platform::StringEncoding encoding,
                                                    const std::vector<std::string>& requiredLibraries,
                                                    const ostel::typesystem::TypeRegistry& registry);

// The JSON form of a constant value that contract constants read back exactly; an error for a
// value with no such form.
Result<Json> emitConstantValue(const std::any& value);

// "array of ", "vector of " or "matrix of " by the tensor class, then the element type's text.
std::string dynamicArrayCanonicalSpelling(const ostel::typesystem::TypeDescriptor* type);

// Checks that every named reference of the (single) library names a type the file exports (by its
// contract name, or qualified with the library's name) or one of the foreign names: types the
// library took from other contracts. 528 names the first that does not, and its owner.
Error validateEmittedReferenceClosure(const LibraryContractFile& file, const std::set<std::string>& foreignNames);

}  // namespace vorn::interop
