// Importing generic templates into a unit: select the templates it refers to, re-parse each
// inside a small host program, pull in what they use, and graft them into the unit's root block.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "ostel/errors/handler.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/ast.h"
#include "vorn/compiler/contracts/contracts.h"
#include "vorn/parser/parser.h"
#include "vorn/scanner/scanner.h"

namespace vorn::compiler::contracts {

namespace {

using ast::NodeKind;
using ostel::support::MakeError;
using ostel::support::NewError;

// The NUL between the parts keeps pairs apart that would otherwise join to the same text: ("ab",
// "c") and ("a", "bc") give different keys. The key tables and sets in this namespace rely on this
// one form.
std::string Key(const std::string& library, const std::string& name) { return library + '\0' + name; }

// Returns the list by value, so a caller can go on looping over it while it appends to the same
// block. A null block or a block without a scope gives an empty list.
std::vector<ast::Declaration*> DeclarationsOf(ast::Block* block) {
  auto* scope = block != nullptr ? block->DeclarationScope() : nullptr;
  return scope != nullptr ? scope->Declarations() : std::vector<ast::Declaration*>{};
}

// The named imports (namespace + NUL + name) and the wildcard namespaces of a tree.
struct importReferenceCollector {
  // Entries are built with Key. A wildcard import is stored in the other set only, so a test for
  // one name has to look at both, as Imports does.
  std::set<std::string> namedImports;
  std::set<std::string> wildcardNamespaces;

  void collectImportReference(const ast::Node* node) {
    if (node == nullptr || node->Kind() != NodeKind::ImportDeclaration) return;
    const auto* import = static_cast<const ast::ImportDeclaration*>(node);
    if (import->IdentifierName() == "*") {
      wildcardNamespaces.insert(import->Namespace());
    } else {
      namedImports.insert(Key(import->Namespace(), import->IdentifierName()));
    }
  }
  bool Imports(const std::string& library, const std::string& name) const {
    return wildcardNamespaces.contains(library) || namedImports.contains(Key(library, name));
  }
};

// Walks the tree with an explicit stack, so deep nesting does not use up the call stack. The
// visiting order does not matter because the results are sets, and a null root is simply popped
// and skipped.
importReferenceCollector collectImportedTemplateReferences(ast::Block* root) {
  importReferenceCollector collector;
  std::vector<ast::Node*> pending{root};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    collector.collectImportReference(node);
    // Imports are declarations of blocks, and blocks sit only below blocks and declarations, so
    // statements and expressions (most of a tree) are not entered.
    for (ast::Node* child : node->Children()) {
      if (child == nullptr) continue;
      const auto category = child->Family();
      if (category == ast::NodeCategory::Block || category == ast::NodeCategory::Declaration) pending.push_back(child);
    }
  }
  return collector;
}

// The base names a spelled type name mentions: behind its qualifiers, and inside the arguments of
// a generic use.
void AddTypeNames(const std::string& spelling, std::vector<std::string>& names) {
  std::vector<std::string> pending{spelling};
  // The cap bounds the work on a single spelling; whatever is still pending after 100000 steps is
  // not added.
  for (std::size_t steps = 0; !pending.empty() && steps < 100000; ++steps) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty()) continue;
    auto [qualifiers, rest] = ast::SplitTypeNameQualifiers(name);
    auto [base, arguments, parameterized] = ast::ParseParameterizedTypeName(rest);
    names.push_back(parameterized ? base : rest);
    if (!parameterized) continue;
    // Pushed in reverse because the stack is popped from the back, which brings the first argument
    // out first.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) pending.push_back(*it);
  }
}

// What the import knows of one selected template. The declarations and names are filled in when
// the template is re-parsed; tokens stays null for a template without a known origin.
struct candidateState {
  bool selected = false;
  std::vector<ast::Declaration*> declarations;
  std::shared_ptr<ostel::token::TokenHandler> tokens;
  // The list keeps order and duplicates for the loop that follows references; usedSet holds the
  // same names for quick lookup when imports are filtered.
  std::vector<std::string> usedNames;
  std::set<std::string> usedSet;
};

// A shared empty list, so that lookups returning a reference have something to refer to when
// nothing is found.
const std::vector<std::size_t> kNoPositions;

