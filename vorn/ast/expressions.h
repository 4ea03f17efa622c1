// Expression nodes: literal uses, identifier uses, the operation kinds over their shared
// operation core, allocation expressions, aggregate literals and set constructors.
#pragma once

#include <atomic>

#include <algorithm>
#include <any>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <span>
#include <utility>
#include <vector>

#include "ostel/support/text_hash.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/ast/node.h"
#include "vorn/ast/symbol.h"
#include "vorn/ast/visitor.h"

namespace vorn::ast {

using ostel::typesystem::DataTypeCapability;

class Declaration;
class ScopeOwner;

// ---- Literal use -------------------------------------------------------------------------------

// A literal of the source, or a compile-time value a pass put in place. Its value is derived from
// its text on first demand, its type from its value.
class LiteralUse final : public Expression {
 public:
  // The text is copied in once, from the view: the parser makes one literal per token.
  LiteralUse(std::string_view literal, LiteralHint hint, LiteralSign sign, std::int64_t index);

  void Accept(Visitor& visitor) override { visitor.VisitLiteralUse(this); }
  std::vector<Node*> Children() const override { return {}; }
  void AppendChildren(std::vector<Node*>&) const override {}
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  // "use(kind=...,value=...,type=...)" with the stored type; derives nothing.
  std::string String() const override;

  const TypeDescriptor* DataType() const override;
  bool IsConstant() const override { return true; }
  LiteralHint Hint() const { return Hint_; }
  // The text with the written sign in front.
  std::string Plain() const;
  // Replaces value and type (for example when folding rewrites the literal).
  void SetValue(std::any value, const TypeDescriptor* type);
  // Becomes, in its place, the literal newPredefinedLiteralUse makes of the value and type: the
  // text is the value's, without hint or sign.
  void SetPredefinedValue(std::any value, const TypeDescriptor* type);
  LiteralSign Sign() const { return Sign_; }
  // The value, derived first when none is stored; empty when the text cannot be read.
  const std::any& Value() const;

  std::string Literal_;
  mutable std::any Value_;
  mutable const TypeDescriptor* DataType_;
  // A byte each (every value they define fits), in one word with the flag.
  mutable LiteralHint Hint_ : 8;
  LiteralSign Sign_ : 8;
  mutable bool Tried_ = false;

 private:
  void Derive() const;
  std::any DeriveFor(LiteralHint hint) const;
};

LiteralUse* newLiteralUse(NodeArena& arena, std::string_view literal, LiteralHint hint, LiteralSign sign,
                          std::int64_t index);
// A literal of a computed value; the unknown type when none is given.
LiteralUse* newPredefinedLiteralUse(NodeArena& arena, std::any value, const TypeDescriptor* type, std::int64_t index);

// The literal's value widened to 64 bits when it is a signed integer of 32 or 64 bits.
std::pair<std::int64_t, bool> IntegerLiteralValue(const LiteralUse* literal);

// The default print form of a value ("%v"); the empty text for none.
std::string ValueString(const std::any& value);

// ---- Identifier use ----------------------------------------------------------------------------

// A name written in the program: a read or write, a callee with its arguments, or a data type
// used inside an expression.
class IdentifierUse final : public Expression {
 public:
  // The name and the arguments are taken over, not copied: a unit makes a use per name it mentions.
  IdentifierUse(std::string&& name, ast::IdentifierKind kind, ast::UsageMode mode, std::vector<Expression*>&& arguments,
                LiteralSign sign, std::int64_t index)
      : Expression(NodeKind::IdentifierUse, index),
        IdentifierName_(std::move(name)),
        IdentifierKind_(kind),
        UsageMode_(mode),
        Sign_(sign),
        nameHash_(ostel::support::HashText(IdentifierName_)) {
    if (!arguments.empty()) rare().Arguments = std::move(arguments);
    NoteIdentifierName(IdentifierName_, nameHash_);
  }
  // A use without arguments whose name's hash the maker already holds: the parser makes most uses
  // so, from a token's text and a hash it keeps per distinct name.
  IdentifierUse(std::string_view name, std::uint64_t nameHash, ast::IdentifierKind kind, ast::UsageMode mode,
                LiteralSign sign, std::int64_t index)
      : Expression(NodeKind::IdentifierUse, index),
        IdentifierName_(name),
        IdentifierKind_(kind),
        UsageMode_(mode),
        Sign_(sign),
        nameHash_(nameHash) {
    NoteIdentifierName(IdentifierName_, nameHash_);
  }

