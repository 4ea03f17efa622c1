// Type identity fingerprints: the lower-case hexadecimal SHA-256 of a canonical payload built
// from a type's name, size, alignment and kind section. Library contracts store them, so the
// payload text is a stored format.
#pragma once

#include <cstdint>
#include <string>

namespace ostel::typesystem {

class TypeDescriptor;

// The version used for exports and for contracts that state none.
constexpr std::int32_t kCurrentFingerprintVersion = 2;

// The canonical text behind a fingerprint. A missing descriptor stands for the unknown type;
// a version other than 1 and 2 raises 206.
std::string TypeFingerprintPayload(const TypeDescriptor* t, std::int32_t version);

// The fingerprint of t in the given version: 64 lower-case hexadecimal digits.
std::string TypeFingerprint(const TypeDescriptor* t, std::int32_t version);

// The lower-case hexadecimal SHA-256 digest of the bytes.
std::string Sha256Hex(const std::string& bytes);

}  // namespace ostel::typesystem
