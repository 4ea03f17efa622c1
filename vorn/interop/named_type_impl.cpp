// How a type contract of each kind becomes a type descriptor.
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vorn/interop/error.h"
#include "vorn/interop/resolver_impl.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

namespace {

// Quoted in a diagnostic where a literal's name would go, when an enum or an error domain lists no
// literals and so has no name to quote.
constexpr std::string_view kEmpty = "<empty>";
// Adding 1 to this value overflows, so bitsets and bitrecords refuse it as an upper bound before
// they compute a width.
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// What every kind's builder needs.
struct typeBuild {
  // The members are references, and name refers to a local string of resolveContractType, so an
  // instance must not outlive that call.
  contractTypeResolver& resolver;
  const LibraryContractEntry& library;
  TypeContract& contract;
  std::string_view reportingFunction;
  const std::string& name;  // the qualified type name
  ts::DataTypeOrigin origin;

  // Puts the type's and the library's names before the given arguments. Failures whose message
  // starts with a literal or a field call NewInteropError directly, because their arguments come
  // in another order.
  template <class... A>
  Error Fail(Failure code, A&&... args) const {
    return NewInteropError(code, nullptr, name, library.Name, std::forward<A>(args)...);
  }
  Result<const ts::TypeDescriptor*> Reference(const TypeReferenceContract& reference) const {
    return resolveContractTypeReference(resolver, library, reportingFunction, &reference, false);
  }
  // Fields of records and bitrecords report their failures in the record's name.
  Result<const ts::TypeDescriptor*> FieldReference(const TypeReferenceContract& reference) const {
    return resolveContractTypeReference(resolver, library, name, &reference, false);
  }
};

using Built = Result<const ts::TypeDescriptor*>;

// The set spans the element type's whole domain, from low to high. The two tests are separate so
// that float64 is refused as not ordinal and int64 as ordinal but not finite.
Built BuildSet(const typeBuild& b) {
  if (!b.contract.ElementType) return b.Fail(kMissingSetElementType);
  auto element = b.Reference(*b.contract.ElementType);
  if (!element) return element;
  if (!(*element)->IsOrdinal()) return b.Fail(kNonOrdinalSetElement, (*element)->String());
  auto [low, high, finite] = ts::OrdinalDomainBounds(*element);
  if (!finite) return b.Fail(kInfiniteSetElement, (*element)->String());
  return static_cast<const ts::TypeDescriptor*>(
      ts::NewSetTypeDescriptor(b.resolver.Arena(), b.name, *element, low, high, b.origin, b.resolver.Abi()));
}

Built BuildEnum(const typeBuild& b) {
  if (b.contract.Literals.empty()) return NewInteropError(kInvalidEnumLiteral, nullptr, kEmpty, b.name, b.library.Name);
  const ts::TypeDescriptor* base = nullptr;
  if (b.contract.BaseType) {
    auto resolved = b.Reference(*b.contract.BaseType);
    if (!resolved) return resolved;
    base = *resolved;
  } else {
    // Without a stated base type the enum is stored as int32.
    base = b.resolver.typeRegistry->BuiltInDataType("int32");
  }
  if (!base->IsIntegral()) return b.Fail(kNonIntegralEnumBase);
  std::vector<std::string> literals;
  // Names are compared after trimming and with case kept, so " B" and "B" collide while "b" and
  // "B" do not. The diagnostic quotes the second name as the contract wrote it.
  std::set<std::string, std::less<>> seen;
  for (const auto& literal : b.contract.Literals) {
    const std::string_view trimmed = TrimText(literal.Name);
    if (trimmed.empty() || !seen.emplace(trimmed).second) {
      return NewInteropError(kInvalidEnumLiteral, nullptr, literal.Name, b.name, b.library.Name);
    }
    literals.emplace_back(trimmed);
  }
  return static_cast<const ts::TypeDescriptor*>(
      ts::NewEnumTypeDescriptor(b.resolver.Arena(), b.name, std::move(literals), base, b.origin, b.resolver.Abi()));
}

// Each dimension passes its checks in turn and joins the list before the next one is looked at, so
// the first bad dimension decides the diagnostic.
Built BuildArray(const typeBuild& b) {
  if (!b.contract.ElementType) return b.Fail(kMissingArrayElementType);
  if (b.contract.Dimensions.empty()) return b.Fail(kMissingArrayDimensions);
  auto element = b.Reference(*b.contract.ElementType);
  if (!element) return element;
  std::vector<ts::ArrayDimensionSpecification> dimensions;
  for (const auto& d : b.contract.Dimensions) {
    auto index = b.Reference(d.IndexType);
    if (!index) return index;
    const ts::TypeDescriptor* indexType = *index;
    if (!indexType->IsOrdinal()) return b.Fail(kNonOrdinalDimensionIndex, indexType->String());
    if (d.UpperBound < d.LowerBound) return b.Fail(kInvalidDimensionBounds, d.LowerBound, d.UpperBound);
    auto [low, high, finite] = ts::OrdinalDomainBounds(indexType);
    // Asked before the domain checks below, because the domain check rejects even 0 for int64;
    // without this test an int64 index would be reported as a bound out of range rather than as an
    // infinite index type.
    if (!finite) return b.Fail(kInfiniteDimensionIndex, indexType->String());
    if (!ts::IsValueInOrdinalDomain(d.LowerBound, indexType)) {
      return b.Fail(kDimensionLowerBoundOutsideDomain, d.LowerBound, indexType->String());
    }
    if (!ts::IsValueInOrdinalDomain(d.UpperBound, indexType)) {
      return b.Fail(kDimensionUpperBoundOutsideDomain, d.UpperBound, indexType->String());
    }
    // The subtraction is unsigned because the signed one could overflow. Bounds 1 and 2 give 2.
    // The full int64 range wraps to 0, and a range from the smallest int64 to 0 turns negative, so
    // the test for span <= 0 catches both.
    const auto span = static_cast<std::int64_t>(static_cast<std::uint64_t>(d.UpperBound) -
                                                static_cast<std::uint64_t>(d.LowerBound) + 1);
    if (span <= 0) return b.Fail(kUnsupportedDimensionSpan, span);
    // Bounds narrower than the index type's domain are kept in an unnamed subrange with the origin
    // of that index type. For a four-literal enum, 1..2 makes one and 0..3 does not.
    if (d.LowerBound != low || d.UpperBound != high) {
      indexType = ts::NewSubrangeTypeDescriptor(b.resolver.Arena(), "", indexType, d.LowerBound, d.UpperBound,
                                                indexType->Origin(), b.resolver.Abi());
    }
    // Added before the size is computed, so the size covers the dimensions up to this one and a
    // refusal names the span of the dimension that crossed the limit.
    dimensions.push_back(ts::ArrayDimensionSpecification{indexType, d.LowerBound, span, ts::ValueSourceRole::Literal, ""});
    // An array must have a storable size: the type system cannot lay out a larger one.
    if (!b.resolver.typeRegistry->StaticArrayByteSize(*element, b.contract.Packed, dimensions).second) {
      return b.Fail(kUnsupportedDimensionSpan, span);
    }
  }
  return static_cast<const ts::TypeDescriptor*>(ts::NewArrayTypeDescriptorWithDimensions(
      b.resolver.Arena(), b.name, *element, b.contract.Packed, b.origin, b.resolver.Abi(), std::move(dimensions)));
}

Built BuildBitset(const typeBuild& b) {
  if (!b.contract.LowerBound || !b.contract.UpperBound) return b.Fail(kMissingBitsetBounds);
  const std::int64_t lower = *b.contract.LowerBound, upper = *b.contract.UpperBound;
  // The width is upper + 1, so the largest upper bound has no width.
  if (lower != 0 || upper < 0 || upper == kMaxInt64) return b.Fail(kInvalidBitsetBounds, lower, upper);
  // The bounds count bit positions and include both ends, so 0..0 is a bitset of width 1.
  return static_cast<const ts::TypeDescriptor*>(
      ts::NewBitsetTypeDescriptor(b.resolver.Arena(), b.name, upper + 1, b.origin, b.resolver.Abi()));
}

// Hands back through layout the layout contract that belongs to the fields it used. The caller
// must validate that one, since a variant brings its own fields, packing and layout.
Built BuildRecord(const typeBuild& b, const std::optional<TypeLayoutContract>*& layout) {
  const std::vector<TypeFieldContract>* fields = &b.contract.Fields;
  bool packed = b.contract.Packed;
  layout = &b.contract.Layout;
  if (!b.contract.Variants.empty()) {
    // Once a contract has variants, its top-level fields, packing and layout are not used, even
    // when the target architecture has no variant; that case is refused.
    auto it = b.contract.Variants.find(b.resolver.architecture);
    if (it == b.contract.Variants.end()) return b.Fail(kNoVariantForArchitecture, b.resolver.architecture);
    fields = &it->second.Fields;
    packed = it->second.Packed;
    layout = &it->second.Layout;
  }
  // The rule is stricter for fields than for standalone values: a C wide integer of width 100
  // resolves on arm64 by itself, but a record field of that type is refused.
  const bool cOnArm64 = libraryLanguageIs(b.library, "c") && b.resolver.architecture == "arm64";
  std::vector<ts::StructureField*> made;
  std::set<std::string, std::less<>> seen;
  for (const auto& field : *fields) {
    const std::string_view trimmed = TrimText(field.Name);
    if (trimmed.empty() || !seen.emplace(trimmed).second) {
      return NewInteropError(kInvalidFieldContract, nullptr, field.Name, b.name, b.library.Name);
    }
    auto type = b.FieldReference(field.Type);
    if (!type) return type;
    if ((*type)->IsWideInteger() && cOnArm64) {
      return NewInteropError(kWideIntegerFieldAcrossCOnArm64, nullptr, trimmed, b.name, b.library.Name);
    }
    made.push_back(ts::NewStructureField(b.resolver.Arena(), std::string(trimmed), *type));
  }
  return static_cast<const ts::TypeDescriptor*>(
      ts::NewStructureTypeDescriptor(b.resolver.Arena(), b.name, made, packed, b.origin, b.resolver.Abi()));
}

// The bounds are compared with each other before the base type is resolved, so reversed bounds are
// reported even if the base is also bad. Equal bounds are accepted and give a domain of one value.
Built BuildSubrange(const typeBuild& b) {
  if (!b.contract.BaseType) return b.Fail(kMissingSubrangeBaseType);
  if (!b.contract.LowerBound || !b.contract.UpperBound) return b.Fail(kMissingSubrangeBounds);
  const std::int64_t lower = *b.contract.LowerBound, upper = *b.contract.UpperBound;
  if (upper < lower) return b.Fail(kInvalidSubrangeBounds, lower, upper);
  auto base = b.Reference(*b.contract.BaseType);
  if (!base) return base;
  if (!(*base)->IsOrdinal()) return b.Fail(kNonOrdinalSubrangeBase);
  // This also turns away bases without a finite domain, so no separate test for that is made: over
  // int64 the lower bound 0 already fails here. Over uint8 the bounds 0..256 pass this line and
  // fail the next.
  if (!ts::IsValueInOrdinalDomain(lower, *base)) return b.Fail(kSubrangeLowerBoundOutsideDomain, lower, (*base)->String());
  if (!ts::IsValueInOrdinalDomain(upper, *base)) return b.Fail(kSubrangeUpperBoundOutsideDomain, upper, (*base)->String());
  return static_cast<const ts::TypeDescriptor*>(
      ts::NewSubrangeTypeDescriptor(b.resolver.Arena(), b.name, *base, lower, upper, b.origin, b.resolver.Abi()));
}

// The layout comes from the field types, not from the contract's numbers: widths are added up and
// compared with the stated width, the descriptor is made, and its derived windows are then
// compared with the stated ones.
Built BuildBitrecord(const typeBuild& b) {
  if (!b.contract.LowerBound || !b.contract.UpperBound) return b.Fail(kMissingBitrecordBounds);
  const std::int64_t lower = *b.contract.LowerBound, upper = *b.contract.UpperBound;
  if (lower != 0 || upper < 0 || upper == kMaxInt64) return b.Fail(kInvalidBitrecordBounds, lower, upper);
  if (b.contract.BitFields.empty()) return b.Fail(kMissingBitFields);
  std::vector<ts::BitrecordFieldSpec> specs;
  std::set<std::string, std::less<>> seen;
  std::int64_t sum = 0;
  for (const auto& field : b.contract.BitFields) {
    const std::string_view trimmed = TrimText(field.Name);
    if (trimmed.empty() || !seen.emplace(trimmed).second) {
      return NewInteropError(kInvalidBitField, nullptr, field.Name, b.name, b.library.Name);
    }
    auto type = b.FieldReference(field.Type);
    if (!type) return type;
    // The width follows from the type's domain: a bool takes 1 bit and a subrange 0..127 takes 7.
    // A plain int32 is not admissible.
    auto [width, admissible] = ts::BitrecordFieldTypeWidth(*type);
    if (!admissible) {
      return NewInteropError(kInadmissibleBitFieldType, nullptr, trimmed, b.name, b.library.Name, (*type)->String());
    }
    // The contract's offset and width are left out of the specification on purpose of the
    // comparison below, which would prove nothing if they were fed in.
    specs.push_back(ts::BitrecordFieldSpec{std::string(trimmed), *type, 0});
    // Wide bitset fields could overflow the sum; such a sum cannot match any width anyway.
    if (__builtin_add_overflow(sum, width, &sum)) sum = kMaxInt64;
  }
  // The fields must fill the record exactly. With bounds 0..7, widths 1 and 7 sum to 8 and pass,
  // while 1 and 6 sum to 7 and are refused.
  if (sum != upper + 1) return b.Fail(kBitrecordWidthMismatch, upper + 1, sum);
  const auto* made =
      ts::NewBitrecordTypeDescriptor(b.resolver.Arena(), b.name, upper + 1, specs, b.origin, b.resolver.Abi());
  // Fields are paired by position, which relies on the specifications having been added in
  // contract order, one for each bit field. After a 1-bit field, the next one derives offset 1, so
  // a stated offset of 2 is refused.
  const auto derived = made->Fields();
  for (std::size_t i = 0; i < derived.size() && i < b.contract.BitFields.size(); ++i) {
    const auto& stated = b.contract.BitFields[i];
    if (derived[i]->BitOffset() != stated.BitOffset || derived[i]->BitWidth() != stated.BitWidth) {
      return NewInteropError(kBitFieldWindowMismatch, nullptr, derived[i]->FieldName(), b.name, b.library.Name,
                             stated.BitOffset, stated.BitWidth, derived[i]->BitOffset(), derived[i]->BitWidth());
    }
  }
  return static_cast<const ts::TypeDescriptor*>(made);
}

// The checks go from the narrowest rule on: the minimum of 65 bits, then the storage limit for any
// target, then the C rule for arm64. A width that breaks both of the last two is reported as too
// large.
Built BuildWideInteger(const typeBuild& b) {
  const std::int64_t width = b.contract.Width;
  if (width < 65) return b.Fail(kWideIntegerTooNarrow, width);
  if (!b.resolver.typeRegistry->StaticBitSequenceByteSize(width).second) {
    return b.Fail(kWideIntegerTooLarge, b.resolver.typeRegistry->StaticObjectSizeLimit(), width);
  }
  // Exactly 128 bits still passes. A width of 256 is refused for a C library on arm64 but resolves
  // for the same library on amd64.
  if (libraryLanguageIs(b.library, "c") && b.resolver.architecture == "arm64" && width > 128) {
    return b.Fail(kWideIntegerAcrossCOnArm64, width);
  }
  return static_cast<const ts::TypeDescriptor*>(ts::NewWideIntegerTypeDescriptor(
      b.resolver.Arena(), b.name, width, b.contract.Signed, b.origin, b.resolver.Abi()));
}

Built BuildDynamicArray(const typeBuild& b) {
  if (!b.contract.ElementType) return b.Fail(kMissingArrayElementType);
  auto element = b.Reference(*b.contract.ElementType);
  if (!element) return element;
  return static_cast<const ts::TypeDescriptor*>(
      ts::NewDynamicArrayTypeDescriptor(b.resolver.Arena(), b.name, *element, b.origin, b.resolver.Abi()));
}

}  // namespace

