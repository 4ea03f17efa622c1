/*
 * Implements the declaration nodes of the syntax tree: access to and replacement of their
 * children, attachment of symbols, export tests, print forms, and the views through which a
 * declaration is seen from another place. Nodes are made in a NodeArena, mostly by factory
 * functions that fill the fields first and then adopt the child nodes. An origin makes views of
 * itself through the DeclarationView operations; a view keeps its own alias and symbol and asks
 * its origin for most other answers. The type a declaration reports comes from its symbol, so it
 * stays unknown until one is attached. A view made while its origin has no symbol starts without
 * one too.
 */
#include "vorn/ast/declarations.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/generics.h"

namespace vorn::ast {

using ostel::support::Format;
using ostel::typesystem::OrUnknown;
using ostel::typesystem::UnknownType;

// Factories store this text as the starting type name and AttachDeclarationSymbol compares against
// it to see whether a name may still be filled in, so both sides have to use the same source.
std::string UnknownTypeName() { return ostel::typesystem::String(ostel::typesystem::DataTypeKind::Unknown); }

std::int64_t Declaration::Depth() const {
  ast::Block* block = CurrentBlock();
  return block ? block->Depth() : -1;
}

// Null is accepted and gives null, which lets NewView and NewAliasView skip a check of their own.
// A new kind with views only has to override ViewOperations; listing it among the kinds below
// would hide its views.
DeclarationView* AsDeclarationView(Declaration* declaration) {
  if (!declaration) return nullptr;
  // The declarations asked about most are variables and parameters; their kinds (like those of
  // imports, generics and fields) belong to final records without views, so no cast is needed.
  switch (declaration->Kind()) {
    case NodeKind::VariableDeclaration:
    case NodeKind::ParameterDeclaration:
    case NodeKind::ImportDeclaration:
    case NodeKind::GenericDeclaration:
    case NodeKind::RecordFieldDeclaration:
    case NodeKind::BitrecordFieldDeclaration:
      return nullptr;
    default:
      // The classes with views answer for themselves, without a walk through the hierarchy.
      return declaration->ViewOperations();
  }
}

// The count rises on every call, while the list takes each user once: the same expression recorded
// three times gives a count of 3 and one listed user. A null user changes neither.
void UsageTracking::AddExpression(Expression* user) {
  if (!user) return;
  ++expressionOccurrenceCount;
  expressionUsages.Add(user);
}

// Counted apart from expressions: UsageCount returns the two totals as a pair, and Used adds them
// for the print forms.
void UsageTracking::AddDeclaration(ast::Declaration* user) {
  if (!user) return;
  ++declarationOccurrenceCount;
  declarationUsages.Add(user);
}

// False for a node without an enclosing block as well as for one whose nearest block is nested. A
// declaration that is not yet linked into a tree therefore fails the export tests built on this.
bool UnderRootBlock(const Node* node) {
  ast::Block* block = node->CurrentBlock();
  return block && block->IsRootBlock();
}

// The slot takes the symbol even when its type is missing or unknown; only the type name is then
// left alone. With a known type, an empty or unknown name takes the type's own text, while any
// other name, such as one written in the source, is kept.
void AttachDeclarationSymbol(ast::Declaration* declaration, SymbolRef& slot, SymbolRef symbol,
                             std::string& dataTypeName) {
  // Checked before anything is stored, since the symbol is dereferenced further down.
  if (!symbol) RaiseAstFailure(kNilSymbol, declaration->IdentifierName());
  ostel::symbols::NoteLookupChange();
  slot = symbol;
  const TypeDescriptor* type = symbol->DataType();
  if (!type || type->IsUnknown()) return;
  // The kind's name is fixed: made once, not once per symbol.
  static const std::string kUnknown = UnknownTypeName();
  if (dataTypeName.empty() || dataTypeName == kUnknown) dataTypeName = type->String();
}

// Asks the symbol on each call, so a type the symbol receives later shows up without touching the
// declaration. DataTypeName_ plays no part here: name and type are separate state and may differ.
template <class Interface>
const TypeDescriptor* DeclarationBase<Interface>::DataType() const {
  return Symbol_ ? OrUnknown(Symbol_->DataType()) : UnknownType();
}

// DataType is defined in this source file and not in the header, so each interface used with
// DeclarationBase needs its instantiation here; a further one without such a line would fail to
// link.
template class DeclarationBase<Declaration>;
template class DeclarationBase<ConstantDeclaration>;
template class DeclarationBase<DataTypeDeclaration>;
template class DeclarationBase<SignatureDeclaration>;

// ---- Constants -----------------------------------------------------------------------------------

namespace {

// Used as a mask: a constant qualifies in IsExportDeclaration when it shares at least one of these
// bits.
constexpr auto kExportableConstantKinds = ConstantKind::Enumeration | ConstantKind::Local | ConstantKind::ErrorCode;

}  // namespace

// An expression hides the initializers: when it is set they are not reported, even if the list has
// entries. SetChildren has to make the same choice.
void ConstantDeclarationNode::AppendChildren(std::vector<Node*>& out) const {
  if (Expression_) {
    out.push_back(Expression_);
  } else {
    out.insert(out.end(), Initializers_.begin(), Initializers_.end());
  }
}

// New children go back to where Children took the old ones from: the expression slot when there is
// an expression, otherwise initializer i receives child i. The indexing below counts on
// replaceChildren refusing a list that does not match the present children in length.
Error ConstantDeclarationNode::SetChildren(const std::vector<Node*>& children) {
  bool hasExpression = Expression_ != nullptr;
  if (auto err = replaceChildren(this, Children(), children)) return err;
  if (hasExpression) {
    Expression_ = ChildAs<ast::Expression>(children[0], true);
  } else {
    for (std::size_t i = 0; i < children.size(); ++i) Initializers_[i] = ChildAs<ast::Expression>(children[i], false);
  }
  return nullptr;
}

// Only a present value is cached, so a call made before the symbol's content is known leaves the
// cache empty and a later call asks again. Once filled, the cache answers before the symbol is
// looked at, also after SetSymbol has attached another one.
std::any ConstantDeclarationNode::Value() const {
  if (Value_.has_value()) return Value_;
  if (Symbol_) {
    auto content = Symbol_->Content();
    if (content.Value.has_value()) Value_ = content.Value;
  }
  return Value_;
}

bool ConstantDeclarationNode::IsExportDeclaration() const {
  return ExportMarked_ && IsRootDeclaration() && Any(ConstantKind_ & kExportableConstantKinds);
}

// Reads the cache directly and does not go through Value, so printing never asks the symbol. The
// value field appears only once the cache is filled.
std::string ConstantDeclarationNode::String() const {
  if (Value_.has_value()) {
    return Format("declaration(%v,name=%v,value=%v,type=%v,kind=%v,used=%v)", Kind(), IdentifierName_,
                  ValueString(Value_), DataTypeName_, ConstantKind_, Used());
  }
  return Format("declaration(%v,name=%v,type=%v,kind=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_,
                ConstantKind_, Used());
}

ast::Declaration* ConstantDeclarationNode::View(NodeArena& arena) { return newConstantDeclarationView(arena, this, ""); }
ast::Declaration* ConstantDeclarationNode::AliasView(NodeArena& arena, const std::string& alias) {
  return newConstantDeclarationView(arena, this, alias);
}

// For constants without a written type: there are no initializers and the declared type index is
// 0. The expression is mandatory here, while newTypedConstantDeclaration accepts none and may be
// given initializers instead.
ConstantDeclarationNode* newConstantDeclaration(NodeArena& arena, std::string name, Expression* expression,
                                                ConstantKind kind, std::int64_t tokenIndex) {
  if (!expression) RaiseBrokenInvariant("a constant was built without its expression");
  return newTypedConstantDeclaration(arena, std::move(name), "", expression, {}, kind, tokenIndex, 0);
}

// The declared type name is kept apart in DeclaredTypeName_. The data type name starts as unknown
// even when a type was written, which leaves it open for AttachDeclarationSymbol to fill from the
// symbol.
ConstantDeclarationNode* newTypedConstantDeclaration(NodeArena& arena, std::string name, std::string declaredTypeName,
                                                     Expression* expression, std::vector<Expression*> initializers,
                                                     ConstantKind kind, std::int64_t tokenIndex,
                                                     std::int64_t declaredTypeIndex) {
  auto* node = arena.Make<ConstantDeclarationNode>(std::move(name));
  node->DataTypeName_ = UnknownTypeName();
  node->TokenStreamIndexIdentifier = tokenIndex;
  node->Expression_ = expression;
  node->Initializers_ = std::move(initializers);
  node->DeclaredTypeName_ = std::move(declaredTypeName);
  node->DeclaredTypeIndex = declaredTypeIndex;
  node->ConstantKind_ = kind;
  Adopt(node, expression);
  // Taken from the node, because the parameter was moved from above.
  Adopt(node, node->Initializers_);
  return node;
}

// ---- Variables -----------------------------------------------------------------------------------

std::vector<Node*> VariableDeclaration::Children() const {
  if (Initializer_) return {Initializer_};
  if (Absolute_) return {Absolute_};
  return {};
}

void VariableDeclaration::AppendChildren(std::vector<Node*>& out) const {
  if (Initializer_) {
    out.push_back(Initializer_);
  } else if (Absolute_) {
    out.push_back(Absolute_);
  }
}

// The single child returns to the slot it came from, the initializer if there was one and the
// absolute clause otherwise. When both are set only the initializer counts as a child, so the
// absolute clause cannot be replaced this way. An empty list changes neither pointer.
Error VariableDeclaration::SetChildren(const std::vector<Node*>& children) {
  bool hasInitializer = Initializer_ != nullptr;
  if (auto err = replaceChildren(this, Children(), children)) return err;
  if (children.size() == 1) {
    auto* expression = ChildAs<ast::Expression>(children[0], true);
    if (hasInitializer) {
      Initializer_ = expression;
    } else {
      Absolute_ = expression;
    }
  }
  return nullptr;
}

// The numeric address is separate state: AbsoluteAddress goes on answering what SetAbsoluteAddress
// stored, whatever expression is set here.
void VariableDeclaration::SetAbsolute(ast::Expression* expression) {
  Absolute_ = expression;
  Adopt(this, expression);
}

void VariableDeclaration::SetInitializer(ast::Expression* expression) {
  Initializer_ = expression;
  Adopt(this, expression);
}

std::string VariableDeclaration::String() const {
  return Format("declaration(%v,name=%v,type=%v,kind=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_,
                VariableKind_, Used());
}

// ---- Parameters ----------------------------------------------------------------------------------

std::string ConformantSchema::String() const {
  return Format("%varray[%v..%v : %v] of %v", Writable ? "pointer " : "", LowName, HighName, BoundTypeName,
                ElementTypeName);
}

std::string ParameterDeclaration::String() const {
  return Format("declaration(%v,name=%v,type=%v,kind=%v,mode=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_,
                ParameterKind_, PassingMode_, Used());
}

// Fields are copied one by one, so a field added to the class has to be added here as well. The
// parent link, usages, export mark and string marks start fresh. The symbol is stored without
// SetSymbol, which leaves the copied type name as it is.
ParameterDeclaration* ParameterDeclaration::Clone(NodeArena& arena) const {
  auto* clone = arena.Make<ParameterDeclaration>(IdentifierName_);
  clone->OriginalName_ = OriginalName_;
  clone->DataTypeName_ = DataTypeName_;
  clone->TokenStreamIndexIdentifier = TokenStreamIndexIdentifier;
  clone->TokenStreamIndexDataType = TokenStreamIndexDataType;
  clone->ParameterKind_ = ParameterKind_;
  clone->PassingMode_ = PassingMode_;
  // The clone gets a schema object of its own, so a change to one parameter's schema does not
  // reach the other.
  if (ConformantSchema_) clone->ConformantSchema_ = arena.Make<ast::ConformantSchema>(*ConformantSchema_);
  clone->Symbol_ = NewSymbolFromSymbol(Symbol_);
  return clone;
}

// The parent is either the signature itself or, after FunctionDeclaration::SetBlock, the body
// block whose parent is the function. Exactly one block level is looked through. A parameter
// without a parent also ends in the failure below, since casting null gives null.
SignatureDeclaration* ParameterDeclaration::Signature() const {
  Node* holder = Parent();
  if (holder && holder->Kind() == NodeKind::Block) holder = holder->Parent();
  auto* signature = dynamic_cast<SignatureDeclaration*>(holder);
  if (!signature) RaiseBrokenInvariant("a parameter lies outside any signature");
  return signature;
}

// The type name is the schema's printed form and not the unknown name, so attaching a symbol later
// does not overwrite it. The schema is kept by pointer, not copied, and has to live as long as the
// node.
ParameterDeclaration* newConformantParameterDeclaration(NodeArena& arena, std::string name, ConformantSchema* schema,
                                                        ParameterKind kind, std::int64_t tokenIndex) {
  if (!schema) RaiseBrokenInvariant("a conformant parameter was built without its schema");
  auto* node = arena.Make<ParameterDeclaration>(std::move(name));
  node->DataTypeName_ = schema->String();
  node->TokenStreamIndexIdentifier = tokenIndex;
  // The type position is that of the element type, the only part of the schema's positions that
  // IndexPair shows.
  node->TokenStreamIndexDataType = schema->ElementTypeIndex;
  node->ParameterKind_ = kind;
  node->PassingMode_ = schema->Writable ? ParameterPassingMode::ByValue : ParameterPassingMode::ByConstantValue;
  node->ConformantSchema_ = schema;
  return node;
}

// ---- Data types ----------------------------------------------------------------------------------

DataTypeDeclarationNode::DataTypeDeclarationNode(std::string name)
    : DeclarationBase(NodeKind::DataTypeDeclaration, std::move(name)), DataTypeDefinition_(UnknownType()) {}

void DataTypeDeclarationNode::AppendChildren(std::vector<Node*>& out) const {
  if (TypeExpression_) out.push_back(TypeExpression_);
}

// An empty list clears the type expression; otherwise the first child becomes the new one.
Error DataTypeDeclarationNode::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  TypeExpression_ = children.empty() ? nullptr : ChildAs<ast::TypeExpression>(children[0], true);
  return nullptr;
}

