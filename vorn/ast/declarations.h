// Declarations: the shared declaration base with its symbol and usage record, and the kinds
// (import, constant, parameter, variable, signature, function, data type, record field, generic
// and bitrecord field declarations) together with the views through which other units see them.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostel/typesystem/vocabulary.h"
#include "ostel/support/identity_table.h"
#include "ostel/support/text_hash.h"
#include "vorn/ast/node.h"
#include "vorn/ast/scope.h"
#include "vorn/ast/symbol.h"
#include "vorn/ast/visitor.h"

namespace vorn::ast {

using ostel::typesystem::ParameterPassingMode;

class Expression;
class LiteralUse;

// How a generator is lowered: 0 the state machine, other values a fallback reason.
using GeneratorLowering = std::int64_t;
// The access mode word of a bitrecord field: 0 none, 1 "readonly", 2 "writeclear".
using BitrecordFieldAccessMode = std::uint8_t;

class DeclarationView;

class SignatureDeclaration;

class Declaration : public Node {
 public:
  virtual void AddDeclarationUsage(ast::Declaration* user) = 0;
  virtual void AddExpressionUsage(Expression* user) = 0;
  // The symbol's data type; the unknown type without a symbol.
  virtual const TypeDescriptor* DataType() const = 0;
  virtual std::string DataTypeName() const = 0;
  // The distinct declarations that use this one, in order of first recording.
  virtual std::vector<ast::Declaration*> DeclarationUsage() const = 0;
  // The nesting depth of the enclosing block; -1 outside a tree.
  std::int64_t Depth() const;
  // The distinct expressions that use this declaration, in order of first recording.
  virtual std::vector<Expression*> ExpressionUsage() const = 0;
  virtual bool HasAlias() const = 0;
  virtual std::string IdentifierName() const = 0;
  virtual ast::IndexPair IndexPair() const = 0;
  virtual bool IsExportDeclaration() const = 0;
  virtual bool IsExportMarked() const = 0;
  // Whether the first block above is the unit's root block.
  virtual bool IsRootDeclaration() const = 0;
  virtual bool IsStringLentAcrossWrite() const = 0;
  virtual bool IsStringViewed() const = 0;
  virtual void MarkExport() = 0;
  virtual void MarkStringLentAcrossWrite() = 0;
  virtual void MarkStringViewed() = 0;
  virtual std::string OriginalName() const = 0;
  virtual void SetDataTypeName(std::string name) = 0;
  // Attaches the symbol (none is a broken invariant, 3021).
  virtual void SetSymbol(SymbolRef symbol) = 0;
  // The symbol the declaration holds, as held: a reader takes no share of it. A caller that keeps
  // it across a SetSymbol of the same declaration copies it.
  virtual const SymbolRef& Symbol() const = 0;
  // (expression occurrences, declaration occurrences).
  virtual std::pair<std::int64_t, std::int64_t> UsageCount() const = 0;
  // The view operations of the declarations that offer them (see AsDeclarationView), or none.
  virtual DeclarationView* ViewOperations() { return nullptr; }
  // The declaration as a signature (a function, its signature part or a signature view), or none:
  // a use's type asks this of every call, where a cross cast would search the whole hierarchy.
  virtual SignatureDeclaration* AsSignature() { return nullptr; }

 protected:
  using Node::Node;
};

// The view operations of the declarations that other units can see: constants, data types,
// signatures, functions, and the views themselves.
class DeclarationView {
 public:
  virtual ~DeclarationView() = default;
  // A new view without an alias (on a view: of the same origin, with the same alias).
  virtual ast::Declaration* View(NodeArena& arena) = 0;
  // A new view of the same origin under the alias.
  virtual ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) = 0;
  // The declaration a view stands for; none for an origin.
  virtual ast::Declaration* Origin() const = 0;
  virtual bool IsView() const = 0;
};

// The view operations of a declaration, or none when it supports no views.
DeclarationView* AsDeclarationView(Declaration* declaration);

// A declaration whose source text the parser recorded.
class SourceSpanned {
 public:
  virtual ~SourceSpanned() = default;
  virtual std::pair<std::int64_t, std::int64_t> SourceSpan() const = 0;
  virtual void SetSourceSpan(std::int64_t begin, std::int64_t end) = 0;
};

// The distinct users of a declaration in first-use order. Most declarations have a handful, so
// the list itself is searched; a set of the users is made only once the list grows long, and
// every declaration of a unit carries no empty hash sets.
template <class T>
class distinctUsers {
 public:
  // True when the user is new to the list.
  bool Add(T* user) {
    if (index_) {
      if (!index_->Insert(user)) return false;
    } else {
      for (T* seen : users_) {
        if (seen == user) return false;
      }
      if (users_.size() == kListed) {
        index_ = std::make_unique<ostel::support::IdentitySet<T>>();
        for (T* seen : users_) index_->Insert(seen);
      }
      if (index_) index_->Insert(user);
    }
    // Room for a few at once: a used declaration has some, and growing one by one would move the
    // list at its first, second and fourth user.
    if (users_.empty()) users_.reserve(kFirstRoom);
    users_.push_back(user);
    return true;
  }
  const std::vector<T*>& Users() const { return users_; }

 private:
  static constexpr std::size_t kListed = 16;
  static constexpr std::size_t kFirstRoom = 4;
  std::vector<T*> users_;
  std::unique_ptr<ostel::support::IdentitySet<T>> index_;
};

