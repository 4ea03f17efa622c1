/*
 * Turns a type into a canonical text and hashes that text into its fingerprint. The payload starts
 * with the printed name, size and alignment, followed by a section that depends on the kind of
 * type. Types nested inside mostly appear by printed name, but version 2 runs the whole process
 * again for the index type of each array dimension. Any change to the text, even in punctuation or
 * field order, changes the digests.
 */
#include "ostel/typesystem/fingerprint.h"

// The plain digest functions, not the provider interface: the first provider fetch loads the
// library's configuration and builds its method store, which costs far more than the few dozen
// short texts a compilation hashes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

using support::Format;

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  constexpr unsigned int length = SHA256_DIGEST_LENGTH;
  SHA256_CTX ctx;
  // Each of these functions returns 1 on success, and the chain stops at the first one that does
  // not.
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(digest, &ctx) != 1) {
    support::RaisePanic(support::NewError("SHA-256 digest is unavailable from the crypto library"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // Each byte gives two digits, high half first: 0xAF becomes "af". The bytes are unsigned, so
  // both indexes stay within 0 to 15, and 32 bytes give 64 digits.
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

namespace {

// Writing a nested type by name instead of by its payload keeps the text finite when a structure
// holds a pointer to itself.
std::string Name(const TypeDescriptor* t) { return OrUnknown(t)->String(); }

// Expects a descriptor that is not null, which the caller ensures with OrUnknown. A kind without a
// branch adds nothing, so int32 stays "int32|size=4;align=4;".
void AppendSection(std::string& out, const TypeDescriptor* t, std::int32_t version) {
  if (t->IsStructure()) {
    const auto* s = AsInterface<StructureTypeDescriptor>(t);
    if (!s) return;
    out += "struct{";
    out += Format("canonical=%s;", s->StructureDataTypeName());
    for (const auto* f : s->Fields()) {
      // Writes name, byte offset, type and size: an int64 field b placed after an int8 gives
      // "field=b:8:int64:8;".
      out += Format("field=%s:%d:%s:%d;", f->FieldName(), f->ByteOffset(), Name(f->DataType()),
                    OrUnknown(f->DataType())->Size());
    }
    out += "}";
  } else if (t->IsArray()) {
    const auto* a = AsInterface<ArrayTypeDescriptor>(t);
    if (!a) return;
    out += "array{";
    out += Format("canonical=%s;", a->ArrayDataTypeName());
    for (std::int64_t i = 0; i < a->DimensionCount(); ++i) {
      // The only place where the versions differ. For bounds 1 to 10, version 1 writes
      // "dim[0]=1..10;" and leaves out the index type, while version 2 adds that type's own
      // version 2 fingerprint.
      if (version == 1) {
        out += Format("dim[%d]=%d..%d;", i, a->DimensionLowerBound(i), a->DimensionUpperBound(i));
      } else {
        out += Format("dim[%d]={index=%s;lower=%d;upper=%d;}", i, TypeFingerprint(a->DimensionIndexType(i), 2),
                      a->DimensionLowerBound(i), a->DimensionUpperBound(i));
      }
    }
    out += "}";
  } else if (t->IsFunction()) {
    const auto* f = AsInterface<FunctionTypeDescriptor>(t);
    if (!f) return;
    out += "function{";
    out += Format("signature=%s;variadic=%t;", t->String(), f->IsVariadic());
    std::int64_t i = 0;
    // A null parameter is written as the unknown type passed by value, the same reading the
    // function descriptor uses when it prints itself.
    for (const auto* p : f->Parameters()) {
      out += Format("p%d=%s/%s;", i++, Name(p ? p->Type : nullptr),
                    String(p ? p->Mode : ParameterPassingMode::ByValue));
    }
    out += "}";
  } else if (t->IsSet()) {
    const auto* s = AsInterface<SetTypeDescriptor>(t);
    if (!s) return;
    out += Format("set{canonical=%s;elem=%s;%d..%d;}", s->SetDataTypeName(), Name(s->ElementType()), s->LowerBound(),
                  s->UpperBound());
  } else if (t->IsBitrecord()) {
    const auto* b = AsInterface<BitrecordTypeDescriptor>(t);
    if (!b) return;
    out += "bitrecord{";
    out += Format("canonical=%s;", b->BitrecordDataTypeName());
    for (const auto* f : b->Fields()) {
      out += Format("field=%s:%d:%s:%d;", f->FieldName(), f->BitOffset(), Name(f->DataType()), f->BitWidth());
    }
    out += "}";
  } else if (t->IsEnum()) {
    const auto* e = AsInterface<EnumTypeDescriptor>(t);
    if (!e) return;
    out += "enum{";
    out += Format("canonical=%s;", e->EnumDataTypeName());
    out += Format("base=%s;", Name(e->BaseType()));
    // The names come from the same descriptor that is asked for the ordinals, so the found flag is
    // not needed.
    for (const auto& literal : e->Literals()) out += Format("%s=%d;", literal, e->Ordinal(literal).first);
    out += "}";
  } else if (t->IsSubrange()) {
    const auto* s = AsInterface<SubrangeTypeDescriptor>(t);
    if (!s) return;
    out += Format("subrange{canonical=%s;base=%s;%d..%d;}", s->SubrangeDataTypeName(), Name(s->BaseType()),
                  s->LowerBound(), s->UpperBound());
  } else if (t->IsFile()) {
    const auto* f = AsInterface<FileTypeDescriptor>(t);
    if (!f) return;
    out += Format("file{canonical=%s;elem=%s;}", f->FileDataTypeName(), Name(f->ElementType()));
  } else if (t->IsPointer()) {
    const auto* p = AsInterface<PointerTypeDescriptor>(t);
    if (!p) return;
    out += Format("pointer{canonical=%s;value=%s;}", t->String(), Name(p->ValueType()));
  }
}

}  // namespace

std::string TypeFingerprintPayload(const TypeDescriptor* t, std::int32_t version) {
  // Checked before any text is built, because the array section treats every version other than 1
  // as version 2.
  if (version != 1 && version != 2) RaiseTypeSystemFailure(kUnsupportedFingerprintVersion, version);
  t = OrUnknown(t);
  std::string out = t->String();
  out += '|';
  // Size first: a structure's field offsets are valid only after it.
  std::int64_t size = t->Size();
  // Size was fetched in its own statement because the order in which call arguments are evaluated
  // is unspecified; inside this call, Alignment could have run first.
  out += Format("size=%d;align=%d;", size, t->Alignment());
  AppendSection(out, t, version);
  return out;
}

std::string TypeFingerprint(const TypeDescriptor* t, std::int32_t version) {
  return Sha256Hex(TypeFingerprintPayload(t, version));
}

}  // namespace ostel::typesystem
