// Reading spelled type names back, and copying type texts and type expressions with type and
// value parameters replaced by argument texts.
#include <algorithm>

#include "vorn/ast/clone.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/type_expressions.h"

namespace vorn::ast {

using ostel::typesystem::TypeRegistry;

namespace {

// Shared by ParseParameterizedTypeName, which splits at it, and substituteTypeName, which writes
// it back, so a substituted name can be parsed again.
constexpr std::string_view kOf = " of ";
// Each entry is four characters long, and the loop guard in SplitTypeNameQualifiers counts on
// that. A shorter qualifier would need a lower guard there.
constexpr std::string_view kQualifiers[] = {"own.", "als.", "ptr."};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Gives null both for an absent binding and for an unbound name. The pointer refers into the map,
// so it holds only while that entry exists.
const std::string* boundText(const TypeNameBinding* binding, const std::string& name) {
  if (!binding) return nullptr;
  auto it = binding->find(name);
  return it == binding->end() ? nullptr : &it->second;
}

// The explicit empty test matters because all_of is true for an empty range. A sign makes the text
// fail: "12" passes, "+12" does not.
bool isDecimalDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A bound, width or length expression of a copied type: its own copy, with value parameters
// replaced.
Expression* copyBound(NodeArena& arena, Expression* expression, const TypeNameBinding* binding,
                      const TypeRegistry* registry) {
  if (!expression) return nullptr;
  // The clone comes first so that the replacement edits the copy and the template's own bound
  // stays intact for the next instance. The result of the substitution has to be used, because a
  // bound that is just a parameter name comes back as a different node.
  auto* copy = ChildAs<Expression>(CloneSubtree(arena, expression, registry), true);
  return substituteValueParameters(arena, copy, binding);
}

TypeExpression* copyArray(NodeArena& arena, ArrayTypeExpression* source, const TypeNameBinding* binding,
                          const TypeRegistry* registry) {
  std::int64_t index = source->TokenStreamIndex;
  std::int64_t elementIndex = source->TokenStreamElementIndex;
  auto dimensions = cloneArrayDimensions(arena, source->Dimensions_, binding, registry);
  std::string element = substituteTypeName(source->ElementTypeName_, binding);
  ArrayTypeExpression* copy = nullptr;
  // The form is decided in order: span, then tensor (a nonzero tensor class), then plain array.
  // The factories for spans and boundless tensors take no dimensions, so the cloned list goes into
  // the copy only in the other cases.
  if (source->IsSpan()) {
    copy = NewSpanTypeExpression(arena, element, index, elementIndex);
  } else if (source->TensorClass() != 0) {
    copy = source->IsBoundless()
               ? NewBoundlessTensorTypeExpression(arena, source->TensorClass(), element, index, elementIndex)
               : NewTensorTypeExpression(arena, source->TensorClass(), std::move(dimensions), element, index,
                                         elementIndex);
    // Device placement is not an argument of either tensor factory, so it has to be carried over
    // separately or the copy would lose it.
    if (source->IsDevicePlaced()) copy->SetDevicePlaced();
  } else {
    copy = newArrayTypeExpression(arena, std::move(dimensions), element, source->IsPacked(), source->IsBoundless(),
                                  index, elementIndex);
  }
  return copy;
}

}  // namespace

std::tuple<std::string, std::vector<std::string>, bool> ParseParameterizedTypeName(const std::string& name) {
  // Splitting at the first " of " leaves later ones inside the argument: "List of List of integer"
  // gives head "List" and the single argument "List of integer".
  std::size_t at = name.find(kOf);
  if (at == std::string::npos) return {name, {}, false};
  std::string head = name.substr(0, at);
  // Brackets before the " of " mean an array with bounds, as in "array [1..10] of integer". Other
  // built-in forms such as "set of integer" do pass as parameterized here, and the template lookup
  // in TypeSynthesis::instantiate turns them down when no template has that name.
  if (head.find_first_of("[]") != std::string::npos || head == "span") return {name, {}, false};
  std::string rest = name.substr(at + kOf.size());
  // A text that starts with "(" and ends with ")" has at least two characters, so the length
  // passed to substr cannot wrap around.
  if (!rest.empty() && rest.front() == '(' && rest.back() == ')') {
    return {head, splitTopLevelArguments(rest.substr(1, rest.size() - 2)), true};
  }
  return {head, {rest}, true};
}

// Counts parentheses so that only separators outside them split: "string, Map of (a, b)" gives
// "string" and "Map of (a, b)". The result has at least one element, since the last piece is
// pushed even when the text is empty.
std::vector<std::string> splitTopLevelArguments(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // A comma separates only when a space follows it, so "a,b" stays one argument. The extra
    // increment below consumes that space, which would otherwise begin the next argument.
    if (depth == 0 && c == ',' && i + 1 < text.size() && text[i + 1] == ' ') {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument is
      // collected.
      current.clear();
      ++i;
      continue;
    }
    current.push_back(c);
  }
  out.push_back(std::move(current));
  return out;
}

