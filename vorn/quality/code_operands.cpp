// The code gate's operand-type contract, the questions it asks the target's admission test, and
// the payload check of a literal copy.
#include <any>
#include <cmath>

#include "holvet/emitter/backend/physical/physical.h"
#include "ostel/platform/abi.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/constants.h"
#include "vorn/quality/code_gate.h"
#include "vorn/quality/code_terms.h"

namespace vorn::quality {

namespace ts = ostel::typesystem;
namespace physical = holvet::emitter::backend::physical;
using holvet::emitter::backend::OperandFamily;
using qi::Operation;

namespace {

// The unsigned integers a pointer is judged as, made once for the process and only read after.
const TypeDescriptor* UnsignedIntegerOfSize(std::int64_t size) {
  // The members depend on their order: arena and abi are declared first because the initializers
  // of uint32 and uint64 use them. The descriptors are made in the arena held beside them, so both
  // live as long as the static object.
  struct integers {
    ts::TypeArena arena;
    ts::AbiPtr abi =
        ostel::platform::NewAbi(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
    const TypeDescriptor* uint32 = ts::NewPrimitiveTypeDescriptor(arena, ts::PrimitiveDataType::Uint32, abi);
    const TypeDescriptor* uint64 = ts::NewPrimitiveTypeDescriptor(arena, ts::PrimitiveDataType::Uint64, abi);
  };
  // A static local is initialized on the first call, and the language makes that happen once even
  // when several threads arrive together.
  static const integers made;
  // Size 4 selects uint32 and any other size falls to uint64, so this is to be called for pointer
  // widths and not for integers in general.
  return size == 4 ? made.uint32 : made.uint64;
}

// A pointer counts as the unsigned integer of its width; any other type as itself.
const TypeDescriptor* PointerAsInteger(const TypeDescriptor* type) {
  // The test is for a pointer descriptor, not for IsPointer: a type that yields no descriptor
  // comes back unchanged even if it calls itself a pointer.
  return PointerDescriptor(type) != nullptr ? UnsignedIntegerOfSize(type->Size()) : type;
}

// ResolveScalarType answers a pair of scalar and found flag; this keeps the flag alone, for
// callers that don't need the scalar.
bool HasScalar(const TypeDescriptor* type) { return physical::ResolveScalarType(type).second; }

// Bit sets and bit records are accepted before any scalar is looked for, and a pointer is judged
// through the unsigned integer of its width.
bool CastOperandIsScalar(const TypeDescriptor* type) {
  if (type->IsBitset() || type->IsBitrecord()) return true;
  return HasScalar(PointerAsInteger(type));
}

// The sign test is needed beside the remainder: a size of -8 also leaves remainder 0. Sizes 0, 8
// and 16 pass, while 12 leaves 4 and fails.
bool BitSequencePayloadIsWholeWords(const TypeDescriptor* type) {
  return type->Size() >= 0 && type->Size() % 8 == 0;
}

constexpr const char* kPayloadBreach = "a bit sequence's payload is a whole number of eight-byte words";
constexpr const char* kWindowPosition = "a bit window's first position rides the instruction as a signed 64-bit literal";

// Both descriptors must be non-null. Types are compared with Equal and not by address, so two
// descriptors of one type do not differ.
bool Differ(const TypeDescriptor* a, const TypeDescriptor* b) { return !a->Equal(b); }

// A pointer descriptor whose pointee is a bit sequence.
bool PointsToBitSequence(const TypeDescriptor* type) {
  // Pointee may answer null, which is tested before the bit sequence question is asked.
  const TypeDescriptor* pointee = Pointee(type);
  return pointee != nullptr && ts::IsBitSequenceType(pointee);
}

// The window position of a bit range access: a signed 64-bit literal.
bool SignedWordPosition(const qi::Address* position) {
  // The position must hold a 64-bit signed value in its payload; a null address or another
  // alternative of the value variant is refused whatever its type says.
  if (position == nullptr || !std::holds_alternative<std::int64_t>(position->Value.data())) return false;
  // A missing type is accepted because the payload has already shown the form; a type that is
  // present must be Int64 itself.
  if (position->DataType == nullptr) return true;
  const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(position->DataType);
  return primitive != nullptr && primitive->PrimitiveType() == ts::PrimitiveDataType::Int64;
}

// This and IsArithmetic are range tests over the enumerators, so they hold only while each group
// stays contiguous in Operation. An operation inserted between the two ends would be taken as a
// member of the group.
bool IsComparison(Operation op) { return op >= Operation::Equal && op <= Operation::GreaterEqual; }
bool IsArithmetic(Operation op) { return op >= Operation::Add && op <= Operation::Modulo; }

// The families are tried in turn: sets, wide integers, integrals, logicals. The first one that all
// three types belong to decides, and a mix of families falls through to the general message. The
// caller must pass three non-null types.
std::optional<std::string> bitwiseBreach(Operation op, const TypeDescriptor* a, const TypeDescriptor* b,
                                         const TypeDescriptor* r) {
  if (SetOrBitset(a) && SetOrBitset(b) && SetOrBitset(r)) {
    if (!BitSequencePayloadIsWholeWords(a)) return kPayloadBreach;
    return std::nullopt;
  }
  // Shifts are left out of the wide-integer and the logical rule below, so a shift of two logical
  // operands ends in the breach at the bottom.
  const bool shift = op == Operation::ShiftLeft || op == Operation::ShiftRight;
  if (a->IsWideInteger() && b->IsWideInteger() && r->IsWideInteger() && !shift) return std::nullopt;
  if (IntegralCapable(a) && IntegralCapable(b) && IntegralCapable(r)) {
    // Comparing a with b and a with r is enough to tie all three types together.
    if (Differ(a, b) || Differ(a, r)) return "the integral operands and the result of a bitwise operation share one type";
    return std::nullopt;
  }
  if (a->IsLogical() && b->IsLogical() && r->IsLogical() && !shift) return std::nullopt;
  return "a bitwise operation takes three integral operands of one type, three logical operands under and, or and "
         "xor, or sets, bit sets and wide integers word-wise";
}

// Called after wide integers have been let through, so it judges the integral, set and logical
// families. A set operand must also have a payload of whole words, as in the binary operations.
std::optional<std::string> complementBreach(const TypeDescriptor* a, const TypeDescriptor* r) {
  if (IntegralCapable(a) && IntegralCapable(r)) return std::nullopt;
  if (SetOrBitset(a) && SetOrBitset(r)) {
    if (!BitSequencePayloadIsWholeWords(a)) return kPayloadBreach;
    return std::nullopt;
  }
  if (a->IsLogical() && r->IsLogical()) return std::nullopt;
  return "not complements an integral, set or bit-set operand, or takes a logical operand and answers a logical result";
}

}  // namespace

// Answers the first breach found, or nothing when the contract holds. An operand without a known
// type gives no breach here: the branches skip rules whose types are missing.
std::optional<std::string> intermediateCodeQualityGate::operandTypeContractBreach(const qi::Instruction& instruction) {
  const qi::Quadruple& q = instruction.Quadruple;
  const Operation op = q.Operation;
  const bool t1 = Typed(q.Arg1), t2 = Typed(q.Arg2), tr = Typed(q.Result);
  // The three types are null exactly when their flag is false, so each case has to test the flags
  // before it uses a, b or r.
  const TypeDescriptor* a = t1 ? q.Arg1->DataType : nullptr;
  const TypeDescriptor* b = t2 ? q.Arg2->DataType : nullptr;
  const TypeDescriptor* r = tr ? q.Result->DataType : nullptr;
  if (IsArithmetic(op)) {
    if (!t1 || !t2 || !tr) return std::nullopt;
    if (Differ(a, b) || Differ(a, r)) return "the operands and the result of an arithmetic operation share one type";
    // The two operations are refused for a wide integer of any word count, so this comes before
    // the word count is looked at.
    if (a->IsWideInteger() && (op == Operation::Divide || op == Operation::Modulo)) {
      return "a wide-integer divide or modulo takes the runtime kernel at every width";
    }
    const auto* wide = ts::AsInterface<ts::WideIntegerTypeDescriptor>(a);
    // Two words is the one accepted width. A multiply over three words is a breach, as is a wide
    // integer that gives no wide-integer descriptor, while an add over three words passes.
    if (a->IsWideInteger() && op == Operation::Multiply && (wide == nullptr || wide->WordCount() != 2)) {
      return "a wide-integer multiply lowers inline over two words only; a wider one takes the runtime kernel";
    }
    return std::nullopt;
  }
  if (IsComparison(op)) {
    if (!t1 || !t2 || !tr) return std::nullopt;
    // Unlike arithmetic, the result is not held to the operands' type: it only has to be logical.
    if (Differ(a, b) || !r->IsLogical()) {
      return "a comparison holds two operands of one type and answers a logical result";
    }
    const bool bitSequence = ts::IsBitSequenceType(a);
    // Less, greater and their kin need an order; for these types just Equal and NotEqual are let
    // through.
    if (op != Operation::Equal && op != Operation::NotEqual && (bitSequence || a->IsBuiltInString())) {
      return "a bit sequence or a string compares by equality only";
    }
    // Comparison asks less of the payload than the bitwise operations do: 12 bytes pass here but
    // are refused there, and a negative size is refused by both.
    if (bitSequence && a->Size() < 0) return "a bit sequence compares over a payload of non-negative size";
    // Strings, wide integers, pointers and bit sequences are accepted without a scalar; any other
    // type must resolve to one.
    if (!a->IsBuiltInString() && !a->IsWideInteger() && !a->IsPointer() && !bitSequence && !HasScalar(a)) {
      return "a comparison resolves both sides to one physical scalar, or compares two strings, two bit sequences, "
             "two wide integers or two pointers";
    }
    return std::nullopt;
  }
  switch (op) {
    case Operation::Odd:
      if (t1 && tr && (!a->IsIntegral() || !r->IsLogical())) {
        return "odd takes an integral operand and answers a logical result";
      }
      return std::nullopt;
    case Operation::Negate:
      if (t1 && tr && Differ(a, r)) return "a negation answers in its operand's type";
      return std::nullopt;
    case Operation::BitClearAll:
      // The sequence to clear is the result operand, so the result's type alone is checked.
      if (!tr) return std::nullopt;
      if (!SetOrBitset(r)) return "a bit clear takes a set or bit-set sequence";
      if (!BitSequencePayloadIsWholeWords(r)) return kPayloadBreach;
      return std::nullopt;
    case Operation::BitSetOne:
      // The sequence is arg1 and the selecting value arg2; in the test operation below the two
      // change places.
      if (t1 && t2 && (!SetOrBitset(a) || !b->IsOrdinal())) {
        return "a bit set takes a set or bit-set sequence and an ordinal selecting value";
      }
      return std::nullopt;
    case Operation::BitSetRange:
      // Here the result operand is read as an input: it holds the second of the two bounds.
      if (t1 && t2 && tr && (!SetOrBitset(a) || !b->IsOrdinal() || !r->IsOrdinal())) {
        return "a bit range set takes a set or bit-set sequence and two ordinal bounds";
      }
      return std::nullopt;
    case Operation::BitTestOne:
      // The selecting value is arg1 and the sequence arg2. Any bit sequence type will do, where
      // the set operations want SetOrBitset.
      if (t1 && t2 && tr && (!ts::IsBitSequenceType(b) || !a->IsOrdinal() || !r->IsLogical())) {
        return "a bit test takes an ordinal selecting value and a bit sequence, and answers a logical result";
      }
      return std::nullopt;
    case Operation::BitStoreOne:
      // The result operand is not the sequence but a pointer to it, and arg1 is the logical value
      // to store.
      if (t1 && t2 && tr && (!PointsToBitSequence(r) || !b->IsOrdinal() || !a->IsLogical())) {
        return "a bit store takes a logical value, an ordinal selecting value, and a pointer to the bit sequence";
      }
      return std::nullopt;
    case Operation::And:
    case Operation::Or:
    case Operation::Xor:
    case Operation::ShiftLeft:
    case Operation::ShiftRight:
      if (!t1 || !t2 || !tr) return std::nullopt;
      return bitwiseBreach(op, a, b, r);
    case Operation::Not:
      // Wide integers leave before complementBreach, which has no rule that names them.
      if (!t1 || !tr || a->IsWideInteger()) return std::nullopt;
      return complementBreach(a, r);
    case Operation::Cast:
      // A cast with a wide integer on either side is not judged by the scalar rule, so it gives no
      // breach here.
      if (!t1 || !tr || a->IsWideInteger() || r->IsWideInteger()) return std::nullopt;
      if (!CastOperandIsScalar(a)) return "a cast converts a scalar";
      if (!CastOperandIsScalar(r)) return "a cast converts to a scalar";
      return std::nullopt;
    case Operation::JumpEqual:
    case Operation::JumpNotEqual:
    case Operation::JumpLess:
    case Operation::JumpLessEqual:
    case Operation::JumpGreater:
    case Operation::JumpGreaterEqual:
      if (t1 && !a->IsLogical()) return "a conditional jump reads a logical condition";
      return std::nullopt;
    case Operation::StoreReturnVariable:
      // The rule applies when the result is a named variable. A result of another variant, such as
      // a temporary, may have any type.
      if (tr && q.Result->Variant == qi::Variant::Variable && !ts::IsAggregateType(r)) {
        return "a call result stored into the destination variable itself is a whole aggregate";
      }
      return std::nullopt;
    case Operation::CopyLiteral:
      if (!t1 || !tr) return std::nullopt;
      if (Differ(a, r)) return "a literal copy answers in the literal's type";
      // Nil is listed apart because it is accepted by its kind, without asking for a physical
      // scalar.
      if (!a->IsBuiltInString() && !a->IsWideInteger() && !a->IsPointer() && a->Kind() != ts::DataTypeKind::Nil &&
          !HasScalar(a)) {
        return "a literal copy materializes a physical scalar, a string, a wide integer or a pointer";
      }
      return std::nullopt;
    case Operation::LoadVariable:
      if (!t1 || !tr) return std::nullopt;
      // The modifier of the variable operand decides what is moved: its address, what it points
      // to, or its own value. Each has its own relation between the two types.
      switch (q.Arg1->Modifier) {
        case qi::MemoryModifier::Address: {
          const TypeDescriptor* pointee = Pointee(r);
          // For an array variable two results are accepted: a pointer to the whole array and a
          // pointer to its first element.
          if ((pointee == nullptr || !pointee->Equal(a)) && !physical::ArrayAddressDecaysToPointer(a, r)) {
            return "a load of an address answers a pointer to the variable, or to its first element when the "
                   "variable is an array";
          }
          return std::nullopt;
        }
        case qi::MemoryModifier::Indirect: {
          const TypeDescriptor* pointee = Pointee(a);
          if (pointee == nullptr || !pointee->Equal(r)) return "a load through a pointer answers the pointee's type";
          return std::nullopt;
        }
        case qi::MemoryModifier::Value:
          // The variable's type goes first and the value's second. The store below keeps that
          // order, which is why its arguments look swapped.
          if (!physical::AreValueDataTypesCompatible(a, r) && !physical::PointerValueDecaysToElementPointer(a, r)) {
            return "a load by value answers a value compatible with the variable's type, or the element pointer a "
                   "pointer-to-array value decays to";
          }
          return std::nullopt;
      }
      return std::nullopt;
    case Operation::StoreVariable:
      if (!t1 || !tr) return std::nullopt;
      switch (q.Result->Modifier) {
        case qi::MemoryModifier::Address:
          return "a variable's address is read, never stored to";
        case qi::MemoryModifier::Indirect: {
          const TypeDescriptor* pointee = Pointee(r);
          if (pointee == nullptr || !pointee->Equal(a)) return "a store through a pointer takes the pointee's type";
          return std::nullopt;
        }
        case qi::MemoryModifier::Value:
          if (!physical::AreValueDataTypesCompatible(r, a)) {
            return "a store by value takes a value compatible with the variable's type";
          }
          return std::nullopt;
      }
      return std::nullopt;
    case Operation::LoadArrayElement:
    case Operation::StoreArrayElement:
      // A missing or untyped index is passed over here; the array and element types are not judged
      // by this rule.
      if (t2 && !b->IsOrdinal()) return "an element access indexes by an ordinal";
      return std::nullopt;
    case Operation::BitLoadRange:
      // Arg2 is tested for null and not with Typed, since SignedWordPosition accepts a literal
      // that has no type.
      if (!t1 || !tr || q.Arg2 == nullptr) return std::nullopt;
      if (!ts::IsBitSequenceType(a) || !r->IsBitset()) {
        return "a bit window read takes a bit sequence and answers a bit set of the window's width";
      }
      if (!SignedWordPosition(q.Arg2)) return kWindowPosition;
      if (!BitSequencePayloadIsWholeWords(r)) return kPayloadBreach;
      return std::nullopt;
    case Operation::BitStoreRange:
      if (!t1 || !tr || q.Arg2 == nullptr) return std::nullopt;
      if (!PointsToBitSequence(r) || !a->IsBitset()) {
        return "a bit window store takes a bit set of the window's width and a pointer to the bit sequence";
      }
      if (!SignedWordPosition(q.Arg2)) return kWindowPosition;
      return std::nullopt;
    case Operation::PointerOffset:
      if (!t1 || !t2 || !tr) return std::nullopt;
      // The byte count must be as wide as the pointer: with an 8-byte pointer, a 4-byte integer
      // offset is a breach even though it is integral.
      if (!a->IsPointer() || Differ(r, a) || !b->IsIntegral() || b->Size() != a->Size()) {
        return "a pointer displacement takes a pointer base, an integral byte count of the pointer's width, and "
               "answers in the base's type";
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

namespace {

// The type a load or store moves for the address; none when nothing is moved by value.
const TypeDescriptor* MovedStorageType(const qi::Address* address) {
  if (!Typed(address) || address->Modifier == qi::MemoryModifier::Address) return nullptr;
  // A projection outranks the modifier: what moves is the leaf, not the root variable or its
  // pointee. For a record with a projected field, the question is then about the field's type.
  if (address->Projection) return address->Projection->LeafDataType;
  if (address->Modifier == qi::MemoryModifier::Value) return address->DataType;
  return Pointee(address->DataType);
}

// Asks whether the target admits the index type. A non-primitive ordinal is replaced by its
// storage type first; if none is found, the question goes out with the type as it stands.
void IndexAdmissionQuestion(const qi::Address* index, std::vector<operandAdmissionQuestion>& out) {
  if (!Typed(index)) return;
  const TypeDescriptor* type = index->DataType;
  if (!type->IsPrimitive()) {
    if (auto [storage, found] = ts::OrdinalStorageType(type); found && storage != nullptr) type = storage;
  }
  out.push_back({OperandFamily::ElementIndex, type, "arg2"});
}

}  // namespace

// Meant to run after operandTypeContractBreach found nothing. That is why arithmetic and
// comparison ask about arg1 alone: the contract has already tied the other operand to the same
// type.
std::vector<operandAdmissionQuestion> intermediateCodeQualityGate::operandAdmissionQuestions(
    const qi::Instruction& instruction) {
  const qi::Quadruple& q = instruction.Quadruple;
  const Operation op = q.Operation;
  std::vector<operandAdmissionQuestion> questions;
  const TypeDescriptor* a = Typed(q.Arg1) ? q.Arg1->DataType : nullptr;
  // Null types are dropped, so callers can pass the answer of MovedStorageType without testing it.
  auto ask = [&questions](OperandFamily family, const TypeDescriptor* type, const char* position) {
    if (type != nullptr) questions.push_back({family, type, position});
  };
  if (IsArithmetic(op)) {
    if (a != nullptr && !a->IsWideInteger()) ask(OperandFamily::Arithmetic, a, "arg1");
    return questions;
  }
  if (IsComparison(op)) {
    // These types are compared without one scalar, so there is no scalar question to put to the
    // target.
    if (a == nullptr || a->IsBuiltInString() || ts::IsBitSequenceType(a) || a->IsWideInteger()) return questions;
    if (PointerDescriptor(a) != nullptr) {
      // Asked ahead of the scalar resolution, so a pointer is put to the target as uint32 or
      // uint64. A pointer without a descriptor reaches neither branch and asks nothing.
      ask(OperandFamily::Comparison, PointerAsInteger(a), "arg1");
    } else if (!a->IsPointer()) {
      if (auto [scalar, found] = physical::ResolveScalarType(a); found) ask(OperandFamily::Comparison, scalar, "arg1");
    }
    return questions;
  }
  switch (op) {
    case Operation::Odd:
      ask(OperandFamily::IntegralUnary, a, "arg1");
      break;
    case Operation::Negate:
      if (a != nullptr && !a->IsWideInteger()) ask(OperandFamily::Negation, a, "arg1");
      break;
    case Operation::Not:
      // A complement of a set or of a logical value asks nothing unless its types are also
      // integral capable.
      if (a != nullptr && Typed(q.Result) && !a->IsWideInteger() && IntegralCapable(a) &&
          IntegralCapable(q.Result->DataType)) {
        ask(OperandFamily::IntegralUnary, a, "arg1");
      }
      break;
    case Operation::LoadReturnVariable:
      if (Typed(q.Arg2)) ask(OperandFamily::StorageValue, q.Arg2->DataType, "arg2");
      break;
    case Operation::StoreReturnVariable:
      if (Typed(q.Result)) ask(OperandFamily::StorageValue, q.Result->DataType, "result");
      break;
    case Operation::CopyLiteral:
      if (a != nullptr && !a->IsBuiltInString() && !a->IsWideInteger() && !a->IsPointer() &&
          a->Kind() != ts::DataTypeKind::Nil) {
        if (auto [scalar, found] = physical::ResolveScalarType(a); found) ask(OperandFamily::Literal, scalar, "arg1");
      }
      break;
    case Operation::LoadVariable:
    case Operation::LoadStructureField:
      ask(OperandFamily::StorageValue, MovedStorageType(q.Arg1), "arg1");
      break;
    case Operation::StoreVariable:
    case Operation::StoreStructureField:
      ask(OperandFamily::StorageValue, MovedStorageType(q.Result), "result");
      break;
    case Operation::LoadArrayElement:
      IndexAdmissionQuestion(q.Arg2, questions);
      // When the element's address is loaded, no element value moves, so the storage question is
      // left out and the index question stands alone.
      if (Typed(q.Result) && q.Arg1 != nullptr && q.Arg1->Modifier != qi::MemoryModifier::Address) {
        ask(OperandFamily::StorageValue, q.Result->DataType, "result");
      }
      break;
    case Operation::StoreArrayElement:
      IndexAdmissionQuestion(q.Arg2, questions);
      if (a != nullptr) ask(OperandFamily::StorageValue, a, "arg1");
      break;
    default:
      break;
  }
  return questions;
}

namespace {

// A literal's value in the form the analyzer's representability reads. A float32 literal is kept
// as a double in the code: it is read back as a float when the conversion keeps it exact.
std::any AnalyzerValue(const qi::Value& value, const TypeDescriptor* type) {
  // The visitor names the alternatives that need conversion; the rest are handed on unchanged by
  // the last branch.
  return std::visit(
      [type](const auto& held) -> std::any {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, qi::ValueList>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
          // A wide integer beyond 64 bits is held as its decimal digits.
          if (type->IsWideInteger()) {
            mpz_class number;
            // set_str answers 0 when the text parses in base 10. Text that does not parse falls
            // through and is returned as a plain string.
            if (number.set_str(held, 10) == 0) {
              return ts::ComptimeIntegerValue{std::make_shared<const mpz_class>(std::move(number))};
            }
          }
          return held;
        } else if constexpr (std::is_same_v<T, double>) {
          const auto [scalar, found] = physical::ResolveScalarType(type);
          const auto* primitive = found ? ts::AsInterface<ts::PrimitiveTypeDescriptor>(scalar) : nullptr;
          if (primitive != nullptr && primitive->PrimitiveType() == ts::PrimitiveDataType::Float32) {
            const auto narrow = static_cast<float>(held);
            // 0.5 survives the trip through float and is returned as a float; 0.1 does not come
            // back equal and stays a double. NaN needs its own test because it is never equal to
            // itself.
            if (std::isnan(held) || static_cast<double>(narrow) == held) return narrow;
          }
          return held;
        } else {
          return held;
        }
      },
      value.data);
}

bool LiteralPayloadRepresentable(const qi::Value& value, const TypeDescriptor* type) {
  if (type->IsBuiltInString()) return true;
  // A pointer or nil literal with text is accepted without reading the text; without text it goes
  // on to the representability test.
  if ((type->IsPointer() || type->Kind() == ts::DataTypeKind::Nil) && value.Text() != nullptr) return true;
  return analyzer::literalValueRepresentableForDataType(AnalyzerValue(value, type), type);
}

}  // namespace

// Runs the three checks in order: the type contract, the target's admission, then the literal's
// payload. Findings are appended, so the caller sees them through the gate and not through a
// return value.
void intermediateCodeQualityGate::validateOperandTypeContract(const qi::Instruction& instruction) {
  const qi::Quadruple& q = instruction.Quadruple;
  const std::string op = qi::String(q.Operation);
  const std::int64_t token = instruction.TokenStreamIndex;
  auto typeOf = [](const qi::Address* address) { return Typed(address) ? address->DataType->String() : "-"; };
  if (auto breach = operandTypeContractBreach(instruction)) {
    appendError(CodeFailure::OperandTypeContractBreach, token, op, instruction.ProgramPoint, *breach, typeOf(q.Arg1),
                typeOf(q.Arg2), typeOf(q.Result));
    // A breach ends the check, because the questions below take for granted that the types already
    // agree.
    return;
  }
  for (const operandAdmissionQuestion& question : operandAdmissionQuestions(instruction)) {
    // The loop goes on after a refusal, so a store to an array element can report both its index
    // and its value.
    if ((*admitsOperand_)(question.family, question.dataType)) continue;
    appendError(CodeFailure::OperandNotAdmitted, token, op, instruction.ProgramPoint, question.position,
                holvet::emitter::backend::String(question.family), question.dataType->String());
  }
  // This does not depend on the admission answers: a literal whose type was refused is still
  // tested for its payload.
  if (q.Operation == Operation::CopyLiteral && Typed(q.Arg1) &&
      !LiteralPayloadRepresentable(q.Arg1->Value, q.Arg1->DataType)) {
    appendError(CodeFailure::LiteralNotRepresentable, token, q.Arg1->Value.String(), op, instruction.ProgramPoint,
                q.Arg1->DataType->String());
  }
}

}  // namespace vorn::quality
