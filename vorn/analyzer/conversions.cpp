// 'as' conversions. Pointer, structure and function casts would reinterpret memory and are
// refused; a cast to the value's own type hides nothing but a possible mistake and is refused
// too, except in a generic instance, where the template could not know the types would meet.
// Bitsets, bitrecords and wide integers convert only through unsigned machine integers of at
// least their width, or through the 64-bit bridge types.
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/wideinteger.h"
#include "vorn/analyzer/messages.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

// This code is raised as an internal error, while the others in this list are appended as
// findings.
constexpr Failure kConversionTargetNotType = 5137;
constexpr Failure kConversionRequirementMissing = 5138;
constexpr Failure kPointerCast = 5139;
constexpr Failure kStructureCast = 5140;
constexpr Failure kFunctionCast = 5141;
constexpr Failure kRedundantCast = 5142;
constexpr Failure kBitsetConversionPartner = 5246;
constexpr Failure kBitsetConversionTooWide = 5247;
constexpr Failure kBitsetConversionNarrows = 5248;
constexpr Failure kBitrecordConversionPartner = 5275;
constexpr Failure kBitrecordConversionTooWide = 5276;
constexpr Failure kBitrecordConversionNarrows = 5277;
constexpr Failure kWideIntegerConversion = 5366;
constexpr Failure kComptimeLiteralNotAdmitted = 5368;

bool IsRoutineType(const TypeDescriptor* type) { return type->IsFunction() || type->IsProcedure(); }

// A node outside a function gives false, so a cast to the same type there is reported as
// redundant.
bool InGenericInstance(ast::Node* node) {
  ast::Block* block = node->CurrentBlock();
  ast::FunctionDeclaration* function = block != nullptr ? block->Function() : nullptr;
  return function != nullptr &&
         (function->FunctionKind() & ast::FunctionKind::GenericInstantiation) != ast::FunctionKind::None;
}

// The two callers fill this with a plain brace list, so the order of the fields must match the
// order of the codes they pass.
struct bitSequenceCodes {
  Failure partner, tooWide, narrows;
};

// The shared rule of bitsets and bitrecords: `isFamily` picks the family's types, `width` reads
// a family type's width in bits.
template <class IsFamily, class WidthOf>
void CheckBitSequenceConversion(staticAnalysis& analysis, ast::ConversionOperation* operation, const TypeDescriptor* source,
                                const TypeDescriptor* target, IsFamily isFamily, WidthOf width, bitSequenceCodes codes) {
  const TypeDescriptor* sequence = nullptr;
  const TypeDescriptor* integer = nullptr;
  bool toInteger = false;
  // The direction is remembered because it decides which side must be the wider one in the last
  // test.
  if (isFamily(source) && isUnsignedIntegerType(target)) {
    sequence = source, integer = target, toInteger = true;
  } else if (isFamily(target) && isUnsignedIntegerType(source)) {
    sequence = target, integer = source;
  } else {
    // Neither side pairs a family type with an unsigned integer. The report names the side that
    // does not fit: the source when the target belongs to the family, otherwise the target.
    analysis.appendError(codes.partner, operation->Index(), {isFamily(target) ? source : target});
    return;
  }
  const std::int64_t w = width(sequence);
  // A width of 64 still passes here. Anything above is refused before the widths are compared, so
  // such a cast gets this finding and not the narrowing one too.
  if (w >= 65) {
    analysis.appendError(codes.tooWide, operation->Index(), {w});
    return;
  }
  const std::int64_t b = 8 * integer->Size();
  // The receiving side must be at least as wide as the giving side. A 12-bit sequence into a
  // 16-bit integer passes, since 16 >= 12; a 16-bit integer into a 12-bit sequence fails, since 12
  // < 16. Equal widths pass both ways.
  if (toInteger ? b >= w : w >= b) return;
  analysis.appendError(codes.narrows, operation->Index(), {source, target});
}

}  // namespace

bool isUnsignedIntegerType(const TypeDescriptor* type) {
  return type != nullptr && type->IsPrimitive() && type->IsIntegral() && !type->IsSigned();
}

void staticAnalysis::checkBitsetConversion(ast::ConversionOperation* operation, const TypeDescriptor* source,
                                           const TypeDescriptor* target) {
  CheckBitSequenceConversion(
      *this, operation, source, target, [](const TypeDescriptor* t) { return t->IsBitset(); },
      [](const TypeDescriptor* t) { return static_cast<const ts::BitsetTypeDescriptor*>(t)->Width(); },
      {kBitsetConversionPartner, kBitsetConversionTooWide, kBitsetConversionNarrows});
}

void staticAnalysis::checkBitrecordConversion(ast::ConversionOperation* operation, const TypeDescriptor* source,
                                              const TypeDescriptor* target) {
  CheckBitSequenceConversion(
      *this, operation, source, target, [](const TypeDescriptor* t) { return t->IsBitrecord(); },
      [](const TypeDescriptor* t) { return static_cast<const ts::BitrecordTypeDescriptor*>(t)->Width(); },
      {kBitrecordConversionPartner, kBitrecordConversionTooWide, kBitrecordConversionNarrows});
}

