// Whole-word operations on bit sequences: and, or and xor word by word, the complement with the
// last word's bits above the width cleared, and the transfer of a run of bits at any offset out of
// a sequence into a bitset and back. Up to eight words are unrolled; longer ones loop.
#include <cstdlib>

#include "holvet/emitter/backend/x86_64/bits.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/typesystem/descriptor.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

// Emits x86_64 code that treats a bit sequence as an array of 64-bit words, lowest bits first. The
// lowerings find the homes of their operands, work out word counts and shifts while compiling, and
// emit loads, shifts and stores with those numbers fixed. They share one invariant: bits of the
// last word above the width are zero. Complement and range load restore it by masking, while the
// binary operations and the range store rely on it. The emitted code uses rax, rcx, rdx, rsi and
// rdi as working registers.
constexpr std::int64_t kUnrolledWords = 8;

// The number of words, or 0 for an empty sequence; any other size is refused.
std::int64_t WordsOf(BitSequenceContext& context, BitSequenceType type) {
  std::int64_t size = type->Size();
  if (size == 0) return 0;
  if (size < 0 || size % 8 != 0) context.FailInvalidBitSequenceByteSize(size, type);
  return size / 8;
}

// Both bounds are inclusive, hence the added one: 0 to 99 is 100 bits wide.
std::int64_t WidthOf(BitSequenceType type) { return type->UpperBound() - type->LowerBound() + 1; }

// The sequence number comes from the unit, so two loops in the same unit get different labels.
std::string LoopLabel(BitSequenceContext& context) {
  return "bit.word.loop." + std::to_string(context.AssemblyCodeUnit().NextLabelSequence());
}

// The count lives here while the loops use rax, rcx, rdx, rsi and rdi for data and addresses, so
// the register must be none of those.
Register Counter(BitSequenceContext& context) {
  return context.AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose).first;
}

// Clears the bits of rax above the last word's tail.
void MaskTail(Emission& e, std::int64_t tail) {
  // A tail of 64 fills the word and leaves nothing to clear. For a width of 100 in two words the
  // tail is 36, and shifting left and then right by 28 zeroes the upper 28 bits.
  if (tail >= 64 || tail <= 0) return;
  e.Append("shl", {Reg("rax"), Imm8(64 - tail)});
  e.Append("shr", {Reg("rax"), Imm8(64 - tail)});
}

// Masks a word already in memory, for the looped copy, whose body treats every word alike and
// cannot single out the last. It overwrites rax.
void MaskStoredTail(Emission& e, const Register& base, std::int64_t offset, std::int64_t tail) {
  if (tail >= 64 || tail <= 0) return;
  e.Append("mov", {Reg("rax"), Mem(base, 64, offset)});
  MaskTail(e, tail);
  e.Append("mov", {Mem(base, 64, offset), Reg("rax")});
}

// Copies the words, inverted when asked, from [sb + so] to [db + od], and clears the last word's
// bits above the tail: unrolled up to eight words, a loop over rsi and rdx above that.
void CopyWords(BitSequenceContext& context, Emission& e, const Register& sb, std::int64_t so, const Register& db,
               std::int64_t od, std::int64_t words, std::int64_t tail, bool invert) {
  if (words <= kUnrolledWords) {
    for (std::int64_t w = 0; w < words; ++w) {
      e.Append("mov", {Reg("rax"), Mem(sb, 64, so + 8 * w)});
      // The immediate is sign-extended to 64 bits, so this flips the whole register.
      if (invert) e.Append("xor", {Reg("rax"), Imm32(-1)});
      // Masking follows the inversion, because inverting turns the zero bits above the width into
      // ones.
      if (w == words - 1) MaskTail(e, tail);
      e.Append("mov", {Mem(db, 64, od + 8 * w), Reg("rax")});
    }
    return;
  }
  Register counter = Counter(context);
  e.Append("lea", {Reg("rsi"), Address(sb, so)});
  e.Append("lea", {Reg("rdx"), Address(db, od)});
  e.Append("mov", {Reg(counter), Imm32(words)});
  std::string loop = LoopLabel(context);
  e.AppendLabelled("mov", loop, {Reg("rax"), Mem("rsi", 64, 0)});
  if (invert) e.Append("xor", {Reg("rax"), Imm32(-1)});
  e.Append("mov", {Mem("rdx", 64, 0), Reg("rax")});
  e.Append("add", {Reg("rsi"), Imm8(8)});
  e.Append("add", {Reg("rdx"), Imm8(8)});
  // The subtraction must stay directly before the jump: jne tests its zero flag, and the pointer
  // additions would overwrite it.
  e.Append("sub", {Reg(counter), Imm8(1)});
  e.AppendToFreshLabel("jne", loop);
  // Addressed from db, since rdx now points past the last word. With ten words the last one is at
  // od + 72.
  MaskStoredTail(e, db, od + 8 * (words - 1), tail);
}