// The old expression is unlinked before the new one is adopted. The order matters when the same
// expression is set again: unlinking it last would leave it without a parent.
void DataTypeDeclarationNode::SetTypeExpression(ast::TypeExpression* expression) {
  if (TypeExpression_) TypeExpression_->SetParent(nullptr);
  TypeExpression_ = expression;
  Adopt(this, expression);
}

// Only stores the list: no parent link is made and Children does not report the parameters. A list
// that is not empty also keeps the type from being an export declaration.
void DataTypeDeclarationNode::SetTypeParameters(std::vector<GenericDeclaration*> parameters) {
  TypeParameters_ = std::move(parameters);
}

// OrUnknown stands in for an absent type, in line with the constructor, which starts from the
// unknown type.
void DataTypeDeclarationNode::SetDataTypeDefinition(const TypeDescriptor* type) { DataTypeDefinition_ = OrUnknown(type); }

// An export mark alone is not enough: the type must also be free of type parameters, sit directly
// under the root block and carry the UserDefined kind.
bool DataTypeDeclarationNode::IsExportDeclaration() const {
  return TypeParameters_.empty() && ExportMarked_ && IsRootDeclaration() &&
         Any(DataTypeKind_ & ast::DataTypeKind::UserDefined);
}

std::string DataTypeDeclarationNode::String() const {
  return Format("declaration(%v,name=%v,type=%v,kind=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_,
                DataTypeKind_, Used());
}

