// The intrinsic functions: one argument rule per intrinsic kind (its operand kinds, how many
// trailing operands a call may leave out, and its check routine), the dispatch every intrinsic
// call takes, and the check routines that type the calls and refuse bad operands. The library
// contracts declare the intrinsics without parameters, so the rule is their whole signature.
#include "vorn/analyzer/intrinsics.h"
#include "vorn/analyzer/intrinsic_call.h"

#include <array>

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"
#include "vorn/ast/statements.h"
#include "vorn/ast/walk.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::IdentifierKind;
using ast::NodeKind;
using ts::DataTypeKind;
using ts::IntrinsicKind;

namespace {


// The check of one call, with what every routine reads.
struct intrinsicCall : intrinsicCallSite {
  using intrinsicCallSite::Stamp;
  const TypeDescriptor* BuiltIn(const char* type) const { return Registry()->BuiltInDataType(type); }
  const TypeDescriptor* StringBuffer() const { return Registry()->StringBufferStructureType().first; }
  // This overload would hide the one of the base that takes a descriptor, which is why the using
  // declaration above brings it back.
  void Stamp(const char* type) const { Stamp(BuiltIn(type)); }
  // 5220 at the argument of the 1-based position.
  void Refuse(std::size_t position, const std::string& wanted) const {
    // Argument and Type count from zero, so position 2 reads index 1. If the argument is missing,
    // the finding is placed at the call itself.
    ast::Expression* argument = Argument(position - 1);
    // A refusal can therefore leave no finding; callers still return as if the operand had been
    // refused.
    if (StandsForTemplateShape(Type(position - 1))) return;
    analysis.appendError(kIntrinsicArgumentType, argument != nullptr ? argument->Index() : use->Index(),
                         {static_cast<std::int64_t>(position), name, wanted, Type(position - 1)});
  }
  // In a template body, a shape over its parameters (a pointer to T, the template's spelling of a
  // generic record) is judged in each instance; a bare type parameter is judged here.
  bool StandsForTemplateShape(const TypeDescriptor* type) const {
    if (type == nullptr || !ts::ContainsGenericParameter(type) || !analysis.inGenericTemplateFunctionBody(use)) {
      return false;
    }
    // A type that contains a parameter without being a generic type itself, such as a pointer to
    // T, is a shape.
    const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(type);
    if (generic == nullptr) return true;
    const std::string& name = generic->ParameterName();
    // A plain parameter name such as T has none of these characters and is judged at once. A
    // spelling such as Pair[T] contains a bracket and waits for the instance.
    return name.find_first_of(" .[(") != std::string::npos;
  }
  // An operand whose type is int64 or promotes to it.
  bool IntegerOperand(const TypeDescriptor* type) const {
    const TypeDescriptor* int64 = BuiltIn("int64");
    return type != nullptr && (type->Equal(int64) || ts::CanAssignWithImplicitPromotion(type, int64));
  }
  bool IsStringBuffer(const TypeDescriptor* type) const {
    return type != nullptr && StringBuffer() != nullptr && type->Equal(StringBuffer());
  }
  // The operand test shared by Reserve and Clear. Resize does not use it, since it takes dynamic
  // arrays only.
  bool GrowableContainerPointer(const TypeDescriptor* type) const {
    const TypeDescriptor* value = PointerValue(type);
    return value != nullptr && (IsStringBuffer(value) || IsKind(value, DataTypeKind::DynamicArray));
  }
  // Gives null for a type that is not a pointer, so a caller can test for a pointer and fetch its
  // target in one step.
  static const TypeDescriptor* PointerValue(const TypeDescriptor* type) {
    const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type);
    return pointer != nullptr ? pointer->ValueType() : nullptr;
  }
};

// Compares the kind for equality, so a use that carries several kind bits does not match.
// SpanWholePlaceType tests single bits instead.
bool ExactKind(ast::Expression* argument, IdentifierKind kind) {
  return argument != nullptr && argument->Kind() == NodeKind::IdentifierUse &&
         static_cast<ast::IdentifierUse*>(argument)->IdentifierKind() == kind;
}

// A bare variable or parameter name.
bool NamesVariableOrParameter(ast::Expression* argument) {
  return ExactKind(argument, IdentifierKind::Variable) || ExactKind(argument, IdentifierKind::Parameter);
}

// Lets a bare type parameter pass on the strength of its constraint, since no concrete type is
// known inside the template. A type that is not generic answers false.
bool GenericWithConstraint(const TypeDescriptor* type, ts::DataTypeCapability bit) {
  const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(type);
  return generic != nullptr && (generic->Constraint() & bit) != ts::DataTypeCapability::None;
}

bool IsOrdinal(const TypeDescriptor* type) { return ts::OrdinalArithmeticPrimitive(type).second; }

// ---- Values, ordinals, bounds and bitsets -------------------------------------------------------