void staticAnalysis::checkWideIntegerConversion(ast::ConversionOperation* operation, const TypeDescriptor* source,
                                                const TypeDescriptor* target) {
  // The partner is the side opposite the wide integer. When both sides are wide, it is the source.
  const TypeDescriptor* partner = target->IsWideInteger() ? source : target;
  if (ts::IsWideIntegerBridgeType(partner)) return;
  // Only a cast into a wide integer has further ways to pass. A cast out of one to a type that is
  // no bridge goes straight to the report.
  if (target->IsWideInteger()) {
    if (ts::CanWidenIntoWideInteger(source, target)) return;
    if (operation->Left()->IsConstant()) {
      auto [value, found] = tryEvaluateConstantOrdinalExpressionInContext(operation->Left());
      // The value means something only when found is true, which is why the test below asks for
      // found before the fit.
      const mpz_class exact(static_cast<signed long>(value));
      if (found && ts::ComptimeIntegerFitsWideInteger(&exact, static_cast<const ts::WideIntegerTypeDescriptor*>(target))) {
        return;
      }
    }
  }
  appendError(kWideIntegerConversion, operation->Index(), {source, target});
}

void staticAnalysis::VisitConversionOperation(ast::ConversionOperation* node) {
  // Both operands are visited first: the left visit settles the source type, and the right one the
  // declaration that the target name stands for.
  visit(node->Left());
  visit(node->Right());
  if (node->Left() == nullptr) return;
  const TypeDescriptor* source = node->Left()->DataType();
  // An operand without a known type ends the check quietly, before the internal error below can be
  // raised.
  if (IsUnknown(source)) return;
  auto* use = node->Right() != nullptr && node->Right()->Kind() == ast::NodeKind::IdentifierUse
                  ? static_cast<ast::IdentifierUse*>(node->Right())
                  : nullptr;
  // A right side that names no data type is treated as an internal fault, not a finding for the
  // user. The lines below use the pointer, so they rely on the raise not returning.
  if (use == nullptr ||
      (use->IdentifierKind() & ast::IdentifierKind::DataType) == static_cast<ast::IdentifierKind>(0)) {
    RaiseInternalError(kConversionTargetNotType, nullptr, ast::String(node->Operator()),
                       node->Right() != nullptr ? ast::String(node->Right()->Kind()) : std::string("nothing"));
  }
  const TypeDescriptor* target = use->DataType();
  if (IsUnknown(target)) return;
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || !declaration->Symbol()) return;

  // In a template body a type over the type parameters converts as each instance's types do.
  if (inGenericTemplateBody(node) && (ts::ContainsGenericParameter(source) || ts::ContainsGenericParameter(target))) {
    return;
  }
  // An integer literal that a wide target holds is re-typed in place; a compile-time integer
  // that it does not hold is refused.
  if (target->IsWideInteger() && adoptWideIntegerLiteral(node->Left(), source, target)) return;
  // Reached only when the literal was not adopted. The return keeps the capability and
  // wide-integer checks from reporting the same operand again.
  if (target->IsWideInteger() && source->Kind() == DataTypeKind::ComptimeInteger) {
    appendError(kComptimeLiteralNotAdmitted, node->Index(), {expressionValueForDiagnostic(node->Left()), target});
    return;
  }

  const std::string name = ast::String(node->Operator());
  // Spelled only for a report: most operations meet their requirement.
  const auto requirement = [node] { return ts::String(node->Requirements()); };
  // The pointer, structure and function tests do not exclude each other: a pointer cast to a
  // structure gets both 5139 and 5140. When both sides offend, the source is named.
  if (source->IsPointer() || target->IsPointer()) appendError(kPointerCast, node->Index(), {source->IsPointer() ? source : target});
  if (source->IsStructure() || target->IsStructure()) {
    appendError(kStructureCast, node->Index(), {source->IsStructure() ? source : target});
  }
  if (IsRoutineType(source) || IsRoutineType(target)) {
    appendError(kFunctionCast, node->Index(), {IsRoutineType(source) ? source : target});
  }
  if (!source->HasAllCapabilities(node->Requirements())) {
    appendError(kConversionRequirementMissing, node->Index(), {source, name, requirement()});
  }
  // The target's missing capability is reported at the type name and the source's at the
  // operation, so two findings with the same code stay apart.
  if (!target->HasAllCapabilities(node->Requirements())) {
    appendError(kConversionRequirementMissing, use->Index(), {target, name, requirement()});
  }
  if (source->Equal(target) && !InGenericInstance(node)) appendError(kRedundantCast, node->Index(), {source});

  // Only one family rule runs. The order matters for mixed pairs: a bitset with a bitrecord is
  // judged by the bitset rule, and either of them with a wide integer by its own rule.
  if (source->IsBitset() || target->IsBitset()) {
    checkBitsetConversion(node, source, target);
  } else if (source->IsBitrecord() || target->IsBitrecord()) {
    checkBitrecordConversion(node, source, target);
  } else if (source->IsWideInteger() || target->IsWideInteger()) {
    checkWideIntegerConversion(node, source, target);
  }
}

}  // namespace vorn::analyzer