// Where a declaration is used. It owns no nodes.
struct UsageTracking {
  distinctUsers<Expression> expressionUsages;
  std::int64_t expressionOccurrenceCount = 0;
  distinctUsers<ast::Declaration> declarationUsages;
  std::int64_t declarationOccurrenceCount = 0;

  void AddExpression(Expression* user);
  void AddDeclaration(ast::Declaration* user);
};

// The symbol step shared by the declaration kinds: stores the symbol and fills a type name that
// is still unknown from the symbol's type. The scope's entry for the name is not touched: a symbol
// inserted under the name answers before the declaration's own.
void AttachDeclarationSymbol(ast::Declaration* declaration, SymbolRef& slot, SymbolRef symbol,
                             std::string& dataTypeName);

// Whether the first block above the node is the root block.
bool UnderRootBlock(const Node* node);

// The base of every declaration kind, over the interface the kind implements.
template <class Interface>
class DeclarationBase : public Interface {
 public:
  void AddDeclarationUsage(ast::Declaration* user) override { usageTracking.AddDeclaration(user); }
  void AddExpressionUsage(Expression* user) override { usageTracking.AddExpression(user); }
  const TypeDescriptor* DataType() const override;
  std::string DataTypeName() const override { return DataTypeName_; }
  std::vector<ast::Declaration*> DeclarationUsage() const override { return usageTracking.declarationUsages.Users(); }
  std::vector<Expression*> ExpressionUsage() const override { return usageTracking.expressionUsages.Users(); }
  bool HasAlias() const override { return false; }
  std::string IdentifierName() const override { return IdentifierName_; }
  std::int64_t Index() const override { return TokenStreamIndexIdentifier; }
  ast::IndexPair IndexPair() const override { return {TokenStreamIndexIdentifier, TokenStreamIndexDataType}; }
  bool IsExportDeclaration() const override { return false; }
  bool IsExportMarked() const override { return ExportMarked_; }
  bool IsRootDeclaration() const override { return UnderRootBlock(this); }
  bool IsStringLentAcrossWrite() const override { return StringLentAcrossWrite_; }
  bool IsStringViewed() const override { return StringViewed_; }
  void MarkExport() override { ExportMarked_ = true; }
  void MarkStringLentAcrossWrite() override { StringLentAcrossWrite_ = true; }
  void MarkStringViewed() override { StringViewed_ = true; }
  std::string OriginalName() const override { return OriginalName_; }
  void SetDataTypeName(std::string name) override { DataTypeName_ = std::move(name); }
  void SetSymbol(SymbolRef symbol) override { AttachDeclarationSymbol(this, Symbol_, std::move(symbol), DataTypeName_); }
  const SymbolRef& Symbol() const override { return Symbol_; }
  std::pair<std::int64_t, std::int64_t> UsageCount() const override {
    return {usageTracking.expressionOccurrenceCount, usageTracking.declarationOccurrenceCount};
  }

  std::string IdentifierName_;
  std::string OriginalName_;
  std::string DataTypeName_;
  SymbolRef Symbol_;
  std::int64_t TokenStreamIndexIdentifier = 0;
  std::int64_t TokenStreamIndexDataType = 0;
  bool ExportMarked_ = false;
  bool StringViewed_ = false;
  bool StringLentAcrossWrite_ = false;
  UsageTracking usageTracking;

 protected:
  DeclarationBase(NodeKind kind, std::string name)
      : Interface(kind, 0), IdentifierName_(name), OriginalName_(std::move(name)) {}
  // The sum of the usage counts, as the print forms show it.
  std::int64_t Used() const {
    return usageTracking.expressionOccurrenceCount + usageTracking.declarationOccurrenceCount;
  }
};

// The unknown kind's display name: the type name of a declaration whose type is not known yet.
std::string UnknownTypeName();

// ---- Constants -----------------------------------------------------------------------------------

class ConstantDeclaration : public Declaration, public DeclarationView {
 public:
  virtual ast::ConstantKind ConstantKind() const = 0;
  virtual std::string DeclaredTypeName() const = 0;
  virtual ast::Expression* Expression() const = 0;
  virtual std::vector<ast::Expression*> Initializers() const = 0;
  // The constant's value once known; empty before.
  virtual std::any Value() const = 0;
  void Accept(Visitor& visitor) override { visitor.VisitConstantDeclaration(this); }
  DeclarationView* ViewOperations() override { return this; }

 protected:
  using Declaration::Declaration;
};

class ConstantDeclarationNode final : public DeclarationBase<ConstantDeclaration> {
 public:
  explicit ConstantDeclarationNode(std::string name) : DeclarationBase(NodeKind::ConstantDeclaration, std::move(name)) {}

  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;
  bool IsExportDeclaration() const override;

  ast::ConstantKind ConstantKind() const override { return ConstantKind_; }
  std::string DeclaredTypeName() const override { return DeclaredTypeName_; }
  ast::Expression* Expression() const override { return Expression_; }
  std::vector<ast::Expression*> Initializers() const override { return Initializers_; }
  // The cached value, filled once from the symbol's content.
  std::any Value() const override;

  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  ast::Declaration* Origin() const override { return nullptr; }
  bool IsView() const override { return false; }

  mutable std::any Value_;
  ast::Expression* Expression_ = nullptr;
  std::vector<ast::Expression*> Initializers_;
  std::string DeclaredTypeName_;
  std::int64_t DeclaredTypeIndex = 0;
  ast::ConstantKind ConstantKind_ = ast::ConstantKind::None;
};