ast::Declaration* DataTypeDeclarationNode::View(NodeArena& arena) { return newDataTypeDeclarationView(arena, this, ""); }
ast::Declaration* DataTypeDeclarationNode::AliasView(NodeArena& arena, const std::string& alias) {
  return newDataTypeDeclarationView(arena, this, alias);
}

// ---- Signatures and functions --------------------------------------------------------------------

std::vector<Node*> SignatureDeclarationNode::Children() const { return {Parameters_.begin(), Parameters_.end()}; }

// Children is called with its class name because FunctionDeclaration overrides it to return the
// body block. FunctionSignaturePart sends parameter lists here on a function, and a virtual call
// would match them against that block.
Error SignatureDeclarationNode::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, SignatureDeclarationNode::Children(), children)) return err;
  std::vector<ParameterDeclaration*> parameters;
  parameters.reserve(children.size());
  for (Node* child : children) parameters.push_back(ChildAs<ParameterDeclaration>(child, true));
  Parameters_ = std::move(parameters);
  return nullptr;
}

// Depends on the symbol's function type and not on ReturnTypeName_. IsFunction goes by the name,
// so a signature can already count as a function while its return type is still unknown.
const TypeDescriptor* SignatureDeclarationNode::ReturnType() const {
  if (!Symbol_) return UnknownType();
  auto* function = ostel::typesystem::AsInterface<ostel::typesystem::FunctionTypeDescriptor>(Symbol_->DataType());
  if (!function) return UnknownType();
  return OrUnknown(function->ReturnType());
}