void CheckLength(intrinsicCall& call) {
  // The result type is set before the operand is examined, so the call has type int64 even when
  // the operand is refused. Other checks with a fixed result type do the same.
  call.Stamp("int64");
  const TypeDescriptor* type = call.Type(0);
  // An operand of unknown type ends the check without a finding; the same test opens most of the
  // routines below.
  if (IsUnknown(type)) return;
  if (call.IsStringBuffer(type)) {
    // A stringbuffer must be named directly as a variable or parameter; one reached through any
    // other expression is refused.
    if (!NamesVariableOrParameter(call.Argument(0))) call.Refuse(1, "a stringbuffer variable");
    return;
  }
  if (type->IsBuiltInString() || IsKind(type, DataTypeKind::DynamicArray) || IsKind(type, DataTypeKind::Array) ||
      IsKind(type, DataTypeKind::ConformantArray)) {
    return;
  }
  call.Refuse(1, "a string, an array, or a span");
}

// Narrower than CheckLength: strings, fixed arrays and spans have a length but are refused here.
void CheckCapacity(intrinsicCall& call) {
  call.Stamp("int64");
  const TypeDescriptor* type = call.Type(0);
  if (!IsUnknown(type) && !IsKind(type, DataTypeKind::DynamicArray)) call.Refuse(1, "a dynamic array");
}

void CheckMatrixAxis(intrinsicCall& call) {
  call.Stamp("int64");
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  // Only fixed and dynamic arrays can qualify, so a span is refused whatever it was taken from.
  const bool matrix = (IsKind(type, DataTypeKind::Array) || IsKind(type, DataTypeKind::DynamicArray)) &&
                      ts::TensorClassOf(type) == ts::TensorClass::Matrix;
  if (!matrix) call.Refuse(1, "a matrix");
}

// The rule of SizeOf admits a type name as well as a value, so both arrive here, and only routine
// types are refused.
void CheckSizeOf(intrinsicCall& call) {
  call.Stamp("int64");
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  if (type->IsFunction() || type->IsProcedure()) call.Refuse(1, "a sized type or value");
}

// Serves both High and Low, whose result type depends on the operand. Nothing is stamped up front,
// so a refused call gets no result type from this routine.
void CheckBound(intrinsicCall& call) {
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type); array != nullptr && IsKind(type, DataTypeKind::Array)) {
    // The index type is reduced to its base first. An array indexed by an enum, or by a subrange
    // of one, yields that enum, while any integral index yields int64.
    const TypeDescriptor* index = ts::OrdinalBaseType(array->DimensionIndexType(0));
    if (index != nullptr && index->IsEnum()) return call.Stamp(index);
    if (index != nullptr && index->IsIntegral()) return call.Stamp("int64");
    return call.Refuse(1, "an array with an integral index domain");
  }
  if (IsKind(type, DataTypeKind::DynamicArray)) {
    // The bounds of a dynamic array belong to a value at run time, so the name of its type has
    // none to give.
    if (ExactKind(call.Argument(0), IdentifierKind::DataType)) {
      return call.Refuse(1, "a dynamic array value, not a dynamic array type name");
    }
    return call.Stamp("int64");
  }
  if (IsKind(type, DataTypeKind::ConformantArray)) return call.Stamp("int64");
  // The result has the base type of the subrange: for 1..10 over an integer type, the bound is
  // typed as that integer type.
  if (type->IsSubrange()) return call.Stamp(ts::OrdinalBaseType(type));
  if (type->IsEnum()) return call.Stamp(type);
  // An integer type passes only if its domain bounds are available; the result then keeps the
  // operand's own type.
  if (type->IsIntegral() && std::get<2>(ts::OrdinalDomainBounds(type))) return call.Stamp(type);
  call.Refuse(1, "an array, a subrange, an enum, or an integer up to 32 bits");
}

// Picks the types for which CheckOrdinalStep tests a constant result. Plain integer types answer
// false, so a constant step on them is not judged there.
bool CarriesCheckedValueDomain(const TypeDescriptor* type) {
  if (type == nullptr) return false;
  if (type->IsSubrange() || type->IsEnum()) return true;
  const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(type);
  return primitive != nullptr && (primitive->PrimitiveType() == ts::PrimitiveDataType::Bool ||
                                  primitive->PrimitiveType() == ts::PrimitiveDataType::Unicode);
}

bool InsideCheckedValueDomain(std::int64_t value, const TypeDescriptor* type) {
  if (!ts::IsValueInOrdinalDomain(value, type)) return false;
  const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(type);
  const bool unicode = primitive != nullptr && primitive->PrimitiveType() == ts::PrimitiveDataType::Unicode;
  // Unicode has a hole in its range: 0xD7FF and 0xE000 are accepted, but the surrogates 0xD800 to
  // 0xDFFF are not code points of their own and are refused.
  return !unicode || value < 0xD800 || value > 0xDFFF;
}

// The body of Succ (step +1) and Pred (step -1). The result has the operand's type, and it is
// stamped only if no finding was made.
void CheckOrdinalStep(intrinsicCall& call, std::int64_t step) {
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  // A type parameter with the ordinal constraint is accepted before the concrete test, which needs
  // a real type to look at.
  if (GenericWithConstraint(type, ts::DataTypeCapability::Ordinal)) return call.Stamp(type);
  if (!IsOrdinal(type)) return call.Refuse(1, "an ordinal value");
  ast::Expression* argument = call.Argument(0);
  // Only a constant operand has a value to test now. With the constant 5 of the subrange 1..5,
  // Succ gives 6 and is refused; with unicode 0xE000, Pred gives 0xDFFF, a surrogate, and is
  // refused too.
  if (CarriesCheckedValueDomain(type) && argument->IsConstant()) {
    if (auto [value, found] = call.analysis.tryEvaluateConstantOrdinalExpressionInContext(argument); found) {
      const bool outside = (step > 0 && value == INT64_MAX) || (step < 0 && value == INT64_MIN) ||
                           !InsideCheckedValueDomain(value + step, type);
      if (outside) {
        call.analysis.appendError(kIntrinsicConstantOutsideDomain, argument->Index(), {value + step, call.name, type});
        return;
      }
    }
  }
  call.Stamp(type);
}

