#include <algorithm>
#include <unordered_set>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"
#include "vorn/lsp/server.h"

namespace vorn::lsp {

using ast::NodeKind;

namespace {

// The legend's numbering.
enum tokenType : int { Type = 0, TypeParameter = 1, Parameter = 2, Variable = 3, Property = 4, Function = 5 };
constexpr int kReadonly = 1;
constexpr int kTracked = 2;
constexpr int kTapeWindow = 4;

struct classification {
  int Type = 0;
  int Modifiers = 0;
};

std::optional<classification> classifyDeclaration(const ast::Declaration* declaration) {
  switch (declaration->Kind()) {
    case NodeKind::ConstantDeclaration:
      return classification{Variable, kReadonly};
    case NodeKind::ParameterDeclaration:
      return classification{Parameter, 0};
    case NodeKind::VariableDeclaration:
      return classification{Variable, 0};
    case NodeKind::SignatureDeclaration:
    case NodeKind::FunctionDeclaration:
      return classification{Function, 0};
    case NodeKind::DataTypeDeclaration:
      return classification{Type, 0};
    case NodeKind::RecordFieldDeclaration:
    case NodeKind::BitrecordFieldDeclaration:
      return classification{Property, 0};
    case NodeKind::GenericDeclaration:
      return classification{TypeParameter, 0};
    default:
      return std::nullopt;
  }
}

struct entry {
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  std::int64_t Length = 0;
  int Type = 0;
  int Modifiers = 0;
};

// The token indexes of the identifier uses inside tape windows. A window inside another is
// covered by the outer one's walk and not walked again.
std::unordered_set<std::int64_t> TapeWindowUses(ast::Block* root) {
  std::unordered_set<std::int64_t> uses;
  std::unordered_set<const ast::Node*> covered;
  ast::ForEachPreOrder(root, foreignDeclarationSubtree, [&](ast::Node* node) {
    if (node->Kind() != NodeKind::CompoundStatement || covered.count(node) != 0) return;
    if (!static_cast<ast::CompoundStatement*>(node)->IsTapeWindow()) return;
    ast::ForEachPreOrder(node, foreignDeclarationSubtree, [&](ast::Node* inner) {
      if (inner->Kind() == NodeKind::IdentifierUse) uses.insert(inner->Index());
      if (inner->Kind() == NodeKind::CompoundStatement) covered.insert(inner);
    });
  });
  return uses;
}

}  // namespace

Json semanticTokens(const SourceAnalysis* analysis) {
  Json result = Json::object();
  result["data"] = Json::array();
  if (analysis == nullptr || analysis->Syntax == nullptr || !analysis->Tokens) return result;
  const auto& tokens = *analysis->Tokens;
  const auto windowUses = TapeWindowUses(analysis->Syntax);

  std::unordered_set<std::int64_t> taken;
  std::vector<entry> entries;
  auto offer = [&](std::int64_t index, std::string_view name, classification kind,
                   const ostel::typesystem::TypeDescriptor* type) {
    // A token is coloured once: the first offer for it wins.
    if (taken.count(index) != 0) return;
    auto [token, known] = tokens.GetTokenDescription(index);
    if (!known || token.TokenValue != templateName(name)) return;
    if (type != nullptr && type->Kind() == ostel::typesystem::DataTypeKind::Tracked) kind.Modifiers |= kTracked;
    if (windowUses.count(index) != 0) kind.Modifiers |= kTapeWindow;
    taken.insert(index);
    entries.push_back(entry{token.Line, token.Column,
                            static_cast<std::int64_t>(ostel::support::RuneCount(token.TokenValue)), kind.Type,
                            kind.Modifiers});
  };
  ast::ForEachPreOrder(analysis->Syntax, foreignDeclarationSubtree, [&](ast::Node* node) {
    if (node->Kind() == NodeKind::IdentifierUse) {
      auto* use = static_cast<ast::IdentifierUse*>(node);
      ast::Declaration* declaration = use->Declaration();
      if (declaration == nullptr) return;
      if (auto kind = classifyDeclaration(declaration)) offer(use->Index(), use->IdentifierName(), *kind, declaration->DataType());
      return;
    }
    if (node->Kind() == NodeKind::FieldPayload) {
      auto* payload = static_cast<ast::FieldPayload*>(node);
      if (const auto* field = payload->Leaf()) {
        offer(payload->Index(), payload->FieldName(), {Property, 0}, field->DataType());
      } else if (payload->BitrecordLeaf() != nullptr) {
        offer(payload->Index(), payload->FieldName(), {Property, 0}, nullptr);
      }
      return;
    }
    if (node->Family() != ast::NodeCategory::Declaration) return;
    auto* declaration = dynamic_cast<ast::Declaration*>(node);
    if (declaration == nullptr) return;
    if (auto kind = classifyDeclaration(declaration)) {
      offer(declaration->Index(), declaration->IdentifierName(), *kind, declaration->DataType());
    }
  });

  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
    return a.Line != b.Line ? a.Line < b.Line : a.Column < b.Column;
  });
  Json& data = result["data"];
  std::int64_t previousLine = 1, previousColumn = 1;
  for (const auto& e : entries) {
    data.push_back(e.Line - previousLine);
    data.push_back(e.Line == previousLine ? e.Column - previousColumn : e.Column - 1);
    data.push_back(e.Length);
    data.push_back(e.Type);
    data.push_back(e.Modifiers);
    previousLine = e.Line;
    previousColumn = e.Column;
  }
  return result;
}

}  // namespace vorn::lsp
