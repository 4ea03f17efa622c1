/*
 * Answers hover, go-to-definition and the document outline from one document's analysis, and holds
 * lookups that the semantic tokens use too. A cursor position is first resolved to an identifier
 * use, whose declaration is then either rendered as a signature or traced back to its own token.
 * The protocol counts lines and characters from zero and the scanner counts from one, so the
 * lookups between positions and tokens convert on the way. Where nothing can be answered, hover
 * and definition give null and the outline gives an empty array.
 */
#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"
#include "vorn/lsp/server.h"

namespace vorn::lsp {

using ast::NodeKind;
using ostel::support::Format;

namespace {

// The token's text as scanned, measured in code points (a malformed byte counts as one).
std::int64_t TextLength(const ostel::token::TokenDescription& token) {
  return static_cast<std::int64_t>(ostel::support::RuneCount(token.TokenValue));
}

bool IsView(ast::Declaration* declaration) {
  // A declaration that has no view record comes back null here and counts as not a view.
  auto* view = ast::AsDeclarationView(declaration);
  return view != nullptr && view->IsView();
}

// Whether the declaration's token is one of the analysed document's: token indexes are per unit,
// so only a declaration of the document's own tree names a token of this document. One that a view
// stands for belongs to another unit, and the built-in declarations and the grafted templates,
// which the tree holds too, carry indexes that name no token of their own here.
bool DeclaredInDocument(ast::Declaration* declaration, const ast::Block* root) {
  // The climb starts at the declaration itself, so a foreign declaration is refused as well as one
  // nested inside it. A parent chain that ends without meeting the root belongs to another tree.
  if (IsView(declaration)) return false;
  for (ast::Node* node = declaration; node != nullptr; node = node->Parent()) {
    if (node == root) return true;
    if (foreignDeclarationSubtree(node)) return false;
  }
  return false;
}

Json Markdown(std::string value) {
  Json contents = Json::object();
  contents["kind"] = "markdown";
  contents["value"] = std::move(value);
  return contents;
}

}  // namespace

// Without a "__" the find gives npos and the whole name is kept; "same__x" gives "same". The
// result is a view into the argument, whose text must outlive it.
std::string_view templateName(std::string_view name) { return name.substr(0, name.find("__")); }

std::optional<tokenRange> tokenRangeAt(const SourceAnalysis& analysis, std::int64_t index) {
  if (!analysis.Tokens) return std::nullopt;
  auto [token, found] = analysis.Tokens->GetTokenDescription(index);
  if (!found) return std::nullopt;
  tokenRange range;
  range.StartLine = range.EndLine = token.Line - 1;
  range.StartCharacter = token.Column - 1;
  range.EndCharacter = range.StartCharacter + TextLength(token);
  return range;
}

ast::IdentifierUse* identifierUseAt(const SourceAnalysis* analysis, position at) {
  if (analysis == nullptr || analysis->Syntax == nullptr || !analysis->Tokens) return nullptr;
  ast::IdentifierUse* found = nullptr;
  // The first callback prunes the subtrees left once a use is found, and the visitor repeats the
  // test for nodes the walk still reaches, so the first match in pre-order stands.
  ast::ForEachPreOrder(
      analysis->Syntax, [&](ast::Node*) { return found != nullptr; },
      [&](ast::Node* node) {
        if (found != nullptr || node->Kind() != NodeKind::IdentifierUse) return;
        auto [token, known] = analysis->Tokens->GetTokenDescription(node->Index());
        if (!known || token.Line != at.Line + 1) return;
        const std::int64_t column = at.Character + 1;
        // For "count" in columns 10 to 14, characters 9 to 13 hit; character 14 becomes column 15,
        // which is 10 + 5, and misses.
        if (token.Column <= column && column < token.Column + TextLength(token)) {
          found = static_cast<ast::IdentifierUse*>(node);
        }
      });
  return found;
}

std::string declarationSignature(ast::Declaration* declaration) {
  const char* keyword = "declaration";
  switch (declaration->Kind()) {
    case NodeKind::ImportDeclaration:
      keyword = "import";
      break;
    case NodeKind::ConstantDeclaration:
      keyword = "const";
      break;
    case NodeKind::ParameterDeclaration:
      keyword = "parameter";
      break;
    case NodeKind::VariableDeclaration:
      keyword = "var";
      break;
    case NodeKind::SignatureDeclaration:
    case NodeKind::FunctionDeclaration:
      keyword = "function";
      break;
    case NodeKind::DataTypeDeclaration:
      keyword = "type";
      break;
    default:
      break;
  }
  // The name is held in a local because the shown part is only a view into it.
  const std::string name = declaration->IdentifierName();
  const std::string_view shown = templateName(name);
  const auto* type = declaration->DataType();
  // A missing or unknown type is left out, so the signature is then just the keyword and the name.
  if (type != nullptr && !type->IsUnknown()) return Format("%s %s : %s", keyword, shown, type->String());
  return Format("%s %s", keyword, shown);
}

// Tells a tree walk which subtrees to skip: views, and declarations whose flags mark them as not
// written by the user in this document. A null node, or one that is no declaration, is not
// foreign.
bool foreignDeclarationSubtree(ast::Node* node) {
  // Every walk asks this of every node, so the records are told apart by kind, not by casts
  // through the hierarchy: each declaration kind belongs to one record family.
  if (node == nullptr || node->Family() != ast::NodeCategory::Declaration) return false;
  // The family test above is what makes this unchecked cast valid, and the kind tested by the
  // switch does the same for the casts below it.
  auto* declaration = static_cast<ast::Declaration*>(node);
  switch (node->Kind()) {
    case NodeKind::ConstantDeclaration: {
      auto* constant = static_cast<ast::ConstantDeclaration*>(declaration);
      return constant->IsView() || !Any(constant->ConstantKind() & ast::ConstantKind::Local);
    }
    case NodeKind::VariableDeclaration:
      return Any(static_cast<ast::VariableDeclaration*>(declaration)->VariableKind() & ast::VariableKind::System);
    case NodeKind::FunctionDeclaration: {
      if (IsView(declaration)) return true;
      auto* function = ast::AsFunctionDeclaration(node);
      return function != nullptr &&
             (Any(function->FunctionKind() & ast::FunctionKind::System) || function->SupplementIdentifier() != 0);
    }
    case NodeKind::DataTypeDeclaration: {
      auto* type = static_cast<ast::DataTypeDeclaration*>(declaration);
      return type->IsView() || !Any(type->DataTypeKind() & ast::DataTypeKind::UserDefined);
    }
    // The other declaration kinds, such as parameters and imports, are foreign only as views.
    default:
      return IsView(declaration);
  }
}

Json hover(const SourceAnalysis* analysis, position at) {
  ast::IdentifierUse* use = identifierUseAt(analysis, at);
  if (use == nullptr) return nullptr;
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return nullptr;
  Json result = Json::object();
  result["contents"] = Markdown("```vorn\n" + declarationSignature(declaration) + "\n```");
  // The range is that of the use under the cursor, not of the declaration, so hover also answers
  // for built-in types and names from other units, where definition gives null.
  if (auto range = tokenRangeAt(*analysis, use->Index())) result["range"] = rangeJson(*range);
  return result;
}

Json definition(const SourceAnalysis* analysis, std::string_view uri, position at) {
  ast::IdentifierUse* use = identifierUseAt(analysis, at);
  if (use == nullptr) return nullptr;
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || declaration->Index() == -1) return nullptr;
  // This has to come before the token lookup: an index from another unit could happen to match an
  // unrelated token here and send the client to the wrong place.
  if (!DeclaredInDocument(declaration, analysis->Syntax)) return nullptr;
  auto range = tokenRangeAt(*analysis, declaration->Index());
  if (!range) return nullptr;
  Json location = Json::object();
  location["uri"] = std::string(uri);
  location["range"] = rangeJson(*range);
  return location;
}