// Peels qualifiers off the front one by one: "own.ptr.List of integer" gives "own.ptr." and "List
// of integer". The two parts joined are again the input, which lets a caller replace the rest and
// put the qualifiers back in front.
std::pair<std::string, std::string> SplitTypeNameQualifiers(const std::string& name) {
  std::string qualifiers;
  std::string_view rest = name;
  while (rest.size() >= 4) {
    auto it = std::find_if(std::begin(kQualifiers), std::end(kQualifiers),
                           [&](std::string_view q) { return startsWith(rest, q); });
    if (it == std::end(kQualifiers)) break;
    qualifiers += *it;
    rest.remove_prefix(it->size());
  }
  return {qualifiers, std::string(rest)};
}

// Works from the outside in: a generic use is taken apart first, then a qualifier is peeled off,
// and what is left is looked up as a whole. With T bound to integer, "Map of (string, ptr.T)"
// becomes "Map of (string, ptr.integer)". The head of a generic use is copied without a lookup, so
// a parameter cannot stand for a template name.
std::string substituteTypeName(const std::string& name, const TypeNameBinding* binding) {
  // Nothing bound: the text stays exactly as written.
  if (!binding || binding->empty()) return name;
  auto [head, arguments, parameterized] = ParseParameterizedTypeName(name);
  if (parameterized) {
    for (auto& argument : arguments) argument = substituteTypeName(argument, binding);
    // A single argument is written without parentheses, so "List of (T)" and "List of T" end as
    // the same text.
    if (arguments.size() == 1) return head + std::string(kOf) + arguments.front();
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) joined += (i ? ", " : "") + arguments[i];
    return head + std::string(kOf) + "(" + joined + ")";
  }
  for (std::string_view qualifier : kQualifiers) {
    if (startsWith(name, qualifier)) {
      // The recursion removes one qualifier per call, which handles stacked ones such as
      // "own.ptr.T".
      return std::string(qualifier) + substituteTypeName(name.substr(qualifier.size()), binding);
    }
  }
  // The argument text is returned as it is and not substituted again. With A bound to B and B
  // bound to integer, "A" becomes "B", so an argument that happens to share a parameter's name
  // keeps its meaning.
  const std::string* bound = boundText(binding, name);
  return bound ? *bound : name;
}