ConstantDeclarationNode* newConstantDeclaration(NodeArena& arena, std::string name, Expression* expression,
                                                ConstantKind kind, std::int64_t tokenIndex);
ConstantDeclarationNode* newTypedConstantDeclaration(NodeArena& arena, std::string name, std::string declaredTypeName,
                                                     Expression* expression, std::vector<Expression*> initializers,
                                                     ConstantKind kind, std::int64_t tokenIndex,
                                                     std::int64_t declaredTypeIndex);

// ---- Variables and parameters --------------------------------------------------------------------

class VariableDeclaration final : public DeclarationBase<Declaration> {
 public:
  explicit VariableDeclaration(std::string name = {})
      : DeclarationBase(NodeKind::VariableDeclaration, std::move(name)) {}
  void Accept(Visitor& visitor) override { visitor.VisitVariableDeclaration(this); }
  // The initializer when there is one, else the absolute clause, else nothing.
  std::vector<Node*> Children() const override;
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;

  ast::Expression* Absolute() const { return Absolute_; }
  std::pair<std::uint64_t, bool> AbsoluteAddress() const { return {AbsoluteValue_, AbsoluteKnown_}; }
  ast::Expression* Initializer() const { return Initializer_; }
  void SetAbsolute(ast::Expression* expression);
  void SetAbsoluteAddress(std::uint64_t address) {
    AbsoluteValue_ = address;
    AbsoluteKnown_ = true;
  }
  // Replaces the initializer (none allowed); the old one keeps its parent link.
  void SetInitializer(ast::Expression* expression);
  ast::VariableKind VariableKind() const { return VariableKind_; }

  ast::VariableKind VariableKind_ = ast::VariableKind::None;
  ast::Expression* Initializer_ = nullptr;
  ast::Expression* Absolute_ = nullptr;
  std::uint64_t AbsoluteValue_ = 0;
  bool AbsoluteKnown_ = false;
};

// The shape of a conformant array parameter.
struct ConformantSchema {
  std::string LowName;
  std::string HighName;
  std::string BoundTypeName;
  std::string ElementTypeName;
  bool Writable = false;
  std::int64_t LowIndex = 0;
  std::int64_t HighIndex = 0;
  std::int64_t BoundTypeIndex = 0;
  std::int64_t ElementTypeIndex = 0;

  // "[pointer ]array[low..high : bound] of element".
  std::string String() const;
};

class ParameterDeclaration final : public DeclarationBase<Declaration> {
 public:
  explicit ParameterDeclaration(std::string name = {})
      : DeclarationBase(NodeKind::ParameterDeclaration, std::move(name)) {}
  // Parameters are reached through their signature or block; no visitor operation.
  void Accept(Visitor&) override {}
  std::vector<Node*> Children() const override { return {}; }
  void AppendChildren(std::vector<Node*>&) const override {}
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  std::string String() const override;

  // A detached copy with a copy of the symbol and schema, and no marks or usages.
  ParameterDeclaration* Clone(NodeArena& arena) const;
  const ast::ConformantSchema* ConformantSchema() const { return ConformantSchema_; }
  ast::ParameterKind ParameterKind() const { return ParameterKind_; }
  ParameterPassingMode PassingMode() const { return PassingMode_; }
  void SetParameterKind(ast::ParameterKind kind) { ParameterKind_ = kind; }
  void SetPassingMode(ParameterPassingMode mode) { PassingMode_ = mode; }
  // The signature or function the parameter belongs to.
  SignatureDeclaration* Signature() const;

  ast::ParameterKind ParameterKind_ = ast::ParameterKind::None;
  ParameterPassingMode PassingMode_ = ParameterPassingMode::ByValue;
  ast::ConformantSchema* ConformantSchema_ = nullptr;
};

ParameterDeclaration* newConformantParameterDeclaration(NodeArena& arena, std::string name, ConformantSchema* schema,
                                                        ParameterKind kind, std::int64_t tokenIndex);

// ---- Data types ----------------------------------------------------------------------------------

class GenericDeclaration;

class DataTypeDeclaration : public Declaration, public DeclarationView, public SourceSpanned {
 public:
  virtual const TypeDescriptor* DataTypeDefinition() const = 0;
  virtual ast::DataTypeKind DataTypeKind() const = 0;
  virtual void SetDataTypeDefinition(const TypeDescriptor* type) = 0;
  virtual void SetTypeExpression(ast::TypeExpression* expression) = 0;
  virtual void SetTypeParameters(std::vector<GenericDeclaration*> parameters) = 0;
  virtual ast::TypeExpression* TypeExpression() const = 0;
  virtual std::vector<GenericDeclaration*> TypeParameters() const = 0;
  void Accept(Visitor& visitor) override { visitor.VisitDataTypeDeclaration(this); }
  DeclarationView* ViewOperations() override { return this; }

 protected:
  using Declaration::Declaration;
};

class DataTypeDeclarationNode final : public DeclarationBase<DataTypeDeclaration> {
 public:
  explicit DataTypeDeclarationNode(std::string name = {});

  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;
  bool IsExportDeclaration() const override;