std::string SignatureDeclarationNode::String() const {
  return Format("declaration(%v,name=%v,type=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_, Used());
}

ast::Declaration* SignatureDeclarationNode::View(NodeArena& arena) {
  return newSignatureDeclarationView(arena, this, "");
}
ast::Declaration* SignatureDeclarationNode::AliasView(NodeArena& arena, const std::string& alias) {
  return newSignatureDeclarationView(arena, this, alias);
}

// An empty return type name makes the signature a procedure. Both token positions receive the same
// index, as no separate one is passed for the type.
SignatureDeclarationNode* newSignatureDeclaration(NodeArena& arena, std::string name,
                                                  std::vector<ParameterDeclaration*> parameters,
                                                  std::string returnTypeName, std::int64_t tokenIndex) {
  auto* node = arena.Make<SignatureDeclarationNode>(std::move(name));
  node->DataTypeName_ = UnknownTypeName();
  node->TokenStreamIndexIdentifier = tokenIndex;
  node->TokenStreamIndexDataType = tokenIndex;
  node->Parameters_ = std::move(parameters);
  node->ReturnTypeName_ = std::move(returnTypeName);
  Adopt(node, node->Parameters_);
  return node;
}

// Swaps the block pointer only. The parameters and the return variable that SetBlock adds are not
// added here, so a block given this way keeps the declarations it has.
Error FunctionDeclaration::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Block_ = ChildAs<ast::Block>(children[0], false);
  return nullptr;
}

