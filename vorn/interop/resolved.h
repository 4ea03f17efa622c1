// Records that resolution hands to the rest of the compiler, and the small records that the unit's
// queries give out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/interop/contract.h"

namespace ostel::typesystem {
class TypeDescriptor;
class FunctionTypeDescriptor;
}  // namespace ostel::typesystem

namespace vorn::interop {

// A contract function resolved for one string encoding. The type descriptor belongs to the type
// registry.
struct ImportedFunction {
  std::string LanguageName;  // language_name
  std::string ExternalName;  // external_name: the linkage symbol under the encoding
  std::string LibraryName;   // library_name
  const ostel::typesystem::FunctionTypeDescriptor* FunctionType = nullptr;  // function_type
  std::string FormatString;            // format_string
  std::int64_t FormatStringIndex = 0;  // format_string_index
  std::string Description;             // description
  bool Used = false;                   // used: set once a unit calls the function
};

// A named type of a contract.
struct ImportedDataType {
  std::string IdentifierName;  // identifier_name: the type's bare name
  std::string LibraryName;     // library_name
  const ostel::typesystem::TypeDescriptor* DataType = nullptr;  // data_type
};

// A generic template of a library.
struct LibraryGenericTemplate {
  std::string LibraryName;
  GenericTemplateContract Template;
};

// A library's start-up routine and the libraries whose routines must run first.
struct LibraryInitializer {
  std::string Name;
  std::string Initializer;
  std::vector<std::string> Requires;
};

}  // namespace vorn::interop
