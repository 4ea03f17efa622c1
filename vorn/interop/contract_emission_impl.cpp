// The contract a library writes: type contracts per kind, type references, function and constant
// contracts, and the check that the file names only types an importer can resolve.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>

#include "ostel/support/format.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/interop/emission.h"
#include "vorn/interop/error.h"
#include "vorn/interop/resolver_impl.h"

namespace vorn::interop {

namespace {

using ostel::support::Format;
using ostel::support::NewError;

// The largest magnitude a 64-bit floating-point reader holds exactly: 2^53.
constexpr std::int64_t kExactDoubleLimit = std::int64_t{1} << 53;

// The own name of a type without its library part: everything up to the last "." goes.
std::string ContractName(std::string name) {
  if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return name;
}

// The name the type was declared with, for the kinds that have a contract of their own.
std::string OwnName(const ts::TypeDescriptor* t) {
  if (const auto* d = ts::AsInterface<ts::StructureTypeDescriptor>(t)) return d->StructureName();
  if (const auto* d = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(t)) return d->DomainName();
  if (const auto* d = ts::AsInterface<ts::EnumTypeDescriptor>(t)) return d->EnumName();
  if (const auto* d = ts::AsInterface<ts::ArrayTypeDescriptor>(t)) return d->ArrayName();
  if (const auto* d = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(t)) return d->ArrayName();
  if (const auto* d = ts::AsInterface<ts::SetTypeDescriptor>(t)) return d->SetName();
  if (const auto* d = ts::AsInterface<ts::BitsetTypeDescriptor>(t)) return d->BitsetName();
  if (const auto* d = ts::AsInterface<ts::BitrecordTypeDescriptor>(t)) return d->BitrecordName();
  if (const auto* d = ts::AsInterface<ts::SubrangeTypeDescriptor>(t)) return d->SubrangeName();
  if (const auto* d = ts::AsInterface<ts::WideIntegerTypeDescriptor>(t)) return d->WideIntegerName();
  return {};
}

// The name "%T" prints for a value form.
std::string ValueFormName(const std::any& value) {
  const std::type_info& t = value.type();
  if (t == typeid(void)) return "nil";
  if (t == typeid(ts::ComptimeIntegerValue)) return "comptime_integer";
  if (t == typeid(ts::ArrayConstantValue)) return "array_constant";
  if (t == typeid(ts::BitsetValue)) return "bitset_value";
  return ostel::support::DemangleTypeName(t.name());
}

// A type whose value a contract constant carries; only these are read back.
TypeReferenceContract Kind(std::string kind) {
  TypeReferenceContract r;
  r.Kind = std::move(kind);
  return r;
}

// Writes the references and type contracts of one library. A type that came from another contract
// is remembered under the name the file spells it by, so that the closure check admits it.
class contractEmitter {
 public:
  contractEmitter(const ts::TypeRegistry& registry, std::string libraryName)
      : registry_(registry), libraryName_(std::move(libraryName)) {}

  const std::set<std::string>& ForeignNames() const { return foreign_; }
  // The error domains of other contracts the functions fail in, with this build's ids of them.
  const std::map<std::string, std::int64_t>& BorrowedDomainIds() const { return borrowed_; }

  Result<TypeReferenceContract> Reference(const ts::TypeDescriptor* type, int depth = 0) {
    type = ts::OrUnknown(type);
    // A reference nests as deep as its pointers and element types; a file deeper than a reader
    // takes could never be loaded.
    if (depth >= kMaxContractNesting / 2) {
      return NewError(Format("contract emission: the type '%v' nests deeper than %d levels", type->String(),
                             kMaxContractNesting / 2));
    }
    if (type->IsVoid()) return Kind("void");
    if (const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type); pointer && type->IsPointer()) {
      auto to = Reference(pointer->ValueType(), depth + 1);
      if (!to) return to;
      TypeReferenceContract r = Kind(type->HasOrigin(ts::DataTypeOrigin::Alias) ? "borrowed_pointer" : "pointer");
      r.To = std::move(*to);
      return r;
    }
    // Only a dynamic array travels as a descriptor; a static array is laid out in place and is
    // spelled by its name below.
    if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
        dynamic && type->Kind() == ts::DataTypeKind::DynamicArray) {
      const std::string name = dynamic->ArrayName();
      if (!name.empty() && name != dynamicArrayCanonicalSpelling(type)) return Named(type, name);
      auto element = Reference(dynamic->ElementType(), depth + 1);
      if (!element) return element;
      const auto tensor = ts::TensorClassOf(type);
      TypeReferenceContract r = Kind(tensor == ts::TensorClass::Vector   ? "dynamic_vector"
                                     : tensor == ts::TensorClass::Matrix ? "dynamic_matrix"
                                                                         : "dynamic_array");
      r.Element = std::move(*element);
      return r;
    }
    const std::string text = type->String();
    if (!ts::IsUnknownType(registry_.BuiltInDataType(text))) {
      TypeReferenceContract r = Kind("builtin");
      r.Name = text;
      return r;
    }
    return Named(type, text);
  }