bool FunctionDeclaration::IsExportDeclaration() const {
  // A template is compiled per binding in the unit that uses it; it is never published.
  return ExportMarked_ && IsRootDeclaration() && !Any(FunctionKind_ & ast::FunctionKind::System) &&
         !HasTypeParameters(this);
}

// The parameters are placed at the front of the block while Parameters_ goes on listing them. For
// a function Area returning Real, the block also receives a variable Area of type Real, of kind
// System and Return, positioned at the block's own index. A null block just clears the body.
void FunctionDeclaration::SetBlock(NodeArena& arena, ast::Block* block) {
  Block_ = block;
  Adopt(this, block);
  if (!block) return;
  std::vector<ast::Declaration*> parameters(Parameters_.begin(), Parameters_.end());
  // This method has no result through which to report an error, so a failed prepend is raised as a
  // panic.
  if (auto err = block->PrependDeclarations(parameters)) ostel::support::RaisePanic(err);
  if (ReturnTypeName_.empty()) return;
  auto* result = arena.Make<VariableDeclaration>(IdentifierName_);
  result->OriginalName_ = IdentifierName_;
  result->DataTypeName_ = ReturnTypeName_;
  result->TokenStreamIndexIdentifier = block->Index();
  result->TokenStreamIndexDataType = block->Index();
  result->VariableKind_ = VariableKind::System | VariableKind::Return;
  block->SetReturnVariable(result);
}

