// Type expressions: the written forms of data types, kept as text names, expression nodes for
// bounds and widths, flags and token indexes, for the analyzer to turn into type descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vorn/ast/declarations.h"
#include "vorn/ast/node.h"
#include "vorn/ast/visitor.h"

namespace vorn::ast {

// An incomplete class is enough for the declarations here, which only store and pass Expression
// pointers. An inline body that placed one in a list of Node* would need the complete class, since
// the conversion depends on the base class being known.
class Expression;

// The two bounds of an ordinal range, either may be absent, with the token index of each.
struct OrdinalRangeBound {
  // Null means the bound was left out. An absent bound adds no child, so a range with only its
  // lower bound set gives a child list of one entry, not two.
  Expression* LowerBoundExpression = nullptr;
  Expression* UpperBoundExpression = nullptr;
  // The indexes are plain numbers beside the pointers and stay readable when a bound is null.
  // SubrangeTypeExpression::IndexPair relies on this: it reads UpperBoundIndex without looking at
  // the expression.
  std::int64_t LowerBoundIndex = 0;
  std::int64_t UpperBoundIndex = 0;
};

// One dimension of an array type expression. It is no node: its expressions are children of the
// array node.
class ArrayDimensionSpecifier {
 public:
  // Arrays hold their dimensions through pointers to this base, so destroying one through such a
  // pointer needs the virtual destructor to reach the strings and other members of the derived
  // class.
  virtual ~ArrayDimensionSpecifier() = default;
  // The dimension's expressions that are present, in order.
  virtual std::vector<Node*> childNodes() const = 0;
  // Replaces them; 3017 for another count, 3018 for an entry that is no expression.
  virtual Error setChildNodes(const std::vector<Node*>& nodes) = 0;
};

// A tensor extent: the dimension has N elements.
class ArrayDimensionLengthSpecifier final : public ArrayDimensionSpecifier {
 public:
  // The length may be null. A tensor with dimensions of length 2 and null still has two dimensions
  // but only one child, so the dimension count can't be read off the child list.
  ArrayDimensionLengthSpecifier(Expression* length, std::int64_t index) : LengthExpression_(length), LengthIndex_(index) {}
  std::vector<Node*> childNodes() const override;
  Error setChildNodes(const std::vector<Node*>& nodes) override;
  Expression* LengthExpression() const { return LengthExpression_; }
  std::int64_t LengthIndex() const { return LengthIndex_; }

  Expression* LengthExpression_;
  std::int64_t LengthIndex_;
};

// An array dimension low..high.
class ArrayDimensionRangeSpecifier final : public ArrayDimensionSpecifier {
 public:
  explicit ArrayDimensionRangeSpecifier(OrdinalRangeBound range) : OrdinalRange_(range) {}
  // Lower bound first, then upper, skipping a null one. For 1..3 this is {1, 3}; setChildNodes
  // takes its entries in the same order, so {0, 9} turns the range into 0..9.
  std::vector<Node*> childNodes() const override;
  Error setChildNodes(const std::vector<Node*>& nodes) override;
  const OrdinalRangeBound& OrdinalRange() const { return OrdinalRange_; }

  OrdinalRangeBound OrdinalRange_;
};

// An array dimension over the whole domain of a named ordinal type.
class ArrayDimensionTypeSpecifier final : public ArrayDimensionSpecifier {
 public:
  // The index type is held as text and not as a node, so this dimension has nothing to offer the
  // array's child list and only an empty list can be set on it.
  ArrayDimensionTypeSpecifier(std::string name, std::int64_t index) : IndexTypeName_(std::move(name)), IndexTypeIndex_(index) {}
  std::vector<Node*> childNodes() const override { return {}; }
  Error setChildNodes(const std::vector<Node*>& nodes) override;
  const std::string& IndexTypeName() const { return IndexTypeName_; }
  std::int64_t IndexTypeIndex() const { return IndexTypeIndex_; }