  const TypeDescriptor* DataTypeDefinition() const override { return DataTypeDefinition_; }
  ast::DataTypeKind DataTypeKind() const override { return DataTypeKind_; }
  void SetDataTypeDefinition(const TypeDescriptor* type) override;
  void SetTypeExpression(ast::TypeExpression* expression) override;
  void SetTypeParameters(std::vector<GenericDeclaration*> parameters) override;
  ast::TypeExpression* TypeExpression() const override { return TypeExpression_; }
  std::vector<GenericDeclaration*> TypeParameters() const override { return TypeParameters_; }
  std::pair<std::int64_t, std::int64_t> SourceSpan() const override { return {SourceSpanBegin_, SourceSpanEnd_}; }
  void SetSourceSpan(std::int64_t begin, std::int64_t end) override {
    SourceSpanBegin_ = begin;
    SourceSpanEnd_ = end;
  }

  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  ast::Declaration* Origin() const override { return nullptr; }
  bool IsView() const override { return false; }

  ast::DataTypeKind DataTypeKind_ = ast::DataTypeKind::None;
  const TypeDescriptor* DataTypeDefinition_;
  ast::TypeExpression* TypeExpression_ = nullptr;
  std::vector<GenericDeclaration*> TypeParameters_;
  std::int64_t SourceSpanBegin_ = 0;
  std::int64_t SourceSpanEnd_ = 0;
};

// ---- Signatures and functions --------------------------------------------------------------------

class SignatureDeclaration : public Declaration, public DeclarationView {
 public:
  virtual std::int64_t FailsDomainIndex() const = 0;
  virtual std::string FailsDomainName() const = 0;
  virtual ast::GeneratorLowering GeneratorLowering() const = 0;
  virtual bool IsCallbackDeclaration() const = 0;
  virtual bool IsFunction() const = 0;
  virtual bool IsGeneratorDeclaration() const = 0;
  virtual bool IsProcedure() const = 0;
  virtual bool IsScheduleBound() const = 0;
  virtual bool IsTaskDeclaration() const = 0;
  virtual void MarkScheduleBound() = 0;
  virtual std::vector<ParameterDeclaration*> Parameters() const = 0;
  virtual std::string Provenance() const = 0;
  // The return type of the symbol's function type; the unknown type otherwise.
  virtual const TypeDescriptor* ReturnType() const = 0;
  virtual std::string ReturnTypeName() const = 0;
  virtual void SetCallback() = 0;
  virtual void SetFailsDomain(std::string name, std::int64_t index) = 0;
  virtual void SetGenerator() = 0;
  virtual void SetProvenance(std::string provenance) = 0;
  virtual void SetReturnTypeName(std::string name) = 0;
  virtual void SetTask() = 0;
  virtual void StampGeneratorLowering(ast::GeneratorLowering lowering) = 0;
  DeclarationView* ViewOperations() override { return this; }
  SignatureDeclaration* AsSignature() final { return this; }

 protected:
  using Declaration::Declaration;
};

class SignatureDeclarationNode : public DeclarationBase<SignatureDeclaration> {
 public:
  explicit SignatureDeclarationNode(std::string name = {}, NodeKind kind = NodeKind::SignatureDeclaration)
      : DeclarationBase(kind, std::move(name)) {}

  void Accept(Visitor& visitor) override { visitor.VisitSignatureDeclaration(this); }
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;

  std::int64_t FailsDomainIndex() const override { return FailsDomainIndex_; }
  std::string FailsDomainName() const override { return FailsDomainName_; }
  ast::GeneratorLowering GeneratorLowering() const override { return GeneratorLowering_; }
  bool IsCallbackDeclaration() const override { return Callback_; }
  bool IsFunction() const override { return !ReturnTypeName_.empty(); }
  bool IsGeneratorDeclaration() const override { return Generator_; }
  bool IsProcedure() const override { return ReturnTypeName_.empty(); }
  bool IsScheduleBound() const override { return ScheduleBound_; }
  bool IsTaskDeclaration() const override { return Task_; }
  void MarkScheduleBound() override { ScheduleBound_ = true; }
  std::vector<ParameterDeclaration*> Parameters() const override { return Parameters_; }
  std::string Provenance() const override { return Provenance_; }
  const TypeDescriptor* ReturnType() const override;
  std::string ReturnTypeName() const override { return ReturnTypeName_; }
  void SetCallback() override { Callback_ = true; }
  void SetFailsDomain(std::string name, std::int64_t index) override {
    FailsDomainName_ = std::move(name);
    FailsDomainIndex_ = index;
  }
  void SetGenerator() override { Generator_ = true; }
  void SetProvenance(std::string provenance) override { Provenance_ = std::move(provenance); }
  void SetReturnTypeName(std::string name) override { ReturnTypeName_ = std::move(name); }
  void SetTask() override { Task_ = true; }
  void StampGeneratorLowering(ast::GeneratorLowering lowering) override { GeneratorLowering_ = lowering; }

  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  ast::Declaration* Origin() const override { return nullptr; }
  bool IsView() const override { return false; }

  std::vector<ParameterDeclaration*> Parameters_;
  std::string ReturnTypeName_;
  std::string Provenance_;
  std::string FailsDomainName_;
  std::int64_t FailsDomainIndex_ = 0;
  bool Task_ = false;
  bool Generator_ = false;
  bool Callback_ = false;
  ast::GeneratorLowering GeneratorLowering_ = 0;
  bool ScheduleBound_ = false;
};

SignatureDeclarationNode* newSignatureDeclaration(NodeArena& arena, std::string name,
                                                  std::vector<ParameterDeclaration*> parameters,
                                                  std::string returnTypeName, std::int64_t tokenIndex);

