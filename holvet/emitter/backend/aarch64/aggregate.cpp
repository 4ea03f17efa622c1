// Aggregates between memory and the registers AAPCS64 passes them in (eight bytes at a time, or
// member by member for a homogeneous floating-point aggregate), and copies from memory to memory
// that leave what memmove would.
#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/placement/abi/abi.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Flattens a type into the byte offsets of its floating-point scalars, depth first and in
// declaration order. A structure of a Float64 and an array of two Float64 gives 0, 8, 16. The
// first leaf of another kind ends the walk with false, and offsets may then be partly filled, so
// the caller must discard it. Float32 and Float64 are both taken; whether they are mixed is not
// checked here.
bool CollectMemberOffsets(const TypeDescriptor* type, std::int64_t base, std::vector<std::int64_t>& offsets) {
  if (!type) return false;
  if (const auto* primitive = PrimitiveOf(type)) {
    const auto kind = primitive->PrimitiveType();
    if (kind != ts::PrimitiveDataType::Float64 && kind != ts::PrimitiveDataType::Float32) return false;
    offsets.push_back(base);
    return true;
  }
  if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type)) {
    const TypeDescriptor* element = array->ElementType();
    // The 0 only avoids reading a null element type; the recursive call then rejects that element.
    const std::int64_t size = element ? element->Size() : 0;
    for (std::int64_t k = 0; k < array->ElementCount(); ++k) {
      if (!CollectMemberOffsets(element, base + size * k, offsets)) return false;
    }
    return true;
  }
  // Tested before the structure case, so a built-in string is never flattened by its fields.
  if (type->IsBuiltInString()) return false;
  if (const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(type)) {
    for (const ts::StructureField* field : structure->Fields()) {
      if (!CollectMemberOffsets(field->DataType(), base + field->ByteOffset(), offsets)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// The classifier supplies the member type and count, the walk supplies the offsets, and both must
// agree. Found is set last, so each early return gives an empty result with Found unset.
HomogeneousMembers aapcs64HomogeneousFloatMemberOffsets(const TypeDescriptor* type) {
  const auto classified = placement::abi::ClassifyAAPCS64HomogeneousFloatAggregate(type);
  if (!classified.Found || classified.MemberCount <= 0) return {};
  HomogeneousMembers members;
  if (!CollectMemberOffsets(type, 0, members.Offsets)) return {};
  // MoveAggregate pairs offsets with registers by index, so a differing count would move members
  // through the wrong registers.
  if (static_cast<std::int64_t>(members.Offsets.size()) != classified.MemberCount) return {};
  members.MemberType = classified.MemberType;
  members.Found = true;
  return members;
}

// ---- Chunks --------------------------------------------------------------------------------

bool emitLoadGeneralPurposeAggregateChunk(boundaryEmitter& e, std::int64_t size, AReg destination, AReg base,
                                          std::int64_t offset) {
  if (size == 1 || size == 2 || size == 4 || size == 8) {
    return emitLoadRawIntegerChunk(e, size, destination, base, offset);
  }
  // Sizes 3, 5, 6 and 7 go on from here and need a scratch register. Anything outside 1 to 8 is
  // refused before an instruction is appended.
  if (size < 1 || size > 8 || !e.Scratch()) return false;
  const AReg r = X(destination);
  // Must differ from both: the base is read again for each byte, and r gathers the result.
  const AReg s = acquireScratchExcluding(*e.Scratch(), 64, RegisterClass::GeneralPurpose, {base, r});
  // Little-endian: byte i lands at bits 8i and up.
  emitLoadRawIntegerChunk(e, 1, r, base, offset, {s});
  // For size 3, byte 1 is shifted left by 8 and byte 2 by 16 before being merged. The orr relies
  // on each byte load leaving the bits above it zero. Loading single bytes keeps the access within
  // the aggregate, where one wider load would read past its end.
  for (std::int64_t i = 1; i < size; ++i) {
    emitLoadRawIntegerChunk(e, 1, s, base, offset + i, {r, s});
    e.Append(Op::Lsl, {RegOp(X(s)), RegOp(X(s)), ImmOp(8 * i)});
    e.Append(Op::Orr, {RegOp(r), RegOp(r), RegOp(X(s))});
  }
  return true;
}

// The reverse of the load: for size 3 it stores the low byte of r, then of r shifted right by 8
// and by 16, at offsets 0, 1 and 2. The shifts go into s, so the source register keeps its value,
// and no byte beyond the size is written.
bool emitStoreGeneralPurposeAggregateChunk(boundaryEmitter& e, std::int64_t size, AReg source, AReg base,
                                           std::int64_t offset) {
  if (size == 1 || size == 2 || size == 4 || size == 8) {
    return emitStoreIntegerChunk(e, size, source, base, offset);
  }
  if (size < 1 || size > 8 || !e.Scratch()) return false;
  const AReg r = X(source);
  const AReg s = acquireScratchExcluding(*e.Scratch(), 64, RegisterClass::GeneralPurpose, {r, base});
  emitStoreIntegerChunk(e, 1, r, base, offset, {r, s});
  for (std::int64_t i = 1; i < size; ++i) {
    e.Append(Op::Lsr, {RegOp(X(s)), RegOp(r), ImmOp(8 * i)});
    emitStoreIntegerChunk(e, 1, s, base, offset + i, {r, s});
  }
  return true;
}

// ---- Registers -----------------------------------------------------------------------------

namespace {

// Both directions share this walk so that they agree on which register holds which bytes. The
// register count must match exactly, which is checked before anything is appended; a false from a
// later chunk leaves the earlier instructions in the unit.
template <bool Load>
bool MoveAggregate(boundaryEmitter& e, const TypeDescriptor* type, std::span<const AReg> registers, AReg base,
                   std::int64_t offset) {
  if (!type) return false;
  const std::int64_t size = type->Size();
  // An empty aggregate moves nothing and succeeds whatever registers were given.
  if (size == 0) return true;
  HomogeneousMembers members = aapcs64HomogeneousFloatMemberOffsets(type);
  if (members.Found) {
    if (members.Offsets.size() != registers.size()) return false;
    const std::int64_t memberSize = members.MemberType->Size();
    for (std::size_t i = 0; i < registers.size(); ++i) {
      const AReg reg = floatingRegister(registers[i], members.MemberType);
      const bool done = Load ? emitLoadFloatingScalar(e, memberSize, reg, base, offset + members.Offsets[i])
                             : emitStoreFloatingScalar(e, memberSize, reg, base, offset + members.Offsets[i]);
      if (!done) return false;
    }
    return true;
  }
  const std::int64_t count = placement::abi::AAPCS64CompositeRegisterCount(type);
  if (count <= 0 || static_cast<std::size_t>(count) != registers.size()) return false;
  for (std::int64_t i = 0; i < count; ++i) {
    // Only the last register can be partly filled: size 12 gives 8 and 4, size 11 gives 8 and 3,
    // the 3 going byte by byte.
    const std::int64_t length = std::min<std::int64_t>(8, size - 8 * i);
    const AReg reg = registers[static_cast<std::size_t>(i)];
    const bool done = Load ? emitLoadGeneralPurposeAggregateChunk(e, length, reg, base, offset + 8 * i)
                           : emitStoreGeneralPurposeAggregateChunk(e, length, reg, base, offset + 8 * i);
    if (!done) return false;
  }
  return true;
}

}  // namespace

bool emitLoadAggregateFromMemoryToRegisters(boundaryEmitter& e, const TypeDescriptor* type,
                                            std::span<const AReg> registers, AReg base, std::int64_t offset) {
  return MoveAggregate<true>(e, type, registers, base, offset);
}

bool emitStoreAggregateFromRegistersToMemory(boundaryEmitter& e, const TypeDescriptor* type,
                                             std::span<const AReg> registers, AReg base, std::int64_t offset) {
  return MoveAggregate<false>(e, type, registers, base, offset);
}

// ---- Copies --------------------------------------------------------------------------------

namespace {

// The position counts from the start of the copied region, not from a base register, so one list
// serves source and destination.
struct Chunk {
  std::int64_t at = 0;
  std::int64_t size = 0;
};

// The chunks of 8, 4, 2 and 1 bytes, largest first, that cover the size.
std::vector<Chunk> ChunksOf(std::int64_t size, std::int64_t largest) {
  // Greedy: 15 bytes with largest 8 give 8 at 0, 4 at 8, 2 at 12 and 1 at 14. The largest must be
  // a power of two, since candidates are found by halving; size 0 gives an empty list.
  std::vector<Chunk> chunks;
  std::int64_t done = 0;
  while (done < size) {
    const std::int64_t left = size - done;
    std::int64_t c = 1;
    for (std::int64_t candidate = largest; candidate > 1; candidate /= 2) {
      if (left >= candidate) {
        c = candidate;
        break;
      }
    }
    chunks.push_back({done, c});
    done += c;
  }
  return chunks;
}

// An overlapping copy within one base whose source lies lower reads every byte before it is
// written only when it runs from the top down.
bool RunsDownward(AReg destination, std::int64_t destinationOffset, AReg source, std::int64_t sourceOffset,
                  std::int64_t size) {
  // With source offset 0, destination offset 8 and size 16, an upward copy would overwrite bytes 8
  // to 15 before reading them, so this gives true. At destination offset 16 the ranges only touch
  // and either order works. Offsets are comparable only from one base, so different register
  // families give false.
  return model::Family(destination) == model::Family(source) && sourceOffset < destinationOffset &&
         destinationOffset < sourceOffset + size;
}

bool SameBytes(AReg destination, std::int64_t destinationOffset, AReg source, std::int64_t sourceOffset) {
  return model::Family(destination) == model::Family(source) && destinationOffset == sourceOffset;
}

// Each chunk is wholly in t before it is stored, so overlap inside one chunk does no harm and only
// the order of chunks matters. t is overwritten each time and must be neither d nor s.
void CopyChunks(boundaryEmitter& e, const std::vector<Chunk>& chunks, bool downward, AReg d, std::int64_t dOffset,
                AReg s, std::int64_t sOffset, AReg t) {
  auto one = [&](const Chunk& c) {
    emitLoadRawIntegerChunk(e, c.size, t, s, sOffset + c.at, {d});
    emitStoreIntegerChunk(e, c.size, t, d, dOffset + c.at, {s});
  };
  if (downward) {
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) one(*it);
  } else {
    for (const Chunk& c : chunks) one(c);
  }
}

}  // namespace

bool emitUnrolledAggregateCopy(boundaryEmitter& e, AReg destinationBase, std::int64_t destinationOffset,
                               AReg sourceBase, std::int64_t sourceOffset, std::int64_t size, AReg scratch) {
  const AReg d = X(destinationBase), s = X(sourceBase), t = X(scratch);
  if (size <= 0 || SameBytes(d, destinationOffset, s, sourceOffset)) return true;
  CopyChunks(e, ChunksOf(size, 8), RunsDownward(d, destinationOffset, s, sourceOffset, size), d, destinationOffset, s,
             sourceOffset, t);
  return true;
}

bool emitAggregateCopy(boundaryEmitter& e, AReg destinationBase, std::int64_t destinationOffset, AReg sourceBase,
                       std::int64_t sourceOffset, std::int64_t size, AReg scratch) {
  // Up to 16 bytes the copy is straight-line code needing only the given scratch; beyond that the
  // loop takes three more registers and fails without a supplier.
  if (size > 16) {
    return emitAggregateCopyLoop(e, destinationBase, destinationOffset, sourceBase, sourceOffset, size, scratch);
  }
  return emitUnrolledAggregateCopy(e, destinationBase, destinationOffset, sourceBase, sourceOffset, size, scratch);
}

// p walks the source, q the destination, c counts the remaining 8-byte words and t carries the
// data. The caller's two base registers are only read.
bool emitAggregateCopyLoop(boundaryEmitter& e, AReg destinationBase, std::int64_t destinationOffset, AReg sourceBase,
                           std::int64_t sourceOffset, std::int64_t size, AReg scratch) {
  const AReg d = X(destinationBase), s = X(sourceBase), t = X(scratch);
  if (size <= 16 || !e.Scratch()) return false;
  if (SameBytes(d, destinationOffset, s, sourceOffset)) return true;
  ScratchSupplier& supplier = *e.Scratch();
  // Each request excludes the registers obtained before it, because the supplier remembers nothing
  // between calls and could give the same one again.
  const AReg p = X(acquireScratchExcluding(supplier, 64, RegisterClass::GeneralPurpose, {d, s, t}));
  const AReg q = X(acquireScratchExcluding(supplier, 64, RegisterClass::GeneralPurpose, {d, s, t, p}));
  const AReg c = X(acquireScratchExcluding(supplier, 64, RegisterClass::GeneralPurpose, {d, s, t, p, q}));
  const bool downward = RunsDownward(d, destinationOffset, s, sourceOffset, size);
  const std::int64_t words = size / 8;
  // The tail's positions count from the end of the whole words: 30 bytes make 3 words, then 4
  // bytes at 24 and 2 at 28.
  const std::vector<Chunk> tail = ChunksOf(size % 8, 4);
  // Needs p and q to stand at byte 8 * words of their regions. That holds before the loop when
  // copying downward and after it when copying upward.
  auto copyTail = [&] {
    for (std::size_t k = 0; k < tail.size(); ++k) {
      const Chunk& chunk = downward ? tail[tail.size() - 1 - k] : tail[k];
      emitLoadRawIntegerChunk(e, chunk.size, t, p, chunk.at, {q});
      emitStoreIntegerChunk(e, chunk.size, t, q, chunk.at, {p});
    }
  };
  // For 30 bytes a downward copy starts both pointers at 24, moves the tail first and then lets
  // the loop step back to 0. An upward copy starts at 0 and reaches 24 when the loop ends.
  const std::int64_t start = downward ? 8 * words : 0;
  e.materializeBaseOffset(p, s, sourceOffset + start);
  e.materializeBaseOffset(q, d, destinationOffset + start);
  if (downward) copyTail();
  if (words > 0) {
    // The sequence number keeps the label unique when several copies are expanded in one unit.
    const std::string loop = "aggregate.copy.loop." + std::to_string(e.Unit().NextLabelSequence());
    loadImmediateIntegerLiteral(e, c, words);
    // Downward the pointers start just past the last word, so they step back before each load;
    // upward they step on after each store. The label sits on the first instruction of whichever
    // body is used.
    if (downward) {
      e.AppendDirect(Op::Sub, {loop}, {RegOp(p), RegOp(p), ImmOp(8)});
      e.AppendDirect(Op::Sub, {}, {RegOp(q), RegOp(q), ImmOp(8)});
      e.AppendDirect(Op::Ldr, {}, {RegOp(t), MemOp(p, 64, 0)});
      e.AppendDirect(Op::Str, {}, {RegOp(t), MemOp(q, 64, 0)});
    } else {
      e.AppendDirect(Op::Ldr, {loop}, {RegOp(t), MemOp(p, 64, 0)});
      e.AppendDirect(Op::Str, {}, {RegOp(t), MemOp(q, 64, 0)});
      e.AppendDirect(Op::Add, {}, {RegOp(p), RegOp(p), ImmOp(8)});
      e.AppendDirect(Op::Add, {}, {RegOp(q), RegOp(q), ImmOp(8)});
    }
    // The test at the bottom is enough because a size above 16 means at least two words. Neither
    // sub nor cbnz changes the condition flags.
    e.AppendDirect(Op::Sub, {}, {RegOp(c), RegOp(c), ImmOp(1)});
    e.AppendDirect(Op::Cbnz, {}, {RegOp(c), LabelOp(loop)});
  }
  if (!downward) copyTail();
  return true;
}

}  // namespace holvet::emitter::backend::aarch64