// Made once and then reused, so all views of the function share one origin and can be compared by
// it. The arena is used on the first call only.
SignatureDeclaration* FunctionDeclaration::SignaturePart(NodeArena& arena) {
  if (!signaturePart_) signaturePart_ = arena.Make<FunctionSignaturePart>(this);
  return signaturePart_;
}

// The origin of the resulting view is the signature part, not the function. Following it with
// rootOrigin ends at that part, whose Function method leads back to the function.
ast::Declaration* FunctionDeclaration::View(NodeArena& arena) {
  return newSignatureDeclarationView(arena, SignaturePart(arena), "");
}
ast::Declaration* FunctionDeclaration::AliasView(NodeArena& arena, const std::string& alias) {
  return newSignatureDeclarationView(arena, SignaturePart(arena), alias);
}

// The qualified call passes over FunctionDeclaration's own version, which takes the block as its
// child. What changes is the function's parameter list.
Error FunctionSignaturePart::SetChildren(const std::vector<Node*>& children) {
  return function_->SignatureDeclarationNode::SetChildren(children);
}

ast::Declaration* FunctionSignaturePart::View(NodeArena& arena) { return newSignatureDeclarationView(arena, this, ""); }
ast::Declaration* FunctionSignaturePart::AliasView(NodeArena& arena, const std::string& alias) {
  return newSignatureDeclarationView(arena, this, alias);
}

// ---- Generic, import, record field, bitrecord field ----------------------------------------------

std::string GenericDeclaration::String() const {
  // The words are joined by commas without blanks: "x" and "y" print as "x,y".
  std::string words;
  for (const auto& word : ConstraintWords_) {
    if (!words.empty()) words += ',';
    words += word;
  }
  return Format("declaration(%v,name=%v,constraint=%v)", Kind(), IdentifierName_, words);
}

std::string ImportDeclaration::String() const {
  if (!AliasName_.empty()) {
    return Format("declaration(%v,name=%v,type=%v,alias=%v,namespace=%v,used=%v)", Kind(), IdentifierName_,
                  DataTypeName_, AliasName_, Namespace_, Used());
  }
  return Format("declaration(%v,name=%v,type=%v,namespace=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_,
                Namespace_, Used());
}

std::string RecordFieldDeclaration::String() const {
  return Format("declaration(%v,name=%v,type=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_, Used());
}

std::vector<Node*> BitrecordFieldDeclaration::Children() const {
  if (AtExpression_) return {AtExpression_};
  return {};
}

Error BitrecordFieldDeclaration::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  AtExpression_ = children.empty() ? nullptr : ChildAs<ast::Expression>(children[0], true);
  return nullptr;
}

std::string BitrecordFieldDeclaration::String() const {
  return Format("declaration(%v,name=%v,type=%v,used=%v)", Kind(), IdentifierName_, DataTypeName_, Used());
}

// The type name is set from the start, so a symbol attached later replaces it only if it is empty
// or the unknown name. The constructor stores the expression without linking it; Adopt makes the
// parent link.
BitrecordFieldDeclaration* newBitrecordFieldDeclaration(NodeArena& arena, std::string name, std::string typeName,
                                                        Expression* at, std::int64_t identifierIndex,
                                                        std::int64_t dataTypeIndex) {
  auto* node = arena.Make<BitrecordFieldDeclaration>(std::move(name), std::move(typeName), at);
  node->TokenStreamIndexIdentifier = identifierIndex;
  node->TokenStreamIndexDataType = dataTypeIndex;
  Adopt(node, at);
  return node;
}

// ---- Views -------------------------------------------------------------------------------------

Declaration* rootOrigin(Declaration* declaration) {
  // Stops at the first declaration that offers no view operations, is no view, or names no further
  // origin. Null gives null. View and AliasView called on a view already point at its origin; the
  // loop also covers a view made directly over another view.
  Declaration* current = declaration;
  while (current) {
    DeclarationView* view = AsDeclarationView(current);
    if (!view || !view->IsView()) break;
    Declaration* origin = view->Origin();
    // A view that named itself as its origin would otherwise keep the loop running forever.
    if (!origin || origin == current) break;
    current = origin;
  }
  return current;
}