namespace {

// Maps the id a Vorn library's own build gave a domain onto the id this build gave it (540 outside
// 1..last, 541 for an id the library records for another domain too).
Error recordLibraryDomainId(contractTypeResolver& resolver, const LibraryContractEntry& library,
                            std::string_view qualifiedName, std::int64_t recorded, std::int32_t own, std::int64_t last,
                            std::string_view reason) {
  // The range is checked while the id is still 64 bits wide, since the cast below could otherwise
  // turn a large id into a valid-looking small one.
  if (recorded < 1 || recorded > last) {
    return NewInteropError(kLibraryDomainIdOutOfRange, nullptr, qualifiedName, library.Name, recorded, last, reason);
  }
  // The map is kept per library name, so two libraries may record the same id. Within one library
  // emplace leaves the first entry in place and the second use of an id is an error.
  auto& ids = resolver.libraryDomainIds[library.Name];
  if (!ids.emplace(static_cast<std::int32_t>(recorded), own).second) {
    return NewInteropError(kLibraryDomainIdRepeated, nullptr, qualifiedName, library.Name, recorded);
  }
  return nullptr;
}

}  // namespace

// Resolving the name first is what gives the domain its id in this build; that id is then stored
// against the one the library recorded. The first failure ends the loop.
Error resolveBorrowedDomainIds(contractTypeResolver& resolver, const LibraryContractEntry& library) {
  for (const auto& [name, recorded] : library.Contract.BorrowedDomainIds) {
    auto resolved = resolveContractNamedType(resolver, library, kBorrowedDomainIdsFunction, TrimText(name));
    if (!resolved) return resolved.Err();
    const auto* domain = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(*resolved);
    if (domain == nullptr || !(*resolved)->IsErrorDomain()) {
      return NewInteropError(kNotAnErrorDomain, nullptr, kBorrowedDomainIdsFunction, library.Name, (*resolved)->String());
    }
    // The library's build numbered a borrowed domain among the contracts' domains.
    if (Error err = recordLibraryDomainId(resolver, library, domain->DomainName(), recorded, domain->DomainId(),
                                          kLastContractDomainId,
                                          "a domain a library borrows has an id of the range that contracts use")) {
      return err;
    }
  }
  return nullptr;
}