  std::string IndexTypeName_;
  std::int64_t IndexTypeIndex_;
};

// An array, span or tensor type.
class ArrayTypeExpression final : public TypeExpression {
 public:
  // Stores the pointers and links nothing: the bounds and lengths get no parent here, while an
  // array from newArrayTypeExpression is already the parent of its bounds. TensorClass_, Span_ and
  // DevicePlaced_ aren't parameters; they start as 0, false and false and have to be set after
  // construction.
  ArrayTypeExpression(std::vector<ArrayDimensionSpecifier*> dimensions, std::string elementTypeName, bool packed,
                      bool boundless, std::int64_t index, std::int64_t elementIndex)
      : TypeExpression(NodeKind::ArrayTypeExpression, index),
        Dimensions_(std::move(dimensions)),
        ElementTypeName_(std::move(elementTypeName)),
        Packed_(packed),
        Boundless_(boundless),
        TokenStreamElementIndex(elementIndex) {}
  void Accept(Visitor& visitor) override { visitor.VisitArrayTypeExpression(this); }
  // Joins the child nodes of the dimensions in dimension order into one flat list. An array over
  // 1..3 and Color has the children {1, 3}, because the named dimension adds none.
  std::vector<Node*> Children() const override;
  // The reverse of Children: the flat list is dealt back to the dimensions, each taking as many
  // entries as it now holds. With 1..3 and Color, {0, 9} both go to the range, while a single node
  // fails with 3017. A change to the order in one of the two methods must be made in the other.
  Error SetChildren(const std::vector<Node*>& children) override;
  // Runs from the token of the type to that of its element type, so an array at token 2 whose
  // element name is at token 10 gives {2, 10}.
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, TokenStreamElementIndex}; }

  const std::vector<ArrayDimensionSpecifier*>& Dimensions() const { return Dimensions_; }
  const std::string& ElementTypeName() const { return ElementTypeName_; }
  // Test this flag and not for empty Dimensions: a span has no dimensions either, yet it is not
  // boundless.
  bool IsBoundless() const { return Boundless_; }
  bool IsDevicePlaced() const { return DevicePlaced_; }
  bool IsPacked() const { return Packed_; }
  bool IsSpan() const { return Span_; }
  // One way only: no setter here takes the mark back.
  void SetDevicePlaced() { DevicePlaced_ = true; }
  // Changes the written name alone. The token indexes still point at the place of the earlier
  // name.
  void SetElementTypeName(std::string name) { ElementTypeName_ = std::move(name); }
  std::int64_t TensorClass() const { return TensorClass_; }

  // The order carries meaning: it decides which entries of the flat child list belong to which
  // dimension. The pointers are not deleted by the array.
  std::vector<ArrayDimensionSpecifier*> Dimensions_;
  std::string ElementTypeName_;
  bool Packed_;
  bool Boundless_;
  // Stays 0 for forms that are given no class, such as a span; the tensor factories store the
  // number they are passed.
  std::int64_t TensorClass_ = 0;
  bool Span_ = false;
  bool DevicePlaced_ = false;
  std::int64_t TokenStreamElementIndex;
};

// A record type, whose children are its field declarations. Its index pair holds the same token
// twice, so it marks where the type stands and does not cover the fields.
class RecordTypeExpression final : public TypeExpression {
 public:
  RecordTypeExpression(std::vector<RecordFieldDeclaration*> fields, bool packed, std::int64_t index)
      : TypeExpression(NodeKind::RecordTypeExpression, index), Fields_(std::move(fields)), Packed_(packed) {}
  void Accept(Visitor& visitor) override { visitor.VisitRecordTypeExpression(this); }
  // Braces around two iterators pick the vector's range constructor here, as an iterator is no
  // Node*. Every pointer is converted to its base on the way, which needs RecordFieldDeclaration
  // to be complete.
  std::vector<Node*> Children() const override { return {Fields_.begin(), Fields_.end()}; }
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, TokenStreamIndex}; }
  const std::vector<RecordFieldDeclaration*>& Fields() const { return Fields_; }
  bool IsPacked() const { return Packed_; }

  std::vector<RecordFieldDeclaration*> Fields_;
  bool Packed_;
};