std::pair<Declaration*, bool> NewView(NodeArena& arena, Declaration* declaration) {
  DeclarationView* view = AsDeclarationView(declaration);
  if (!view) return {nullptr, false};
  return {view->View(arena), true};
}

std::pair<Declaration*, bool> NewAliasView(NodeArena& arena, Declaration* declaration, const std::string& alias) {
  DeclarationView* view = AsDeclarationView(declaration);
  if (!view) return {nullptr, false};
  return {view->AliasView(arena, alias), true};
}

namespace {

// The same choice as IdentifierName makes in the views, so the name given to the view's symbol
// agrees with the name the view answers to.
std::string ViewKey(const Declaration* origin, const std::string& alias) {
  return alias.empty() ? origin->IdentifierName() : alias;
}

}  // namespace

// Expression prefers the view's own literal and falls back to the origin's expression, so the
// child reported here may have the origin as its parent.
void ConstantDeclarationView::AppendChildren(std::vector<Node*>& out) const {
  if (ast::Expression* expression = Expression()) out.push_back(expression);
}

// Calls checkChildren where the origin's node calls replaceChildren, and relinks by hand, because
// the present child may belong to the origin.
Error ConstantDeclarationView::SetChildren(const std::vector<Node*>& children) {
  if (auto err = checkChildren(Children(), children)) return err;
  // The origin's expression stays the origin's child; only the view's own literal is unlinked.
  ast::Expression* replacement = children.empty() ? nullptr : ChildAs<ast::Expression>(children[0], true);
  if (expression_ && expression_ != replacement) expression_->SetParent(nullptr);
  if (replacement && replacement != origin_->Expression()) replacement->SetParent(this);
  // When the replacement is the origin's own expression, the pointer is kept here but its parent
  // link is left with the origin.
  expression_ = replacement;
  return nullptr;
}

// Fills in no type name, unlike the setter of an origin: DataType and DataTypeName are answered by
// the origin, so this symbol influences neither.
void ConstantDeclarationView::SetSymbol(SymbolRef symbol) {
  if (!symbol) RaiseAstFailure(kNilSymbol, IdentifierName());
  ostel::symbols::NoteLookupChange();
  symbol_ = std::move(symbol);
}

// Built from the origin and not from this view, so views of views do not form a growing chain.
ast::Declaration* ConstantDeclarationView::View(NodeArena& arena) {
  return newConstantDeclarationView(arena, origin_, alias_);
}
ast::Declaration* ConstantDeclarationView::AliasView(NodeArena& arena, const std::string& alias) {
  return newConstantDeclarationView(arena, origin_, alias);
}

// The literal comes from the origin's value if that and its type are known, else from a literal
// written as the origin's expression. For a constant whose value is not yet known but whose
// expression is the literal 10 with a known type, the view still gets its own 10. Otherwise it has
// no literal and Expression answers with the origin's.
ConstantDeclarationView* newConstantDeclarationView(NodeArena& arena, ConstantDeclaration* origin,
                                                    const std::string& alias) {
  if (!origin) return nullptr;
  // Made from the symbol the origin has now. One attached to the origin later does not reach this
  // view, which then needs its own SetSymbol call.
  SymbolRef symbol = origin->Symbol() ? NewAliasSymbolFromSymbol(ViewKey(origin, alias), origin->Symbol()) : nullptr;
  auto* view = arena.Make<ConstantDeclarationView>(origin, alias, std::move(symbol));
  // A literal of the origin's value when that is known, so that the importing unit folds it.
  ast::Expression* literal = nullptr;
  std::any value = origin->Value();
  const TypeDescriptor* type = origin->DataType();
  if (value.has_value() && type && !type->IsUnknown()) {
    literal = newPredefinedLiteralUse(arena, std::move(value), type, origin->Index());
  } else if (ast::Expression* expression = origin->Expression();
             expression && expression->Kind() == NodeKind::LiteralUse) {
    auto* written = static_cast<LiteralUse*>(expression);
    const std::any& writtenValue = written->Value();
    const TypeDescriptor* writtenType = written->DataType();
    if (writtenValue.has_value() && writtenType && !writtenType->IsUnknown()) {
      literal = newPredefinedLiteralUse(arena, writtenValue, writtenType, written->Index());
    }
  }
  if (literal) {
    // Storing the pointer makes no parent link, so the link to the view is set in a second step.
    view->SetOwnExpression(literal);
    literal->SetParentOutsideWalks(view);
  }
  return view;
}