// Inc and Dec change a place and have no result, so nothing is stamped. The pointer's target must
// be both ordinal and primitive, which is stricter than the operand of Succ and Pred.
void CheckOrdinalPlaceStep(intrinsicCall& call) {
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  const TypeDescriptor* value = intrinsicCall::PointerValue(type);
  if (value == nullptr || !IsOrdinal(value) || !value->IsPrimitive()) {
    call.Refuse(1, "a pointer to a primitive ordinal place");
  }
}

void CheckOrd(intrinsicCall& call) {
  call.Stamp("int64");
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  // An ordinal type parameter passes on its constraint; a concrete type must have known domain
  // bounds.
  if (GenericWithConstraint(type, ts::DataTypeCapability::Ordinal) || std::get<2>(ts::OrdinalDomainBounds(type))) return;
  call.Refuse(1, "an ordinal value with a finite domain");
}

void CheckChr(intrinsicCall& call) {
  call.Stamp("unicode");
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  if (!type->IsIntegral()) return call.Refuse(1, "an integral value");
  ast::Expression* argument = call.Argument(0);
  // The value of a non-constant operand is unknown here, so only constants are tested. Chr(55296)
  // is refused because 55296 is 0xD800, the first surrogate.
  if (!argument->IsConstant()) return;
  auto [value, found] = call.analysis.tryEvaluateConstantOrdinalExpressionInContext(argument);
  const TypeDescriptor* unicode = call.BuiltIn("unicode");
  if (found && !InsideCheckedValueDomain(value, unicode)) {
    call.analysis.appendError(kIntrinsicConstantOutsideDomain, argument->Index(), {value, call.name, unicode});
  }
}

void CheckHash(intrinsicCall& call) {
  call.Stamp("uint64");
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  // A type parameter needs only the equality constraint, while a concrete type must be a string or
  // an ordinal.
  if (GenericWithConstraint(type, ts::DataTypeCapability::Equality) || type->IsBuiltInString() || IsOrdinal(type)) return;
  call.Refuse(1, "an ordinal or string value");
}

void CheckCount(intrinsicCall& call) {
  call.Stamp("int64");
  const TypeDescriptor* type = call.Type(0);
  if (!IsUnknown(type) && !type->IsBitset()) {
    call.Refuse(1, "a bitset value (an integer counts its one bits through CountOnes)");
  }
}

// Shared by NextOne and NextZero. A wrong bitset returns before the start position is judged, so a
// call gets at most one finding here.
void CheckNextScan(intrinsicCall& call) {
  call.Stamp("int64");
  const TypeDescriptor* bits = call.Type(0);
  const TypeDescriptor* start = call.Type(1);
  if (IsUnknown(bits) || IsUnknown(start)) return;
  if (!bits->IsBitset()) return call.Refuse(1, "a bitset value (an integer scans through TrailingZeros)");
  if (!call.IntegerOperand(start)) call.Refuse(2, "an integral start position");
}

void CheckEnumName(intrinsicCall& call) {
  call.Stamp("string");
  const TypeDescriptor* type = call.Type(0);
  // Asks for the enum descriptor itself, so other ordinal types such as integers are refused.
  if (!IsUnknown(type) && ts::AsInterface<ts::EnumTypeDescriptor>(type) == nullptr) call.Refuse(1, "an enum value");
}

// ---- Containers, views, failures and task scopes ------------------------------------------------

// A growing call marks the scope that declares its container, when the container is a local of
// the current activation.
void MarkRegionOwnerFor(ast::IdentifierUse* use, ast::Expression* container) {
  // A container reached through a pointer variable is left unmarked, because the argument is then
  // not the address of a local. The callers mark after their operand tests, so an early refusal
  // leaves the scope as it was.
  if (container != nullptr && ast::IsAddressOfCurrentActivationLocal(container)) {
    markDestinationScopeAsRegionOwner(use, container);
  }
}

constexpr const char* kContainerPointer = "a pointer to a dynamic array or a stringbuffer";
constexpr const char* kGrowablePointer = "a pointer to a stringbuffer or a dynamic array";