  void Accept(Visitor& visitor) override { visitor.VisitIdentifierUse(this); }
  std::vector<Node*> Children() const override;
  // Entry by entry: the lists are short, and a range insert from another pointer type costs more.
  void AppendChildren(std::vector<Node*>& out) const override {
    if (rare_) {
      for (auto* argument : rare_->Arguments) out.push_back(argument);
    }
  }
  Error SetChildren(const std::vector<Node*>& children) override;
  // "use(kind=...,name=...,mode=...)"; a kind without any known bit is a broken invariant (3001).
  std::string String() const override;

  const TypeDescriptor* DataType() const override;
  // True exactly when the kind is settled as constant.
  bool IsConstant() const override { return IdentifierKind_ == ast::IdentifierKind::Constant; }

  const std::vector<Expression*>& Arguments() const { return rare_ ? rare_->Arguments : kNoArguments; }
  bool BorrowSnapshotDemanded() const { return BorrowSnapshotDemanded_; }
  bool CarriesResolvedTypeReference() const { return ResolvedTypeReference_ != nullptr; }
  // The declaration the name denotes in the enclosing scopes; none when the name resolves to no
  // symbol or the node is under no scope owner. The search is remembered until a scope, a symbol
  // or a parent link changes anywhere (or for as long as a DeclarationMemo lives).
  ast::Declaration* Declaration() const;
  // The depth of the enclosing block; -1 outside a tree.
  std::int64_t Depth() const;
  ast::DeviceVerbKind DeviceVerbKind() const { return rare_ ? rare_->DeviceVerbKind : ast::DeviceVerbKind::None; }
  const TypeDescriptor* ExpectedResultType() const { return rare_ ? rare_->ExpectedResultType : nullptr; }
  ast::IdentifierKind IdentifierKind() const { return IdentifierKind_; }
  const std::string& IdentifierName() const { return IdentifierName_; }
  // The name's HashText, as the scopes' name tables take it.
  std::uint64_t NameHash() const { return nameHash_; }
  const std::string& Label() const;
  void MarkBorrowSnapshotDemanded() { BorrowSnapshotDemanded_ = true; }
  void MarkTransferDemanded() { TransferDemanded_ = true; }
  std::int64_t RecordedVerbTag() const { return rare_ ? rare_->RecordedVerbTag : 0; }
  void SetDeviceVerbKind(ast::DeviceVerbKind kind) { rare().DeviceVerbKind = kind; }
  void SetExpectedResultType(const TypeDescriptor* type) { rare().ExpectedResultType = type; }
  // The kind, mode, name and the two set types are what the use's type is made of: a change
  // forgets the types remembered above the use.
  void SetIdentifierKind(ast::IdentifierKind kind) {
    if (IdentifierKind_ == kind) return;
    IdentifierKind_ = kind;
    ForgetTypesAbove(this);
  }
  void SetIdentifierName(std::string name) {
    IdentifierName_ = std::move(name);
    nameHash_ = ostel::support::HashText(IdentifierName_);
    NoteIdentifierName(IdentifierName_, nameHash_);
    NoteWalkedShapeChange();
    memoKey_ = 0;
    ForgetTypesAbove(this);
  }
  void SetInstantiatedReturnType(const TypeDescriptor* type) {
    if ((rare_ ? rare_->InstantiatedReturnType : nullptr) == type) return;
    rare().InstantiatedReturnType = type;
    ForgetTypesAbove(this);
  }
  void SetLabel(std::string label) { rare().Label = std::move(label); }
  void SetRecordedVerbTag(std::int64_t tag) { rare().RecordedVerbTag = tag; }
  void SetResolvedTypeReference(const TypeDescriptor* type) {
    if (ResolvedTypeReference_ == type) return;
    ResolvedTypeReference_ = type;
    ForgetTypesAbove(this);
  }
  void SetTypeArgumentNames(std::vector<std::string> names) { rare().TypeArgumentNames = std::move(names); }
  void SetUsageMode(ast::UsageMode mode) {
    if (UsageMode_ == mode) return;
    UsageMode_ = mode;
    ForgetTypesAbove(this);
  }
  LiteralSign Sign() const { return Sign_; }
  bool TransferDemanded() const { return TransferDemanded_; }
  const std::vector<std::string>& TypeArgumentNames() const;
  ast::UsageMode UsageMode() const { return UsageMode_; }
  // The constant value of a use settled as a constant, from its declaration's symbol.
  std::any Value() const;