// The candidates of one unit's import: the contract libraries' templates, then the siblings'
// without the unit's own, numbered in that order. The siblings are the build's shared list, found
// by key or library, so that the import does as much work as the unit imports and not as much as
// the build holds.
class candidateList {
 public:
  // Keeps references to the contracts and the unit's own name and a pointer to the siblings, so
  // all three must outlive the list.
  candidateList(const std::vector<interop::LibraryGenericTemplate>& contracts, const SiblingTemplateSet* siblings,
                const std::string& own)
      : contracts_(contracts), siblings_(siblings), own_(own) {
    for (std::size_t i = 0; i < contracts_.size(); ++i) {
      // Assignment lets a later duplicate replace an earlier one, so the key leads to the last
      // contract template with that name. Find does the same for siblings by taking the last
      // position.
      contractKeys_[Key(contracts_[i].LibraryName, contracts_[i].Template.Name)] = i;
    }
    if (siblings_ != nullptr) ownPositions_ = &siblings_->OfLibrary(own_);
  }

  // With 3 contract templates and 5 siblings, 2 of them the unit's own, the size is 3 + 5 - 2 = 6.
  std::size_t Size() const {
    const std::size_t siblings = siblings_ != nullptr ? siblings_->Templates().size() - ownPositions_->size() : 0;
    return contracts_.size() + siblings;
  }

  // The position must be below Size().
  const interop::LibraryGenericTemplate& At(std::size_t position) const {
    if (position < contracts_.size()) return contracts_[position];
    // Past each of the unit's own templates at or before it, the sibling lies one further on.
    std::size_t sibling = position - contracts_.size();
    // Needs the own positions in ascending order. With 2 contracts and own siblings at 1 and 3 out
    // of 5, position 4 starts as sibling 2; passing 1 makes it 3, passing 3 makes it 4, so
    // Templates()[4] is returned.
    for (std::size_t own : *ownPositions_) {
      if (own > sibling) break;
      ++sibling;
    }
    return siblings_->Templates()[sibling];
  }

  // The last candidate of the key: a sibling's stands after every contract library's.
  std::optional<std::size_t> Find(const std::string& key) const {
    // A key in the unit's own library skips the siblings, since the unit's own templates have no
    // candidate number, and is then looked up among the contracts alone.
    if (siblings_ != nullptr && !ownsKey(key)) {
      if (const auto& positions = siblings_->OfKey(key); !positions.empty()) return CandidateOf(positions.back());
    }
    if (auto found = contractKeys_.find(key); found != contractKeys_.end()) return found->second;
    return std::nullopt;
  }

  // In candidate order, the templates that are not private and that the unit imports by name or
  // by a wildcard import of their library.
  std::vector<std::size_t> Imported(const importReferenceCollector& imports) const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < contracts_.size(); ++i) {
      const auto& candidate = contracts_[i];
      if (!candidate.Template.Private && imports.Imports(candidate.LibraryName, candidate.Template.Name)) {
        found.push_back(i);
      }
    }
    if (siblings_ == nullptr) return found;
    // Raw sibling positions are gathered first and turned into candidate numbers only after
    // sorting, because the two loops below visit them by library and by key rather than by
    // position.
    std::vector<std::size_t> siblings;
    auto take = [&](const std::vector<std::size_t>& positions) {
      for (std::size_t position : positions) {
        if (!siblings_->Templates()[position].Template.Private) siblings.push_back(position);
      }
    };
    for (const auto& library : imports.wildcardNamespaces) {
      // Leaving out the own library is also what CandidateOf requires: it has no number to give
      // for the unit's own templates.
      if (library != own_) take(siblings_->OfLibrary(library));
    }
    for (const auto& key : imports.namedImports) {
      if (!ownsKey(key)) take(siblings_->OfKey(key));
    }
    // A template reached both by a wildcard and by name is in the list twice; sorting puts the
    // copies side by side for unique. CandidateOf preserves the order, so the result as a whole
    // stays ascending, contracts first.
    std::sort(siblings.begin(), siblings.end());
    siblings.erase(std::unique(siblings.begin(), siblings.end()), siblings.end());
    for (std::size_t position : siblings) found.push_back(CandidateOf(position));
    return found;
  }

 private:
  // The candidate number of a sibling template that is not the unit's own.
  std::size_t CandidateOf(std::size_t sibling) const {
    // The reverse of At: subtracts the own templates that lie before the sibling. With 2 contracts
    // and own positions 1 and 3, sibling 4 becomes 2 + 4 - 2 = 4.
    const auto before = std::lower_bound(ownPositions_->begin(), ownPositions_->end(), sibling) - ownPositions_->begin();
    return contracts_.size() + sibling - static_cast<std::size_t>(before);
  }
  // Checking for the NUL right after the prefix keeps a library "abc" from being taken for an own
  // library "ab".
  bool ownsKey(const std::string& key) const {
    return key.size() > own_.size() && key.compare(0, own_.size(), own_) == 0 && key[own_.size()] == '\0';
  }

  const std::vector<interop::LibraryGenericTemplate>& contracts_;
  const SiblingTemplateSet* siblings_;
  const std::string& own_;
  std::map<std::string, std::size_t> contractKeys_;
  // Points into the index of the sibling set, or at the empty list when there are no siblings, so
  // it is never null.
  const std::vector<std::size_t>* ownPositions_ = &kNoPositions;
};

}  // namespace