// Append takes a pointer to its container and has no result to stamp. The value is matched first
// against the container's element type, then against the borrowing rule, and last the owning scope
// is marked.
void CheckAppend(intrinsicCall& call) {
  const TypeDescriptor* container = call.Type(0);
  const TypeDescriptor* value = call.Type(1);
  if (IsUnknown(container) || IsUnknown(value)) return;
  const TypeDescriptor* target = intrinsicCall::PointerValue(container);
  if (target == nullptr) return call.Refuse(1, kContainerPointer);
  // A stringbuffer takes only strings and single code points, and no promotion is tried. The
  // element tests below concern dynamic arrays alone.
  if (call.IsStringBuffer(target)) {
    if (!value->IsBuiltInString() && !value->Equal(call.BuiltIn("unicode"))) {
      return call.Refuse(2, "a string or a unicode code point");
    }
    return MarkRegionOwnerFor(call.use, call.Argument(0));
  }
  const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(target);
  if (dynamic == nullptr || !IsKind(target, DataTypeKind::DynamicArray)) return call.Refuse(1, kContainerPointer);
  const TypeDescriptor* element = dynamic->ElementType();
  ast::Expression* argument = call.Argument(1);
  if (!value->Equal(element)) {
    // A value of another type still fits if it promotes implicitly to the element type, or if it
    // is an ordinal expression that the analysis finds compatible with it.
    if (!ts::CanAssignWithImplicitPromotion(value, element) &&
        !call.analysis.isOrdinalExpressionCompatibleWithTarget(argument, value, element)) {
      // Reported directly rather than through Refuse, because what is wanted here is a type and
      // Refuse takes a text. The exemption for template shapes does not apply on this path.
      call.analysis.appendError(kIntrinsicArgumentType, argument->Index(),
                                {std::int64_t{2}, call.name, element, value});
      return;
    }
    // A nil literal is rewritten as the value 0 of the element's pointer type, so that the tree
    // holds the element type in place of the nil type.
    if (IsKind(value, DataTypeKind::Nil) && element != nullptr && element->IsPointer() &&
        argument->Kind() == NodeKind::LiteralUse) {
      static_cast<ast::LiteralUse*>(argument)->SetValue(std::uint64_t{0}, element);
    }
  }
  // A pointer of alias origin may not enter an array whose element pointers lack that origin. If
  // the elements are themselves of alias origin, the append goes through.
  if (value->IsPointer() && value->HasOrigin(ts::DataTypeOrigin::Alias) && element != nullptr && element->IsPointer() &&
      !element->HasOrigin(ts::DataTypeOrigin::Alias)) {
    ast::Expression* path = call.Argument(0);
    // For an argument such as address gd, the operator is stripped so that the finding names gd. A
    // pointer variable is used as the path unchanged.
    if (path->Kind() == NodeKind::MemoryOperation &&
        static_cast<ast::MemoryOperation*>(path)->Operator() == ast::MemoryOperator::AddressOf) {
      path = static_cast<ast::MemoryOperation*>(path)->Operand();
    }
    if (auto access = staticAnalysis::resolveDeclarationAccessPath(path); access && access->Root != nullptr) {
      call.analysis.appendError(kStoreBorrowedIntoOwning, argument->Index(), {access->Root->IdentifierName()});
      return;
    }
  }
  MarkRegionOwnerFor(call.use, call.Argument(0));
}

void CheckReserve(intrinsicCall& call) {
  const TypeDescriptor* container = call.Type(0);
  const TypeDescriptor* count = call.Type(1);
  if (IsUnknown(container) || IsUnknown(count)) return;
  // The container is judged before the count, and the return means that a call wrong in both gets
  // only the first finding.
  if (!call.GrowableContainerPointer(container)) return call.Refuse(1, kGrowablePointer);
  if (!call.IntegerOperand(count)) return call.Refuse(2, "an integer count");
  MarkRegionOwnerFor(call.use, call.Argument(0));
}

// Clearing does not grow the container, so no scope is marked as region owner.
void CheckClear(intrinsicCall& call) {
  const TypeDescriptor* container = call.Type(0);
  if (!IsUnknown(container) && !call.GrowableContainerPointer(container)) call.Refuse(1, kGrowablePointer);
}

// The rule lets two or three operands through, because the right number depends on the container,
// and only this routine knows its type.
void CheckResize(intrinsicCall& call) {
  const TypeDescriptor* container = call.Type(0);
  if (IsUnknown(container) || IsUnknown(call.Type(1))) return;
  const TypeDescriptor* target = intrinsicCall::PointerValue(container);
  if (!IsKind(target, DataTypeKind::DynamicArray)) return call.Refuse(1, "a pointer to a dynamic array");
  // A matrix needs the pointer and two counts, any other dynamic array the pointer and one. Two
  // operands for a matrix are therefore reported as 3 wanted, 2 given.
  const std::size_t wanted = ts::TensorClassOf(target) == ts::TensorClass::Matrix ? 3 : 2;
  const std::size_t given = call.use->Arguments().size();
  if (given != wanted) {
    call.analysis.appendError(kArgumentCount, call.use->Index(),
                              {call.name, static_cast<std::int64_t>(wanted), static_cast<std::int64_t>(given)});
    return;
  }
  // A refused count does not end the loop, so both counts of a matrix can be reported in one pass.
  for (std::size_t position = 2; position <= given; ++position) {
    if (!call.IntegerOperand(call.Type(position - 1))) call.Refuse(position, "an integer count");
  }
  MarkRegionOwnerFor(call.use, call.Argument(0));
}

void CheckToString(intrinsicCall& call) {
  call.Stamp("string");
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  // A stringpart may come from any expression, but a stringbuffer must be a bare variable or
  // parameter name, as in CheckLength.
  if (IsKind(type, DataTypeKind::StringPart)) return;
  if (call.IsStringBuffer(type) && NamesVariableOrParameter(call.Argument(0))) return;
  call.Refuse(1, "a stringbuffer variable or a stringpart");
}

