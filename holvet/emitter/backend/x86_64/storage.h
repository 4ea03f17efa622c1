// Named storage: the access guards, array index loading and lower-bound normalization, the
// resolution of a quarvel address to a base register and displacement (static links, absolute and
// static homes, dereferences, field paths, element addresses) and the loads and stores built on it.
// The storage lowering forwards to these.
#pragma once

#include <cstdint>
#include <string>

#include "holvet/emitter/backend/seam.h"
#include "holvet/emitter/backend/x86_64/internal.h"

namespace holvet::emitter::backend::x86_64 {

// The 64-bit word the runtime leaves 16 bytes below a disposed cell's address: the letters
// "VornDead" from the most significant byte down.
inline constexpr std::uint64_t kUseAfterDisposeMarker = 0x566F726E44656164ULL;

// test R, R; a null pointer fails with nil_dereference.
void EmitNilDereferenceGuard(StorageContext& context, Emission& e, const Register& pointer);
// Under the checked heap, for a pointer of the language's own (not a C pointer): the cell's header
// word compared with the marker; a disposed cell fails with use_after_dispose.
void EmitUseAfterDisposeGuard(StorageContext& context, Emission& e, const Register& pointer,
                              const TypeDescriptor* pointerType);

void LowerLoadArrayIndexToRegister(StorageContext& context, const TypeDescriptor* indexType, const Home& home,
                                   const Register& reg, std::int64_t index);
void LowerNormalizeArrayIndexLowerBound(StorageContext& context, const Register& reg, std::int64_t lowerBound,
                                        std::int64_t index);
void LowerLoadNamedStorage(StorageContext& context, backend::Transport& transport, const qi::Address* source,
                           const std::string& destination, const std::string& indexTemporary,
                           const TypeDescriptor* indexType, const Labels& labels, std::int64_t index);
void LowerStoreNamedStorage(StorageContext& context, backend::Transport& transport, const std::string& source,
                            const qi::Address* destination, const std::string& indexTemporary,
                            const TypeDescriptor* indexType, const Labels& labels, std::int64_t index);

}  // namespace holvet::emitter::backend::x86_64