class FunctionSignaturePart;

// A signature with a body block. Its parameters move into the block with SetBlock.
class FunctionDeclaration final : public SignatureDeclarationNode, public SourceSpanned {
 public:
  explicit FunctionDeclaration(std::string name = {})
      : SignatureDeclarationNode(std::move(name), NodeKind::FunctionDeclaration) {}

  void Accept(Visitor& visitor) override { visitor.VisitFunctionDeclaration(this); }
  // Exactly the block (an absent entry before SetBlock).
  std::vector<Node*> Children() const override { return {Block_}; }
  void AppendChildren(std::vector<Node*>& out) const override { out.push_back(Block_); }
  Error SetChildren(const std::vector<Node*>& children) override;
  bool IsExportDeclaration() const override;

  ast::Block* Block() const { return Block_; }
  ast::FunctionKind FunctionKind() const { return FunctionKind_; }
  const std::string& GraftNamespace() const { return GraftNamespace_; }
  // Makes the block the body: the parameters become its first declarations and a function
  // (not a procedure) gets its return variable.
  void SetBlock(NodeArena& arena, ast::Block* block);
  void SetGraftNamespace(std::string ns) { GraftNamespace_ = std::move(ns); }
  void SetSupplementIdentifier(std::int64_t id) { SupplementIdentifier_ = id; }
  std::int64_t SupplementIdentifier() const { return SupplementIdentifier_; }
  std::pair<std::int64_t, std::int64_t> SourceSpan() const override { return {SourceSpanBegin_, SourceSpanEnd_}; }
  void SetSourceSpan(std::int64_t begin, std::int64_t end) override {
    SourceSpanBegin_ = begin;
    SourceSpanEnd_ = end;
  }

  // Views of a function are signature views of its signature part.
  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  // The function seen as a plain signature: it shares the function's state but is a declaration
  // of its own, made on first request.
  SignatureDeclaration* SignaturePart(NodeArena& arena);

  ast::Block* Block_ = nullptr;
  ast::FunctionKind FunctionKind_ = ast::FunctionKind::None;
  std::int64_t SourceSpanBegin_ = 0;
  std::int64_t SourceSpanEnd_ = 0;
  std::int64_t SupplementIdentifier_ = 0;
  std::string GraftNamespace_;

 private:
  FunctionSignaturePart* signaturePart_ = nullptr;
};

// The node as a function declaration, or none. A function's signature part shares the function
// kind, so the exact record is told apart too: the record is final, so this answers as a dynamic
// cast would, without the walk through the class hierarchy.
inline FunctionDeclaration* AsFunctionDeclaration(Node* node) {
  return node != nullptr && node->Kind() == NodeKind::FunctionDeclaration &&
                 typeid(*node) == typeid(FunctionDeclaration)
             ? static_cast<FunctionDeclaration*>(node)
             : nullptr;
}

// ---- Generic, import, record field and bitrecord field declarations ----------------------------

class GenericDeclaration final : public DeclarationBase<Declaration> {
 public:
  explicit GenericDeclaration(std::string name = {}) : DeclarationBase(NodeKind::GenericDeclaration, std::move(name)) {}
  void Accept(Visitor& visitor) override { visitor.VisitGenericDeclaration(this); }
  std::vector<Node*> Children() const override { return {}; }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  std::string String() const override;

  const std::vector<std::string>& ConstraintWords() const { return ConstraintWords_; }
  bool IsValueParameter() const { return !ValueTypeName_.empty(); }
  const std::string& ValueTypeName() const { return ValueTypeName_; }

  std::vector<std::string> ConstraintWords_;
  std::string ValueTypeName_;
};

class ImportDeclaration final : public DeclarationBase<Declaration> {
 public:
  explicit ImportDeclaration(std::string name = {}) : DeclarationBase(NodeKind::ImportDeclaration, std::move(name)) {
    NoteQualifiedNameCandidate();
  }
  void Accept(Visitor& visitor) override { visitor.VisitImportDeclaration(this); }
  std::vector<Node*> Children() const override { return {}; }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  std::string String() const override;

  const std::string& Alias() const { return AliasName_; }
  std::tuple<std::int64_t, std::int64_t, std::int64_t> IndexTriple() const {
    return {TokenStreamIndexIdentifier, TokenStreamIndexAlias, TokenStreamIndexNamespace};
  }
  const std::string& Namespace() const { return Namespace_; }
  // The namespace is noted as one a tree may import when it is given, whatever the order of setting
  // and linking; an import never linked then leaves a bit it did not need, which only lets the
  // qualified-name walk run where it finds nothing.
  void SetNamespace(std::string ns) {
    NoteNameBit(importedNamespaceBits, ostel::support::HashText(ns));
    Namespace_ = std::move(ns);
  }

  std::string AliasName_;
  std::int64_t TokenStreamIndexAlias = 0;
  std::int64_t TokenStreamIndexNamespace = 0;

 private:
  std::string Namespace_;
};

class RecordFieldDeclaration final : public DeclarationBase<Declaration> {
 public:
  explicit RecordFieldDeclaration(std::string name = {})
      : DeclarationBase(NodeKind::RecordFieldDeclaration, std::move(name)) {}
  void Accept(Visitor& visitor) override { visitor.VisitRecordFieldDeclaration(this); }
  std::vector<Node*> Children() const override { return {}; }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  std::string String() const override;
};