// Indexes the templates by library and by key. Positions are appended in rising order, which the
// binary search and the skipping of own templates in candidateList depend on. Duplicated keys keep
// all their positions.
SiblingTemplateSet::SiblingTemplateSet(std::vector<interop::LibraryGenericTemplate> templates)
    : templates_(std::move(templates)) {
  for (std::size_t i = 0; i < templates_.size(); ++i) {
    const auto& sibling = templates_[i];
    libraries_[sibling.LibraryName].push_back(i);
    keys_[Key(sibling.LibraryName, sibling.Template.Name)].push_back(i);
  }
}

// The reference points into the set's index, or at the shared empty list for an unknown library,
// so no copy is made.
const std::vector<std::size_t>& SiblingTemplateSet::OfLibrary(const std::string& library) const {
  auto found = libraries_.find(library);
  return found != libraries_.end() ? found->second : kNoPositions;
}

// The key must have the form that Key builds: library, NUL, name.
const std::vector<std::size_t>& SiblingTemplateSet::OfKey(const std::string& key) const {
  auto found = keys_.find(key);
  return found != keys_.end() ? found->second : kNoPositions;
}

// Spaces the bases one million apart, so two candidates never start from the same number: position
// 0 gives 1073741824 and position 3 gives 1076741824. The position is widened before the
// multiplication, which is therefore done in 64 bits.
std::int64_t TemplateBlockBase(std::size_t position) {
  return (std::int64_t{1} << 30) + static_cast<std::int64_t>(position) * 1000000;
}