// Positions 2 and 3 of Part and Span: every known operand must be an integer.
void CheckWindowBounds(intrinsicCall& call) {
  for (std::size_t position = 2; position <= 3; ++position) {
    const TypeDescriptor* type = call.Type(position - 1);
    // Each bound is judged separately, so one call can get a finding for both positions.
    if (!IsUnknown(type) && !call.IntegerOperand(type)) call.Refuse(position, "an integer window bound");
  }
}

void CheckPart(intrinsicCall& call) {
  call.Stamp("stringpart");
  const TypeDescriptor* type = call.Type(0);
  if (IsUnknown(type)) return;
  // The window bounds are examined only if the source is a string; CheckSpan goes on to them in
  // either case.
  if (!type->IsBuiltInString()) return call.Refuse(1, "a string or a stringpart");
  CheckWindowBounds(call);
}

// The element type of a place's type: a one- or two-dimensional array, a dynamic array or a span.
std::pair<const TypeDescriptor*, bool> SpanElementOfPlaceType(const TypeDescriptor* type) {
  if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type); array != nullptr && IsKind(type, DataTypeKind::Array)) {
    // One or two dimensions give the scalar element, so a span over a whole matrix runs over its
    // elements and not over its rows. More dimensions are refused.
    if (array->DimensionCount() == 1 || array->DimensionCount() == 2) return {array->ElementType(), true};
    return {nullptr, false};
  }
  if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type)) return {dynamic->ElementType(), true};
  if (IsKind(type, DataTypeKind::ConformantArray)) return {ts::ConformantArrayElementType(type), true};
  return {nullptr, false};
}

// A variable or parameter, or a dereference of one: its type.
std::pair<const TypeDescriptor*, bool> SpanWholePlaceType(ast::Expression* expression) {
  auto named = [](ast::Expression* e) {
    // Tests the bits rather than the exact kind, so a use that also carries other kind bits still
    // counts as a named place.
    return e != nullptr && e->Kind() == NodeKind::IdentifierUse &&
           (static_cast<ast::IdentifierUse*>(e)->IdentifierKind() &
            (IdentifierKind::Parameter | IdentifierKind::Variable)) != IdentifierKind::None;
  };
  if (named(expression) && !IsUnknown(expression->DataType())) return {expression->DataType(), true};
  if (expression != nullptr && expression->Kind() == NodeKind::MemoryOperation) {
    auto* operation = static_cast<ast::MemoryOperation*>(expression);
    // Only a dereference applied directly to a name is accepted; the type is then that of the
    // dereference, not of the pointer.
    if (operation->Operator() == ast::MemoryOperator::Dereference && named(operation->Operand()) &&
        !IsUnknown(operation->DataType())) {
      return {operation->DataType(), true};
    }
  }
  return {nullptr, false};
}

// Returns the element type and whether the expression is a place that a span can cover. It tries a
// field place first, then a whole named or dereferenced place, and last one row of a matrix.
std::pair<const TypeDescriptor*, bool> SpanPlaceElementType(ast::Expression* expression) {
  if (expression == nullptr) return {nullptr, false};
  if (std::get<2>(ast::FieldPlaceRoot(expression))) return SpanElementOfPlaceType(expression->DataType());
  if (expression->Kind() != NodeKind::SelectionOperation) {
    auto [whole, found] = SpanWholePlaceType(expression);
    return found ? SpanElementOfPlaceType(whole) : std::pair<const TypeDescriptor*, bool>{nullptr, false};
  }
  auto* selection = static_cast<ast::SelectionOperation*>(expression);
  // Exactly one index makes a row: m[r] goes on, while m[r, c] picks a single element and is
  // refused.
  if (selection->Operator() != ast::SelectionOperator::Index || selection->Payload() == nullptr ||
      selection->Payload()->Kind() != NodeKind::IndexPayload ||
      static_cast<ast::IndexPayload*>(selection->Payload())->Indices().size() != 1) {
    return {nullptr, false};
  }
  // A matrix row m[r]; a row of an extent-dynamic matrix is no place of its own.
  auto [whole, found] = SpanWholePlaceType(selection->Operand());
  const auto* array = found ? ts::AsInterface<ts::ArrayTypeDescriptor>(whole) : nullptr;
  // The operand must be a fixed two-dimensional array of a tensor class. A plain two-dimensional
  // array can be spanned as a whole, but not by row.
  if (array != nullptr && IsKind(whole, DataTypeKind::Array) && ts::TensorClassOf(whole) != ts::TensorClass::Plain &&
      array->DimensionCount() == 2) {
    return {array->ElementType(), true};
  }
  return {nullptr, false};
}

void CheckSpan(intrinsicCall& call) {
  auto [element, found] = SpanPlaceElementType(call.Argument(0));
  // The finding needs a known type, while the missing element is handled separately below. An
  // operand of unknown type thus gets no second complaint.
  if (!IsUnknown(call.Type(0)) && !found) {
    call.Refuse(1,
                "a whole array, vector, matrix, dynamic array, or span — bare, behind a pointer dereference, or a "
                "matrix row 'm[r]'");
  }
  // With the unknown element type the call is still stamped as a span, so later checks see the
  // right kind of type even after a refusal.
  if (!found) element = ts::UnknownType();
  call.Stamp(call.Registry()->ConformantArrayType(element));
  CheckWindowBounds(call);
}