class BitrecordFieldDeclaration final : public DeclarationBase<Declaration> {
 public:
  BitrecordFieldDeclaration(std::string name, std::string typeName, ast::Expression* at)
      : DeclarationBase(NodeKind::BitrecordFieldDeclaration, std::move(name)), AtExpression_(at) {
    DataTypeName_ = std::move(typeName);
  }
  void Accept(Visitor& visitor) override { visitor.VisitBitrecordFieldDeclaration(this); }
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;

  BitrecordFieldAccessMode AccessMode() const { return AccessMode_; }
  ast::Expression* AtExpression() const { return AtExpression_; }
  void SetAccessMode(BitrecordFieldAccessMode mode) { AccessMode_ = mode; }

  ast::Expression* AtExpression_;
  BitrecordFieldAccessMode AccessMode_ = 0;
};

BitrecordFieldDeclaration* newBitrecordFieldDeclaration(NodeArena& arena, std::string name, std::string typeName,
                                                        Expression* at, std::int64_t identifierIndex,
                                                        std::int64_t dataTypeIndex);

// ---- Views ------------------------------------------------------------------------------------

// The declaration at the end of a chain of views; the declaration itself when it is no view.
Declaration* rootOrigin(Declaration* declaration);
// A fresh view of the declaration and true when it supports views; none and false otherwise.
std::pair<Declaration*, bool> NewView(NodeArena& arena, Declaration* declaration);
std::pair<Declaration*, bool> NewAliasView(NodeArena& arena, Declaration* declaration, const std::string& alias);

// A constant seen from another place: it answers through its origin, but has its own place,
// symbol, alias and, when the origin's value is known, its own literal of that value.
class ConstantDeclarationView final : public ConstantDeclaration {
 public:
  ConstantDeclarationView(ConstantDeclaration* origin, std::string alias, SymbolRef symbol)
      : ConstantDeclaration(NodeKind::ConstantDeclaration, origin->Index()),
        origin_(origin),
        alias_(std::move(alias)),
        symbol_(std::move(symbol)) {}

  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::int64_t Index() const override { return origin_->Index(); }
  std::string String() const override { return origin_->String(); }

  void AddDeclarationUsage(ast::Declaration* user) override { origin_->AddDeclarationUsage(user); }
  void AddExpressionUsage(ast::Expression* user) override { origin_->AddExpressionUsage(user); }
  const TypeDescriptor* DataType() const override { return origin_->DataType(); }
  std::string DataTypeName() const override { return origin_->DataTypeName(); }
  std::vector<ast::Declaration*> DeclarationUsage() const override { return origin_->DeclarationUsage(); }
  std::vector<ast::Expression*> ExpressionUsage() const override { return origin_->ExpressionUsage(); }
  bool HasAlias() const override { return !alias_.empty(); }
  std::string IdentifierName() const override { return alias_.empty() ? origin_->IdentifierName() : alias_; }
  ast::IndexPair IndexPair() const override { return origin_->IndexPair(); }
  bool IsExportDeclaration() const override { return origin_->IsExportDeclaration(); }
  bool IsExportMarked() const override { return origin_->IsExportMarked(); }
  bool IsRootDeclaration() const override { return UnderRootBlock(this); }
  bool IsStringLentAcrossWrite() const override { return origin_->IsStringLentAcrossWrite(); }
  bool IsStringViewed() const override { return origin_->IsStringViewed(); }
  void MarkExport() override { origin_->MarkExport(); }
  void MarkStringLentAcrossWrite() override { origin_->MarkStringLentAcrossWrite(); }
  void MarkStringViewed() override { origin_->MarkStringViewed(); }
  std::string OriginalName() const override { return origin_->OriginalName(); }
  void SetDataTypeName(std::string name) override { origin_->SetDataTypeName(std::move(name)); }
  void SetSymbol(SymbolRef symbol) override;
  const SymbolRef& Symbol() const override { return symbol_; }
  std::pair<std::int64_t, std::int64_t> UsageCount() const override { return origin_->UsageCount(); }

  ast::ConstantKind ConstantKind() const override { return origin_->ConstantKind(); }
  std::string DeclaredTypeName() const override { return {}; }
  ast::Expression* Expression() const override { return expression_ ? expression_ : origin_->Expression(); }
  std::vector<ast::Expression*> Initializers() const override { return {}; }
  std::any Value() const override { return origin_->Value(); }

  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  ast::Declaration* Origin() const override { return origin_; }
  bool IsView() const override { return true; }
  // A walk of the unit's own tree visits a view but nothing it holds.
  void SetParent(Node* parent) override { SetParentOutsideWalks(parent); }

  // The view's own literal of the origin's value; none when the value was not known.
  ast::Expression* OwnExpression() const { return expression_; }
  void SetOwnExpression(ast::Expression* expression) { expression_ = expression; }

 private:
  ConstantDeclaration* origin_;
  std::string alias_;
  SymbolRef symbol_;
  ast::Expression* expression_ = nullptr;
};

class DataTypeDeclarationView final : public DataTypeDeclaration {
 public:
  DataTypeDeclarationView(DataTypeDeclaration* origin, std::string alias, SymbolRef symbol)
      : DataTypeDeclaration(NodeKind::DataTypeDeclaration, origin->Index()),
        origin_(origin),
        alias_(std::move(alias)),
        symbol_(std::move(symbol)) {}