// Collects the names the declarations mention, without resolving them: local variables and
// built-in types may be among them, and the caller keeps those that match a template or a
// published name. The walk goes parent first and children in order, so the result, and the order
// of the imports created from it, is the same on every run.
std::vector<std::string> collectReferencedTemplateCandidateNames(const std::vector<ast::Declaration*>& declarations) {
  std::vector<std::string> names;
  std::vector<ast::Node*> pending(declarations.rbegin(), declarations.rend());
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    // The tests that follow are independent rather than a chain, because one node can pass several
    // of them. An empty type name adds nothing, as AddTypeNames drops it.
    if (auto* declaration = dynamic_cast<ast::Declaration*>(node)) AddTypeNames(declaration->DataTypeName(), names);
    if (auto* signature = dynamic_cast<ast::SignatureDeclaration*>(node)) {
      AddTypeNames(signature->ReturnTypeName(), names);
      if (!signature->FailsDomainName().empty()) AddTypeNames(signature->FailsDomainName(), names);
    }
    if (node->Kind() == NodeKind::ParameterDeclaration) {
      if (const auto* schema = static_cast<ast::ParameterDeclaration*>(node)->ConformantSchema()) {
        AddTypeNames(schema->ElementTypeName, names);
      }
    }
    // Unlike type names, an identifier is recorded exactly as spelled, with any qualifier still on
    // it. The later test for "." imports looks for such dotted names.
    if (node->Kind() == NodeKind::IdentifierUse) names.push_back(static_cast<ast::IdentifierUse*>(node)->IdentifierName());
    // A type spelled inside a type expression (an array's elements, a set's or a file's) names a
    // template as much as a declared type does.
    switch (node->Kind()) {
      case NodeKind::ArrayTypeExpression: {
        const auto* array = static_cast<ast::ArrayTypeExpression*>(node);
        AddTypeNames(array->ElementTypeName(), names);
        for (const auto* dimension : array->Dimensions()) {
          if (const auto* named = dynamic_cast<const ast::ArrayDimensionTypeSpecifier*>(dimension)) {
            AddTypeNames(named->IndexTypeName(), names);
          }
        }
        break;
      }
      case NodeKind::SetTypeExpression:
        AddTypeNames(static_cast<ast::SetTypeExpression*>(node)->ElementTypeName(), names);
        break;
      case NodeKind::FileTypeExpression:
        AddTypeNames(static_cast<ast::FileTypeExpression*>(node)->ElementTypeName(), names);
        break;
      default:
        break;
    }
    std::vector<ast::Node*> children = node->Children();
    // The body is added to the walk after the function's other children, so that names used inside
    // it count as well. A null block is dropped when it is popped.
    if (node->Kind() == NodeKind::FunctionDeclaration) {
      children.push_back(static_cast<ast::FunctionDeclaration*>(node)->Block());
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return names;
}

// Builds the text of a host program around the template body and returns it with the 1-based line
// on which the body begins. The caller needs that line to map tokens back to the library's source.
std::pair<std::string, std::int64_t> contractTemplateWrapperSource(const interop::GenericTemplateContract& generic) {
  std::ostringstream text;
  text << "program ContractTemplateHost;\n";
  if (!generic.Imports.empty()) {
    text << "imp\n";
    for (const auto& import : generic.Imports) {
      text << "    ";
      // An import named "." is written as the bare namespace. Otherwise the form is "name :
      // namespace", or "alias = name : namespace" when there is an alias.
      if (import.Name == ".") {
        text << import.Namespace;
      } else {
        if (!import.Alias.empty()) text << import.Alias << " = ";
        text << import.Name << " : " << import.Namespace;
      }
      text << ";\n";
    }
  }
  if (!generic.TypeParameters.empty()) {
    text << "gen\n";
    for (const auto& parameter : generic.TypeParameters) {
      text << "    " << parameter.Name;
      // A value type takes precedence over constraints. A parameter T with constraints A and B is
      // written "T is A, B;", and one with neither is just "T;".
      if (!parameter.ValueType.empty()) {
        text << " : " << parameter.ValueType;
      } else if (!parameter.Constraints.empty()) {
        text << " is ";
        for (std::size_t i = 0; i < parameter.Constraints.size(); ++i) {
          if (i > 0) text << ", ";
          text << parameter.Constraints[i];
        }
      }
      text << ";\n";
    }
  }
  if (generic.Kind == "type") text << "type\n";
  std::string head = text.str();
  std::int64_t line = 1;
  for (char c : head) line += c == '\n' ? 1 : 0;
  return {head + generic.Body + "\nbegin\nend.\n", line};
}

// Compares complete spellings, in the parameter types, the result type and the variables declared
// directly in the function's block. The re-parse uses it to decide which functions get a copy of a
// local type.
bool functionReferencesTypeName(const ast::FunctionDeclaration* function, const std::string& typeName) {
  if (function == nullptr) return false;
  for (auto* parameter : function->Parameters()) {
    if (parameter != nullptr && parameter->DataTypeName() == typeName) return true;
  }
  if (function->ReturnTypeName() == typeName) return true;
  for (auto* declaration : DeclarationsOf(function->Block())) {
    if (declaration->Kind() == NodeKind::VariableDeclaration && declaration->DataTypeName() == typeName) return true;
  }
  return false;
}

// Wraps, scans and parses one template, then sorts the host's root declarations: those to graft
// are returned, and plain local types are copied into the functions that mention them. The host's
// root block itself is not returned.
Result<reparsedTemplate> reparseContractTemplate(ast::NodeArena& arena, std::int64_t blockBase,
                                                 const ostel::typesystem::TypeRegistry* registry,
                                                 const interop::GenericTemplateContract& generic) {
  auto [source, bodyLine] = contractTemplateWrapperSource(generic);
  auto errors = ostel::errors::NewErrorHandler();
  auto scanner = vorn::scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), errors);
  ostel::token::TokenStream tokens = scanner.Scan(source);
  // An origin counts only with both a file and a line of at least 1; without it the tokens keep
  // the host's line numbers and are not handed on.
  const bool located = !generic.OriginFile.empty() && generic.OriginLine >= 1;
  // The tokens name the lines of the library's own source, so that what points at them points
  // there; the parse itself does not read lines.
  if (located && generic.OriginLine != bodyLine) {
    const std::int64_t shift = generic.OriginLine - bodyLine;
    tokens.ShiftLines(shift);
  }
  auto stream = std::make_shared<const ostel::token::TokenStream>(std::move(tokens));
  auto parser = vorn::parser::NewParser(stream, errors, registry, arena);
  auto parsed = parser->Parse(blockBase);
  if (parsed.Err) return parsed.Err;
  // Parse can return without an error of its own while the handler has recorded some, so both are
  // checked before the tree is used.
  if (errors->HasErrors() || parsed.Root == nullptr) return NewError("the wrapped template did not parse cleanly");

  reparsedTemplate out;
  if (located) out.Tokens = parsed.TokenHandler;
  std::vector<ast::DataTypeDeclaration*> localTypes;
  for (auto* declaration : DeclarationsOf(parsed.Root)) {
    switch (declaration->Kind()) {
      case NodeKind::GenericDeclaration:
      case NodeKind::FunctionDeclaration:
      case NodeKind::ImportDeclaration:
        out.Declarations.push_back(declaration);
        break;
      case NodeKind::DataTypeDeclaration: {
        auto* type = static_cast<ast::DataTypeDeclaration*>(declaration);
        // A type with parameters is a template itself and is grafted. A plain user-defined type
        // with a type expression is held back, as it is not to become a declaration of the unit's
        // root.
        if (!type->TypeParameters().empty()) {
          out.Declarations.push_back(declaration);
        } else if (Any(type->DataTypeKind() & ast::DataTypeKind::UserDefined) && type->TypeExpression() != nullptr) {
          localTypes.push_back(type);
        }
        break;
      }
      default:
        break;
    }
  }
  // With local type R and functions F and G that both mention it, F and G each receive a copy of R
  // in their own block.
  for (auto* local : localTypes) {
    for (auto* declaration : out.Declarations) {
      if (declaration->Kind() != NodeKind::FunctionDeclaration) continue;
      auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
      if (!functionReferencesTypeName(function, local->IdentifierName())) continue;
      // Each function gets a declaration node of its own, but the copies share the original's type
      // expression. The definition is set to the unknown type here.
      auto* copy = arena.Make<ast::DataTypeDeclarationNode>(local->IdentifierName());
      copy->DataTypeName_ = local->DataTypeName();
      copy->DataTypeKind_ = local->DataTypeKind();
      copy->TokenStreamIndexIdentifier = local->Index();
      copy->TokenStreamIndexDataType = local->Index();
      copy->SetDataTypeDefinition(ostel::typesystem::UnknownType());
      copy->SetTypeExpression(local->TypeExpression());
      if (Error err = function->Block()->AppendDeclarations({copy})) return err;
    }
  }
  return out;
}