// A set or a file over a named element type; built field by field.
class SetTypeExpression final : public TypeExpression {
 public:
  // With every parameter defaulted a node can be made empty and filled in later; explicit keeps a
  // bare string from turning into a set type.
  explicit SetTypeExpression(std::string elementTypeName = {}, std::int64_t index = 0, std::int64_t elementIndex = 0)
      : TypeExpression(NodeKind::SetTypeExpression, index),
        ElementTypeName_(std::move(elementTypeName)),
        TokenStreamElementIndex(elementIndex) {}
  void Accept(Visitor& visitor) override { visitor.VisitSetTypeExpression(this); }
  std::vector<Node*> Children() const override { return {}; }
  // The element type is a name and no node, so the list of current children passed on is empty and
  // an empty replacement is the only one accepted. One node or more fails with 3017.
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, TokenStreamElementIndex}; }
  const std::string& ElementTypeName() const { return ElementTypeName_; }
  void SetElementTypeName(std::string name) { ElementTypeName_ = std::move(name); }

  std::string ElementTypeName_;
  std::int64_t TokenStreamElementIndex;
};

// Laid out like the set form, with an element type name and its token index. The node kind and the
// visitor method are what tell the two apart.
class FileTypeExpression final : public TypeExpression {
 public:
  explicit FileTypeExpression(std::string elementTypeName = {}, std::int64_t index = 0, std::int64_t elementIndex = 0)
      : TypeExpression(NodeKind::FileTypeExpression, index),
        ElementTypeName_(std::move(elementTypeName)),
        TokenStreamElementIndex(elementIndex) {}
  void Accept(Visitor& visitor) override { visitor.VisitFileTypeExpression(this); }
  std::vector<Node*> Children() const override { return {}; }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, TokenStreamElementIndex}; }
  const std::string& ElementTypeName() const { return ElementTypeName_; }
  void SetElementTypeName(std::string name) { ElementTypeName_ = std::move(name); }

  std::string ElementTypeName_;
  std::int64_t TokenStreamElementIndex;
};

// An enumeration literal or an error code, with its token index. No node.
struct EnumTypeLiteral {
  std::string IdentifierName;
  std::int64_t IdentifierIndex = 0;
};

// An enumeration type. The literals are plain names with indexes, so a walk over child nodes never
// meets them; code that needs them has to read Literals.
class EnumTypeExpression final : public TypeExpression {
 public:
  explicit EnumTypeExpression(std::vector<EnumTypeLiteral> literals = {}, std::int64_t index = 0)
      : TypeExpression(NodeKind::EnumTypeExpression, index), Literals_(std::move(literals)) {}
  void Accept(Visitor& visitor) override { visitor.VisitEnumTypeExpression(this); }
  std::vector<Node*> Children() const override { return {}; }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  // Ends at the last literal, or at the type's own token when there is none. A type at token 7
  // with literals at 8 and 10 gives {7, 10}; without literals it gives {7, 7}.
  ast::IndexPair IndexPair() const override;
  const std::vector<EnumTypeLiteral>& Literals() const { return Literals_; }

  std::vector<EnumTypeLiteral> Literals_;
};

// How many error-domain type expressions have been made so far in this process, by any unit or
// thread: while none has, no tree holds one, and counting a tree's needs no walk.
inline std::atomic<std::uint64_t> errorDomainTypeExpressionCounter{0};
// A relaxed load gives a whole count but orders no other memory. A thread sees the nodes it made
// itself, and those of another thread once the tree was handed over with proper synchronization;
// the count must not be used to publish a tree.
inline std::uint64_t ErrorDomainTypeExpressionsMade() {
  return errorDomainTypeExpressionCounter.load(std::memory_order_relaxed);
}

