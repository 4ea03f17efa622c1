// Records that resolution hands to the rest of the compiler, and the small records that the unit's
// queries give out.
#pragma once

#include <any>
#include <cstdint>
#include <map>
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

// Where an imported constant comes from.
enum class ImportedConstantOrigin : std::int32_t {
  Contract = 0,     // a constant contract
  EnumLiteral = 1,  // a literal of a contract enum type
  ErrorCode = 2,    // a code of a contract error-domain type
};

// A constant of a contract, with its compile-time value (in the type system's value forms).
struct ImportedConstant {
  std::string IdentifierName;  // identifier_name
  std::string LibraryName;     // library_name
  const ostel::typesystem::TypeDescriptor* DataType = nullptr;  // data_type
  std::any Value;                                               // value
  ImportedConstantOrigin Origin = ImportedConstantOrigin::Contract;  // origin
};

// The named types and constants of one library.
struct ImportedContractDeclarations {
  std::vector<ImportedDataType> Types;      // types
  std::vector<ImportedConstant> Constants;  // constants
};

// Everything one library offers: its functions and its declarations.
struct ImportedContractSurface {
  std::vector<ImportedFunction> Functions;    // functions
  ImportedContractDeclarations Declarations;  // declarations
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

// For each library whose contract records the ids its own build gave its error domains: the
// recorded id → the id this compilation gave the same domain. A failure word coming back from
// such a library carries the recorded id in its upper half.
using LibraryDomainIdMap = std::map<std::string, std::map<std::int32_t, std::int32_t>>;

}  // namespace vorn::interop
