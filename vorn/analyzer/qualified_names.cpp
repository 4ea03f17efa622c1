// Qualified names: `ns.member` names a member of a namespace that some import of the unit
// imports. Before pass 2 visits the tree, each selection spelling such a name becomes one
// identifier use of the whole name, and each qualified name in use gets a view of the published
// declaration in the root block under that name, so that ordinary resolution finds it.
#include <algorithm>
#include <cstdint>

#include "ostel/symbols/symbols.h"
#include "vorn/analyzer/child_push.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/import_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/registry.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

// One selection to replace by a use of its qualified name.
struct selectionRewrite {
  ast::SelectionOperation* selection = nullptr;
  ast::IdentifierUse* base = nullptr;
  std::string dotted;
};

// Calls visit with every node of the unit's own tree in pre-order; an explicit stack keeps the
// walk flat however deep the tree nests.
template <class F>
void PreOrder(ast::Node* root, F&& visit) {
  if (root == nullptr) return;
  std::vector<ast::Node*> pending{root};
  std::vector<ast::Node*> children;
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    visit(node);
    const NodeKind kind = node->Kind();
    // A view's children belong to the unit that declared its origin.
    if (ast::CategoryOf(kind) == ast::NodeCategory::Declaration) {
      auto* view = ast::AsDeclarationView(static_cast<ast::Declaration*>(node));
      if (view != nullptr && view->IsView()) continue;
    }
    PushChildren(node, kind, children, [](std::size_t) {}, [&](ast::Node* child) __attribute__((always_inline)) {
      if (child == nullptr) return;
      // The walk waits on each node's first load; asking for the siblings early overlaps them.
      __builtin_prefetch(child);
      pending.push_back(child);
    });
  }
}

// The last walk on this thread that found no qualified name: its root, the counts it left, and
// whether the base of some selection spelled an imported namespace. The driver runs pass 2 more
// than once per unit, and a new walk of the same root finds nothing either while
// - the walked shape count stands: the walk would meet the same imports, selections and names
//   (the declaration views linked meanwhile, as the import visit links them, it does not enter);
// - no dotted use and no import was made;
// - and, when such a base was met, the lookup generation stands too: whether the base names a
//   declaration of its own hangs on the scopes, which only the generation follows.
struct emptyWalk {
  const ast::Block* root = nullptr;
  std::uint64_t shape = 0;
  std::uint64_t candidates = 0;
  std::uint64_t generation = 0;
  bool spellsNamespace = false;
};
thread_local emptyWalk lastEmptyWalk;

bool FindsNothingAgain(const ast::Block* root) {
  const emptyWalk& last = lastEmptyWalk;
  return last.root == root && last.shape == ast::WalkedShapeChanges() &&
         last.candidates == ast::QualifiedNameCandidatesMade() &&
         (!last.spellsNamespace || last.generation == ostel::symbols::LookupGeneration());
}

}  // namespace

std::tuple<std::string, std::string, bool> staticAnalysis::splitQualifiedName(const std::string& name) {
  const auto dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return {name, "", false};
  std::string space = name.substr(0, dot);
  std::string member = name.substr(dot + 1);
  const bool qualifier = space == "ptr" || space == "als" || space == "own";
  return {std::move(space), std::move(member), !qualifier};
}