// Literals are checked before an id is taken, so a refused list of codes uses up no number. Codes
// follow the same trimming and duplicate rules as enum literals.
Result<const ts::TypeDescriptor*> resolveErrorDomainTypeContract(contractTypeResolver& resolver,
                                                                 const LibraryContractEntry& library,
                                                                 const TypeContract& contract,
                                                                 std::string_view qualifiedName,
                                                                 ts::DataTypeOrigin origin) {
  auto refuse = [&](std::string_view code) {
    return NewInteropError(kInvalidErrorDomainCode, nullptr, code, qualifiedName, library.Name);
  };
  if (contract.Literals.empty()) return refuse(kEmpty);
  std::vector<std::string> codes;
  std::set<std::string, std::less<>> seen;
  for (const auto& literal : contract.Literals) {
    const std::string_view trimmed = TrimText(literal.Name);
    if (trimmed.empty() || !seen.emplace(trimmed).second) return refuse(literal.Name);
    codes.emplace_back(trimmed);
  }
  // Ids are handed out in the order domains are resolved, from a count held by the resolver and so
  // shared by its libraries. The first domain gets kFirstContractDomainId itself.
  const std::int64_t id = std::int64_t{kFirstContractDomainId} + resolver.errorDomainCount;
  ++resolver.errorDomainCount;
  if (id > kLastContractDomainId) {
    return NewInteropError(kErrorDomainRangeExceeded, nullptr, qualifiedName, library.Name,
                           kLastContractDomainId - kFirstContractDomainId + 1);
  }
  if (contract.LibraryDomainId) {
    // The library's failure words carry this id; the importer rewrites it into the one made here.
    if (Error err = recordLibraryDomainId(resolver, library, qualifiedName, *contract.LibraryDomainId,
                                          static_cast<std::int32_t>(id), kLastLibraryDomainId,
                                          "a library numbers its own domains below the range that contracts use")) {
      return err;
    }
  }
  return static_cast<const ts::TypeDescriptor*>(ts::NewErrorDomainTypeDescriptor(
      resolver.Arena(), std::string(qualifiedName), static_cast<std::int32_t>(id), std::move(codes),
      resolver.typeRegistry->BuiltInDataType("int32"), origin | ts::DataTypeOrigin::External, resolver.Abi()));
}