  // The origin's type expression; SetChildren checks and re-parents but keeps the origin's.
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::int64_t Index() const override { return origin_->Index(); }
  std::string String() const override { return origin_->String(); }

  void AddDeclarationUsage(ast::Declaration* user) override { origin_->AddDeclarationUsage(user); }
  void AddExpressionUsage(Expression* user) override { origin_->AddExpressionUsage(user); }
  const TypeDescriptor* DataType() const override { return origin_->DataType(); }
  std::string DataTypeName() const override { return origin_->DataTypeName(); }
  std::vector<ast::Declaration*> DeclarationUsage() const override { return origin_->DeclarationUsage(); }
  std::vector<Expression*> ExpressionUsage() const override { return origin_->ExpressionUsage(); }
  bool HasAlias() const override { return !alias_.empty(); }
  std::string IdentifierName() const override { return alias_.empty() ? origin_->IdentifierName() : alias_; }
  ast::IndexPair IndexPair() const override { return origin_->IndexPair(); }
  bool IsExportDeclaration() const override { return origin_->IsExportDeclaration(); }
  bool IsExportMarked() const override { return origin_->IsExportMarked(); }
  bool IsRootDeclaration() const override { return UnderRootBlock(this); }
  bool IsStringLentAcrossWrite() const override { return origin_->IsStringLentAcrossWrite(); }
  bool IsStringViewed() const override { return origin_->IsStringViewed(); }
  void MarkExport() override { origin_->MarkExport(); }
  void MarkStringLentAcrossWrite() override { origin_->MarkStringLentAcrossWrite(); }
  void MarkStringViewed() override { origin_->MarkStringViewed(); }
  std::string OriginalName() const override { return origin_->OriginalName(); }
  void SetDataTypeName(std::string name) override { origin_->SetDataTypeName(std::move(name)); }
  void SetSymbol(SymbolRef symbol) override;
  const SymbolRef& Symbol() const override { return symbol_; }
  std::pair<std::int64_t, std::int64_t> UsageCount() const override { return origin_->UsageCount(); }

  const TypeDescriptor* DataTypeDefinition() const override { return origin_->DataTypeDefinition(); }
  ast::DataTypeKind DataTypeKind() const override { return origin_->DataTypeKind(); }
  void SetDataTypeDefinition(const TypeDescriptor* type) override { origin_->SetDataTypeDefinition(type); }
  // The origin keeps its own type expression and type parameters: a view does not rewrite them.
  void SetTypeExpression(ast::TypeExpression*) override {}
  void SetTypeParameters(std::vector<GenericDeclaration*>) override {}
  ast::TypeExpression* TypeExpression() const override { return origin_->TypeExpression(); }
  std::vector<GenericDeclaration*> TypeParameters() const override { return origin_->TypeParameters(); }
  std::pair<std::int64_t, std::int64_t> SourceSpan() const override { return origin_->SourceSpan(); }
  void SetSourceSpan(std::int64_t begin, std::int64_t end) override { origin_->SetSourceSpan(begin, end); }

  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  ast::Declaration* Origin() const override { return origin_; }
  bool IsView() const override { return true; }
  // A walk of the unit's own tree visits a view but nothing it holds.
  void SetParent(Node* parent) override { SetParentOutsideWalks(parent); }

 private:
  DataTypeDeclaration* origin_;
  std::string alias_;
  SymbolRef symbol_;
};

// A signature that answers through another one. The signature view and a function's signature
// part are made from it and keep what is their own.
class ForwardingSignature : public SignatureDeclaration {
 public:
  std::vector<Node*> Children() const override { return target_->Children(); }
  Error SetChildren(const std::vector<Node*>& children) override { return target_->SetChildren(children); }
  std::int64_t Index() const override { return target_->Index(); }
  std::string String() const override { return target_->String(); }

  void AddDeclarationUsage(ast::Declaration* user) override { target_->AddDeclarationUsage(user); }
  void AddExpressionUsage(Expression* user) override { target_->AddExpressionUsage(user); }
  const TypeDescriptor* DataType() const override { return target_->DataType(); }
  std::string DataTypeName() const override { return target_->DataTypeName(); }
  std::vector<ast::Declaration*> DeclarationUsage() const override { return target_->DeclarationUsage(); }
  std::vector<Expression*> ExpressionUsage() const override { return target_->ExpressionUsage(); }
  bool HasAlias() const override { return target_->HasAlias(); }
  std::string IdentifierName() const override { return target_->IdentifierName(); }
  ast::IndexPair IndexPair() const override { return target_->IndexPair(); }
  bool IsExportDeclaration() const override { return target_->IsExportDeclaration(); }
  bool IsExportMarked() const override { return target_->IsExportMarked(); }
  bool IsRootDeclaration() const override { return target_->IsRootDeclaration(); }
  bool IsStringLentAcrossWrite() const override { return target_->IsStringLentAcrossWrite(); }
  bool IsStringViewed() const override { return target_->IsStringViewed(); }
  void MarkExport() override { target_->MarkExport(); }
  void MarkStringLentAcrossWrite() override { target_->MarkStringLentAcrossWrite(); }
  void MarkStringViewed() override { target_->MarkStringViewed(); }
  std::string OriginalName() const override { return target_->OriginalName(); }
  void SetDataTypeName(std::string name) override { target_->SetDataTypeName(std::move(name)); }
  void SetSymbol(SymbolRef symbol) override { target_->SetSymbol(std::move(symbol)); }
  const SymbolRef& Symbol() const override { return target_->Symbol(); }
  std::pair<std::int64_t, std::int64_t> UsageCount() const override { return target_->UsageCount(); }