  std::string IdentifierName_;
  // A unit makes tens of thousands of uses: the kind, mode and sign are kept a byte each (every
  // bit they define fits), in one word with the flags.
  ast::IdentifierKind IdentifierKind_ : 8;
  ast::UsageMode UsageMode_ : 8;
  LiteralSign Sign_ : 8;
  bool BorrowSnapshotDemanded_ = false;
  bool TransferDemanded_ = false;

 private:
  // Of the remembered search below; kept beside the flags above, where the record has room.
  mutable bool memoNamesVariable_ = false;

 public:
  const TypeDescriptor* ResolvedTypeReference_ = nullptr;

 private:
  // What only a few uses carry, made when first set: a unit has many uses, and these would
  // cost each of them some hundred bytes. Arguments belong to calls, and the instantiated return
  // type to calls of generics and intrinsics.
  struct rareParts {
    std::vector<Expression*> Arguments;
    const TypeDescriptor* InstantiatedReturnType = nullptr;
    std::string Label;
    std::vector<std::string> TypeArgumentNames;
    const TypeDescriptor* ExpectedResultType = nullptr;
    std::int64_t RecordedVerbTag = 0;
    ast::DeviceVerbKind DeviceVerbKind = ast::DeviceVerbKind::None;
  };
  rareParts& rare() {
    if (!rare_) rare_ = std::make_unique<rareParts>();
    return *rare_;
  }
  // The scope search: the declaration found, and whether its symbol is a variable of the use's own
  // name (a function's return variable, which a call of the function's name passes over).
  ast::Declaration* searchDeclaration(bool& namesVariable) const;
  // Declaration() past its common case: a search to make, or a use of a function's name.
  ast::Declaration* declarationSlowPath(bool remembered) const;
  std::unique_ptr<rareParts> rare_;
  inline static const std::vector<Expression*> kNoArguments;
  // The search remembered under that key: a memo's id, or the lookup generation it was taken at
  // (0: none).
  mutable std::uint64_t memoKey_ = 0;
  mutable ast::Declaration* memoDeclaration_ = nullptr;
  // The name's hash, for the scopes' name tables: a use searches its name at least once.
  std::uint64_t nameHash_;
};

IdentifierUse* newIdentifierUse(NodeArena& arena, std::string name, IdentifierKind kind, UsageMode mode,
                                std::vector<Expression*> arguments, LiteralSign sign, std::int64_t index);
// The same for a use without arguments, from a view of the name and the name's HashText.
IdentifierUse* newIdentifierUse(NodeArena& arena, std::string_view name, std::uint64_t nameHash, IdentifierKind kind,
                                UsageMode mode, LiteralSign sign, std::int64_t index);

// While one lives on a thread, the identifier uses asked there for their declaration keep their
// answer even across the changes that would make them search again (a child replaced, for one).
// Only for work that changes no name, identifier kind or scope and puts no use under another
// scope owner: the tree passes and the steps after the analysis. Memos nest and the innermost
// serves. A memo takes the answers that still held when it began. When an outermost memo ends and
// the only changes made while it lived were parent links this thread moved (under it, so putting
// no use under another owner), those answers and the ones it found itself still hold until the
// next change; otherwise an answer it found itself after a change is not taken once it has ended.
class DeclarationMemo {
 public:
  DeclarationMemo();
  ~DeclarationMemo();
  DeclarationMemo(const DeclarationMemo&) = delete;
  DeclarationMemo& operator=(const DeclarationMemo&) = delete;

  // From now on the uses of one name under one scope owner share a single search, while the memo
  // lives: for work that from here on changes no scope or symbol at all, not even by an entry
  // made on demand (lowering an analyzed tree), where the many uses of a routine's names would
  // otherwise each search the same scopes.
  void ShareSearchesByScopeOwner();

