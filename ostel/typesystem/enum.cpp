/*
 * Builds immutable descriptors for enumerations and error domains, two kinds of type that both
 * amount to an ordered list of names stored in a base type. The factories fill in a missing base
 * type and place the descriptor in the caller's arena, which then hands out const pointers. Both
 * descriptor classes pass size, alignment, ordinal lookup and most of their equality test to one
 * shared helper, so the two kinds number their names in the same way. The none domain stands
 * apart: it is a static object that needs neither arena nor ABI.
 */
#include "ostel/typesystem/enum.h"

#include <map>

#include "ostel/support/format.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

// Puts a comma between items only, so {"a", "b"} gives "a,b" and an empty list gives an empty
// string. The result becomes part of printed type names.
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

// What enumerations and error domains share: literals with their ordinals over a base type.
struct Literals {
  // The base must not be null, because its size and alignment are read here and kept. The
  // factories see to that through BaseOrInt32.
  Literals(std::vector<std::string> list, const TypeDescriptor* base)
      : Literals_(std::move(list)), BaseType_(base), Size_(base->Size()), Alignment_(base->Alignment()) {
    // emplace leaves an existing key alone, yet the position still advances: {"a", "b", "a", "c"}
    // gives a=0, b=1 and c=3, while the list itself keeps all four entries.
    for (std::size_t i = 0; i < Literals_.size(); ++i) ordinalMap.emplace(Literals_[i], static_cast<std::int64_t>(i));
  }

  // The flag is what tells an unknown literal from the first one, since both come back with the
  // number 0.
  std::pair<std::int64_t, bool> Ordinal(const std::string& literal) const {
    auto it = ordinalMap.find(literal);
    if (it == ordinalMap.end()) return {0, false};
    return {it->second, true};
  }

  // Base types are compared with Equal rather than by address, as two types made without a base
  // each get their own int32. The order of the literals counts: (a,b) differs from (b,a).
  bool SameAs(const Literals& other) const { return BaseType_->Equal(other.BaseType_) && Literals_ == other.Literals_; }

  std::vector<std::string> Literals_;
  const TypeDescriptor* BaseType_;
  std::int64_t Size_;
  std::int64_t Alignment_;
  std::map<std::string, std::int64_t> ordinalMap;
};

class enumTypeDescriptor final : public EnumTypeDescriptor {
 public:
  enumTypeDescriptor(std::string name, std::vector<std::string> literals, const TypeDescriptor* base,
                     DataTypeOrigin origin)
      : EnumTypeDescriptor(DataTypeKind::Enum, origin), EnumName_(std::move(name)), data_(std::move(literals), base) {}

  std::int64_t Alignment() const override { return data_.Alignment_; }
  std::int64_t Size() const override { return data_.Size_; }
  std::string String() const override { return EnumName_.empty() ? EnumDataTypeName() : EnumName_; }
  // Enumerations match by name as well as content, so two with the same literals but different
  // names are different types. The origin plays no part.
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* e = dynamic_cast<const enumTypeDescriptor*>(other);
    return e != nullptr && e->EnumName_ == EnumName_ && data_.SameAs(e->data_);
  }
  const TypeDescriptor* BaseType() const override { return data_.BaseType_; }
  // The structural form, such as "(a,b)". String falls back to it when the enumeration has no
  // name.
  std::string EnumDataTypeName() const override { return support::Format("(%s)", Joined(data_.Literals_)); }
  std::string EnumName() const override { return EnumName_; }
  std::vector<std::string> Literals() const override { return data_.Literals_; }
  std::pair<std::int64_t, bool> Ordinal(const std::string& literal) const override { return data_.Ordinal(literal); }

 private:
  std::string EnumName_;
  // The struct keyword is required, because the method Literals() hides the type of the same name
  // inside this class.
  struct Literals data_;
};