// Used for the message of Assert at position 2 and of Panic at position 1.
void CheckFailureMessage(intrinsicCall& call, std::size_t position) {
  ast::Expression* argument = call.Argument(position - 1);
  const TypeDescriptor* type = call.Type(position - 1);
  if (IsUnknown(type)) return;
  // The node itself must be a literal, so a named string constant is refused. Literals first read
  // as a regex arrive here as strings, since checkIntrinsicCallArguments retypes them beforehand.
  if (argument->Kind() == NodeKind::LiteralUse && type->IsBuiltInString()) return;
  call.Refuse(position, "a constant string literal");
}

void CheckAssert(intrinsicCall& call) {
  const TypeDescriptor* condition = call.Type(0);
  if (!IsUnknown(condition) && !condition->IsLogical()) call.Refuse(1, "a boolean condition");
  // The message is optional and is judged even if the condition was refused.
  if (call.use->Arguments().size() > 1) CheckFailureMessage(call, 2);
}

void CheckPanic(intrinsicCall& call) { CheckFailureMessage(call, 1); }
void CheckFailureTraceDepth(intrinsicCall& call) { call.Stamp("int64"); }
void CheckTaskCancelled(intrinsicCall& call) { call.Stamp("bool"); }
// For intrinsics without operands or result; the operand count has already been checked by the
// time this runs.
void CheckNothing(intrinsicCall&) {}

// The call must stand in a block whose own body schedules tasks. A schedule statement in a nested
// routine does not satisfy this.
void CheckScopeContext(intrinsicCall& call) {
  ast::Block* block = call.use->CurrentBlock();
  if (block == nullptr || !blockStartsTasks(block)) {
    call.analysis.appendError(kScopeIntrinsicWithoutTasks, call.use->Index(), {call.name});
  }
}

void CheckScopeDeadline(intrinsicCall& call) {
  // The context and the budget are judged independently, so both findings can appear for one call.
  CheckScopeContext(call);
  const TypeDescriptor* budget = call.Type(0);
  if (!IsUnknown(budget) && !call.IntegerOperand(budget)) call.Refuse(1, "a millisecond budget");
}

void CheckScopeTimedOut(intrinsicCall& call) {
  call.Stamp("bool");
  CheckScopeContext(call);
}

using checkRoutine = void (*)(intrinsicCall&);

// Adapts a check over intrinsicCall to the signature stored in the rules. Taking the routine as a
// template argument yields a plain function per check, with no state to carry. The tensor, tape
// and device checks already have that signature and enter the table directly.
template <checkRoutine R>
void Run(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  intrinsicCall call{analysis, use, name};
  R(call);
}

void CheckSucc(intrinsicCall& call) { CheckOrdinalStep(call, +1); }
void CheckPred(intrinsicCall& call) { CheckOrdinalStep(call, -1); }

constexpr std::int32_t kValue = 0;
// Marks an operand that may also be a type name; widenIntrinsicTypeOperandArguments acts on these
// positions only.
constexpr std::int32_t kTypeOrValue = 1;

// The optional count refers to the trailing operands: three operands with 1 optional admit calls
// with two or three.
intrinsicRule Rule(std::vector<std::int32_t> operands, std::int32_t optional, intrinsicCheck check) {
  return intrinsicRule{std::move(operands), optional, check};
}

}  // namespace