  // The reference of a parameter: a pointer the callee only reads is a constant pointer.
  Result<TypeReferenceContract> ParameterReference(const ts::TypeDescriptor* type, ts::ParameterPassingMode mode) {
    auto r = Reference(type);
    if (r && r->Kind == "pointer" && mode == ts::ParameterPassingMode::ByConstantValue) r->Kind = "const_pointer";
    return r;
  }

  // The type's own contract, or an error for a kind without one.
  Result<TypeContract> TypeOf(const ts::TypeDescriptor* type) {
    TypeContract c;
    c.Name = ContractName(OwnName(type));
    auto set = [](std::optional<TypeReferenceContract>& slot, Result<TypeReferenceContract> r) -> Error {
      if (!r) return r.Err();
      slot = std::move(*r);
      return nullptr;
    };
    if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type); record && type->IsStructure()) {
      c.Kind = "record";
      c.Packed = record->IsPacked();
      for (const auto* field : record->Fields()) {
        auto r = Reference(field->DataType());
        if (!r) return r.Err();
        c.Fields.push_back({field->FieldName(), std::move(*r)});
      }
      return c;
    }
    if (const auto* domain = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(type); domain && type->IsErrorDomain()) {
      c.Kind = "error_domain";
      if (Error err = set(c.BaseType, Reference(domain->BaseType()))) return err;
      for (const auto& code : domain->Codes()) c.Literals.push_back({code});
      // The library's own id: failures its functions return carry it.
      c.LibraryDomainId = domain->DomainId();
      return c;
    }
    if (const auto* enumeration = ts::AsInterface<ts::EnumTypeDescriptor>(type); enumeration && type->IsEnum()) {
      c.Kind = "enum";
      if (Error err = set(c.BaseType, Reference(enumeration->BaseType()))) return err;
      for (const auto& literal : enumeration->Literals()) c.Literals.push_back({literal});
      return c;
    }
    if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type); array && type->IsArray()) {
      c.Kind = "array";
      c.Packed = array->IsPacked();
      if (Error err = set(c.ElementType, Reference(array->ElementType()))) return err;
      for (std::int64_t i = 0; i < array->DimensionCount(); ++i) {
        const ts::TypeDescriptor* index = array->DimensionIndexType(i);
        if (const auto* subrange = ts::AsInterface<ts::SubrangeTypeDescriptor>(index); subrange && index->IsSubrange()) {
          index = subrange->BaseType();
        }
        auto r = Reference(index);
        if (!r) return r.Err();
        const std::int64_t lower = array->DimensionLowerBound(i);
        c.Dimensions.push_back({std::move(*r), lower, lower + array->DimensionSize(i) - 1});
      }
      return c;
    }
    if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
        dynamic && type->Kind() == ts::DataTypeKind::DynamicArray) {
      // A dynamic vector or matrix is written as a plain dynamic array.
      c.Kind = "dynamic_array";
      if (Error err = set(c.ElementType, Reference(dynamic->ElementType()))) return err;
      return c;
    }
    if (const auto* set_ = ts::AsInterface<ts::SetTypeDescriptor>(type); set_ && type->IsSet()) {
      c.Kind = "set";
      if (Error err = set(c.ElementType, Reference(set_->ElementType()))) return err;
      return c;
    }
    if (const auto* bitset = ts::AsInterface<ts::BitsetTypeDescriptor>(type); bitset && type->IsBitset()) {
      c.Kind = "bitset";
      c.LowerBound = bitset->LowerBound();
      c.UpperBound = bitset->UpperBound();
      return c;
    }
    if (const auto* bits = ts::AsInterface<ts::BitrecordTypeDescriptor>(type); bits && type->IsBitrecord()) {
      c.Kind = "bitrecord";
      c.LowerBound = bits->LowerBound();
      c.UpperBound = bits->UpperBound();
      for (const auto* field : bits->Fields()) {
        auto r = Reference(field->DataType());
        if (!r) return r.Err();
        c.BitFields.push_back({field->FieldName(), std::move(*r), field->BitOffset(), field->BitWidth()});
      }
      return c;
    }
    if (const auto* subrange = ts::AsInterface<ts::SubrangeTypeDescriptor>(type); subrange && type->IsSubrange()) {
      c.Kind = "subrange";
      if (Error err = set(c.BaseType, Reference(subrange->BaseType()))) return err;
      c.LowerBound = subrange->LowerBound();
      c.UpperBound = subrange->UpperBound();
      return c;
    }
    if (const auto* wide = ts::AsInterface<ts::WideIntegerTypeDescriptor>(type); wide && type->IsWideInteger()) {
      c.Kind = "wide_integer";
      c.Width = wide->Width();
      c.Signed = wide->Signed();
      return c;
    }
    return NewError(Format("contract emission does not support type kind %q (%v)", type->String(), type->Kind()));
  }

  // The exported type: its own contract when it carries the exported name, else an alias of that
  // name to the type's reference.
  Result<TypeContract> Exported(const std::string& name, const ts::TypeDescriptor* type) {
    type = ts::OrUnknown(type);
    auto own = TypeOf(type);
    if (own && own->Name == name) return own;
    // A kind without a contract of its own fails only here; a failing reference inside a kind
    // that has one fails the alias too.
    auto reference = Reference(type);
    if (!reference) return reference.Err();
    TypeContract alias;
    alias.Name = name;
    alias.Kind = "alias";
    alias.Type = std::move(*reference);
    return alias;
  }

  Result<FunctionContract> Function(const EmittedFunction& emitted, ostel::platform::StringEncoding encoding) {
    FunctionContract c;
    c.FormatString = "none";
    c.LanguageName = emitted.LanguageName;
    if (encoding == ostel::platform::StringEncoding::Utf8) {
      c.ExternalNameUtf8 = emitted.ExternalName;
    } else {
      c.ExternalNameUtf32 = emitted.ExternalName;
    }
    const auto* type = emitted.FunctionType;
    c.Variadic = type->IsVariadic();
    c.Effects = FunctionEffectsContract{emitted.TouchesShared, emitted.MaySuspend};
    // An intrinsic is known by its name alone: a contract that also gave it a signature would not
    // be read back.
    if (type->IntrinsicKind() != ts::IntrinsicKind::None) {
      c.Intrinsic = ts::String(type->IntrinsicKind());
      return c;
    }
    const auto& parameters = type->Parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const auto* parameter = parameters[i];
      const ts::ParameterPassingMode mode =
          i < emitted.ParameterModes.size() ? emitted.ParameterModes[i] : parameter->Mode;
      ParameterContract p;
      if (i < emitted.ParameterNames.size()) p.Name = emitted.ParameterNames[i];
      // A constant pointer is spelled by the mode the contract states, so that the two always
      // agree when the file is read back.
      auto r = ParameterReference(parameter->Type, mode);
      if (!r) return r.Err();
      p.Type = std::move(*r);
      p.PassingMode = mode == ts::ParameterPassingMode::ByConstantValue     ? "call_by_constant_value"
                      : mode == ts::ParameterPassingMode::ByConstantAddress ? "call_by_constant_address"
                                                                            : "call_by_value";
      c.Parameters.push_back(std::move(p));
    }
    auto result = Reference(type->ReturnType() ? type->ReturnType() : ts::VoidType());
    if (!result) return result.Err();
    c.ReturnType = std::move(*result);
    if (const auto* domain = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(type->FailsDomain())) {
      const std::string name = domain->DomainName().empty() ? domain->String() : domain->DomainName();
      // A domain of another contract: the failures the function returns carry the id this build
      // gave it, which the importer's build gives another, so the file records this one.
      if (NoteForeign(domain, name)) borrowed_.insert_or_assign(name, domain->DomainId());
      c.Errors = FunctionErrorsContract{"", name};
    }
    return c;
  }

 private:
  TypeReferenceContract Named(const ts::TypeDescriptor* type, const std::string& name) {
    NoteForeign(type, name);
    TypeReferenceContract r = Kind("named");
    r.Name = name;
    return r;
  }

  // A type of another contract (its descriptor carries the external origin) whose spelling names
  // its library and type: the importer resolves it through that contract. Whether it was one.
  bool NoteForeign(const ts::TypeDescriptor* type, const std::string& name) {
    if (!type->HasOrigin(ts::DataTypeOrigin::External)) return false;
    const auto dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.find('.', dot + 1) != std::string::npos) {
      return false;
    }
    if (name.substr(0, dot) == libraryName_) return false;
    foreign_.insert(name);
    return true;
  }

  const ts::TypeRegistry& registry_;
  std::string libraryName_;
  std::set<std::string> foreign_;
  std::map<std::string, std::int64_t> borrowed_;
};