class errorDomainTypeDescriptor final : public ErrorDomainTypeDescriptor {
 public:
  errorDomainTypeDescriptor(std::string name, std::int32_t id, std::vector<std::string> codes, const TypeDescriptor* base,
                            DataTypeOrigin origin)
      : ErrorDomainTypeDescriptor(DataTypeKind::ErrorDomain, origin),
        DomainName_(std::move(name)),
        DomainId_(id),
        data_(std::move(codes), base) {}

  std::int64_t Alignment() const override { return data_.Alignment_; }
  std::int64_t Size() const override { return data_.Size_; }
  std::string String() const override { return DomainName_.empty() ? EnumDataTypeName() : DomainName_; }
  // Compares the name, the codes in order and the base type; the identifier and the origin are not
  // consulted.
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* d = dynamic_cast<const errorDomainTypeDescriptor*>(other);
    return d != nullptr && d->DomainName_ == DomainName_ && data_.SameAs(d->data_);
  }
  const TypeDescriptor* BaseType() const override { return data_.BaseType_; }
  std::vector<std::string> Codes() const override { return data_.Literals_; }
  std::int32_t DomainId() const override { return DomainId_; }
  std::string DomainName() const override { return DomainName_; }
  // The leading word keeps a nameless domain's text apart from an enumeration's: codes {"x"} print
  // as "error (x)", literals {"x"} as "(x)".
  std::string EnumDataTypeName() const override { return support::Format("error (%s)", Joined(data_.Literals_)); }
  std::string EnumName() const override { return DomainName_; }
  std::vector<std::string> Literals() const override { return data_.Literals_; }
  std::pair<std::int64_t, bool> Ordinal(const std::string& code) const override { return data_.Ordinal(code); }

 private:
  std::string DomainName_;
  std::int32_t DomainId_;
  struct Literals data_;
};

// The ABI is used only when the base is missing; a base that is given is passed through unchanged.
const TypeDescriptor* BaseOrInt32(TypeArena& arena, const TypeDescriptor* base, const AbiPtr& abi) {
  return base ? base : NewPrimitiveTypeDescriptor(arena, PrimitiveDataType::Int32, abi);
}

}  // namespace

const EnumTypeDescriptor* NewEnumTypeDescriptor(TypeArena& arena, std::string name, std::vector<std::string> literals,
                                                const TypeDescriptor* baseType, DataTypeOrigin origin,
                                                const AbiPtr& abi) {
  return arena.Make<enumTypeDescriptor>(std::move(name), std::move(literals), BaseOrInt32(arena, baseType, abi), origin);
}

const ErrorDomainTypeDescriptor* NewErrorDomainTypeDescriptor(TypeArena& arena, std::string name, std::int32_t domainId,
                                                              std::vector<std::string> codes,
                                                              const TypeDescriptor* baseType, DataTypeOrigin origin,
                                                              const AbiPtr& abi) {
  return arena.Make<errorDomainTypeDescriptor>(std::move(name), domainId, std::move(codes),
                                               BaseOrInt32(arena, baseType, abi), origin);
}

const ErrorDomainTypeDescriptor* NoneDomainType() {
  // Fixed sizes, whatever the target: the none domain exists before any ABI is chosen.
  static const primitiveTypeDescriptor int32(PrimitiveDataType::Int32, 4, 4);
  // Declared after int32 because its constructor reads that object's size and alignment. Statics
  // are destroyed in reverse order, so the base also outlives the domain that points to it.
  static const errorDomainTypeDescriptor none("no__domain", 0, {}, &int32, DataTypeOrigin::Vorn | DataTypeOrigin::BuiltIn);
  return &none;
}

// Recognises the domain by its content instead of comparing with the address from NoneDomainType.
// Name and identifier must both match, since the factory accepts either of them on its own.
bool IsNoneDomain(const TypeDescriptor* t) {
  const auto* d = AsInterface<ErrorDomainTypeDescriptor>(t);
  return d != nullptr && d->DomainId() == 0 && d->DomainName() == "no__domain";
}

}  // namespace ostel::typesystem