void staticAnalysis::attachQualifiedUses() {
  if (abstractSyntax == nullptr || arena == nullptr) return;
  // No import declaration and no dotted identifier use was ever made: nothing to find.
  if (ast::QualifiedNameCandidatesMade() == 0) return;
  // The constant-time check first: the bit sets below take a thousand loads to compare.
  if (FindsNothingAgain(abstractSyntax)) return;
  // Only a dotted use or a selection whose base spells an imported namespace gives a name to find;
  // with no dotted use made, a namespace no use was ever named after rules out the latter too.
  if (ast::DottedNamesMade() == 0 && !ast::SomeUseMaySpellAnImportedNamespace()) return;
  // The counts the walk starts from; the lookup generation is taken when it ends, as a base's search
  // may make a scope on the way.
  const emptyWalk before{abstractSyntax, ast::WalkedShapeChanges(), ast::QualifiedNameCandidatesMade(), 0, false};
  // One walk gathers both the namespaces the unit imports and, in pre-order, every name that may
  // be qualified; which selections name a namespace member is only known once the walk is done.
  std::set<std::string> namespaces;
  struct candidate {
    const std::string* name = nullptr;  // a dotted identifier use's name, or null for a selection
    std::int64_t at = 0;
    ast::SelectionOperation* selection = nullptr;
    ast::IdentifierUse* base = nullptr;
  };
  std::vector<candidate> candidates;
  PreOrder(abstractSyntax, [&](ast::Node* node) {
    if (node->Kind() == NodeKind::ImportDeclaration) {
      namespaces.insert(static_cast<ast::ImportDeclaration*>(node)->Namespace());
      return;
    }
    if (node->Kind() == NodeKind::IdentifierUse) {
      auto* use = static_cast<ast::IdentifierUse*>(node);
      if (use->IdentifierName().find('.') != std::string::npos) {
        candidates.push_back({&use->IdentifierName(), use->Index(), nullptr, nullptr});
      }
      return;
    }
    if (node->Kind() != NodeKind::SelectionOperation) return;
    auto* selection = static_cast<ast::SelectionOperation*>(node);
    auto* payload = selection->Payload();
    auto* operand = selection->Operand();
    if (payload == nullptr || payload->Kind() != NodeKind::FieldPayload || operand == nullptr ||
        operand->Kind() != NodeKind::IdentifierUse) {
      return;
    }
    auto* base = static_cast<ast::IdentifierUse*>(operand);
    if (base->IdentifierName().find('.') != std::string::npos) return;
    candidates.push_back({nullptr, base->Index(), selection, base});
  });
  std::map<std::string, std::int64_t> names;
  std::vector<selectionRewrite> rewrites;
  bool spellsNamespace = false;
  for (const candidate& found : candidates) {
    if (found.name != nullptr) {
      names.try_emplace(*found.name, found.at);
      continue;
    }
    const std::string& space = found.base->IdentifierName();
    // Nothing has changed since the walk: the base resolves as it did there. Only a base that
    // spells an imported namespace is searched.
    if (!namespaces.contains(space)) continue;
    spellsNamespace = true;
    if (found.base->Declaration() != nullptr) continue;
    std::string dotted = space + "." + static_cast<ast::FieldPayload*>(found.selection->Payload())->FieldName();
    names.try_emplace(dotted, found.at);
    rewrites.push_back({found.selection, found.base, std::move(dotted)});
  }
  for (const selectionRewrite& rewrite : rewrites) {
    ast::IdentifierUse* use = ast::newIdentifierUse(*arena, rewrite.dotted, rewrite.base->IdentifierKind(),
                                                    rewrite.base->UsageMode(), {}, rewrite.base->Sign(),
                                                    rewrite.base->Index());
    if (ast::Node* parent = rewrite.selection->Parent()) (void)parent->ReplaceChild(rewrite.selection, use);
  }
  std::vector<std::pair<std::int64_t, std::string>> ordered;
  ordered.reserve(names.size());
  for (const auto& [name, at] : names) ordered.emplace_back(at, name);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  for (const auto& [at, name] : ordered) materializeQualifiedName(abstractSyntax, namespaces, name, at);
  if (names.empty()) {
    lastEmptyWalk = before;
    lastEmptyWalk.generation = ostel::symbols::LookupGeneration();
    lastEmptyWalk.spellsNamespace = spellsNamespace;
  }
}

void staticAnalysis::materializeQualifiedName(ast::Block* block, const std::set<std::string>& namespaces,
                                              const std::string& name, std::int64_t at) {
  if (block->SearchSymbolCurrent(name)) return;
  auto [space, member, wellFormed] = splitQualifiedName(name);
  if (!wellFormed || !namespaces.contains(space)) {
    appendError(kQualifiedNameNeedsNamespace, at, {name, space});
    return;
  }
  if (globalRegistry == nullptr) return;
  if (globalRegistry->IsImportedGenericTemplate(space, member)) {
    appendError(kQualifiedGenericTemplate, at, {member, member, space});
    return;
  }
  std::vector<ast::Declaration*> published;
  // A published entry without views comes back empty; it brings nothing.
  for (ast::Declaration* declaration : globalRegistry->SearchPublishedDeclarations(space, member)) {
    if (declaration != nullptr) published.push_back(declaration);
  }
  if (published.empty()) {
    appendError(kNotAnExportedMember, at, {member, space});
    return;
  }
  for (ast::Declaration* declaration : published) {
    if (!importableDeclarationKind(declaration->Kind())) {
      appendError(kImportedDeclarationKindUnsupported, at,
                  {space, declaration->IdentifierName(), ast::String(declaration->Kind())});
      continue;
    }
    if (!ensureImportDeclarationDataTypeSymbol(block, declaration, space, at)) continue;
    auto [view, made] = ast::NewAliasView(*arena, declaration, name);
    if (!made || view == nullptr) continue;
    if (block->AppendDeclarations({view})) continue;
    block->AddSymbol(name, view->Symbol());
  }
}

}  // namespace vorn::analyzer