bool IsArrayConstant(const EmittedConstant& constant) {
  return constant.Value.type() == typeid(ts::ArrayConstantValue) ||
         (constant.DataType != nullptr && constant.DataType->IsArray());
}

}  // namespace

std::string dynamicArrayCanonicalSpelling(const ts::TypeDescriptor* type) {
  const auto tensor = ts::TensorClassOf(type);
  std::string out = tensor == ts::TensorClass::Vector ? "vector of " : tensor == ts::TensorClass::Matrix ? "matrix of " : "array of ";
  const ts::TypeDescriptor* element = nullptr;
  if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type)) element = dynamic->ElementType();
  if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type)) element = array->ElementType();
  return out + ts::OrUnknown(element)->String();
}

Result<Json> emitConstantValue(const std::any& value) {
  auto signed64 = [](std::int64_t v) -> Json {
    if (v >= -kExactDoubleLimit && v <= kExactDoubleLimit) return Json(v);
    return Json(std::to_string(v));
  };
  auto unsigned64 = [](std::uint64_t v) -> Json {
    if (v <= static_cast<std::uint64_t>(kExactDoubleLimit)) return Json(v);
    return Json(std::to_string(v));
  };
  if (const auto* v = std::any_cast<bool>(&value)) return Json(*v);
  if (const auto* v = std::any_cast<std::int8_t>(&value)) return Json(*v);
  if (const auto* v = std::any_cast<std::int16_t>(&value)) return Json(*v);
  if (const auto* v = std::any_cast<std::int32_t>(&value)) return Json(*v);
  if (const auto* v = std::any_cast<long>(&value)) return signed64(*v);
  if (const auto* v = std::any_cast<long long>(&value)) return signed64(*v);
  if (const auto* v = std::any_cast<std::uint8_t>(&value)) return Json(*v);
  if (const auto* v = std::any_cast<std::uint16_t>(&value)) return Json(*v);
  if (const auto* v = std::any_cast<std::uint32_t>(&value)) return Json(*v);
  if (const auto* v = std::any_cast<unsigned long>(&value)) return unsigned64(*v);
  if (const auto* v = std::any_cast<unsigned long long>(&value)) return unsigned64(*v);
  auto real = [](double d) -> Result<Json> {
    if (!std::isfinite(d)) return NewError(Format("contract emission does not support the non-finite value %v", d));
    return Json(d);
  };
  if (const auto* v = std::any_cast<double>(&value)) return real(*v);
  if (const auto* v = std::any_cast<float>(&value)) return real(static_cast<double>(*v));
  if (const auto* v = std::any_cast<std::string>(&value)) return Json(*v);
  return NewError(Format("contract emission does not support constant value of type %s", ValueFormName(value)));
}

