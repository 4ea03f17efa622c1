/*
 * Builds the semantic tokens answer for one analysed document as JSON text. One walk over the tree
 * offers a token for names it can classify, at uses, fields and declarations, and notes which uses
 * lie in tape windows. The window bits are then added, the entries are sorted by place, and each
 * is written as five numbers relative to the one before.
 */
#include <algorithm>
#include <charconv>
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
// Modifiers are single bits that are or-ed together, while the token types above are plain
// numbers.
constexpr int kReadonly = 1;
constexpr int kTracked = 2;
constexpr int kTapeWindow = 4;

struct classification {
  int Type = 0;
  int Modifiers = 0;
};

// No value means the name gets no token, as for an import.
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

}  // namespace

std::string semanticTokens(const SourceAnalysis* analysis) {
  if (analysis == nullptr || analysis->Syntax == nullptr || !analysis->Tokens) return R"({"data":[]})";
  const auto& tokens = *analysis->Tokens;

  // One entry per token index, the first offer winning; the indexes of the identifier uses inside
  // tape windows, whose entries get the window bit once the walk is done.
  std::vector<bool> taken;
  std::vector<entry> entries;
  std::vector<std::int64_t> entryIndexes;
  std::unordered_set<std::int64_t> windowUses;
  std::unordered_set<const ast::Node*> walkedWindows;
  auto offer = [&](std::int64_t index, std::string_view name, classification kind,
                   const ostel::typesystem::TypeDescriptor* type) {
    auto [token, known] = tokens.GetTokenDescription(index);
    // The negative test must come before the cast, which would turn -1 into a huge slot.
    if (!known || index < 0) return;
    const auto slot = static_cast<std::size_t>(index);
    if (slot < taken.size() && taken[slot]) return;
    // An index whose scanned text differs from the name is refused without taking the slot, so a
    // later offer that does match can still have it. An instance is compared by its template's
    // name, the part that stands in the source.
    if (token.TokenValue != templateName(name)) return;
    // Growing to at least double keeps the number of resizes low as indexes rise: slot 8 in a
    // vector of 8 makes it 16.
    if (slot >= taken.size()) taken.resize(std::max(slot + 1, taken.size() * 2));
    taken[slot] = true;
    if (type != nullptr && type->Kind() == ostel::typesystem::DataTypeKind::Tracked) kind.Modifiers |= kTracked;
    entries.push_back(entry{token.Line, token.Column,
                            static_cast<std::int64_t>(ostel::support::RuneCount(token.TokenValue)), kind.Type,
                            kind.Modifiers});
    // Parallel to the entries: both vectors must grow together, since position i in one belongs to
    // position i in the other.
    entryIndexes.push_back(index);
  };
  ast::ForEachPreOrder(analysis->Syntax, foreignDeclarationSubtree, [&](ast::Node* node) {
    switch (node->Kind()) {
      case NodeKind::IdentifierUse: {
        auto* use = static_cast<ast::IdentifierUse*>(node);
        ast::Declaration* declaration = use->Declaration();
        if (declaration == nullptr) return;
        if (auto kind = classifyDeclaration(declaration)) {
          offer(use->Index(), use->IdentifierName(), *kind, declaration->DataType());
        }
        return;
      }
      case NodeKind::FieldPayload: {
        auto* payload = static_cast<ast::FieldPayload*>(node);
        if (const auto* field = payload->Leaf()) {
          offer(payload->Index(), payload->FieldName(), {Property, 0}, field->DataType());
        } else if (payload->BitrecordLeaf() != nullptr) {
          offer(payload->Index(), payload->FieldName(), {Property, 0}, nullptr);
        }
        return;
      }
      // The uses are only collected here. The outer walk still goes on into the statement and
      // offers their tokens later, so the entries do not exist yet.
      case NodeKind::CompoundStatement: {
        // A window inside another was walked with the outer one.
        if (!static_cast<ast::CompoundStatement*>(node)->IsTapeWindow() || walkedWindows.count(node) != 0) return;
        ast::ForEachPreOrder(node, foreignDeclarationSubtree, [&](ast::Node* inner) {
          if (inner->Kind() == NodeKind::IdentifierUse) windowUses.insert(inner->Index());
          if (inner->Kind() == NodeKind::CompoundStatement) walkedWindows.insert(inner);
        });
        return;
      }
      default:
        break;
    }
    // Only kinds without a case of their own get this far.
    if (node->Family() != ast::NodeCategory::Declaration) return;
    auto* declaration = static_cast<ast::Declaration*>(node);
    if (auto kind = classifyDeclaration(declaration)) {
      offer(declaration->Index(), declaration->IdentifierName(), *kind, declaration->DataType());
    }
  });
  if (!windowUses.empty()) {
    // This must run before the sort, which reorders the entries but not their indexes.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (windowUses.count(entryIndexes[i]) != 0) entries[i].Modifiers |= kTapeWindow;
    }
  }

  // The relative encoding needs ascending places; otherwise deltas would turn negative.
  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
    return a.Line != b.Line ? a.Line < b.Line : a.Column < b.Column;
  });
  // Written as text directly: a large document has hundreds of thousands of these numbers.
  std::string data = R"({"data":[)";
  data.reserve(data.size() + entries.size() * 16);
  // The longest 64-bit value, sign included, takes 20 characters, so the conversion cannot run out
  // of room.
  char number[24];
  auto append = [&](std::int64_t value) {
    // Only the first number follows the opening bracket, so it alone gets no comma.
    if (data.back() != '[') data += ',';
    auto [end, failure] = std::to_chars(number, number + sizeof number, value);
    data.append(number, end);
  };
  std::int64_t previousLine = 1, previousColumn = 1;
  for (const auto& e : entries) {
    append(e.Line - previousLine);
    append(e.Line == previousLine ? e.Column - previousColumn : e.Column - 1);
    append(e.Length);
    append(e.Type);
    append(e.Modifiers);
    previousLine = e.Line;
    previousColumn = e.Column;
  }
  data += "]}";
  return data;
}

}  // namespace vorn::lsp