 private:
  friend class IdentifierUse;
  struct sharedSearch {
    ast::Declaration* Declaration;
    bool NamesVariable;
  };
  // A name with the hash its uses already carry: a search by name neither hashes it again nor
  // copies it, and a short table is not scanned comparing every name.
  struct hashedName {
    std::string_view Text;
    std::uint64_t Hash;
  };
  struct sharedName {
    std::string Text;
    std::uint64_t Hash;
  };
  struct sharedNameHash {
    using is_transparent = void;
    std::size_t operator()(const hashedName& name) const noexcept { return name.Hash; }
    std::size_t operator()(const sharedName& name) const noexcept { return name.Hash; }
  };
  struct sharedNameEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.Hash == b.Hash && ostel::support::SameText(a.Text, b.Text);
    }
  };
  using sharedSearches = std::unordered_map<sharedName, sharedSearch, sharedNameHash, sharedNameEqual>;
  // The lookup generation when the memo began, with the top bit set. Two memos share it only when
  // nothing changed from the first one's beginning to the second one's.
  std::uint64_t id_;
  // The parent links moved on this thread when the memo began.
  std::uint64_t linksMovedAtStart_;
  DeclarationMemo* outer_;
  // The shared searches by scope owner and name; none unless asked for.
  std::unique_ptr<std::unordered_map<const ScopeOwner*, sharedSearches>> shared_;
  // The owner searched last and its searches: the uses of a routine come one after another.
  mutable const ScopeOwner* lastOwner_ = nullptr;
  mutable sharedSearches* lastSearches_ = nullptr;
};

namespace detail {
// The memo in force on this thread; none without one.
extern thread_local constinit DeclarationMemo* currentDeclarationMemo;
// Memo ids carry the top bit, so that they never meet a lookup generation.
inline constexpr std::uint64_t kMemoBit = std::uint64_t{1} << 63;
}  // namespace detail

// Asked about a million times per large unit, nearly always with the answer at hand: that case is
// inline and returns at once, without the frame the rest needs.
inline ast::Declaration* IdentifierUse::Declaration() const {
  const DeclarationMemo* memo = detail::currentDeclarationMemo;
  // Under a memo an answer holds that the memo found, or that was taken in the generation the memo
  // began in; without one, an answer taken in the current generation.
  const bool remembered = memo ? memoKey_ == memo->id_ || memoKey_ == (memo->id_ & ~detail::kMemoBit)
                               : memoKey_ == ostel::symbols::LookupGeneration();
  if (remembered && !(memoNamesVariable_ && Any(IdentifierKind_ & ast::IdentifierKind::Function))) [[likely]] {
    return memoDeclaration_;
  }
  return declarationSlowPath(remembered);
}

// ---- Remembered types ----------------------------------------------------------------------------

// While a type memo lives, the operations remember the type they computed and answer with it
// until something it is made of changes. What lies outside the operation's subtree (a
// declaration's symbol and its type, the scopes, any parent link) moves the lookup generation
// when it changes, and that forgets every remembered type. What the expressions below hold in
// place (an identifier's kind, mode, name or set types, a literal's value, a constructor's or a
// payload's resolved type, a field path) changes only through setters that forget the types
// remembered above (ForgetTypesAbove). Memos nest and share their answers; none is taken once the
// outermost memo has ended.
class TypeMemo {
 public:
  TypeMemo();
  ~TypeMemo();
  TypeMemo(const TypeMemo&) = delete;
  TypeMemo& operator=(const TypeMemo&) = delete;

 private:
  std::uint32_t outer_;
};

// ---- Operations --------------------------------------------------------------------------------

// The operands of an operation. Nearly every operation has one or two, and a unit makes tens of
// thousands of operations: they are held in the node itself, where a list of their own would cost
// each operation a heap block and every read of an operand a second load. Only a bare core may
// have more; those are held on the heap. The list's length is fixed once it is made.
class OperandList {
 public:
  using value_type = Expression*;
  using iterator = Expression**;
  using const_iterator = Expression* const*;