// Turns one contract into a descriptor: its kind picks a builder, then the layout and the
// fingerprint are checked against the result. The contract is not const because the fingerprint
// step may write the computed value back into it.
Result<const ts::TypeDescriptor*> resolveContractType(contractTypeResolver& resolver,
                                                      const LibraryContractEntry& library, TypeContract& contract,
                                                      std::string_view reportingFunction) {
  const std::string name = qualifiedTypeName(library.Name, contract.Name);
  auto origin = libraryLanguageOrigin(library.Language, library.Name);
  if (!origin) return origin.Err();
  const typeBuild b{resolver, library, contract, reportingFunction, name, *origin};
  const std::string kind = LowerText(TrimText(contract.Kind));

  // Returns before the layout and fingerprint steps, so neither applies to an error domain.
  if (kind == "error_domain") return resolveErrorDomainTypeContract(resolver, library, contract, name, *origin);
  // An alias makes no descriptor of its own: it returns its target's, and a fingerprint stated on
  // the alias is held against that target. A layout stated on it is not looked at.
  if (kind == "alias") {
    if (!contract.Type) return b.Fail(kAliasWithoutTarget);
    auto target = b.Reference(*contract.Type);
    if (!target) return target;
    if (auto err = applyTypeFingerprintContract(contract, *target, name, library.Name)) return err;
    return target;
  }

  // A pointer, so that BuildRecord can redirect it to the chosen variant's layout. It must be read
  // after build() has run.
  const std::optional<TypeLayoutContract>* layout = &contract.Layout;
  auto build = [&]() -> Built {
    if (kind == "record") return BuildRecord(b, layout);
    if (kind == "enum") return BuildEnum(b);
    if (kind == "set") return BuildSet(b);
    if (kind == "bitset") return BuildBitset(b);
    if (kind == "subrange") return BuildSubrange(b);
    if (kind == "bitrecord") return BuildBitrecord(b);
    if (kind == "array") return BuildArray(b);
    if (kind == "dynamic_array") return BuildDynamicArray(b);
    if (kind == "wide_integer") return BuildWideInteger(b);
    return NewInteropError(kUnsupportedTypeKind, nullptr, contract.Kind, name, library.Name);
  };
  Built built = build();
  if (!built) return built;
  // Layout goes first, so a type that fails both checks is reported for its layout, and no
  // fingerprint is written into a contract whose layout is wrong.
  if (auto err = validateTypeLayoutContract(*layout, name, library.Name, *built)) return err;
  if (auto err = applyTypeFingerprintContract(contract, *built, name, library.Name)) return err;
  return built;
}

}  // namespace vorn::interop
