// The tree gate's run, its shared checks, and its visit operations for the block, declarations and
// type expressions.
#include "vorn/quality/tree_gate.h"

#include <algorithm>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/generic.h"
#include "vorn/analyzer/constants.h"
#include "vorn/quality/tree_terms.h"

namespace vorn::quality {

namespace ts = ostel::typesystem;

// The gate keeps three borrowed pointers, and nothing here frees them, so the tree, the token
// handler and the resolution table must outlive the run. Nothing is checked at construction:
// Accept refuses a null tree or token handler, while a null table is tolerated and makes each
// lookup come back without a state.
abstractSyntaxQualityGate::abstractSyntaxQualityGate(ast::Block* abstractSyntax,
                                                     ostel::token::TokenHandler* tokenHandler,
                                                     const analyzer::DeclarationResolution* declarationResolution)
    : abstractSyntax_(abstractSyntax), tokenHandler_(tokenHandler), declarationResolution_(declarationResolution) {}

// Runs the whole gate over the tree. Each node the walk reaches goes through visitNode and
// dispatch to its Visit method, and those methods may dispatch further nodes themselves, so a
// node's checks can run before the walk gets to it.
void abstractSyntaxQualityGate::Accept() {
  if (abstractSyntax_ == nullptr || tokenHandler_ == nullptr) {
    ostel::errors::RaiseFatal(Component::Analyzer, TreeFailures(), static_cast<Failure>(TreeFailure::TreeGateInvalidState),
                              nullptr);
  }
  // The gate changes no name, scope or type: each use searches its declaration once, and an
  // operation's type computed once holds for the whole run.
  ast::DeclarationMemo declarations;
  // Neither memo is named again below, so their effect rests on their lifetime alone. They have to
  // be built before the walk and stay in this scope until it ends.
  ast::TypeMemo types;
  // In pre-order a block is visited before what lies below it. The last argument picks out generic
  // templates, the same test that dispatch applies, so both routes into a template are closed.
  Error walked = ast::Walk(
      abstractSyntax_, ast::TraversalOrder::PreOrder, this,
      [](ast::Node* node, const ast::WalkArgument& context) {
        // The lambda captures nothing; the gate passed as this comes back through the context
        // argument, and the type named here must match it.
        context.As<abstractSyntaxQualityGate>()->visitNode(node);
      },
      [](ast::Node* node) { return ast::IsGenericTemplate(node); });
  // A failed walk means part of the tree may have gone unchecked, so it ends the run as a fatal
  // error with the walk's own error moved in as the cause.
  if (walked) {
    ostel::errors::RaiseFatal(Component::Analyzer, TreeFailures(),
                              static_cast<Failure>(TreeFailure::TreeGateTraversalFailed), std::move(walked));
  }
}

// Called by the walk only. The lock chain check sits here and not in dispatch, so a synchronized
// statement that a Visit method dispatched earlier still has its chain checked when the walk
// arrives, although dispatch then finds it already visited.
void abstractSyntaxQualityGate::visitNode(ast::Node* node) {
  if (node->Family() == ast::NodeCategory::Statement) {
    auto* statement = static_cast<ast::Statement*>(node);
    if (statement->Synchronized()) validateSharedLockChain(statement);
  }
  dispatch(node);
}

void abstractSyntaxQualityGate::dispatch(ast::Node* node) {
  // A generic template is checked through its instances: a block's declarations reach the gate
  // here as well as through the walk, and both pass over a template with everything below it.
  if (node == nullptr || ast::IsGenericTemplate(node)) return;
  // The node is entered in the set before its checks run, so a node reached again, even from
  // within its own visit, is dropped and its failures are reported once. With RepeatVisits on, the
  // set is neither asked nor filled and a node is checked as often as it is reached.
  if (!RepeatVisits && !visited_.Insert(node)) return;
  node->Accept(*this);
}

// ---- Shared checks ---------------------------------------------------------------------------

void abstractSyntaxQualityGate::validateDeclarationResolutionState(ast::Declaration* declaration,
                                                                   std::int64_t tokenIndex) {
  // Views are left out because the table is asked only about original declarations. A parameter
  // may not be a view itself and still belong to a signature that is one, so the owning signature
  // is tested as well.
  if (declaration == nullptr || IsView(declaration)) return;
  if (declaration->Kind() == ast::NodeKind::ParameterDeclaration) {
    auto* signature = static_cast<ast::ParameterDeclaration*>(declaration)->Signature();
    if (signature != nullptr && IsView(signature)) return;
  }
  const auto* state = declarationResolution_ != nullptr ? declarationResolution_->Find(declaration) : nullptr;
  // No entry and an entry in the wrong state are separate failures. The early return keeps the
  // first from reaching the dereference of state below.
  if (state == nullptr) {
    report(TreeFailure::ResolutionStateMissing, tokenIndex, declaration->IdentifierName(),
           ast::String(declaration->Kind()));
    return;
  }
  if (*state != analyzer::DeclarationResolutionState::Resolved) {
    report(TreeFailure::ResolutionStateNotResolved, tokenIndex, declaration->IdentifierName(),
           ast::String(declaration->Kind()), analyzer::String(*state));
  }
}

// Checks that a view has its own symbol and its own parameters, so that nothing done to the view's
// can reach the origin's. A declaration that is no view, or a view without an origin, passes at
// once, which lets callers hand in declarations without testing them first.
void abstractSyntaxQualityGate::assertViewIsolation(ast::Declaration* declaration) {
  ast::DeclarationView* view = declaration->ViewOperations();
  if (view == nullptr || !view->IsView() || view->Origin() == nullptr) return;
  ast::Declaration* origin = view->Origin();
  const std::int64_t at = declaration->Index();
  if (declaration->Symbol() != nullptr && declaration->Symbol() == origin->Symbol()) {
    report(TreeFailure::ViewSharesSymbolWithOrigin, at, declaration->IdentifierName(),
           ast::String(declaration->Kind()));
  }
  ast::SignatureDeclaration* signature = declaration->AsSignature();
  ast::SignatureDeclaration* originSignature = origin->AsSignature();
  // Only a pair of signatures has parameters to compare; for a view of a constant or a data type
  // the symbol test above is the whole check.
  if (signature == nullptr || originSignature == nullptr) return;
  const auto parameters = signature->Parameters();
  const auto originParameters = originSignature->Parameters();
  // Parameters are compared by position over the shorter list. With two on the view and three on
  // the origin, pairs 0 and 1 are compared and the third is left alone; a difference in length is
  // not reported here.
  const std::size_t count = std::min(parameters.size(), originParameters.size());
  for (std::size_t i = 0; i < count; ++i) {
    ast::ParameterDeclaration* own = parameters[i];
    ast::ParameterDeclaration* shared = originParameters[i];
    if (own == nullptr) continue;
    // A shared parameter object necessarily shares its symbol too, so the symbol is compared only
    // when the objects differ. That gives one report for a pair, not two.
    if (own == shared) {
      report(TreeFailure::SignatureViewSharesParameter, at, declaration->IdentifierName(), own->IdentifierName(), i);
    } else if (shared != nullptr && own->Symbol() != nullptr && own->Symbol() == shared->Symbol()) {
      report(TreeFailure::SignatureViewSharesParameterSymbol, at, declaration->IdentifierName(), own->IdentifierName(),
             i);
    }
  }
}

// Remembers the answer by type pointer, since many nodes share one descriptor. The entry goes in
// as false and is overwritten at once when it is fresh, so a single lookup serves both the
// question and the store. This relies on descriptors staying unchanged during the run.
bool abstractSyntaxQualityGate::containsGenericParameter(const ts::TypeDescriptor* type) {
  auto [entry, fresh] = generic_.try_emplace(type, false);
  if (fresh) entry->second = ts::ContainsGenericParameter(type);
  return entry->second;
}

void abstractSyntaxQualityGate::validateTypeIsConcrete(const char* role, const std::string& name,
                                                       const ts::TypeDescriptor* type, const ast::Node* node,
                                                       std::int64_t tokenIndex) {
  // A null type passes here, because an unknown type is the business of the callers' own checks.
  if (type == nullptr || !containsGenericParameter(type)) return;
  // The climb starts at the node itself, so a template's own declaration is excused as well as
  // what is nested in it. It runs only once a generic parameter has been found, which keeps the
  // usual concrete type cheap.
  for (const ast::Node* at = node; at != nullptr; at = at->Parent()) {
    if (ast::IsGenericTemplate(at)) return;
  }
  report(TreeFailure::TypeContainsGenericParameter, tokenIndex, role, name, type->String());
}

// Tells whether no block lies above the node. The node itself does not count, even if it is a
// block, and it must not be null, since its parent is read straight away. Shallow nodes are
// answered without touching the memo; deeper ones start again from the node and fill it.
bool abstractSyntaxQualityGate::missingCurrentBlock(const ast::Node* node) {
  // Most nodes sit a few parent links below their block, and those are climbed directly.
  constexpr int kDirectClimb = 32;
  const ast::Node* at = node;
  // Looks at up to 32 ancestors. A block that is the 32nd is still found here; one that is the
  // 33rd is left to the remembered climb below.
  for (int step = 0; step < kDirectClimb; ++step) {
    const ast::Node* parent = at->Parent();
    if (parent == nullptr) return true;
    if (parent->Kind() == ast::NodeKind::Block) return false;
    at = parent;
  }
  // Deeper down, a node's nearest block above it is its parent's own (its parent is no block), so
  // one remembered answer serves every node of the nesting, which is then climbed once in all
  // rather than once for every node inside it.
  climbed_.clear();
  // Stays null if the climb runs out of parents, and that null is stored like any other answer,
  // meaning that there is no block above.
  ast::Block* block = nullptr;
  for (at = node; at != nullptr;) {
    // Find gives a pointer to the stored value, so a null pointer means not yet known, while a
    // pointer to a null block is a known answer. Take a node 40 links below its block: its climb
    // stores 40 entries, and a child of it asked next, once past the direct climb, adds itself and
    // stops at its parent's entry.
    if (ast::Block* const* known = currentBlocks_.Find(at)) {
      block = *known;
      break;
    }
    climbed_.push_back(at);
    const ast::Node* parent = at->Parent();
    // The parent is tested before the climb moves on, so the block that ends the climb gets no
    // entry from it. An entry under a block would have to name the block outside it, not the block
    // itself.
    if (parent != nullptr && parent->Kind() == ast::NodeKind::Block) {
      block = static_cast<ast::Block*>(const_cast<ast::Node*>(parent));
      break;
    }
    at = parent;
  }
  // Each node passed on the way has the same nearest block, so all get the one answer. The list
  // must have been cleared before the climb, or nodes from an earlier one would be given this
  // block.
  for (const ast::Node* climbed : climbed_) currentBlocks_[climbed] = block;
  return block == nullptr;
}

// Checks that each link of a statement's lock chain names the depth of an enclosing block that
// owns shared cells. Each link is searched from the statement anew, so the order of the links does
// not matter.
void abstractSyntaxQualityGate::validateSharedLockChain(ast::Statement* statement) {
  for (const ast::SharedLockLink& link : statement->SharedLockChain()) {
    ast::Block* block = ast::searchBlock(statement, ast::BlockSearchMode::CurrentBlock);
    // Climbs outward while the block is deeper than the owner. For OwnerDepth 1 and blocks at
    // depths 3, 2 and 1 it stops on the last; if the depths were 3 and 0 it would stop on 0, and
    // the comparison below reports the link.
    while (block != nullptr && block->Depth() > link.OwnerDepth) {
      block = ast::searchBlock(block, ast::BlockSearchMode::CurrentBlock);
    }
    if (block == nullptr || block->Depth() != link.OwnerDepth || !block->OwnsSharedCells()) {
      report(TreeFailure::LockChainOwnerNotStamped, statement->Index(), link.OwnerDepth);
    }
  }
}

// ---- Block and declarations ----------------------------------------------------------------

void abstractSyntaxQualityGate::VisitBlock(ast::Block* node) {
  // Declarations go first and the statement after them. These nodes may come up again in the walk,
  // where dispatch drops them, and a null statement is dropped there too, so neither needs a test
  // here.
  if (ast::DeclarationScope* scope = node->DeclarationScope()) {
    for (ast::Declaration* declaration : scope->DeclarationList()) dispatch(declaration);
  }
  dispatch(node->Statement());
}

namespace {

// The function type of a declaration's symbol, or none.
const ts::FunctionTypeDescriptor* SymbolFunctionType(const ast::Declaration* declaration) {
  const ast::SymbolRef& symbol = declaration->Symbol();
  return symbol != nullptr ? ts::AsInterface<ts::FunctionTypeDescriptor>(symbol->DataType()) : nullptr;
}

// A missing type counts as not void, so a procedure without a return type descriptor is reported
// just like one that returns a value.
bool NotVoid(const ts::TypeDescriptor* type) { return type == nullptr || !type->IsVoid(); }

// The constant's value as Value() answers it, read without filling the declaration's cache of
// it: the cache shows in the tree's print, and the gate changes nothing it checks.
std::any ConstantValue(ast::ConstantDeclaration* constant) {
  ast::ConstantDeclaration* at = constant;
  while (at->IsView() && at->Origin() != nullptr) at = static_cast<ast::ConstantDeclaration*>(at->Origin());
  // The fields are read directly, the declaration's own value first and then the one its symbol
  // holds. An empty result means that neither has a value. Other kinds of constant declaration
  // fall back to Value().
  if (const auto* node = dynamic_cast<const ast::ConstantDeclarationNode*>(at)) {
    if (node->Value_.has_value()) return node->Value_;
    return node->Symbol_ != nullptr ? node->Symbol_->Content().Value : std::any();
  }
  return constant->Value();
}

}  // namespace

// An import is expected to be a bare leaf: a name and a namespace, but no symbol, no children and
// no known data type. The checks are independent, so one import can bring several reports; the
// name "*" with an alias "m" is reported because a wildcard has no single name to rename.
void abstractSyntaxQualityGate::VisitImportDeclaration(ast::ImportDeclaration* node) {
  const std::int64_t at = node->Index();
  const std::string name = node->IdentifierName();
  if (name.empty()) report(TreeFailure::ImportDeclarationEmptyIdentifierName, at, node->Namespace());
  if (node->Namespace().empty()) report(TreeFailure::ImportDeclarationEmptyNamespaceName, at, name);
  if (name == "*" && !node->Alias().empty()) report(TreeFailure::ImportDeclarationWildcardWithAlias, at, node->Alias());
  if (node->Symbol() != nullptr) report(TreeFailure::ImportDeclarationHasSymbol, at, name);
  if (const auto children = node->Children(); !children.empty()) {
    report(TreeFailure::ImportDeclarationHasChildNodes, at, children.size());
  }
  if (missingCurrentBlock(node)) report(TreeFailure::ImportDeclarationMissingCurrentBlock, at, name);
  if (!Unknown(node->DataType())) report(TreeFailure::ImportDeclarationHasDataType, at, name);
}

void abstractSyntaxQualityGate::VisitConstantDeclaration(ast::ConstantDeclaration* node) {
  const std::int64_t at = node->Index();
  const std::string name = node->IdentifierName();
  assertViewIsolation(node);
  validateDeclarationResolutionState(node, at);
  const ast::SymbolRef& symbol = node->Symbol();
  if (symbol == nullptr) {
    report(TreeFailure::ConstantDeclarationMissingSymbol, at, name);
    return;
  }
  const ts::TypeDescriptor* symbolType = symbol->DataType();
  const ts::TypeDescriptor* declaredType = node->DataType();
  if (Unknown(symbolType)) report(TreeFailure::ConstantSymbolUnknownDataType, at, name);
  if (Unknown(declaredType)) report(TreeFailure::ConstantDeclarationUnknownDataType, at, name);
  // A constant of generic type has no value to test against a concrete type yet. Returning here
  // also skips the type name check and the visit of its expressions.
  if (symbolType != nullptr && symbolType->IsGeneric()) return;
  const std::any value = ConstantValue(node);
  const std::any& symbolValue = symbol->Content().Value;
  if (!value.has_value()) report(TreeFailure::ConstantDeclarationMissingValue, at, name);
  if (!symbolValue.has_value()) report(TreeFailure::ConstantSymbolMissingValue, at, name);
  // The declaration and its symbol each hold a value and a type, and each value is tested against
  // its own side's type, so a mismatch on one side shows even if the other is right. An absent
  // value or unknown type was reported above and is not tested again.
  if (value.has_value() && !Unknown(declaredType) &&
      !analyzer::literalValueRepresentableForDataType(value, declaredType)) {
    report(TreeFailure::ConstantValueNotRepresentable, at, declaredType->String(), name, ast::ValueString(value));
  }
  if (symbolValue.has_value() && !Unknown(symbolType) &&
      !analyzer::literalValueRepresentableForDataType(symbolValue, symbolType)) {
    report(TreeFailure::ConstantValueNotRepresentable, at, symbolType->String(), name, ast::ValueString(symbolValue));
  }
  if (InvalidTypeName(node)) report(TreeFailure::ConstantDeclarationInvalidTypeName, at, name, node->DataTypeName());
  // A single expression takes precedence, and the initializer list is looked at only without one.
  // Having neither is the failure.
  if (ast::Expression* expression = node->Expression()) {
    dispatch(expression);
  } else if (const auto initializers = node->Initializers(); !initializers.empty()) {
    for (ast::Expression* initializer : initializers) dispatch(initializer);
  } else {
    report(TreeFailure::ConstantDeclarationMissingExpression, at, name);
  }
}

// Only a missing symbol ends the checks early, because the next line reads the symbol's type. The
// later checks don't depend on each other and all run.
void abstractSyntaxQualityGate::VisitVariableDeclaration(ast::VariableDeclaration* node) {
  const std::int64_t at = node->Index();
  const std::string name = node->IdentifierName();
  validateDeclarationResolutionState(node, at);
  const ast::SymbolRef& symbol = node->Symbol();
  if (symbol == nullptr) {
    report(TreeFailure::VariableDeclarationMissingSymbol, at, name);
    return;
  }
  if (Unknown(symbol->DataType())) report(TreeFailure::VariableSymbolUnknownDataType, at, name);
  if (Unknown(node->DataType())) report(TreeFailure::VariableDeclarationUnknownDataType, at, name);
  if (InvalidTypeName(node)) report(TreeFailure::VariableDeclarationInvalidTypeName, at, name, node->DataTypeName());
  validateTypeIsConcrete("variable", name, node->DataType(), node, at);
}

// The checks a signature and a function share, under the codes of each; false when the routine
// has no symbol, which ends its checks.
bool abstractSyntaxQualityGate::routineChecks(ast::SignatureDeclaration* node, const routineFailures& codes) {
  const std::int64_t at = node->Index();
  const std::string name = node->IdentifierName();
  const ast::SymbolRef& symbol = node->Symbol();
  if (symbol == nullptr) {
    report(codes.missingSymbol, at, name);
    return false;
  }
  if (Unknown(symbol->DataType())) report(codes.symbolUnknown, at, name);
  if (Unknown(node->DataType())) report(codes.declarationUnknown, at, name);
  const ts::FunctionTypeDescriptor* function = SymbolFunctionType(node);
  // A symbol of unknown type can be reported twice, as unknown above and as no function here,
  // since the two tests are separate.
  if (function == nullptr) report(codes.nonFunction, at, name, TypeText(symbol->DataType()));
  // A signature standing for an intrinsic has no return type of its own to check.
  const bool exempt =
      codes.intrinsicExempt && function != nullptr && function->IntrinsicKind() != ts::IntrinsicKind::None;
  const ts::TypeDescriptor* returnType = node->ReturnType();
  // The exemption covers only the unknown type and the empty type name. The concrete type check
  // further down still applies to an intrinsic's signature.
  if (node->IsFunction() && !exempt) {
    if (Unknown(returnType)) report(TreeFailure::FunctionDeclarationUnknownReturnType, at, name);
    if (node->ReturnTypeName().empty()) report(codes.emptyReturnTypeName, at, name);
  }
  if (!node->IsFunction() && NotVoid(returnType)) {
    report(TreeFailure::ProcedureDeclarationNonVoidReturnType, at, name, TypeText(returnType));
  }
  if (InvalidTypeName(node)) report(codes.invalidTypeName, at, name, node->DataTypeName());
  if (node->IsFunction()) validateTypeIsConcrete(codes.returnRole, name, returnType, node, at);
  return true;
}

// A null entry is reported at the routine's own position, as there is no parameter to take one
// from, and the loop goes on to the remaining parameters.
void abstractSyntaxQualityGate::parameterChecks(ast::SignatureDeclaration* node, TreeFailure nilParameter) {
  for (ast::ParameterDeclaration* parameter : node->Parameters()) {
    if (parameter == nullptr) {
      report(nilParameter, node->Index(), node->IdentifierName());
      continue;
    }
    validateTypeIsConcrete("parameter", parameter->IdentifierName(), parameter->DataType(), parameter,
                           parameter->Index());
  }
}

void abstractSyntaxQualityGate::VisitSignatureDeclaration(ast::SignatureDeclaration* node) {
  using F = TreeFailure;
  assertViewIsolation(node);
  // The codes are filled in by position and must follow the member order of routineFailures. Two
  // failure codes swapped here would still compile and report the wrong failure. The closing true
  // turns on the intrinsic exemption, which functions pass as false.
  if (!routineChecks(node, {F::SignatureDeclarationMissingSymbol, F::SignatureSymbolUnknownDataType,
                            F::SignatureDeclarationUnknownDataType, F::SignatureSymbolNonFunctionType,
                            F::SignatureDeclarationEmptyReturnTypeName, F::SignatureDeclarationInvalidTypeName,
                            "signature return type", true})) {
    return;
  }
  parameterChecks(node, F::SignatureDeclarationNilParameter);
}

void abstractSyntaxQualityGate::VisitFunctionDeclaration(ast::FunctionDeclaration* node) {
  using F = TreeFailure;
  validateDeclarationResolutionState(node, node->Index());
  if (!routineChecks(node, {F::FunctionDeclarationMissingSymbol, F::FunctionSymbolUnknownDataType,
                            F::FunctionDeclarationUnknownDataType, F::FunctionSymbolNonFunctionType,
                            F::FunctionDeclarationEmptyReturnTypeName, F::FunctionDeclarationInvalidTypeName,
                            "function return type", false})) {
    return;
  }
  ast::Block* block = node->Block();
  // A function without a block ends here, before its parameters are checked.
  if (block == nullptr) {
    report(F::FunctionDeclarationMissingBlock, node->Index(), node->IdentifierName());
    return;
  }
  parameterChecks(node, F::FunctionDeclarationNilParameter);
  // The body is checked as part of its function, so its reports follow the function's own and do
  // not wait for the walk.
  dispatch(block);
}

// Three types must be known: the symbol's, the declaration's and that of the definition behind the
// name. Each has its own code, so a report tells which of them was left unresolved.
void abstractSyntaxQualityGate::VisitDataTypeDeclaration(ast::DataTypeDeclaration* node) {
  const std::int64_t at = node->Index();
  const std::string name = node->IdentifierName();
  assertViewIsolation(node);
  validateDeclarationResolutionState(node, at);
  const ast::SymbolRef& symbol = node->Symbol();
  if (symbol == nullptr) {
    report(TreeFailure::DataTypeDeclarationMissingSymbol, at, name);
    return;
  }
  if (Unknown(symbol->DataType())) report(TreeFailure::DataTypeSymbolUnknownDataType, at, name);
  if (Unknown(node->DataType())) report(TreeFailure::DataTypeDeclarationUnknownDataType, at, name);
  if (Unknown(node->DataTypeDefinition())) report(TreeFailure::DataTypeDeclarationUnknownDefinition, at, name);
  if (InvalidTypeName(node)) report(TreeFailure::DataTypeDeclarationInvalidTypeName, at, name, node->DataTypeName());
}

void abstractSyntaxQualityGate::VisitRecordFieldDeclaration(ast::RecordFieldDeclaration* node) {
  const std::int64_t at = node->Index();
  const std::string name = node->IdentifierName();
  // Unlike the other declarations, a field without a symbol does not end the visit: the checks
  // below read the node and its place in the tree, not the symbol.
  if (node->Symbol() == nullptr) {
    report(TreeFailure::RecordFieldDeclarationMissingSymbol, at, name);
  } else if (Unknown(node->Symbol()->DataType())) {
    report(TreeFailure::RecordFieldSymbolUnknownDataType, at, name);
  }
  if (Unknown(node->DataType())) report(TreeFailure::RecordFieldDeclarationUnknownDataType, at, name);
  if (InvalidTypeName(node)) report(TreeFailure::RecordFieldDeclarationInvalidTypeName, at, name, node->DataTypeName());
  validateTypeIsConcrete("record field", name, node->DataType(), node, at);
  if (const auto children = node->Children(); !children.empty()) {
    report(TreeFailure::RecordFieldDeclarationHasChildNodes, at, name, children.size());
  }
  if (missingCurrentBlock(node)) report(TreeFailure::RecordFieldDeclarationMissingCurrentBlock, at, name);
  if (!ParentIs(node, ast::NodeKind::RecordTypeExpression)) {
    report(TreeFailure::RecordFieldDeclarationInvalidParentKind, at, name, ParentKindText(node));
  }
}

void abstractSyntaxQualityGate::VisitBitrecordFieldDeclaration(ast::BitrecordFieldDeclaration* node) {
  const std::int64_t at = node->Index();
  const std::string name = node->IdentifierName();
  if (node->Symbol() == nullptr) {
    report(TreeFailure::BitrecordFieldDeclarationMissingSymbol, at, name);
  } else if (Unknown(node->Symbol()->DataType())) {
    report(TreeFailure::BitrecordFieldSymbolUnknownDataType, at, name);
  }
  if (InvalidTypeName(node)) {
    report(TreeFailure::BitrecordFieldDeclarationInvalidDataTypeName, at, name, node->DataTypeName());
  }
  // The position expression is optional, and dispatch ignores a null one.
  dispatch(node->AtExpression());
  if (missingCurrentBlock(node)) report(TreeFailure::BitrecordFieldDeclarationMissingCurrentBlock, at, name);
}

void abstractSyntaxQualityGate::VisitGenericDeclaration(ast::GenericDeclaration*) {}

// ---- Type expressions ----------------------------------------------------------------------

namespace {

bool UnderDataTypeDeclaration(const ast::Node* node) { return ParentIs(node, ast::NodeKind::DataTypeDeclaration); }
// A name can be missing in two ways, empty or set to the placeholder for an unknown type, and both
// are refused.
bool InvalidElementTypeName(const std::string& name) { return name.empty() || name == ast::UnknownTypeName(); }

}  // namespace

void abstractSyntaxQualityGate::VisitRecordTypeExpression(ast::RecordTypeExpression* node) {
  const std::int64_t at = node->Index();
  if (!UnderDataTypeDeclaration(node)) report(TreeFailure::RecordTypeExpressionInvalidParentKind, at, ParentKindText(node));
  const auto& fields = node->Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ast::RecordFieldDeclaration* field = fields[i];
    if (field == nullptr) {
      report(TreeFailure::RecordTypeExpressionNilField, at, i);
    } else if (!IsParentOf(node, field)) {
      report(TreeFailure::RecordTypeExpressionFieldInvalidParent, field->Index(), field->IdentifierName(), i,
             ParentKindText(field));
    }
  }
  if (missingCurrentBlock(node)) report(TreeFailure::RecordTypeExpressionMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitArrayTypeExpression(ast::ArrayTypeExpression* node) {
  const std::int64_t at = node->Index();
  if (!UnderDataTypeDeclaration(node)) report(TreeFailure::ArrayTypeExpressionInvalidParentKind, at, ParentKindText(node));
  if (InvalidElementTypeName(node->ElementTypeName())) {
    report(TreeFailure::ArrayTypeExpressionInvalidElementTypeName, at, node->ElementTypeName());
  }
  const auto& dimensions = node->Dimensions();
  // An array may lack dimensions only if it is boundless or a span. Otherwise the loop below has
  // nothing to check and the absence itself is reported.
  if (dimensions.empty() && !node->IsBoundless() && !node->IsSpan()) {
    report(TreeFailure::ArrayTypeExpressionWithoutDimensionBounds, at);
  } else {
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
      const ast::ArrayDimensionSpecifier* dimension = dimensions[i];
      // A dimension given by a type has no bound expressions to check. A null dimension fails each
      // of these casts and ends at the report at the foot of the loop.
      if (dynamic_cast<const ast::ArrayDimensionTypeSpecifier*>(dimension) != nullptr) continue;
      if (const auto* range = dynamic_cast<const ast::ArrayDimensionRangeSpecifier*>(dimension)) {
        ast::Expression* lower = range->OrdinalRange().LowerBoundExpression;
        ast::Expression* upper = range->OrdinalRange().UpperBoundExpression;
        // Continuing moves to the next dimension, so a bad one does not hide those after it. If
        // dimension 1 lacks its upper bound, it is reported with index 1 and dimension 2 is still
        // checked.
        if (lower == nullptr || upper == nullptr) {
          report(TreeFailure::ArrayTypeExpressionInvalidBounds, at, i, kNil, kNil);
          continue;
        }
        // Bounds under the wrong parent are reported and still visited, so failures inside the
        // expressions come out as well.
        if (!IsParentOf(node, lower) || !IsParentOf(node, upper)) {
          report(TreeFailure::ArrayTypeExpressionInvalidBounds, at, i, ParentKindText(lower), ParentKindText(upper));
        }
        dispatch(lower);
        dispatch(upper);
        continue;
      }
      if (const auto* length = dynamic_cast<const ast::ArrayDimensionLengthSpecifier*>(dimension)) {
        ast::Expression* expression = length->LengthExpression();
        if (expression == nullptr) {
          report(TreeFailure::ArrayTypeExpressionInvalidBounds, at, i, kNil, kNil);
        } else if (IsParentOf(node, expression)) {
          dispatch(expression);
        } else {
          report(TreeFailure::ArrayTypeExpressionInvalidBounds, at, i, ParentKindText(expression), kNil);
        }
        continue;
      }
      report(TreeFailure::ArrayTypeExpressionInvalidBounds, at, i, kNil, kNil);
    }
  }
  if (missingCurrentBlock(node)) report(TreeFailure::ArrayTypeExpressionMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitSetTypeExpression(ast::SetTypeExpression* node) {
  const std::int64_t at = node->Index();
  if (!UnderDataTypeDeclaration(node)) report(TreeFailure::SetTypeExpressionInvalidParentKind, at, ParentKindText(node));
  if (InvalidElementTypeName(node->ElementTypeName())) {
    report(TreeFailure::SetTypeExpressionInvalidElementTypeName, at, node->ElementTypeName());
  }
  if (missingCurrentBlock(node)) report(TreeFailure::SetTypeExpressionMissingCurrentBlock, at);
}

// The part shared by the types defined by a width. It tests only that the width is there and does
// not visit it; the enclosing block check stays with the callers, each under its own code.
void abstractSyntaxQualityGate::widthTypeChecks(ast::TypeExpression* node, ast::Expression* width,
                                                TreeFailure invalidParent, TreeFailure missingWidth) {
  const std::int64_t at = node->Index();
  if (!UnderDataTypeDeclaration(node)) report(invalidParent, at, ParentKindText(node));
  if (width == nullptr) report(missingWidth, at);
}

void abstractSyntaxQualityGate::VisitBitsetTypeExpression(ast::BitsetTypeExpression* node) {
  widthTypeChecks(node, node->WidthExpression(), TreeFailure::BitsetTypeExpressionInvalidParentKind,
                  TreeFailure::BitsetTypeExpressionMissingWidthExpression);
  if (missingCurrentBlock(node)) report(TreeFailure::BitsetTypeExpressionMissingCurrentBlock, node->Index());
}

void abstractSyntaxQualityGate::VisitWideIntegerTypeExpression(ast::WideIntegerTypeExpression* node) {
  widthTypeChecks(node, node->WidthExpression(), TreeFailure::WideIntegerTypeExpressionInvalidParentKind,
                  TreeFailure::WideIntegerTypeExpressionMissingWidthExpression);
  if (missingCurrentBlock(node)) report(TreeFailure::WideIntegerTypeExpressionMissingCurrentBlock, node->Index());
}

void abstractSyntaxQualityGate::VisitBitrecordTypeExpression(ast::BitrecordTypeExpression* node) {
  widthTypeChecks(node, node->WidthExpression(), TreeFailure::BitrecordTypeExpressionInvalidParentKind,
                  TreeFailure::BitrecordTypeExpressionMissingWidthExpression);
  // The fields are visited from here, so their checks come before the record's own block check. A
  // null field is passed over by dispatch.
  for (ast::BitrecordFieldDeclaration* field : node->Fields()) dispatch(field);
  if (missingCurrentBlock(node)) report(TreeFailure::BitrecordTypeExpressionMissingCurrentBlock, node->Index());
}

void abstractSyntaxQualityGate::VisitSubrangeTypeExpression(ast::SubrangeTypeExpression* node) {
  const std::int64_t at = node->Index();
  if (!UnderDataTypeDeclaration(node)) report(TreeFailure::ArrayTypeExpressionInvalidParentKind, at, ParentKindText(node));
  ast::Expression* lower = node->Range().LowerBoundExpression;
  ast::Expression* upper = node->Range().UpperBoundExpression;
  if (lower == nullptr || upper == nullptr) {
    // A subrange has a single range, so the index is a constant 0.
    report(TreeFailure::ArrayTypeExpressionInvalidBounds, at, 0, kNil, kNil);
  } else {
    if (!IsParentOf(node, lower) || !IsParentOf(node, upper)) {
      report(TreeFailure::ArrayTypeExpressionInvalidBounds, at, 0, ParentKindText(lower), ParentKindText(upper));
    }
    dispatch(lower);
    dispatch(upper);
  }
  if (missingCurrentBlock(node)) report(TreeFailure::ArrayTypeExpressionMissingCurrentBlock, at);
}

// These three type expressions bring no checks of their own. The empty bodies still have to exist,
// since Accept on such a node ends in one of them.
void abstractSyntaxQualityGate::VisitEnumTypeExpression(ast::EnumTypeExpression*) {}
void abstractSyntaxQualityGate::VisitErrorDomainTypeExpression(ast::ErrorDomainTypeExpression*) {}
void abstractSyntaxQualityGate::VisitFileTypeExpression(ast::FileTypeExpression*) {}

// ---- The entry -----------------------------------------------------------------------------

void ValidateAbstractSyntaxQualityGate(ast::Block* tree, ostel::token::TokenHandler* tokenHandler,
                                       const analyzer::DeclarationResolution* declarationResolution) {
  // A null table is replaced by an empty one that lives until the program ends, so the gate's
  // pointer stays valid. It is built once, on the first call, and being const it can be shared by
  // later calls.
  static const analyzer::DeclarationResolution kNone;
  abstractSyntaxQualityGate gate(tree, tokenHandler, declarationResolution ? declarationResolution : &kNone);
  gate.Accept();
}

}  // namespace vorn::quality