// Builds a new node for each kind listed, passing type names through substituteTypeName and bounds
// or widths through copyBound, while token stream indices are taken from the source. The source is
// not changed, so one template can serve many bindings.
TypeExpression* substituteTypeExpression(NodeArena& arena, TypeExpression* expression, const TypeNameBinding* binding,
                                         const TypeRegistry* registry) {
  if (!expression) return nullptr;
  switch (expression->Kind()) {
    case NodeKind::RecordTypeExpression: {
      auto* source = static_cast<RecordTypeExpression*>(expression);
      std::vector<RecordFieldDeclaration*> fields;
      fields.reserve(source->Fields_.size());
      for (RecordFieldDeclaration* field : source->Fields_) {
        // Absent fields are dropped, so the copy can have fewer entries than the source.
        if (!field) continue;
        auto* copy = arena.Make<RecordFieldDeclaration>(field->IdentifierName());
        copy->DataTypeName_ = substituteTypeName(field->DataTypeName(), binding);
        copy->TokenStreamIndexIdentifier = field->TokenStreamIndexIdentifier;
        copy->TokenStreamIndexDataType = field->TokenStreamIndexDataType;
        fields.push_back(copy);
      }
      return newRecordTypeExpression(arena, std::move(fields), source->IsPacked(), source->TokenStreamIndex);
    }
    case NodeKind::ArrayTypeExpression:
      return copyArray(arena, static_cast<ArrayTypeExpression*>(expression), binding, registry);
    case NodeKind::SetTypeExpression: {
      auto* source = static_cast<SetTypeExpression*>(expression);
      return arena.Make<SetTypeExpression>(substituteTypeName(source->ElementTypeName_, binding),
                                           source->TokenStreamIndex, source->TokenStreamElementIndex);
    }
    case NodeKind::FileTypeExpression: {
      auto* source = static_cast<FileTypeExpression*>(expression);
      return arena.Make<FileTypeExpression>(substituteTypeName(source->ElementTypeName_, binding),
                                            source->TokenStreamIndex, source->TokenStreamElementIndex);
    }
    // The remaining forms are copied too: handing the same node to a second declaration would
    // give it two parents, and an analysis of one instance would rewrite the other's bounds.
    case NodeKind::SubrangeTypeExpression: {
      auto* source = static_cast<SubrangeTypeExpression*>(expression);
      const OrdinalRangeBound& range = source->Range_;
      return newSubrangeTypeExpression(arena, copyBound(arena, range.LowerBoundExpression, binding, registry),
                                       copyBound(arena, range.UpperBoundExpression, binding, registry),
                                       range.LowerBoundIndex, range.UpperBoundIndex, source->TokenStreamIndex);
    }
    case NodeKind::EnumTypeExpression: {
      auto* source = static_cast<EnumTypeExpression*>(expression);
      // Literals, like the codes of an error domain below, are handed over without substitution;
      // the binding has no effect on them.
      return arena.Make<EnumTypeExpression>(source->Literals_, source->TokenStreamIndex);
    }
    case NodeKind::ErrorDomainTypeExpression: {
      auto* source = static_cast<ErrorDomainTypeExpression*>(expression);
      return arena.Make<ErrorDomainTypeExpression>(source->Codes_, source->TokenStreamIndex);
    }
    case NodeKind::WideIntegerTypeExpression: {
      auto* source = static_cast<WideIntegerTypeExpression*>(expression);
      return newWideIntegerTypeExpression(arena, copyBound(arena, source->WidthExpression_, binding, registry),
                                          source->Signed_, source->TokenStreamIndex, source->WidthIndex_);
    }
    case NodeKind::BitsetTypeExpression: {
      auto* source = static_cast<BitsetTypeExpression*>(expression);
      return newBitsetTypeExpression(arena, copyBound(arena, source->WidthExpression_, binding, registry),
                                     source->TokenStreamIndex, source->WidthIndex_);
    }
    case NodeKind::BitrecordTypeExpression: {
      auto* source = static_cast<BitrecordTypeExpression*>(expression);
      std::vector<BitrecordFieldDeclaration*> fields;
      fields.reserve(source->Fields_.size());
      for (BitrecordFieldDeclaration* field : source->Fields_) {
        if (!field) continue;
        auto* copy = newBitrecordFieldDeclaration(arena, field->IdentifierName(),
                                                  substituteTypeName(field->DataTypeName(), binding),
                                                  copyBound(arena, field->AtExpression_, binding, registry),
                                                  field->TokenStreamIndexIdentifier, field->TokenStreamIndexDataType);
        // The access mode is not an argument of the field factory, so it is set afterwards.
        copy->SetAccessMode(field->AccessMode());
        fields.push_back(copy);
      }
      return newBitrecordTypeExpression(arena, copyBound(arena, source->WidthExpression_, binding, registry),
                                        std::move(fields), source->TokenStreamIndex, source->WidthIndex_);
    }
    default:
      // A kind without a case above comes back as the same node, still shared with the source. A
      // new kind of type expression needs its own case if each instance is to own its tree.
      return expression;
  }
}