intrinsicRuleTable BuildIntrinsicRules() {
  intrinsicRuleTable rules;
  // The slot is the numeric value of the kind, so the order of the entries below has no effect. A
  // kind that is left out keeps an empty slot, which CheckIntrinsicRules finds.
  auto set = [&](IntrinsicKind kind, intrinsicRule rule) { rules[static_cast<std::size_t>(kind)] = std::move(rule); };
  const std::vector<std::int32_t> one{kValue}, two{kValue, kValue}, three{kValue, kValue, kValue}, none{};
  set(IntrinsicKind::Length, Rule(one, 0, Run<CheckLength>));
  set(IntrinsicKind::Append, Rule(two, 0, Run<CheckAppend>));
  set(IntrinsicKind::Succ, Rule(one, 0, Run<CheckSucc>));
  set(IntrinsicKind::Pred, Rule(one, 0, Run<CheckPred>));
  set(IntrinsicKind::Ord, Rule(one, 0, Run<CheckOrd>));
  set(IntrinsicKind::Chr, Rule(one, 0, Run<CheckChr>));
  set(IntrinsicKind::High, Rule({kTypeOrValue}, 0, Run<CheckBound>));
  set(IntrinsicKind::Low, Rule({kTypeOrValue}, 0, Run<CheckBound>));
  set(IntrinsicKind::SizeOf, Rule({kTypeOrValue}, 0, Run<CheckSizeOf>));
  set(IntrinsicKind::Reserve, Rule(two, 0, Run<CheckReserve>));
  set(IntrinsicKind::ToString, Rule(one, 0, Run<CheckToString>));
  set(IntrinsicKind::Clear, Rule(one, 0, Run<CheckClear>));
  set(IntrinsicKind::Inc, Rule(one, 0, Run<CheckOrdinalPlaceStep>));
  set(IntrinsicKind::Dec, Rule(one, 0, Run<CheckOrdinalPlaceStep>));
  set(IntrinsicKind::Assert, Rule(two, 1, Run<CheckAssert>));
  set(IntrinsicKind::Panic, Rule(one, 0, Run<CheckPanic>));
  set(IntrinsicKind::Hash, Rule(one, 0, Run<CheckHash>));
  set(IntrinsicKind::Count, Rule(one, 0, Run<CheckCount>));
  set(IntrinsicKind::NextOne, Rule(two, 0, Run<CheckNextScan>));
  set(IntrinsicKind::NextZero, Rule(two, 0, Run<CheckNextScan>));
  set(IntrinsicKind::EnumName, Rule(one, 0, Run<CheckEnumName>));
  set(IntrinsicKind::FailureTraceDepth, Rule(none, 0, Run<CheckFailureTraceDepth>));
  set(IntrinsicKind::FailureTracePrint, Rule(none, 0, Run<CheckNothing>));
  set(IntrinsicKind::Yield, Rule(none, 0, Run<CheckNothing>));
  set(IntrinsicKind::TaskCancelled, Rule(none, 0, Run<CheckTaskCancelled>));
  set(IntrinsicKind::ScopeDeadline, Rule(one, 0, Run<CheckScopeDeadline>));
  set(IntrinsicKind::ScopeTimedOut, Rule(none, 0, Run<CheckScopeTimedOut>));
  set(IntrinsicKind::TensorDot, Rule(two, 0, checkIntrinsicTensorDotArguments));
  set(IntrinsicKind::TensorTranspose, Rule(one, 0, checkIntrinsicTensorTransposeArguments));
  set(IntrinsicKind::Part, Rule(three, 0, Run<CheckPart>));
  set(IntrinsicKind::Span, Rule(three, 0, Run<CheckSpan>));
  set(IntrinsicKind::TapeBackward, Rule(one, 0, checkIntrinsicTapeBackwardArguments));
  set(IntrinsicKind::TapeGradient, Rule(one, 0, checkIntrinsicTapeGradientArguments));
  set(IntrinsicKind::ToDevice, Rule(one, 0, checkIntrinsicToDeviceArguments));
  set(IntrinsicKind::ToHost, Rule(one, 0, checkIntrinsicToHostArguments));
  set(IntrinsicKind::Capacity, Rule(one, 0, Run<CheckCapacity>));
  set(IntrinsicKind::Resize, Rule(three, 1, Run<CheckResize>));
  set(IntrinsicKind::Rows, Rule(one, 0, Run<CheckMatrixAxis>));
  set(IntrinsicKind::Columns, Rule(one, 0, Run<CheckMatrixAxis>));
  set(IntrinsicKind::TensorRowSpread, Rule(two, 0, checkIntrinsicSpreadArguments));
  set(IntrinsicKind::TensorColumnSpread, Rule(two, 0, checkIntrinsicSpreadArguments));
  set(IntrinsicKind::TensorSum, Rule(two, 1, checkIntrinsicSumArguments));
  set(IntrinsicKind::TensorWideningProduct, Rule(two, 0, checkIntrinsicWideningProductArguments));
  set(IntrinsicKind::TensorGather, Rule(two, 0, checkIntrinsicTensorGatherArguments));
  set(IntrinsicKind::TensorReshape, Rule(one, 0, checkIntrinsicTensorReshapeArguments));
  set(IntrinsicKind::TensorConv2d, Rule({kValue, kValue, kValue, kValue}, 0, checkIntrinsicTensorConv2dArguments));
  set(IntrinsicKind::TensorMaxpool, Rule(two, 0, checkIntrinsicTensorPoolArguments));
  set(IntrinsicKind::TensorAvgpool, Rule(two, 0, checkIntrinsicTensorPoolArguments));
  set(IntrinsicKind::TensorBatchnorm, Rule(three, 0, checkIntrinsicTensorBatchNormArguments));
  set(IntrinsicKind::TensorChannelMean, Rule(one, 0, checkIntrinsicTensorChannelStatArguments));
  set(IntrinsicKind::TensorChannelVariance, Rule(one, 0, checkIntrinsicTensorChannelStatArguments));
  set(IntrinsicKind::TensorChannelScale, Rule(three, 0, checkIntrinsicTensorChannelScaleArguments));
  set(IntrinsicKind::TensorSliceSpread, Rule(one, 0, checkIntrinsicSliceSpreadArguments));
  return rules;
}

void CheckIntrinsicRules(const intrinsicRuleTable& rules) {
  // Starts at 1, so the slot of value 0 may stay empty. A new kind below the count needs a rule,
  // or the first use of the table raises an internal error naming it.
  for (std::int32_t value = 1; value < ts::kIntrinsicKindCount; ++value) {
    const auto& rule = rules[static_cast<std::size_t>(value)];
    if (!rule || rule->check == nullptr) {
      RaiseInternalError(kIntrinsicWithoutRule, nullptr, ts::String(static_cast<IntrinsicKind>(value)));
    }
  }
}