[[noreturn]] void RefuseWordOperation(qi::Operation operation) {
  static const ostel::errors::FailureMap kText = {{0, "bit-sequence word operation received unsupported operation %v"}};
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, kText, 0, nullptr, qi::String(operation));
}

// The bitset a range is stored from: the context knows the temporary's type, the operation is not
// handed it.
BitSequenceType ValueBitset(BitSequenceContext& context, BitSequenceType target, const std::string& value) {
  // A context that is not a full Context leaves the type null, which is then refused like a type
  // that is not a bitset. The caller uses the result without a null check, so it relies on the
  // failure call not returning.
  const TypeDescriptor* type = nullptr;
  if (auto* full = ContextAs<Context>(context)) type = full->TemporaryDataType(value);
  namespace ts = ostel::typesystem;
  const auto* bitset = type && type->IsBitset() ? ts::AsInterface<ts::BitSequenceDescriptor>(type) : nullptr;
  if (!bitset) context.FailIncompatibleDataTypesForMemoryOperation(target, type);
  return bitset;
}

}  // namespace

void LowerBitwiseWords(BitSequenceContext& context, qi::Operation operation, BitSequenceType type,
                       const std::string& first, const std::string& second, const std::string& result,
                       const Labels& labels, std::int64_t index) {
  Mnemonic op = Mnemonic::Of(model::OperationCode::None);
  switch (operation) {
    case qi::Operation::And: op = "and"; break;
    case qi::Operation::Or: op = "or"; break;
    case qi::Operation::Xor: op = "xor"; break;
    // The refusal does not return, so the placeholder value of op never reaches the emitter.
    default: RefuseWordOperation(operation);
  }
  auto [oa, ba] = requireStackHome(context.ResolveTemporaryHome(first));
  auto [ob, bb] = requireStackHome(context.ResolveTemporaryHome(second));
  auto [od, bd] = requireStackHome(context.ResolveTemporaryHome(result));
  std::int64_t words = WordsOf(context, type);
  if (words == 0) return;
  Emission e = BeginOperation(context, op.Text(), labels, index);
  if (words <= kUnrolledWords) {
    // No tail mask is needed: and, or and xor of two zero bits give zero, so clean upper bits in
    // both operands stay clean in the result. Each word is read from both operands before it is
    // written, so the result may share an operand's home.
    for (std::int64_t w = 0; w < words; ++w) {
      e.Append("mov", {Reg("rax"), Mem(ba, 64, oa + 8 * w)});
      e.Append("mov", {Reg("rcx"), Mem(bb, 64, ob + 8 * w)});
      e.Append(op, {Reg("rax"), Reg("rcx")});
      e.Append("mov", {Mem(bd, 64, od + 8 * w), Reg("rax")});
    }
    return;
  }
  Register counter = Counter(context);
  e.Append("lea", {Reg("rsi"), Address(ba, oa)});
  e.Append("lea", {Reg("rdi"), Address(bb, ob)});
  e.Append("lea", {Reg("rdx"), Address(bd, od)});
  e.Append("mov", {Reg(counter), Imm32(words)});
  std::string loop = LoopLabel(context);
  // The test is at the bottom, so the body runs at least once; this path is taken only for nine
  // words or more.
  e.AppendLabelled("mov", loop, {Reg("rax"), Mem("rsi", 64, 0)});
  e.Append("mov", {Reg("rcx"), Mem("rdi", 64, 0)});
  e.Append(op, {Reg("rax"), Reg("rcx")});
  e.Append("mov", {Mem("rdx", 64, 0), Reg("rax")});
  e.Append("add", {Reg("rsi"), Imm8(8)});
  e.Append("add", {Reg("rdi"), Imm8(8)});
  e.Append("add", {Reg("rdx"), Imm8(8)});
  e.Append("sub", {Reg(counter), Imm8(1)});
  e.AppendToFreshLabel("jne", loop);
}