// Works in two stages: first it follows references from the imported templates until no new one
// turns up, then it grafts what was selected into the root. The returned supplements pair each
// identifier set on grafted functions with the origin file and tokens it stands for. Without a
// root or an arena the result is empty; an error can leave earlier grafts in the root.
Result<std::vector<TemplateSupplement>> ImportGenericTemplates(const Unit& unit, const ImportContext& context) {
  std::vector<TemplateSupplement> supplements;
  ast::Block* root = unit.AbstractSyntax;
  if (root == nullptr || context.Arena == nullptr) return supplements;

  // Has to live as long as candidates, which refers to this vector rather than copying it.
  std::vector<interop::LibraryGenericTemplate> contractTemplates;
  if (context.Interoperability != nullptr) contractTemplates = context.Interoperability->GenericTemplateContracts();
  const candidateList candidates(contractTemplates, context.SiblingTemplates.get(), unit.OutputName);
  // With no candidates at all, the tree is not even walked.
  if (candidates.Size() == 0) return supplements;

  const importReferenceCollector imports = collectImportedTemplateReferences(root);
  // Only the candidates that are selected have a state, in candidate order.
  std::map<std::size_t, candidateState> states;
  std::vector<std::size_t> work;
  for (std::size_t position : candidates.Imported(imports)) {
    states[position].selected = true;
    work.push_back(position);
  }

  // Remembers the published names per library, so each library is asked about once even if many of
  // its templates are imported. The references handed out stay valid because inserting into a
  // std::map does not move its entries.
  std::map<std::string, std::set<std::string>> publishedByLibrary;
  auto published = [&](const std::string& library) -> const std::set<std::string>& {
    auto found = publishedByLibrary.find(library);
    if (found != publishedByLibrary.end()) return found->second;
    std::set<std::string> names;
    if (context.Interoperability != nullptr) {
      for (auto& name : context.Interoperability->PublishedLibraryNames(library)) names.insert(std::move(name));
    }
    if (context.PublishedNames) {
      for (auto& name : context.PublishedNames(library)) names.insert(std::move(name));
    }
    return publishedByLibrary.emplace(library, std::move(names)).first->second;
  };

  const auto* registry = root->TypeRegistry();
  std::vector<ast::Declaration*> createdImports;
  std::set<std::string> createdKeys;
  // The list grows while it is being walked, so it is indexed instead of iterated. A position is
  // marked selected before it is pushed and so enters once; two templates that use each other
  // therefore do not loop forever.
  for (std::size_t next = 0; next < work.size(); ++next) {
    const std::size_t position = work[next];
    const auto& candidate = candidates.At(position);
    auto reparsed = reparseContractTemplate(*context.Arena, TemplateBlockBase(position), registry, candidate.Template);
    if (!reparsed) {
      return MakeError("importing generic template %q from library %q: %w", candidate.Template.Name,
                       candidate.LibraryName, reparsed.Err());
    }
    // This reference survives the insertions into states further down, since std::map keeps its
    // nodes in place.
    auto& state = states[position];
    state.declarations = std::move(reparsed->Declarations);
    state.tokens = std::move(reparsed->Tokens);
    const auto& names = published(candidate.LibraryName);
    state.usedNames = collectReferencedTemplateCandidateNames(state.declarations);
    state.usedSet.insert(state.usedNames.begin(), state.usedNames.end());
    for (const auto& name : state.usedNames) {
      const std::string key = Key(candidate.LibraryName, name);
      // Names are looked up in the template's own library. Private is not tested here, so a
      // private template that the unit could not import itself still comes along when another
      // template uses it.
      if (auto found = candidates.Find(key); found && !states[*found].selected) {
        states[*found].selected = true;
        work.push_back(*found);
        continue;
      }
      // Otherwise the name needs an import only if the library publishes it, none was created for
      // it yet and the unit does not import it already. Other names, such as the template's
      // locals, end here.
      if (!names.contains(name) || createdKeys.contains(key) || imports.Imports(candidate.LibraryName, name)) continue;
      auto* import = context.Arena->Make<ast::ImportDeclaration>(name);
      import->SetNamespace(candidate.LibraryName);
      createdImports.push_back(import);
      createdKeys.insert(key);
    }
  }
  // Added in one go after the worklist is done, and before any template, so the imports stand
  // ahead of the templates in the root.
  if (!createdImports.empty()) {
    if (Error err = root->AppendDeclarations(createdImports)) {
      return MakeError("grafting concrete sibling imports for generic templates: %w", err);
    }
  }

  // Names of the type parameters already declared in the root; templates that share the root's gen
  // entries add only the names missing from it.
  std::set<std::string> generics;
  for (auto* declaration : DeclarationsOf(root)) {
    if (declaration->Kind() == NodeKind::GenericDeclaration) generics.insert(declaration->IdentifierName());
  }
  // Shared by all templates in the loop below, so two that bring the same import graft it once.
  std::set<std::string> graftedImports;
  // Identifiers run from 2 to 255, which is enough for 254 templates; any beyond that are still
  // grafted but get no supplement.
  std::int64_t counter = 2;
  // The map is walked by candidate number, so the order of grafting does not depend on the order
  // in which references were discovered.
  for (auto& [position, state] : states) {
    if (!state.selected) continue;
    const auto& candidate = candidates.At(position);
    std::vector<ast::Declaration*> kept;
    // A function template keeps its own gen section: two templates (or a template and the unit)
    // may constrain a parameter of one name differently, and one shared entry would judge every
    // body by the first one's constraints.
    std::size_t functionCount = 0;
    ast::FunctionDeclaration* soleFunction = nullptr;
    for (auto* declaration : state.declarations) {
      if (declaration->Kind() != NodeKind::FunctionDeclaration) continue;
      ++functionCount;
      soleFunction = static_cast<ast::FunctionDeclaration*>(declaration);
    }
    // Only with exactly one function that has a block is there a clear place for the type
    // parameters. In all other cases they go to the root, where the first declaration of a name
    // wins.
    if (functionCount != 1 || soleFunction->Block() == nullptr) soleFunction = nullptr;
    std::vector<ast::Declaration*> ownGenerics;
    for (auto* declaration : state.declarations) {
      if (declaration->Kind() == NodeKind::GenericDeclaration) {
        if (soleFunction != nullptr) {
          ownGenerics.push_back(declaration);
          continue;
        }
        if (!generics.insert(declaration->IdentifierName()).second) continue;
      } else if (declaration->Kind() == NodeKind::ImportDeclaration) {
        auto* import = static_cast<ast::ImportDeclaration*>(declaration);
        const std::string& name = import->IdentifierName();
        bool used = state.usedSet.contains(name);
        if (!used && name == ".") {
          // The trailing dot makes the match stop at a full name: namespace "Ab" matches a use of
          // "Ab.X" but not "Abc.X".
          const std::string prefix = import->Namespace() + ".";
          for (const auto& usedName : state.usedNames) {
            if (usedName.starts_with(prefix)) {
              used = true;
              break;
            }
          }
        }
        // The insertion comes last on purpose: the key is recorded only for an import that is
        // really kept, so an unused one does not block a later template that needs it.
        if (!used || imports.Imports(import->Namespace(), name) ||
            !graftedImports.insert(Key(import->Namespace(), name)).second) {
          continue;
        }
      }
      kept.push_back(declaration);
    }
    if (!ownGenerics.empty()) {
      // Placed in front, so that the parameters are declared before anything in the block that
      // mentions them.
      if (Error err = soleFunction->Block()->PrependDeclarations(ownGenerics)) {
        return MakeError("grafting the type parameters of generic template %q from library %q: %w",
                         candidate.Template.Name, candidate.LibraryName, err);
      }
    }
    if (Error err = root->AppendDeclarations(kept)) {
      return MakeError("grafting generic template %q from library %q: %w", candidate.Template.Name,
                       candidate.LibraryName, err);
    }
    std::vector<ast::FunctionDeclaration*> functions;
    for (auto* declaration : kept) {
      if (declaration->Kind() != NodeKind::FunctionDeclaration) continue;
      auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
      // The function was parsed inside the host program, so its block's scope is moved over to the
      // unit's root scope. Functions without a block or a scope have nothing to move.
      if (function->Block() != nullptr && function->Block()->DeclarationScope() != nullptr) {
        function->Block()->DeclarationScope()->Rehome(root->DeclarationScope());
      }
      function->SetGraftNamespace(candidate.LibraryName);
      functions.push_back(function);
    }
    // A template without known origin or without functions gets no supplement. The counter moves
    // only when an identifier is used, so the numbers have no gaps.
    if (state.tokens && counter <= 255 && !functions.empty()) {
      for (auto* function : functions) function->SetSupplementIdentifier(counter);
      supplements.push_back({counter, candidate.Template.OriginFile, state.tokens});
      ++counter;
    }
  }
  return supplements;
}

}  // namespace vorn::compiler::contracts