  std::int64_t FailsDomainIndex() const override { return target_->FailsDomainIndex(); }
  std::string FailsDomainName() const override { return target_->FailsDomainName(); }
  ast::GeneratorLowering GeneratorLowering() const override { return target_->GeneratorLowering(); }
  bool IsCallbackDeclaration() const override { return target_->IsCallbackDeclaration(); }
  bool IsFunction() const override { return target_->IsFunction(); }
  bool IsGeneratorDeclaration() const override { return target_->IsGeneratorDeclaration(); }
  bool IsProcedure() const override { return target_->IsProcedure(); }
  bool IsScheduleBound() const override { return target_->IsScheduleBound(); }
  bool IsTaskDeclaration() const override { return target_->IsTaskDeclaration(); }
  void MarkScheduleBound() override { target_->MarkScheduleBound(); }
  std::vector<ParameterDeclaration*> Parameters() const override { return target_->Parameters(); }
  std::string Provenance() const override { return target_->Provenance(); }
  const TypeDescriptor* ReturnType() const override { return target_->ReturnType(); }
  std::string ReturnTypeName() const override { return target_->ReturnTypeName(); }
  void SetCallback() override { target_->SetCallback(); }
  void SetFailsDomain(std::string name, std::int64_t index) override { target_->SetFailsDomain(std::move(name), index); }
  void SetGenerator() override { target_->SetGenerator(); }
  void SetProvenance(std::string provenance) override { target_->SetProvenance(std::move(provenance)); }
  void SetReturnTypeName(std::string name) override { target_->SetReturnTypeName(std::move(name)); }
  void SetTask() override { target_->SetTask(); }
  void StampGeneratorLowering(ast::GeneratorLowering lowering) override { target_->StampGeneratorLowering(lowering); }

 protected:
  ForwardingSignature(NodeKind kind, SignatureDeclaration* target)
      : SignatureDeclaration(kind, target->Index()), target_(target) {}
  SignatureDeclaration* target_;
};

// A function seen as a plain signature: the function's own names, symbol, parameters, marks,
// place and usages, but visited as a signature, with the parameters as children, no block, and
// never an export declaration by itself.
class FunctionSignaturePart final : public ForwardingSignature {
 public:
  explicit FunctionSignaturePart(FunctionDeclaration* function)
      : ForwardingSignature(NodeKind::FunctionDeclaration, function), function_(function) {}

  void Accept(Visitor& visitor) override { visitor.VisitSignatureDeclaration(this); }
  std::vector<Node*> Children() const override { return function_->SignatureDeclarationNode::Children(); }
  Error SetChildren(const std::vector<Node*>& children) override;
  // The part stands where the function stands: its own link is never set.
  Node* unlinkedParent() const override { return function_->Parent(); }
  void SetParent(Node* parent) override { function_->SetParent(parent); }
  bool IsExportDeclaration() const override { return false; }

  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  ast::Declaration* Origin() const override { return nullptr; }
  bool IsView() const override { return false; }

  FunctionDeclaration* Function() const { return function_; }

 private:
  FunctionDeclaration* function_;
};

class SignatureDeclarationView final : public ForwardingSignature {
 public:
  SignatureDeclarationView(SignatureDeclaration* origin, std::string alias, SymbolRef symbol,
                           std::vector<ParameterDeclaration*> parameters)
      : ForwardingSignature(NodeKind::SignatureDeclaration, origin),
        alias_(std::move(alias)),
        symbol_(std::move(symbol)),
        parameters_(std::move(parameters)) {}

  void Accept(Visitor& visitor) override { visitor.VisitSignatureDeclaration(this); }
  // The cloned parameters are the view's own but no children.
  std::vector<Node*> Children() const override { return {}; }
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  // A walk of the unit's own tree visits a view but nothing it holds.
  void SetParent(Node* parent) override { SetParentOutsideWalks(parent); }

  bool HasAlias() const override { return !alias_.empty(); }
  std::string IdentifierName() const override { return alias_.empty() ? target_->IdentifierName() : alias_; }
  bool IsRootDeclaration() const override { return UnderRootBlock(this); }
  // Stores the symbol only: the view has no scope entry or type name of its own to refresh.
  void SetSymbol(SymbolRef symbol) override;
  const SymbolRef& Symbol() const override { return symbol_; }
  std::vector<ParameterDeclaration*> Parameters() const override { return parameters_; }

  ast::Declaration* View(NodeArena& arena) override;
  ast::Declaration* AliasView(NodeArena& arena, const std::string& alias) override;
  ast::Declaration* Origin() const override { return target_; }
  bool IsView() const override { return true; }

 private:
  std::string alias_;
  SymbolRef symbol_;
  std::vector<ParameterDeclaration*> parameters_;
};

// The view makers; none for an absent origin.
ConstantDeclarationView* newConstantDeclarationView(NodeArena& arena, ConstantDeclaration* origin,
                                                    const std::string& alias);
DataTypeDeclarationView* newDataTypeDeclarationView(NodeArena& arena, DataTypeDeclaration* origin,
                                                    const std::string& alias);
SignatureDeclarationView* newSignatureDeclarationView(NodeArena& arena, SignatureDeclaration* origin,
                                                      const std::string& alias);

}  // namespace vorn::ast