void DataTypeDeclarationView::AppendChildren(std::vector<Node*>& out) const {
  if (ast::TypeExpression* expression = origin_->TypeExpression()) out.push_back(expression);
}

Error DataTypeDeclarationView::SetChildren(const std::vector<Node*>& children) {
  // The type expression is the origin's and stays linked to it; the view keeps nothing of its
  // own, so nothing is relinked.
  return checkChildren(Children(), children);
}

void DataTypeDeclarationView::SetSymbol(SymbolRef symbol) {
  if (!symbol) RaiseAstFailure(kNilSymbol, IdentifierName());
  ostel::symbols::NoteLookupChange();
  symbol_ = std::move(symbol);
}

ast::Declaration* DataTypeDeclarationView::View(NodeArena& arena) {
  return newDataTypeDeclarationView(arena, origin_, alias_);
}
ast::Declaration* DataTypeDeclarationView::AliasView(NodeArena& arena, const std::string& alias) {
  return newDataTypeDeclarationView(arena, origin_, alias);
}

// Nothing is copied from the origin's type: definition, type expression and type parameters are
// read through it at each call, so later changes to the origin show in the view.
DataTypeDeclarationView* newDataTypeDeclarationView(NodeArena& arena, DataTypeDeclaration* origin,
                                                    const std::string& alias) {
  if (!origin) return nullptr;
  SymbolRef symbol = origin->Symbol() ? NewAliasSymbolFromSymbol(ViewKey(origin, alias), origin->Symbol()) : nullptr;
  return arena.Make<DataTypeDeclarationView>(origin, alias, std::move(symbol));
}

// Replaces the forwarding version, which would hand the symbol to the target and so change the
// original declaration.
void SignatureDeclarationView::SetSymbol(SymbolRef symbol) {
  if (!symbol) RaiseAstFailure(kNilSymbol, IdentifierName());
  ostel::symbols::NoteLookupChange();
  symbol_ = std::move(symbol);
}

// Clones the parameters afresh from the target, so two views never share parameter objects.
ast::Declaration* SignatureDeclarationView::View(NodeArena& arena) {
  return newSignatureDeclarationView(arena, target_, alias_);
}
ast::Declaration* SignatureDeclarationView::AliasView(NodeArena& arena, const std::string& alias) {
  return newSignatureDeclarationView(arena, target_, alias);
}

SignatureDeclarationView* newSignatureDeclarationView(NodeArena& arena, SignatureDeclaration* origin,
                                                      const std::string& alias) {
  if (!origin) return nullptr;
  std::vector<ParameterDeclaration*> parameters;
  // An absent parameter stays as a null entry, so positions in the view match those of the origin.
  for (auto* parameter : origin->Parameters()) parameters.push_back(parameter ? parameter->Clone(arena) : nullptr);
  SymbolRef symbol;
  if (SymbolRef original = origin->Symbol()) {
    std::string key = ViewKey(origin, alias);
    // The symbol of a function or procedure is turned into a signature symbol, as the view is a
    // plain signature; a symbol of another kind gets an alias symbol instead.
    if (original->EntryKind() == EntryKind::Function || original->EntryKind() == EntryKind::Procedure) {
      symbol = NewSignatureSymbolFromFunctionSymbol(key, original);
    } else {
      symbol = NewAliasSymbolFromSymbol(key, original);
    }
  }
  auto* view = arena.Make<SignatureDeclarationView>(origin, alias, std::move(symbol), std::move(parameters));
  // The clones are not reported as children, but they need the view as parent so that
  // ParameterDeclaration::Signature can find it.
  for (auto* parameter : view->Parameters()) {
    if (parameter) parameter->SetParentOutsideWalks(view);
  }
  return view;
}

}  // namespace vorn::ast