// An error domain type, whose codes are held like enumeration literals and are no children either.
// Unlike the other types here, making one has an effect outside the node.
class ErrorDomainTypeExpression final : public TypeExpression {
 public:
  explicit ErrorDomainTypeExpression(std::vector<EnumTypeLiteral> codes = {}, std::int64_t index = 0)
      : TypeExpression(NodeKind::ErrorDomainTypeExpression, index), Codes_(std::move(codes)) {
    // Counted while the node is being built, so before any tree can hold it, and not taken back
    // when it is destroyed. Zero therefore proves that there is none, while a higher count doesn't
    // say that a given tree has one.
    errorDomainTypeExpressionCounter.fetch_add(1, std::memory_order_relaxed);
  }
  void Accept(Visitor& visitor) override { visitor.VisitErrorDomainTypeExpression(this); }
  std::vector<Node*> Children() const override { return {}; }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  ast::IndexPair IndexPair() const override;
  const std::vector<EnumTypeLiteral>& Codes() const { return Codes_; }

  std::vector<EnumTypeLiteral> Codes_;
};

// A subrange type used on its own; the array form of a range is a dimension specifier instead,
// though both keep the same pair of bounds.
class SubrangeTypeExpression final : public TypeExpression {
 public:
  SubrangeTypeExpression(OrdinalRangeBound range, std::int64_t index)
      : TypeExpression(NodeKind::SubrangeTypeExpression, index), Range_(range) {}
  void Accept(Visitor& visitor) override { visitor.VisitSubrangeTypeExpression(this); }
  // Only the bounds that are present. A list of one doesn't tell whether it is the lower or the
  // upper bound; ask Range for that.
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  // The end comes from the stored index even when the upper bound is null: a type at token 3 with
  // upper index 5 and no upper expression still gives {3, 5}.
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, Range_.UpperBoundIndex}; }
  const OrdinalRangeBound& Range() const { return Range_; }

  OrdinalRangeBound Range_;
};

// An integer type with a written width and sign. The width stays an expression and no value of it
// is kept, so its number has to be worked out elsewhere.
class WideIntegerTypeExpression final : public TypeExpression {
 public:
  WideIntegerTypeExpression(Expression* width, bool isSigned, std::int64_t index, std::int64_t widthIndex)
      : TypeExpression(NodeKind::WideIntegerTypeExpression, index),
        WidthExpression_(width),
        Signed_(isSigned),
        WidthIndex_(widthIndex) {}
  void Accept(Visitor& visitor) override { visitor.VisitWideIntegerTypeExpression(this); }
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, WidthIndex_}; }
  bool Signed() const { return Signed_; }
  Expression* WidthExpression() const { return WidthExpression_; }
  std::int64_t WidthIndex() const { return WidthIndex_; }

  Expression* WidthExpression_;
  bool Signed_;
  std::int64_t WidthIndex_;
};

class BitsetTypeExpression final : public TypeExpression {
 public:
  BitsetTypeExpression(Expression* width, std::int64_t index, std::int64_t widthIndex)
      : TypeExpression(NodeKind::BitsetTypeExpression, index), WidthExpression_(width), WidthIndex_(widthIndex) {}
  void Accept(Visitor& visitor) override { visitor.VisitBitsetTypeExpression(this); }
  // Empty when the width is null, so callers can't take the first child for granted.
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, WidthIndex_}; }
  Expression* WidthExpression() const { return WidthExpression_; }
  std::int64_t WidthIndex() const { return WidthIndex_; }

  Expression* WidthExpression_;
  std::int64_t WidthIndex_;
};

