// Library contracts: the records of a contract file ("vorn.external", the built-in contract set and
// the contracts the compiler writes for the libraries it builds) and of the contract manifest, with
// their JSON reader and writer.
//
// The records are also the in-memory form that the interoperability unit keeps, merges, validates
// and resolves. Their members carry the JSON keys in upper camel case (`language_name` is
// `LanguageName`); the JSON key of each member is noted where it is not plain.
//
// Reading rules: an absent key and null read the same (empty text, false, zero, no object, no
// list); where the difference matters (the link flag lists and the four payload lists) a list is
// kept as std::optional so that `[]` (present, empty) stays apart from absent. Integer fields take
// only JSON integers that fit their width. Keys match their member exactly, or else a key that
// differs only in letter case is taken; unknown keys are ignored. The free values of a constant keep
// their JSON form: an integer that fits 64 bits stays that exact integer, any other number is a
// 64-bit floating-point value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/box.h"
#include "ostel/support/error.h"
#include "ostel/support/json.h"

namespace vorn::interop {

using ostel::support::Error;
using ostel::support::Json;
using ostel::support::Result;

// Optional values held behind a pointer, for records that contain themselves (a type reference's
// `to` and `element`).
using ostel::support::Box;

// A reference to a type: "void", "builtin", "named", "pointer", "const_pointer",
// "borrowed_pointer", "dynamic_array", "dynamic_vector" or "dynamic_matrix".
struct TypeReferenceContract {
  std::string Kind;
  std::string Name;
  Box<TypeReferenceContract> To;
  Box<TypeReferenceContract> Element;
  friend bool operator==(const TypeReferenceContract&, const TypeReferenceContract&) = default;
};

// A callback slot: the parameter carries a callback of the program into the C library.
struct CallbackSlotContract;

// A parameter of a function or a callback.
struct ParameterContract {
  std::string Name;
  TypeReferenceContract Type;
  std::string PassingMode;  // `passing_mode`
  Box<CallbackSlotContract> Callback;
  friend bool operator==(const ParameterContract&, const ParameterContract&) = default;
};

struct CallbackSlotContract {
  std::string Class;  // "during_call" or "registered"
  std::vector<ParameterContract> Parameters;
  TypeReferenceContract ReturnType;            // `return_type`
  std::optional<std::int64_t> UserdataIndex;  // `userdata_index`; absent: none
  friend bool operator==(const CallbackSlotContract&, const CallbackSlotContract&) = default;
};

// How a C function announces failure, and the error domain its failures belong to.
struct FunctionErrorsContract {
  std::string Convention;
  std::string Domain;
  friend bool operator==(const FunctionErrorsContract&, const FunctionErrorsContract&) = default;
};

struct FunctionEffectsContract {
  bool TouchesShared = false;  // `touches_shared`
  bool MaySuspend = false;     // `may_suspend`
  friend bool operator==(const FunctionEffectsContract&, const FunctionEffectsContract&) = default;
};

struct FunctionAbiContract {
  std::string AggregateReturnMode;  // `aggregate_return_mode`: "register" or "hidden_return"
  friend bool operator==(const FunctionAbiContract&, const FunctionAbiContract&) = default;
};

struct FunctionContract {
  std::string LanguageName;      // `language_name`
  std::string ExternalNameUtf8;  // `external_name_utf8`
  std::string ExternalNameUtf32;  // `external_name_utf32`
  std::vector<ParameterContract> Parameters;
  TypeReferenceContract ReturnType;  // `return_type`
  bool Variadic = false;
  std::string FormatString;  // `format_string`: "none" (also empty), "write" or "read"
  std::int64_t FormatStringIndex = 0;  // `format_string_index`
  std::string Intrinsic;
  bool Parks = false;
  std::optional<FunctionErrorsContract> Errors;
  bool Blocking = false;
  std::optional<FunctionEffectsContract> Effects;
  std::string Description;
  std::string InterfaceFile;  // `interface_file`
  std::string RequiresFlags;  // `requires_flags`
  FunctionAbiContract Abi;
  friend bool operator==(const FunctionContract&, const FunctionContract&) = default;
};

// A field of a record type: {`name`, `type`}.
struct TypeFieldContract {
  std::string Name;
  TypeReferenceContract Type;
  friend bool operator==(const TypeFieldContract&, const TypeFieldContract&) = default;
};

struct TypeBitFieldContract {
  std::string Name;
  TypeReferenceContract Type;
  std::int64_t BitOffset = 0;  // `bit_offset`
  std::int64_t BitWidth = 0;   // `bit_width`
  friend bool operator==(const TypeBitFieldContract&, const TypeBitFieldContract&) = default;
};

// A literal of an enum or a code of an error domain: {`name`}.
struct TypeLiteralContract {
  std::string Name;
  friend bool operator==(const TypeLiteralContract&, const TypeLiteralContract&) = default;
};

struct TypeArrayDimensionContract {
  TypeReferenceContract IndexType;  // `index_type`
  std::int64_t LowerBound = 0;      // `lower_bound`
  std::int64_t UpperBound = 0;      // `upper_bound`
  friend bool operator==(const TypeArrayDimensionContract&, const TypeArrayDimensionContract&) = default;
};

// A stated field offset of a layout: {`name`, `offset`}.
struct TypeLayoutFieldContract {
  std::string Name;
  std::int64_t Offset = 0;
  friend bool operator==(const TypeLayoutFieldContract&, const TypeLayoutFieldContract&) = default;
};

// The expected size, alignment and field offsets of a type, in bytes.
struct TypeLayoutContract {
  std::int64_t Size = 0;
  std::int64_t Alignment = 0;
  std::vector<TypeLayoutFieldContract> Fields;
  friend bool operator==(const TypeLayoutContract&, const TypeLayoutContract&) = default;
};

// The shape of a record under one architecture.
struct TypeVariantContract {
  bool Packed = false;
  std::vector<TypeFieldContract> Fields;
  std::optional<TypeLayoutContract> Layout;
  friend bool operator==(const TypeVariantContract&, const TypeVariantContract&) = default;
};

struct TypeContract {
  std::string Name;
  // "record", "enum", "set", "bitset", "subrange", "bitrecord", "error_domain", "wide_integer",
  // "array", "dynamic_array" or "alias".
  std::string Kind;
  std::optional<TypeReferenceContract> Type;
  bool Packed = false;
  std::vector<TypeFieldContract> Fields;
  std::vector<TypeBitFieldContract> BitFields;  // `bit_fields`
  std::optional<TypeReferenceContract> BaseType;  // `base_type`
  std::vector<TypeLiteralContract> Literals;
  std::optional<TypeReferenceContract> ElementType;  // `element_type`
  std::vector<TypeArrayDimensionContract> Dimensions;
  std::optional<std::int64_t> LowerBound;  // `lower_bound`
  std::optional<std::int64_t> UpperBound;  // `upper_bound`
  std::int64_t Width = 0;
  bool Signed = false;
  std::optional<TypeLayoutContract> Layout;
  // Keyed by architecture: "amd64" and "arm64".
  std::map<std::string, TypeVariantContract> Variants;
  std::string Fingerprint;
  std::int32_t FingerprintVersion = 0;  // `fingerprint_version`
  // `library_domain_id`: of an error domain that a Vorn library exports, the id the library's own
  // code numbers its failures with; absent for every other contract.
  std::optional<std::int64_t> LibraryDomainId;
  friend bool operator==(const TypeContract&, const TypeContract&) = default;
};

struct ConstantContract {
  std::string Name;
  TypeReferenceContract Type;
  // The one value for every target; absent (or null in the file) when not given.
  std::optional<Json> Value;
  // One value per architecture ("amd64", "arm64") and one per string encoding ("utf-8",
  // "utf-32"); a member may be any JSON value, null included.
  std::map<std::string, Json> Values;
  std::map<std::string, Json> Encodings;
  friend bool operator==(const ConstantContract&, const ConstantContract&) = default;
};

struct GenericTemplateParameterContract {
  std::string Name;
  std::vector<std::string> Constraints;
  std::string ValueType;  // `value_type`
  friend bool operator==(const GenericTemplateParameterContract&, const GenericTemplateParameterContract&) = default;
};

struct GenericTemplateImportContract {
  std::string Name;  // "." for the whole namespace
  std::string Namespace;
  std::string Alias;
  friend bool operator==(const GenericTemplateImportContract&, const GenericTemplateImportContract&) = default;
};

struct GenericTemplateContract {
  std::string Name;
  std::string Kind;  // "type" or "function"
  std::vector<GenericTemplateParameterContract> TypeParameters;  // `type_parameters`
  std::string Body;
  std::vector<GenericTemplateImportContract> Imports;
  bool Private = false;
  std::string OriginFile;        // `origin_file`
  std::int64_t OriginLine = 0;  // `origin_line`
  friend bool operator==(const GenericTemplateContract&, const GenericTemplateContract&) = default;
};

// The linker arguments of one link profile; `flags` is judged by presence.
struct LinkProfileContract {
  std::optional<std::vector<std::string>> Flags;
  friend bool operator==(const LinkProfileContract&, const LinkProfileContract&) = default;
};

// The `link` object: the `static` and the `shared` profile.
struct LinkContract {
  LinkProfileContract Static;
  LinkProfileContract Shared;
  friend bool operator==(const LinkContract&, const LinkContract&) = default;
};

struct LibraryContract {
  std::string Abi;
  LinkContract Link;
  // The four payload lists are judged by presence: absent differs from `[]`.
  std::optional<std::vector<TypeContract>> Types;
  std::optional<std::vector<ConstantContract>> Constants;
  std::optional<std::vector<FunctionContract>> Functions;
  std::optional<std::vector<GenericTemplateContract>> GenericTemplates;  // `generic_templates`
  std::string Initializer;
  std::vector<std::string> Requires;
  // `borrowed_domain_ids`: of a Vorn library, the id its own build gave each error domain of
  // another contract that its functions fail in, keyed by the domain's qualified name; the
  // domains the library declares record theirs in their type contracts (`library_domain_id`).
  std::map<std::string, std::int64_t> BorrowedDomainIds;
  friend bool operator==(const LibraryContract&, const LibraryContract&) = default;
};

struct LibraryContractEntry {
  std::string Name;
  std::string Language;  // "c" or "vorn"
  std::string Type;      // "system", "internal" or "external"
  bool ImportProtected = false;  // `import_protected`
  LibraryContract Contract;
  friend bool operator==(const LibraryContractEntry&, const LibraryContractEntry&) = default;
};

struct LibraryContractFile {
  std::string Description;
  std::vector<LibraryContractEntry> Libraries;
  friend bool operator==(const LibraryContractFile&, const LibraryContractFile&) = default;
};

struct ContractManifestNamespace {
  std::string Name;
  // Importable symbol → partition file name, relative to the built-in contracts folder.
  std::map<std::string, std::string> Symbols;
  std::string ErrorDomainFile;  // `error_domain_file`
  friend bool operator==(const ContractManifestNamespace&, const ContractManifestNamespace&) = default;
};

struct ContractManifestFile {
  std::string Description;
  std::vector<ContractManifestNamespace> Namespaces;
  friend bool operator==(const ContractManifestFile&, const ContractManifestFile&) = default;
};

// The elements of a possibly absent list (an absent list has none).
template <class T>
const std::vector<T>& Items(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}
template <class T>
std::vector<T>& Items(std::optional<std::vector<T>>& list) {
  if (!list) list.emplace();
  return *list;
}

// Why a contract text could not be read: the position in the document (a JSON path such as
// "libraries[0].contract.functions[2].variadic", empty for the document itself) and the problem.
class ContractSyntaxError final : public ostel::support::ErrorValue {
 public:
  ContractSyntaxError(std::string path, std::string problem)
      : path_(std::move(path)), problem_(std::move(problem)) {}
  std::string Text() const override;
  const std::string& Path() const { return path_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

// The deepest nesting of arrays and objects that a contract text may have.
constexpr int kMaxContractNesting = 256;

// How a contract file's bytes are written: as JSON text, or as the same document in the packed form
// that the build gives the files the compiler carries (packed_form.h).
enum class ContractForm : std::uint8_t { Text, Packed };

// Reads a contract file. A failure is a ContractSyntaxError.
Result<LibraryContractFile> ParseLibraryContractFile(std::string_view text, ContractForm form = ContractForm::Text);
// Reads a contract manifest. A failure is a ContractSyntaxError.
Result<ContractManifestFile> ParseContractManifestFile(std::string_view text, ContractForm form = ContractForm::Text);

// The JSON form of a contract file, keys in their fixed order, with the keys that are empty left
// out where the format allows it.
Json LibraryContractFileJson(const LibraryContractFile& file);
// The text of a contract file: two-space indentation, with "<", ">", "&", U+2028 and U+2029 escaped
// inside strings.
std::string WriteLibraryContractFile(const LibraryContractFile& file);

}  // namespace vorn::interop