const intrinsicRuleTable& intrinsicRules() {
  // Built and verified on the first call, and initialised only once even if several threads arrive
  // together. No caller sees a table that has not passed CheckIntrinsicRules.
  static const intrinsicRuleTable rules = [] {
    intrinsicRuleTable built = BuildIntrinsicRules();
    CheckIntrinsicRules(built);
    return built;
  }();
  return rules;
}

// Lists the kinds whose own check may see operands placed on a device. For all others, including
// ToDevice and TensorDot, checkIntrinsicCallArguments refuses such operands before the check runs,
// so a new kind is refused by default.
bool intrinsicIsDeviceAware(IntrinsicKind kind) {
  switch (kind) {
    case IntrinsicKind::TensorTranspose:
    case IntrinsicKind::ToHost:
    case IntrinsicKind::TensorGather:
    case IntrinsicKind::TensorReshape:
    case IntrinsicKind::TensorConv2d:
    case IntrinsicKind::TensorMaxpool:
    case IntrinsicKind::TensorAvgpool:
    case IntrinsicKind::TensorBatchnorm:
    case IntrinsicKind::TensorChannelMean:
    case IntrinsicKind::TensorChannelVariance:
    case IntrinsicKind::TensorChannelScale:
      return true;
    default:
      return false;
  }
}

bool blockStartsTasks(ast::Block* block) {
  if (block == nullptr || block->Statement() == nullptr) return false;
  // An explicit stack keeps the walk flat however deep the statements nest; nested routines are
  // declarations of the block, not children of its body.
  std::vector<ast::Node*> pending{block->Statement()};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    // Nested blocks are not entered, so their schedule statements do not count for this block.
    if (node == nullptr || node->Kind() == NodeKind::Block) continue;
    if (node->Kind() == NodeKind::ScheduleStatement) return true;
    for (ast::Node* child : node->Children()) pending.push_back(child);
  }
  return false;
}

void staticAnalysis::widenIntrinsicTypeOperandArguments(ast::IdentifierUse* use, IntrinsicKind kind) {
  const auto& rules = intrinsicRules();
  const auto& rule = rules[static_cast<std::size_t>(kind)];
  if (!rule) return;
  const auto& arguments = use->Arguments();
  // Stops at the shorter of the two lists, so a call with too many or too few arguments is left
  // for checkIntrinsicCallArguments to report.
  for (std::size_t i = 0; i < rule->operands.size() && i < arguments.size(); ++i) {
    if (rule->operands[i] == kValue || arguments[i] == nullptr || arguments[i]->Kind() != NodeKind::IdentifierUse) {
      continue;
    }
    auto* argument = static_cast<ast::IdentifierUse*>(arguments[i]);
    // The type bit is added to the kinds already there, so the name can be taken as a type or as a
    // value; High accepts both.
    argument->SetIdentifierKind(argument->IdentifierKind() | IdentifierKind::DataType);
  }
}

// The steps build on one another: the operand count, the retyping of literals, the device test,
// then the check of the kind. A failure in the count or the device test returns before the check,
// so the call gets no result type from it.
void staticAnalysis::checkIntrinsicCallArguments(ast::IdentifierUse* use, IntrinsicKind kind, const std::string& name) {
  const auto& rules = intrinsicRules();
  const std::size_t slot = static_cast<std::size_t>(kind);
  // A kind without a rule is an error in the table and not in the analysed program, so it raises
  // an internal error instead of a finding.
  if (slot >= rules.size() || !rules[slot]) RaiseInternalError(kIntrinsicWithoutRule, nullptr, ts::String(kind));
  const intrinsicRule& rule = *rules[slot];
  const auto given = static_cast<std::int64_t>(use->Arguments().size());
  const auto most = static_cast<std::int64_t>(rule.operands.size());
  // Assert has two operands with one optional, so it takes 1 to 2. Three arguments are reported
  // against 2 and none against 1, the nearer limit each time.
  const std::int64_t least = most - rule.optional;
  if (given > most || given < least) {
    appendError(kArgumentCount, use->Index(), {name, given > most ? most : least, given});
    return;
  }
  const TypeDescriptor* string = globalRegistry->TypeRegistry()->BuiltInDataType("string");
  for (ast::Expression* argument : use->Arguments()) {
    // A literal typed as a regex becomes a string with the same value. This has to precede the
    // check, which would otherwise refuse it where a string is wanted.
    if (argument != nullptr && argument->Kind() == NodeKind::LiteralUse && IsKind(argument->DataType(), DataTypeKind::Regex)) {
      auto* literal = static_cast<ast::LiteralUse*>(argument);
      literal->SetValue(literal->Value(), string);
    }
  }
  if (!intrinsicIsDeviceAware(kind)) {
    for (ast::Expression* argument : use->Arguments()) {
      const TypeDescriptor* type = argument != nullptr ? argument->DataType() : nullptr;
      // The first operand placed on a device ends the call with a single finding at that argument.
      if (IsKind(type, DataTypeKind::Array) && ts::PlacementClassOf(type) == ts::PlacementClass::Device) {
        appendError(kDeviceTensorInSignature, argument->Index(), {name});
        return;
      }
    }
  }
  rule.check(*this, use, name);
}

}  // namespace vorn::analyzer