// A bit record: an optional width and a list of fields, both of which feed the child list.
class BitrecordTypeExpression final : public TypeExpression {
 public:
  BitrecordTypeExpression(Expression* width, std::vector<BitrecordFieldDeclaration*> fields, std::int64_t index,
                          std::int64_t widthIndex)
      : TypeExpression(NodeKind::BitrecordTypeExpression, index),
        WidthExpression_(width),
        Fields_(std::move(fields)),
        WidthIndex_(widthIndex) {}
  void Accept(Visitor& visitor) override { visitor.VisitBitrecordTypeExpression(this); }
  // A null width is left out, so with one field and no width the list is just that field. The
  // first child is then no width, and WidthExpression is the way to tell.
  std::vector<Node*> Children() const override;
  // The present width counts as one entry. For a record with width 8 and no fields, a list with
  // the single node 16 makes that node the width.
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::IndexPair IndexPair() const override { return {TokenStreamIndex, WidthIndex_}; }
  const std::vector<BitrecordFieldDeclaration*>& Fields() const { return Fields_; }
  Expression* WidthExpression() const { return WidthExpression_; }
  std::int64_t WidthIndex() const { return WidthIndex_; }

  Expression* WidthExpression_;
  std::vector<BitrecordFieldDeclaration*> Fields_;
  std::int64_t WidthIndex_;
};

ArrayTypeExpression* newArrayTypeExpression(NodeArena& arena, std::vector<ArrayDimensionSpecifier*> dimensions,
                                            std::string elementTypeName, bool packed, bool boundless,
                                            std::int64_t index, std::int64_t elementIndex);
// Takes no packed argument, and the result is not packed. The class number and the dimensions are
// separate arguments: class 2 with two lengths gives an array of two dimensions whose TensorClass
// is 2.
ArrayTypeExpression* NewTensorTypeExpression(NodeArena& arena, std::int64_t tensorClass,
                                             std::vector<ArrayDimensionSpecifier*> dimensions,
                                             std::string elementTypeName, std::int64_t index,
                                             std::int64_t elementIndex);
// Takes no dimensions and marks the result boundless, which sets it apart from a span.
ArrayTypeExpression* NewBoundlessTensorTypeExpression(NodeArena& arena, std::int64_t tensorClass,
                                                      std::string elementTypeName, std::int64_t index,
                                                      std::int64_t elementIndex);
// Marks the result as a span and leaves the rest at rest: no dimensions, not boundless, class 0.
ArrayTypeExpression* NewSpanTypeExpression(NodeArena& arena, std::string elementTypeName, std::int64_t index,
                                           std::int64_t elementIndex);
RecordTypeExpression* newRecordTypeExpression(NodeArena& arena, std::vector<RecordFieldDeclaration*> fields,
                                              bool packed, std::int64_t index);
// The type's own index comes last, after those of the bounds. All three are plain integers, so a
// swapped pair compiles without complaint: (1, null, 3, 5, 3) means lower index 3, upper index 5
// and type index 3.
SubrangeTypeExpression* newSubrangeTypeExpression(NodeArena& arena, Expression* lower, Expression* upper,
                                                  std::int64_t lowerIndex, std::int64_t upperIndex,
                                                  std::int64_t index);
WideIntegerTypeExpression* newWideIntegerTypeExpression(NodeArena& arena, Expression* width, bool isSigned,
                                                        std::int64_t index, std::int64_t widthIndex);
// A null width is accepted and gives a node without children.
BitsetTypeExpression* newBitsetTypeExpression(NodeArena& arena, Expression* width, std::int64_t index,
                                              std::int64_t widthIndex);
// Also makes the new node the parent of the fields passed in, so a field belongs to one bit record
// at a time.
BitrecordTypeExpression* newBitrecordTypeExpression(NodeArena& arena, Expression* width,
                                                    std::vector<BitrecordFieldDeclaration*> fields,
                                                    std::int64_t index, std::int64_t widthIndex);

// Whether the expression is an identifier use whose name passes the test, or holds one among its
// expression children.
bool expressionMentions(const Expression* expression, const std::function<bool(const std::string&)>& test);
// Whether the array form names something that passes the test: its element type name as
// written, an index type name, or a name inside a bound or a length.
bool arrayFormMentions(const ArrayTypeExpression* array, const std::function<bool(const std::string&)>& test);
// Whether the declaration's written array form mentions any of the names.
bool ShapeFormMentionsAnyName(const DataTypeDeclaration* declaration, const std::set<std::string>& names);

}  // namespace vorn::ast
