// Identifier and literal uses: whether a name may stand where it stands, what it denotes there,
// the record of the use on its declaration, and whether a literal fits its type.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"

namespace vorn::analyzer {

using ast::IdentifierKind;
using ast::NodeKind;
using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;

namespace {

bool Has(IdentifierKind kind, IdentifierKind bit) { return (kind & bit) != IdentifierKind::None; }

// Declarations whose own visits do not give them symbols yet: a use of one is not judged until
// they do, so a valid use is never refused as "not found".
bool DeclaresWithoutSymbolYet(const ast::Declaration* declaration) {
  switch (declaration->Kind()) {
    case NodeKind::ConstantDeclaration:
    case NodeKind::FunctionDeclaration:
    case NodeKind::SignatureDeclaration:
    case NodeKind::ParameterDeclaration:
    case NodeKind::ImportDeclaration:
    case NodeKind::GenericDeclaration:
      return true;
    default:
      return false;
  }
}

ast::Block* BlockOfUse(ast::Node* node, ast::Block* root) {
  ast::Block* block = node->CurrentBlock();
  return block != nullptr ? block : root;
}

}  // namespace

std::string routineKindNoun(const ast::Declaration* declaration) {
  if (declaration == nullptr || declaration->Kind() != NodeKind::FunctionDeclaration) return "a routine";
  const auto* function = static_cast<const ast::FunctionDeclaration*>(declaration);
  if (function->IsTaskDeclaration()) return "a task";
  if (function->IsGeneratorDeclaration()) return "a generator";
  if (function->IsProcedure()) return "a procedure";
  return "a function";
}

void staticAnalysis::VisitIdentifierUse(ast::IdentifierUse* use) {
  // Read in place: what may rename the use (a call bound to a generic instance) comes after the
  // name's last read.
  const std::string& name = use->IdentifierName();
  const std::int64_t at = use->Index();
  ast::Declaration* declaration = use->Declaration();
  // One copy of the symbol handle for the whole visit: each copy is an atomic count update.
  const ast::SymbolRef symbol = declaration != nullptr ? declaration->Symbol() : nullptr;
  if (!symbol) {
    // A qualified name ("io.write") is judged with the qualified names; one they could not
    // materialize is, by the deep pass, a name that is not found.
    if (name.find('.') != std::string::npos && currentAnalyzerPass != kDeepPass) {
      visitCallArguments(use);
      return;
    }
    ast::ScopeOwner* owner = ast::searchScopeOwner(use);
    ast::Declaration* named = owner != nullptr ? owner->SearchDeclarationByName(name) : nullptr;
    // An import under an alias is found by the name it imports, but it declares only the alias:
    // the imported name itself is not in scope.
    if (named != nullptr && named->Kind() == NodeKind::ImportDeclaration) {
      const std::string& alias = static_cast<ast::ImportDeclaration*>(named)->Alias();
      if (!alias.empty() && alias != name) named = nullptr;
    }
    // Not judged here: kinds whose declaring visits have not landed, a declaration not visited
    // yet (a type bound naming a later variable in pass 1), and a variable whose type failed or
    // waits for the imports (the fault stands at the type). A variable that failed for its own
    // reason has no symbol, and its uses are not found.
    auto notJudgedHere = [&] {
      if (DeclaresWithoutSymbolYet(named)) return true;
      const auto state = declarationResolutionState(named);
      if (state == DeclarationResolutionState::Unknown || state == DeclarationResolutionState::DeferredImport) {
        return true;
      }
      return named->Kind() == NodeKind::VariableDeclaration && state == DeclarationResolutionState::Failed &&
             namesFailedDataType(BlockOfUse(named, abstractSyntax), named->DataTypeName());
    };
    if (named != nullptr && notJudgedHere()) {
      visitCallArguments(use);
      return;
    }
    // The imports are in by the deep pass: a name still not found then is not found, even
    // beside a wildcard import.
    if (named == nullptr && currentAnalyzerPass != kDeepPass &&
        identifierMayResolveAfterImport(use->CurrentBlock(), name)) {
      visitCallArguments(use);
      return;
    }
    appendError(kIdentifierNotFound, at, {name});
    return;
  }
  const TypeDescriptor* type = declaration->DataType();
  if (!IsUnknown(type) && use->Sign() == ast::LiteralSign::PositiveSign &&
      !type->HasCapability(DataTypeCapability::Negatable)) {
    appendError(kSignNeedsNegatable, at,
                {type, ast::String(use->Sign()), ostel::typesystem::String(DataTypeCapability::Negatable)});
  }
  const IdentifierKind kind = use->IdentifierKind();
  auto refuse = [&](Failure code) { appendError(code, at, {name, ast::String(kind)}); };
  auto admit = [&](IdentifierKind bit) {
    use->SetIdentifierKind(bit);
    declaration->AddExpressionUsage(use);
  };
  switch (symbol->EntryKind()) {
    case ast::EntryKind::Constant:
      if (!Has(kind, IdentifierKind::Constant)) return refuse(kConstantUseUnsupported);
      admit(IdentifierKind::Constant);
      return;
    case ast::EntryKind::Variable:
      if (!Has(kind, IdentifierKind::Variable)) return refuse(kVariableUseUnsupported);
      admit(IdentifierKind::Variable);
      if (unitDeclaresCallback()) refuseCallbackUplevelReach(use, declaration);
      return;
    case ast::EntryKind::Parameter:
      if (!Has(kind, IdentifierKind::Parameter)) return refuse(kParameterUseUnsupported);
      admit(IdentifierKind::Parameter);
      if (unitDeclaresCallback()) refuseCallbackUplevelReach(use, declaration);
      return;
    case ast::EntryKind::DataType:
      if (!Has(kind, IdentifierKind::DataType)) return refuse(kDataTypeUseUnsupported);
      admit(IdentifierKind::DataType);
      return;
    case ast::EntryKind::Signature:
      if (!Has(kind, IdentifierKind::Signature)) return refuse(kSignatureUseUnsupported);
      admit(IdentifierKind::Signature);
      functionCallArgumentsAnalysis(use, declaration);
      if (declaration->Kind() == NodeKind::SignatureDeclaration) {
        functionCallFormatStringAnalysis(use, static_cast<ast::SignatureDeclaration*>(declaration));
        for (auto* parameter : static_cast<ast::SignatureDeclaration*>(declaration)->Parameters()) {
          parameter->AddExpressionUsage(use);
        }
      }
      return;
    case ast::EntryKind::Function:
    case ast::EntryKind::Procedure: {
      const bool function = symbol->EntryKind() == ast::EntryKind::Function;
      const IdentifierKind bit = function ? IdentifierKind::Function : IdentifierKind::Procedure;
      if (!Has(kind, bit)) {
        if (admitCallbackArgument(use, declaration)) return;
        return appendError(function ? kFunctionNamedAsValue : kProcedureNamedAsValue, at,
                           {name, routineKindNoun(declaration)});
      }
      admit(bit);
      if (isGenericTemplateFunction(declaration)) {
        analyzeGenericFunctionCall(use, static_cast<ast::FunctionDeclaration*>(declaration));
        return;
      }
      functionCallArgumentsAnalysis(use, declaration);
      return;
    }
    default:
      RaiseInternalError(kUnrecognizedSymbolKind, nullptr);
  }
}

void staticAnalysis::VisitLiteralUse(ast::LiteralUse* literal) {
  const std::int64_t at = literal->Index();
  if (literal->Hint() == ast::LiteralHint::MaskedPattern) {
    if (!literal->Value().has_value()) appendError(kMaskedPatternOutsideCase, at, {literal->Plain()});
    return;
  }
  const TypeDescriptor* type = literal->DataType();
  if (type != nullptr && type->Kind() == DataTypeKind::ComptimeInteger) return;
  if (IsUnknown(type) || !literal->Value().has_value()) {
    appendError(kLiteralNotInferred, at, {literal->Plain()});
  } else if (!literalValueRepresentableForDataType(literal->Value(), type)) {
    appendError(kLiteralNotRepresentable, at, {ast::ValueString(literal->Value()), type});
  }
  if (!IsUnknown(type) && literal->Sign() == ast::LiteralSign::PositiveSign &&
      !type->HasCapability(DataTypeCapability::Negatable)) {
    appendError(kSignNeedsNegatable, at,
                {type, ast::String(literal->Sign()), ostel::typesystem::String(DataTypeCapability::Negatable)});
  }
}

}  // namespace vorn::analyzer