std::vector<ArrayDimensionSpecifier*> cloneArrayDimensions(NodeArena& arena,
                                                           const std::vector<ArrayDimensionSpecifier*>& dimensions,
                                                           const TypeNameBinding* binding,
                                                           const TypeRegistry* registry) {
  std::vector<ArrayDimensionSpecifier*> out;
  out.reserve(dimensions.size());
  for (ArrayDimensionSpecifier* dimension : dimensions) {
    if (!dimension) continue;
    if (auto* range = dynamic_cast<ArrayDimensionRangeSpecifier*>(dimension)) {
      // Copying the whole bound carries its other members along. Both expression pointers must
      // then be replaced, or the new dimension would share its bounds with the template.
      OrdinalRangeBound bound = range->OrdinalRange_;
      bound.LowerBoundExpression = copyBound(arena, bound.LowerBoundExpression, binding, registry);
      bound.UpperBoundExpression = copyBound(arena, bound.UpperBoundExpression, binding, registry);
      out.push_back(arena.Make<ArrayDimensionRangeSpecifier>(bound));
    } else if (auto* type = dynamic_cast<ArrayDimensionTypeSpecifier*>(dimension)) {
      out.push_back(arena.Make<ArrayDimensionTypeSpecifier>(substituteTypeName(type->IndexTypeName_, binding),
                                                            type->IndexTypeIndex_));
    } else if (auto* length = dynamic_cast<ArrayDimensionLengthSpecifier*>(dimension)) {
      out.push_back(arena.Make<ArrayDimensionLengthSpecifier>(
          copyBound(arena, length->LengthExpression_, binding, registry), length->LengthIndex_));
    } else {
      // Skipping an unknown form would silently give the copy fewer dimensions than the source, so
      // it is raised as a broken invariant instead.
      RaiseBrokenInvariant("an array dimension of an unknown form");
    }
  }
  return out;
}

// Treats the root apart from the nodes below it, because a root that is itself a parameter use has
// no parent here in which it could be exchanged. The caller must therefore store the returned
// pointer; deeper uses are exchanged in place.
Expression* substituteValueParameters(NodeArena& arena, Expression* expression, const TypeNameBinding* binding) {
  if (!expression) return nullptr;
  if (expression->Kind() == NodeKind::IdentifierUse) {
    auto [replacement, replaced] = substitutedValueUse(arena, static_cast<IdentifierUse*>(expression), binding);
    return replaced ? replacement : expression;
  }
  substituteValueParametersBelow(arena, expression, binding);
  return expression;
}

void substituteValueParametersBelow(NodeArena& arena, Node* node, const TypeNameBinding* binding) {
  if (!node) return;
  for (Node* child : node->Children()) {
    if (!child) continue;
    if (child->Kind() == NodeKind::IdentifierUse) {
      auto [replacement, replaced] = substitutedValueUse(arena, static_cast<IdentifierUse*>(child), binding);
      if (replaced) {
        (void)node->ReplaceChild(child, replacement);
        // The replacement is not descended into, so a name it introduces is not looked up again,
        // in line with substituteTypeName.
        continue;
      }
    }
    substituteValueParametersBelow(arena, child, binding);
  }
}

// The flag tells "not a bound parameter" from a replacement. An argument "10" turns into an
// integer literal, "Max" into a read of a constant named Max. Both take the token index of the use
// they replace, so positions still lead to the template's text.
std::pair<Expression*, bool> substitutedValueUse(NodeArena& arena, const IdentifierUse* use,
                                                 const TypeNameBinding* binding) {
  const std::string* bound = use ? boundText(binding, use->IdentifierName()) : nullptr;
  if (!bound) return {nullptr, false};
  if (isDecimalDigits(*bound)) {
    return {newLiteralUse(arena, *bound, LiteralHint::Integer, LiteralSign::NoSign, use->TokenStreamIndex), true};
  }
  return {newIdentifierUse(arena, *bound, IdentifierKind::Constant, UsageMode::Read, {}, LiteralSign::NoSign,
                           use->TokenStreamIndex),
          true};
}

}  // namespace vorn::ast