Error validateEmittedReferenceClosure(const LibraryContractFile& file, const std::set<std::string>& foreignNames) {
  if (file.Libraries.empty()) return nullptr;
  const LibraryContractEntry& library = file.Libraries.front();
  std::set<std::string> exported;
  for (const auto& type : Items(library.Contract.Types)) exported.insert(type.Name);
  const std::string prefix = library.Name + ".";
  auto admitted = [&](const std::string& name) {
    if (exported.contains(name) || foreignNames.contains(name)) return true;
    return name.starts_with(prefix) && exported.contains(name.substr(prefix.size()));
  };
  // References are walked with an explicit stack: their depth is the nesting of the types.
  auto check = [&](const TypeReferenceContract* reference, const std::string& owner) -> Error {
    std::vector<const TypeReferenceContract*> stack{reference};
    while (!stack.empty()) {
      const TypeReferenceContract* r = stack.back();
      stack.pop_back();
      if (r == nullptr) continue;
      if (r->Kind == "named" && !admitted(r->Name)) {
        return NewInteropError(kUnexportedSurfaceType, nullptr, library.Name, r->Name, owner);
      }
      if (r->Element) stack.push_back(&*r->Element);
      if (r->To) stack.push_back(&*r->To);
    }
    return nullptr;
  };
  auto optional = [](const std::optional<TypeReferenceContract>& r) { return r ? &*r : nullptr; };
  for (const auto& type : Items(library.Contract.Types)) {
    for (const auto& field : type.Fields) {
      if (Error err = check(&field.Type, type.Name)) return err;
    }
    for (const auto& [architecture, variant] : type.Variants) {
      for (const auto& field : variant.Fields) {
        if (Error err = check(&field.Type, type.Name)) return err;
      }
    }
    for (const auto* r : {optional(type.BaseType), optional(type.ElementType), optional(type.Type)}) {
      if (Error err = check(r, type.Name)) return err;
    }
    for (const auto& field : type.BitFields) {
      if (Error err = check(&field.Type, type.Name)) return err;
    }
    for (const auto& dimension : type.Dimensions) {
      if (Error err = check(&dimension.IndexType, type.Name)) return err;
    }
  }
  for (const auto& function : Items(library.Contract.Functions)) {
    for (const auto& parameter : function.Parameters) {
      if (Error err = check(&parameter.Type, function.LanguageName)) return err;
    }
    if (Error err = check(&function.ReturnType, function.LanguageName)) return err;
    if (function.Errors && !function.Errors->Domain.empty()) {
      TypeReferenceContract domain = Kind("named");
      domain.Name = function.Errors->Domain;
      if (Error err = check(&domain, function.LanguageName)) return err;
    }
  }
  for (const auto& constant : Items(library.Contract.Constants)) {
    if (Error err = check(&constant.Type, constant.Name)) return err;
  }
  return nullptr;
}