Json documentSymbols(const SourceAnalysis* analysis) {
  Json symbols = Json::array();
  if (analysis == nullptr || analysis->Syntax == nullptr || !analysis->Tokens) return symbols;
  ast::DeclarationScope* scope = analysis->Syntax->DeclarationScope();
  if (scope == nullptr) return symbols;
  // Only the root block's own scope is read, so parameters and locals of functions do not appear.
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (declaration == nullptr || declaration->Index() == -1 || IsView(declaration)) continue;
    // Variables keep this value, and so does a declaration kind without a case below.
    int kind = 13;
    switch (declaration->Kind()) {
      case NodeKind::ImportDeclaration:
        // Inside the switch, continue moves on to the next declaration, so the entry is dropped;
        // break keeps it.
        continue;
      case NodeKind::ConstantDeclaration: {
        auto* constant = dynamic_cast<ast::ConstantDeclaration*>(declaration);
        if (constant == nullptr || !Any(constant->ConstantKind() & ast::ConstantKind::Local)) continue;
        kind = 14;
        break;
      }
      case NodeKind::VariableDeclaration: {
        auto* variable = dynamic_cast<ast::VariableDeclaration*>(declaration);
        if (variable != nullptr && Any(variable->VariableKind() & ast::VariableKind::System)) continue;
        break;
      }
      case NodeKind::SignatureDeclaration:
        kind = 12;
        break;
      case NodeKind::FunctionDeclaration: {
        auto* function = ast::AsFunctionDeclaration(declaration);
        if (function != nullptr && Any(function->FunctionKind() & ast::FunctionKind::System)) continue;
        kind = 12;
        break;
      }
      case NodeKind::DataTypeDeclaration: {
        auto* type = dynamic_cast<ast::DataTypeDeclaration*>(declaration);
        if (type == nullptr || !Any(type->DataTypeKind() & ast::DataTypeKind::UserDefined)) continue;
        kind = 23;
        break;
      }
      default:
        break;
    }
    auto range = tokenRangeAt(*analysis, declaration->Index());
    if (!range) continue;
    Json symbol = Json::object();
    symbol["name"] = declaration->IdentifierName();
    if (std::string detail = declarationSignature(declaration); !detail.empty()) symbol["detail"] = detail;
    symbol["kind"] = kind;
    symbol["range"] = rangeJson(*range);
    // Both ranges cover just the name's token, which meets the protocol's rule that the selection
    // range lies within the full one.
    symbol["selectionRange"] = rangeJson(*range);
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

}  // namespace vorn::lsp