void LowerBitwiseComplement(BitSequenceContext& context, BitSequenceType type, const std::string& operand,
                            const std::string& result, const Labels& labels, std::int64_t index) {
  auto [os, bs] = requireStackHome(context.ResolveTemporaryHome(operand));
  auto [od, bd] = requireStackHome(context.ResolveTemporaryHome(result));
  std::int64_t words = WordsOf(context, type);
  if (words == 0) return;
  // The bits used in the last word: a width of 130 takes three words and leaves a tail of 2.
  std::int64_t tail = WidthOf(type) - 64 * (words - 1);
  Emission e = BeginOperation(context, "not", labels, index);
  CopyWords(context, e, bs, os, bd, od, words, tail, true);
}

void LowerBitLoadRange(BitSequenceContext& context, BitSequenceType type, const TypeDescriptor* /*sourceType*/,
                       const std::string& source, std::int64_t bitOffset, const std::string& result,
                       const Labels& labels, std::int64_t index) {
  auto [os, bs] = requireStackHome(context.ResolveTemporaryHome(source));
  auto [od, bd] = requireStackHome(context.ResolveTemporaryHome(result));
  std::int64_t words = WordsOf(context, type);
  if (words == 0) return;
  std::int64_t width = WidthOf(type);
  std::int64_t tail = width - 64 * (words - 1);
  // Bit offsets are not negative: the word and the shift are taken as floor division would.
  std::int64_t firstWord = bitOffset / 64;
  std::int64_t shift = bitOffset % 64;
  // The last source word that holds a bit of the range. For offset 70 and width 100, the first
  // word is 1, the shift is 6 and the last word is 169 / 64 = 2.
  std::int64_t lastWord = (bitOffset + width - 1) / 64;
  std::int64_t m = os + 8 * firstWord;
  Emission e = BeginOperation(context, "bitLoadRange", labels, index);
  // An aligned range needs its own path: x86 takes 64-bit shift counts modulo 64, so a left shift
  // by 64 - 0 would leave the next word whole and merge it in.
  if (shift != 0) {
    for (std::int64_t i = 0; i < words; ++i) {
      e.Append("mov", {Reg("rax"), Mem(bs, 64, m + 8 * i)});
      e.Append("shr", {Reg("rax"), Imm8(shift)});
      // Keeps the load from reading beyond the range. With offset 70 and width 100, result word 0
      // joins source words 1 and 2, while result word 1 takes source word 2 alone, as word 3 is
      // past the end.
      if (firstWord + i + 1 <= lastWord) {
        e.Append("mov", {Reg("rcx"), Mem(bs, 64, m + 8 * i + 8)});
        e.Append("shl", {Reg("rcx"), Imm8(64 - shift)});
        e.Append("or", {Reg("rax"), Reg("rcx")});
      }
      if (i == words - 1) MaskTail(e, tail);
      e.Append("mov", {Mem(bd, 64, od + 8 * i), Reg("rax")});
    }
    return;
  }
  // The tail is still masked, since the source may have further bits after the range in the same
  // word.
  CopyWords(context, e, bs, m, bd, od, words, tail, false);
}

void LowerBitStoreRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                        std::int64_t bitOffset, const std::string& value, const Labels& labels, std::int64_t index) {
  // The width stored comes from the value's own type; the type passed in serves only to report a
  // mismatch.
  BitSequenceType bitset = ValueBitset(context, type, value);
  Home hp = context.ResolveTemporaryHome(target);
  auto [ov, bv] = requireStackHome(context.ResolveTemporaryHome(value));
  std::int64_t width = WidthOf(bitset);
  if (width <= 0) return;
  std::int64_t words = bitset->Size() / 8;
  Emission e = BeginOperation(context, "bitStoreRange", labels, index);
  // The target's home holds the address of the sequence, not its bits. That address stays in rdx
  // for the whole store, so the steps below must not use rdx for anything else.
  e.Append("mov", {Reg("rdx"), HomeOperand(hp, OperandSize::Qword)});
  std::int64_t first = bitOffset / 64;
  std::int64_t last = (bitOffset + width - 1) / 64;
  std::int64_t q = bitOffset % 64;
  // The position of the range's last bit within its word. Offset 70 and width 100 give words 1 to
  // 2, q = 6 and end = 41.
  std::int64_t end = (bitOffset + width - 1) % 64;
  for (std::int64_t i = first; i <= last; ++i) {
    std::int64_t j = i - first;
    // A shifted range can touch one word more than the value has: 64 bits at offset 1 reach into a
    // second target word, for which there is no value word to load.
    if (j < words) {
      e.Append("mov", {Reg("rax"), Mem(bv, 64, ov + 8 * j)});
      if (q != 0) e.Append("shl", {Reg("rax"), Imm8(q)});
    }
    if (q != 0 && j > 0 && j - 1 < words) {
      e.Append("mov", {Reg("rcx"), Mem(bv, 64, ov + 8 * j - 8)});
      e.Append("shr", {Reg("rcx"), Imm8(64 - q)});
      // In that extra word rax holds nothing of use yet, so the carried bits replace it instead of
      // being merged.
      e.Append(j < words ? Mnemonic("or") : Mnemonic("mov"), {Reg("rax"), Reg("rcx")});
    }
    bool lowPartial = q != 0 && i == first;
    bool highPartial = i == last && end != 63;
    // A word covered from bit 0 to bit 63 is overwritten without reading the target.
    if (!lowPartial && !highPartial) {
      e.Append("mov", {Mem("rdx", 64, 8 * i), Reg("rax")});
      continue;
    }
    // The bits of the word outside the range are kept.
    e.Append("mov", {Reg("rsi"), Imm32(-1)});
    if (lowPartial && highPartial) {
      // Builds a mask with a hole for a range inside one word. For offset 4 and width 8, the right
      // shift by 60 keeps bits 0 to 3, the left shift by 12 keeps bits 12 to 63, and bits 4 to 11
      // are cleared.
      e.Append("shr", {Reg("rsi"), Imm8(64 - q)});
      e.Append("mov", {Reg("rcx"), Imm32(-1)});
      e.Append("shl", {Reg("rcx"), Imm8(end + 1)});
      e.Append("or", {Reg("rsi"), Reg("rcx")});
    } else if (lowPartial) {
      e.Append("shr", {Reg("rsi"), Imm8(64 - q)});
    } else {
      // The count stays within 1 to 63, because an end of 63 does not count as partial. With end =
      // 41, bits 42 to 63 of the target are kept.
      e.Append("shl", {Reg("rsi"), Imm8(end + 1)});
    }
    e.Append("mov", {Reg("rdi"), Mem("rdx", 64, 8 * i)});
    e.Append("and", {Reg("rdi"), Reg("rsi")});
    // rax is merged unmasked, so any set bit above the value's width would spill into target bits
    // that should be kept.
    e.Append("or", {Reg("rdi"), Reg("rax")});
    e.Append("mov", {Mem("rdx", 64, 8 * i), Reg("rdi")});
  }
}

}  // namespace holvet::emitter::backend::x86_64