Result<LibraryContractFile> EmitLibraryContractFile(const std::string& libraryName, const std::string& language,
                                                    const std::vector<EmittedType>& types,
                                                    const std::vector<EmittedFunction>& functions,
                                                    const std::vector<EmittedConstant>& constants,
                                                    const std::string& initializer,
                                                    ostel::platform::StringEncoding encoding,
                                                    const std::vector<std::string>& requiredLibraries,
                                                    const ts::TypeRegistry& registry) {
  contractEmitter emitter(registry, libraryName);
  LibraryContractEntry library;
  library.Name = libraryName;
  library.Language = language;
  library.Type = "external";
  library.ImportProtected = true;
  LibraryContract& contract = library.Contract;
  contract.Link.Static.Flags.emplace();
  contract.Link.Shared.Flags.emplace();
  for (const auto& type : types) {
    auto made = emitter.Exported(type.Name, type.DataType);
    if (!made) return made.Err();
    Items(contract.Types).push_back(std::move(*made));
  }
  for (const auto& constant : constants) {
    if (IsArrayConstant(constant)) continue;
    const ts::TypeDescriptor* type = ts::OrUnknown(constant.DataType);
    // A constant the reader would refuse must not make the whole file unreadable.
    if (!isSupportedConstantContractType(type)) {
      return NewError(Format("contract emission does not support constant '%v' of type '%v'", constant.Name,
                             type->String()));
    }
    auto reference = emitter.Reference(type);
    if (!reference) return reference.Err();
    if (const auto* d = std::any_cast<double>(&constant.Value); d && !std::isfinite(*d)) {
      return NewError(
          Format("contract emission does not support the non-finite constant value %v of '%v'", *d, constant.Name));
    }
    if (const auto* f = std::any_cast<float>(&constant.Value); f && !std::isfinite(*f)) {
      return NewError(
          Format("contract emission does not support the non-finite constant value %v of '%v'", *f, constant.Name));
    }
    auto value = emitConstantValue(constant.Value);
    if (!value) return NewError(Format("constant '%v': %v", constant.Name, value.Err()));
    ConstantContract c;
    c.Name = constant.Name;
    c.Type = std::move(*reference);
    c.Value = std::move(*value);
    Items(contract.Constants).push_back(std::move(c));
  }
  contract.Functions.emplace();
  for (const auto& function : functions) {
    if (function.FunctionType == nullptr) {
      return NewError(Format("contract emission: published function %q in library %q has no function type",
                             function.LanguageName, libraryName));
    }
    auto made = emitter.Function(function, encoding);
    if (!made) return made.Err();
    contract.Functions->push_back(std::move(*made));
  }
  contract.Initializer = initializer;
  contract.Requires = requiredLibraries;
  contract.BorrowedDomainIds = emitter.BorrowedDomainIds();

  LibraryContractFile file;
  file.Description = std::string(kEmittedContractDescription);
  file.Libraries.push_back(std::move(library));
  if (Error err = validateEmittedReferenceClosure(file, emitter.ForeignNames())) return err;
  return file;
}

}  // namespace vorn::interop