  // The operands are copied in.
  explicit OperandList(std::span<Expression* const> operands) : size_(static_cast<std::uint32_t>(operands.size())) {
    Expression** out = held_;
    if (operands.size() > kHeld) out = spilled_ = new Expression*[operands.size()];
    std::copy(operands.begin(), operands.end(), out);
  }
  OperandList(const OperandList&) = delete;
  OperandList& operator=(const OperandList&) = delete;
  ~OperandList() {
    if (size_ > kHeld) delete[] spilled_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Expression* const* data() const { return size_ > kHeld ? spilled_ : held_; }
  Expression** data() { return size_ > kHeld ? spilled_ : held_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  std::reverse_iterator<const_iterator> rbegin() const { return std::reverse_iterator<const_iterator>(end()); }
  std::reverse_iterator<const_iterator> rend() const { return std::reverse_iterator<const_iterator>(begin()); }
  Expression* front() const { return data()[0]; }
  Expression* operator[](std::size_t i) const { return data()[i]; }
  Expression*& operator[](std::size_t i) { return data()[i]; }

 private:
  static constexpr std::size_t kHeld = 2;
  union {
    Expression* held_[kHeld];
    Expression** spilled_;
  };
  std::uint32_t size_;
};

// The operation core: an operator applied to its operands. The operation kinds derive from it;
// a bare core (made by newOperation) is neither visited nor typed on its own.
template <class Op>
class Operation : public CategorizedExpression {
 public:
  Operation(NodeKind kind, Op op, std::span<ast::Expression* const> operands, DataTypeCapability requirements,
            OperatorCategory category, std::int64_t index)
      : CategorizedExpression(kind, index),
        Operator_(op),
        Operands_(operands),
        Requirements_(requirements),
        Category_(category) {}

  void Accept(Visitor&) override { RaiseAstFailure(kMissingAcceptImplementation, Category_); }
  OperatorCategory Category() const override { return Category_; }
  std::vector<Node*> Children() const override { return {Operands_.begin(), Operands_.end()}; }
  // Entry by entry: the lists are short, and a range insert from another pointer type costs more.
  void AppendChildren(std::vector<Node*>& out) const override {
    for (auto* operand : Operands_) out.push_back(operand);
  }
  const TypeDescriptor* DataType() const override { RaiseAstFailure(kMissingDataTypeImplementation, Category_); }
  bool IsConstant() const override {
    for (auto* operand : Operands_) {
      if (!operand || !operand->IsConstant()) return false;
    }
    return true;
  }
  // The operand at the position, or none outside the list.
  ast::Expression* OperandAt(std::int64_t i) const {
    if (i < 0 || i >= static_cast<std::int64_t>(Operands_.size())) return nullptr;
    return Operands_[static_cast<std::size_t>(i)];
  }
  const OperandList& Operands() const { return Operands_; }
  Op Operator() const { return Operator_; }
  DataTypeCapability Requirements() const { return Requirements_; }
  Error SetChildren(const std::vector<Node*>& children) override {
    if (auto err = replaceChildren(this, Children(), children)) return err;
    for (std::size_t i = 0; i < children.size(); ++i) Operands_[i] = ChildAs<ast::Expression>(children[i], false);
    return nullptr;
  }
  // The operand replaced where it stands, with the check and parent links of SetChildren given
  // the list changed only there; the tree passes replace operands often, and neither list is made.
  Error ReplaceChild(Node* old, Node* replacement) override {
    for (auto& operand : Operands_) {
      if (operand == nullptr || operand != old) continue;
      if (replacement == nullptr || replacement->Family() != old->Family()) {
        return IncompatibleChildren(old, replacement);
      }
      ast::Expression* placed = ChildAs<ast::Expression>(replacement, false);
      old->SetParent(nullptr);
      operand = placed;
      for (auto* now : Operands_) {
        if (now) now->SetParent(this);
      }
      return nullptr;
    }
    return replaceChild(this, old, replacement);
  }
  std::string String() const override { return ast::String(Operator_); }

  Op Operator_;
  OperandList Operands_;
  DataTypeCapability Requirements_;
  OperatorCategory Category_;
};

// A core over one operand with a payload: the operand, then the payload, are its children.
template <class Op>
class PayloadOperation : public Operation<Op> {
 public:
  PayloadOperation(NodeKind kind, Op op, ast::Expression* operand, ast::Payload* payload,
                   DataTypeCapability requirements, OperatorCategory category, std::int64_t index)
      : Operation<Op>(kind, op, std::span<ast::Expression* const>(&operand, 1), requirements, category, index),
        Payload_(payload) {}

  std::vector<Node*> Children() const override { return {this->OperandAt(0), Payload_}; }
  void AppendChildren(std::vector<Node*>& out) const override {
    out.push_back(this->OperandAt(0));
    out.push_back(Payload_);
  }
  bool IsConstant() const override {
    auto* operand = this->OperandAt(0);
    if (!operand || !operand->IsConstant()) return false;
    if (!Payload_) return true;
    for (Node* child : Payload_->Children()) {
      if (child && child->Family() == NodeCategory::Expression && !static_cast<Expression*>(child)->IsConstant()) {
        return false;
      }
    }
    return true;
  }
  Error SetChildren(const std::vector<Node*>& children) override {
    if (auto err = replaceChildren(this, Children(), children)) return err;
    this->Operands_[0] = ChildAs<ast::Expression>(children[0], false);
    Payload_ = ChildAs<ast::Payload>(children[1], true);
    return nullptr;
  }
  // The payload is a child too: through SetChildren.
  Error ReplaceChild(Node* old, Node* replacement) override { return replaceChild(this, old, replacement); }

  ast::Payload* Payload_;
};

class ArithmeticOperation final : public Operation<ArithmeticOperator> {
 public:
  using Operation::Operation;
  void Accept(Visitor& visitor) override { visitor.VisitArithmeticOperation(this); }
  const TypeDescriptor* DataType() const override;
  ast::Expression* Left() const { return OperandAt(0); }
  ast::Expression* Right() const { return OperandAt(1); }

 private:
  const TypeDescriptor* computeArithmeticOperationType() const;
};

class UnaryArithmeticOperation final : public Operation<ArithmeticOperator> {
 public:
  using Operation::Operation;
  void Accept(Visitor& visitor) override { visitor.VisitUnaryArithmeticOperation(this); }
  const TypeDescriptor* DataType() const override;
  ast::Expression* Operand() const { return OperandAt(0); }

 private:
  const TypeDescriptor* computeUnaryArithmeticOperationType() const;
};

class ComparisonOperation final : public Operation<ComparisonOperator> {
 public:
  using Operation::Operation;
  void Accept(Visitor& visitor) override { visitor.VisitComparisonOperation(this); }
  const TypeDescriptor* DataType() const override;
  ast::Expression* Left() const { return OperandAt(0); }
  ast::Expression* Right() const { return OperandAt(1); }

 private:
  const TypeDescriptor* computeComparisonOperationType() const;
};

class LogicalOperation final : public Operation<LogicalOperator> {
 public:
  using Operation::Operation;
  void Accept(Visitor& visitor) override { visitor.VisitLogicalOperation(this); }
  const TypeDescriptor* DataType() const override;
  ast::Expression* Left() const { return OperandAt(0); }
  ast::Expression* Right() const { return OperandAt(1); }

 private:
  const TypeDescriptor* computeLogicalOperationType() const;
};

class UnaryLogicalOperation final : public Operation<LogicalOperator> {
 public:
  using Operation::Operation;
  void Accept(Visitor& visitor) override { visitor.VisitUnaryLogicalOperation(this); }
  const TypeDescriptor* DataType() const override;
  ast::Expression* Operand() const { return OperandAt(0); }
};

class MemoryOperation final : public Operation<MemoryOperator> {
 public:
  using Operation::Operation;
  void Accept(Visitor& visitor) override { visitor.VisitMemoryOperation(this); }
  const TypeDescriptor* DataType() const override;
  ast::Expression* Operand() const { return OperandAt(0); }

 private:
  const TypeDescriptor* computeMemoryOperationType() const;
};

class ConversionOperation final : public Operation<ConversionOperator> {
 public:
  using Operation::Operation;
  void Accept(Visitor& visitor) override { visitor.VisitConversionOperation(this); }
  const TypeDescriptor* DataType() const override;
  // A cast to a named type is constant when its value is.
  bool IsConstant() const override;
  // The value.
  ast::Expression* Left() const { return OperandAt(0); }
  // The target type: an identifier use naming a data type.
  ast::Expression* Right() const { return OperandAt(1); }

 private:
  const TypeDescriptor* computeConversionOperationType() const;
};

class SelectionOperation final : public PayloadOperation<SelectionOperator> {
 public:
  using PayloadOperation::PayloadOperation;
  void Accept(Visitor& visitor) override { visitor.VisitSelectionOperation(this); }
  const TypeDescriptor* DataType() const override;
  ast::Expression* Operand() const { return OperandAt(0); }
  ast::Payload* Payload() const { return Payload_; }

 private:
  const TypeDescriptor* computeSelectionOperationType() const;
};

// A bare operation core; its Accept and DataType are broken invariants (3019, 3020).
template <class Op>
Operation<Op>* newOperation(NodeArena& arena, NodeKind kind, Op op, const std::vector<Expression*>& operands,
                            DataTypeCapability requirements, OperatorCategory category, std::int64_t index) {
  auto* core =
      arena.Make<Operation<Op>>(kind, op, std::span<Expression* const>(operands), requirements, category, index);
  Adopt(core, core->Operands_);
  return core;
}
template <class Op>
PayloadOperation<Op>* newPayloadOperation(NodeArena& arena, NodeKind kind, Op op, Expression* operand,
                                          Payload* payload, DataTypeCapability requirements,
                                          OperatorCategory category, std::int64_t index) {
  auto* core = arena.Make<PayloadOperation<Op>>(kind, op, operand, payload, requirements, category, index);
  Adopt(core, operand);
  Adopt(core, payload);
  return core;
}

// The constructors refuse an operator outside the set each admits (3002 to 3009) and a selection
// without payload (3010).
ArithmeticOperation* newArithmeticOperation(NodeArena& arena, ArithmeticOperator op, Expression* left,
                                            Expression* right, std::int64_t index);
UnaryArithmeticOperation* newUnaryArithmeticOperation(NodeArena& arena, ArithmeticOperator op, Expression* operand,
                                                      std::int64_t index);
ComparisonOperation* newComparisonOperation(NodeArena& arena, ComparisonOperator op, Expression* left,
                                            Expression* right, std::int64_t index);
LogicalOperation* newLogicalOperation(NodeArena& arena, LogicalOperator op, Expression* left, Expression* right,
                                      std::int64_t index);
UnaryLogicalOperation* newUnaryLogicalOperation(NodeArena& arena, LogicalOperator op, Expression* operand,
                                                std::int64_t index);
MemoryOperation* newMemoryOperation(NodeArena& arena, MemoryOperator op, Expression* operand, std::int64_t index);
ConversionOperation* newConversionOperation(NodeArena& arena, ConversionOperator op, Expression* value,
                                            Expression* target, std::int64_t index);
SelectionOperation* newSelectionOperation(NodeArena& arena, SelectionOperator op, Expression* operand,
                                          Payload* payload, std::int64_t index);

// The common type of the operands without promotion, and whether there is one.
std::pair<const TypeDescriptor*, bool> resolveOperandTypes(std::span<Expression* const> operands);
// The common type of the operands allowing implicit promotion, and whether there is one.
std::pair<const TypeDescriptor*, bool> resolveOperandTypesWithImplicitPromotion(
    std::span<Expression* const> operands);

// ---- Allocation and aggregate literal --------------------------------------------------------

// "new" of a named type, optionally counted and owned until an owner's or the program's end. The
// count and the owner are no children.
class AllocationExpression final : public Operation<MemoryOperator> {
 public:
  AllocationExpression(ast::Expression* operand, ast::Expression* count, IdentifierUse* until, bool untilProgram,
                       std::int64_t index);
  void Accept(Visitor& visitor) override { visitor.VisitAllocationExpression(this); }
  const TypeDescriptor* DataType() const override;
  Error ReplaceChild(Node* old, Node* replacement) override;
  ast::Expression* Count() const { return Count_; }
  ast::Expression* Operand() const { return OperandAt(0); }
  IdentifierUse* Until() const { return Until_; }
  bool UntilProgram() const { return UntilProgram_; }

  ast::Expression* Count_;
  IdentifierUse* Until_;
  bool UntilProgram_;
};

AllocationExpression* newAllocationExpression(NodeArena& arena, Expression* operand, Expression* count,
                                              IdentifierUse* until, bool untilProgram, std::int64_t index);
// Whether this process has made an allocation with an "until" clause: a pass that gathers them
// from a whole tree can leave the walk out while none was made.
bool AnyUntilAllocationMade();

class AggregateLiteralExpression final : public CategorizedExpression {
 public:
  AggregateLiteralExpression(std::vector<Expression*> elements, std::vector<std::string> fieldNames,
                             std::int64_t index);
  void Accept(Visitor& visitor) override { visitor.VisitAggregateLiteralExpression(this); }
  OperatorCategory Category() const override { return OperatorCategory::Contextual; }
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;

  void ClearResolvedDataType();
  const TypeDescriptor* DataType() const override { return ResolvedDataType_; }
  std::vector<Expression*> Elements() const { return Elements_; }
  std::vector<std::string> FieldNames() const { return FieldNames_; }
  bool IsConstant() const override;
  bool IsFieldNamed() const { return !FieldNames_.empty() && !FieldNames_.front().empty(); }
  const TypeDescriptor* ResolvedDataType() const { return ResolvedDataType_; }
  void SetResolvedDataType(const TypeDescriptor* type);

  std::vector<Expression*> Elements_;
  std::vector<std::string> FieldNames_;
  const TypeDescriptor* ResolvedDataType_;
};

AggregateLiteralExpression* newAggregateLiteralExpression(NodeArena& arena, std::vector<Expression*> elements,
                                                          std::vector<std::string> fieldNames, std::int64_t index);

// ---- Set constructors --------------------------------------------------------------------------

// An element of a set constructor: a single value or a range.
class SetConstructorElement : public Node {
 protected:
  using Node::Node;
};

class SetValueElement final : public SetConstructorElement {
 public:
  SetValueElement(Expression* value, std::int64_t index)
      : SetConstructorElement(NodeKind::SetValueElement, index), ValueExpression_(value) {}
  void Accept(Visitor& visitor) override { visitor.VisitSetValueElement(this); }
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override {
    if (ValueExpression_) out.push_back(ValueExpression_);
  }
  Error SetChildren(const std::vector<Node*>& children) override;
  Expression* ValueExpression() const { return ValueExpression_; }

  Expression* ValueExpression_;
};

class SetRangeElement final : public SetConstructorElement {
 public:
  SetRangeElement(Expression* lower, Expression* upper, std::int64_t index, std::int64_t upperIndex)
      : SetConstructorElement(NodeKind::SetRangeElement, index),
        LowerBoundExpression_(lower),
        UpperBoundExpression_(upper),
        UpperBoundIndex_(upperIndex) {}
  void Accept(Visitor& visitor) override { visitor.VisitSetRangeElement(this); }
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override {
    if (LowerBoundExpression_) out.push_back(LowerBoundExpression_);
    if (UpperBoundExpression_) out.push_back(UpperBoundExpression_);
  }
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::IndexPair IndexPair() const { return {TokenStreamIndex, UpperBoundIndex_}; }
  Expression* LowerBoundExpression() const { return LowerBoundExpression_; }
  Expression* UpperBoundExpression() const { return UpperBoundExpression_; }

  Expression* LowerBoundExpression_;
  Expression* UpperBoundExpression_;
  std::int64_t UpperBoundIndex_;
};

class SetConstructorExpression final : public CategorizedExpression {
 public:
  SetConstructorExpression(std::vector<SetConstructorElement*> elements, std::int64_t index);
  void Accept(Visitor& visitor) override { visitor.VisitSetConstructorExpression(this); }
  OperatorCategory Category() const override { return OperatorCategory::Contextual; }
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;

  void ClearResolvedDataType();
  const TypeDescriptor* DataType() const override { return ResolvedDataType_; }
  // A copy of the element list.
  std::vector<SetConstructorElement*> Elements() const { return Elements_; }
  bool IsConstant() const override;
  const TypeDescriptor* ResolvedDataType() const { return ResolvedDataType_; }
  void SetResolvedDataType(const TypeDescriptor* type);

  std::vector<SetConstructorElement*> Elements_;
  const TypeDescriptor* ResolvedDataType_;
};

SetConstructorExpression* newSetConstructorExpression(NodeArena& arena, std::vector<SetConstructorElement*> elements,
                                                      std::int64_t index);
SetValueElement* newSetValueElement(NodeArena& arena, Expression* value, std::int64_t index);
SetRangeElement* newSetRangeElement(NodeArena& arena, Expression* lower, Expression* upper, std::int64_t index,
                                    std::int64_t upperIndex);

}  // namespace vorn::ast
