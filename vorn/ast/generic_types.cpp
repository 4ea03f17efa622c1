// Generic data types, instantiated by text before analysis: every spelled use of a root template
// ("List of integer") becomes one instance declaration ("List__integer") and the use is rewritten
// to its name; the uses inside new instances are handled pass by pass.
#include <charconv>
#include <functional>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/block.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/type_expressions.h"

namespace vorn::ast {

using ostel::errors::Severity;
using ostel::typesystem::TypeRegistry;

namespace {

// Stops templates that need a new instance in each pass. If Box of T has a field "ptr.Box of Box
// of T", scanning Box__integer asks for Box__Box__integer, scanning that asks for
// Box__Box__Box__integer, and so on without end.
constexpr std::int64_t kMaximumPasses = 128;
// Catches growth that the pass limit would meet too late: names that double in each pass go beyond
// 65536 characters after about sixteen passes, long before 128.
constexpr std::size_t kMaximumNameLength = 65536;

// (instance name, accepted) for a template head and its argument texts.
using Instantiate = std::function<std::pair<std::string, bool>(const std::string&, const std::vector<std::string>&)>;

// Puts the separator between parts only: "string" and "integer" with "__" give "string__integer".
// Both places that compose an instance name use it, and their results have to agree.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// A signed 64-bit decimal number: an optional sign and digits.
bool isInteger(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  // The check for digits is needed besides from_chars: for "+-5" the plus is dropped below, and
  // from_chars alone would then accept "-5".
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  std::int64_t value = 0;
  std::string_view number = text;
  // from_chars reads a leading minus but not a plus.
  if (number.front() == '+') number.remove_prefix(1);
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Range is checked here as well: 9223372036854775807 is accepted, while 9223372036854775808 sets
  // an error and is no integer.
  return error == std::errc() && end == number.data() + number.size();
}

// The texts the synthesis rewrites and reads: the data type name of every declaration (views of
// data types and signatures answer for their origin and are left out), the return type name of
// functions and signatures, and the element type name of arrays, sets and files.
Declaration* typeNameCarrier(Node* node) {
  auto* declaration = dynamic_cast<Declaration*>(node);
  if (!declaration) return nullptr;
  if (dynamic_cast<DataTypeDeclarationView*>(node) || dynamic_cast<ForwardingSignature*>(node)) return nullptr;
  return declaration;
}

SignatureDeclarationNode* returnTypeNameCarrier(Node* node) { return dynamic_cast<SignatureDeclarationNode*>(node); }

// The element type name's getter and setter, when the node has one.
std::pair<std::function<std::string()>, std::function<void(std::string)>> elementTypeNameCarrier(Node* node) {
  switch (node->Kind()) {
    case NodeKind::ArrayTypeExpression: {
      auto* array = static_cast<ArrayTypeExpression*>(node);
      return {[array] { return array->ElementTypeName(); },
              [array](std::string n) { array->SetElementTypeName(std::move(n)); }};
    }
    case NodeKind::SetTypeExpression: {
      auto* set = static_cast<SetTypeExpression*>(node);
      return {[set] { return set->ElementTypeName(); },
              [set](std::string n) { set->SetElementTypeName(std::move(n)); }};
    }
    case NodeKind::FileTypeExpression: {
      auto* file = static_cast<FileTypeExpression*>(node);
      return {[file] { return file->ElementTypeName(); },
              [file](std::string n) { file->SetElementTypeName(std::move(n)); }};
    }
    default:
      return {};
  }
}

void retargetParameterizedReference(const std::string& current, const std::function<void(std::string)>& set,
                                    const Instantiate& instantiate) {
  // Qualifiers have to come off first, since parsing "own.List of integer" directly would give the
  // head "own.List", which names no template. They are put back in front of the instance name:
  // "own.List__integer".
  auto [qualifiers, rest] = SplitTypeNameQualifiers(current);
  auto [head, arguments, parameterized] = ParseParameterizedTypeName(rest);
  if (!parameterized) return;
  auto [name, accepted] = instantiate(head, arguments);
  // A use that is not accepted keeps its text as written.
  if (accepted) set(qualifiers + name);
}

void rewriteParameterizedReferences(Node* node, const Instantiate& instantiate) {
  // Templates are skipped along with everything below them, because their texts still hold
  // parameter names: "List of T" would otherwise produce an instance List__T. The same texts are
  // reached later through the instances, with the arguments already filled in.
  if (!node || IsGenericTemplate(node)) return;
  // The tests that follow are independent and not an else chain, because one node can carry more
  // than one type name, such as a function with its return type.
  if (Declaration* declaration = typeNameCarrier(node)) {
    retargetParameterizedReference(
        declaration->DataTypeName(), [declaration](std::string n) { declaration->SetDataTypeName(std::move(n)); },
        instantiate);
  }
  if (SignatureDeclarationNode* signature = returnTypeNameCarrier(node)) {
    retargetParameterizedReference(
        signature->ReturnTypeName(), [signature](std::string n) { signature->SetReturnTypeName(std::move(n)); },
        instantiate);
  }
  if (auto [get, set] = elementTypeNameCarrier(node); get) retargetParameterizedReference(get(), set, instantiate);
  // An allocation can hold a spelled type as the name of an identifier use in its first operand.
  // That is neither a declaration nor an element type, so it is rewritten through the identifier.
  if (node->Kind() == NodeKind::AllocationExpression) {
    Expression* operand = static_cast<AllocationExpression*>(node)->OperandAt(0);
    if (operand && operand->Kind() == NodeKind::IdentifierUse) {
      auto* use = static_cast<IdentifierUse*>(operand);
      retargetParameterizedReference(
          use->IdentifierName(), [use](std::string n) { use->SetIdentifierName(std::move(n)); }, instantiate);
    }
  }
  for (Node* child : node->Children()) rewriteParameterizedReferences(child, instantiate);
}

void appendValueDependencyName(std::vector<std::string>& list, const std::string& typeName, const std::string& own,
                               const std::map<std::string, DataTypeDeclaration*>& instances) {
  auto [qualifiers, base] = SplitTypeNameQualifiers(typeName);
  // A pointer to another instance does not contain it.
  if (qualifiers.find("ptr.") != std::string::npos) return;
  // An instance naming itself must not wait for itself, or it could never be placed. Names outside
  // the map are not being appended here and impose no order. Repeated entries do no harm, as the
  // ordering only asks whether each one is placed.
  if (base == own || !instances.count(base)) return;
  list.push_back(base);
}

// Gathers the names of other instances that the subtree holds by value. It relies on the rewriting
// being finished, because the map is keyed by instance names such as "List__integer" and a text
// still spelled "List of integer" would not match.
void collectValueDependencyNames(Node* node, const std::string& own,
                                 const std::map<std::string, DataTypeDeclaration*>& instances,
                                 std::vector<std::string>& list) {
  if (!node) return;
  if (Declaration* declaration = typeNameCarrier(node)) {
    appendValueDependencyName(list, declaration->DataTypeName(), own, instances);
  }
  if (auto [get, set] = elementTypeNameCarrier(node); get) appendValueDependencyName(list, get(), own, instances);
  for (Node* child : node->Children()) collectValueDependencyNames(child, own, instances, list);
}

// The state of one synthesis over a root block.
class TypeSynthesis {
 public:
  TypeSynthesis(NodeArena& arena, Block* root)
      : arena_(arena), root_(root), templates_(collectGenericTypeTemplates(root)) {}

  bool HasTemplates() const { return !templates_.empty(); }

  // Rewrites the root block first, which queues the first instances, then scans queued instances
  // until a pass adds none. Instances join the root block only at the end, so the tree does not
  // grow while it is being walked and both limits are reported before anything is appended.
  Error Run() {
    Instantiate instantiate = [this](const std::string& head, const std::vector<std::string>& arguments) {
      return this->instantiate(head, arguments);
    };
    rewriteParameterizedReferences(root_, instantiate);
    for (std::int64_t pass = 1; !toScan_.empty(); ++pass) {
      if (tooLong_)
        return AstError(Severity::Error, kGenericTypeTooLarge, static_cast<std::int64_t>(kMaximumNameLength));
      // Up to 128 passes may scan instances; the error comes when a 129th would still have work.
      if (pass > kMaximumPasses) return AstError(Severity::Error, kGenericNestingTooDeep, kMaximumPasses);
      // The queue is emptied into a local list because scanning pushes new instances onto toScan_,
      // which would invalidate iterators over it.
      std::vector<DataTypeDeclaration*> taken = std::move(toScan_);
      toScan_.clear();
      for (DataTypeDeclaration* instance : taken) rewriteParameterizedReferences(instance, instantiate);
    }
    // Checked again because an overlong name adds nothing to the queue: if it turns up in the last
    // pass or in the first walk, the loop ends without reaching its own check.
    if (tooLong_) return AstError(Severity::Error, kGenericTypeTooLarge, static_cast<std::int64_t>(kMaximumNameLength));
    if (auto err = root_->AppendDeclarations(orderInstantiationsByValueDependencies(all_))) {
      ostel::support::RaisePanic(err);
    }
    return nullptr;
  }

 private:
  // Resolves nested uses from the inside out, checks the arguments against the template's
  // parameters and creates the instance if its name is new. "Map of (string, List of integer)"
  // first yields List__integer, then Map__string__List__integer. Refusing an inner use refuses the
  // whole, but inner instances already made stay queued.
  std::pair<std::string, bool> instantiate(const std::string& head, const std::vector<std::string>& arguments) {
    std::vector<std::string> resolved;
    resolved.reserve(arguments.size());
    for (const std::string& argument : arguments) {
      auto [innerHead, innerArguments, parameterized] = ParseParameterizedTypeName(argument);
      if (!parameterized) {
        resolved.push_back(argument);
        continue;
      }
      auto [inner, accepted] = instantiate(innerHead, innerArguments);
      if (!accepted) return {{}, false};
      resolved.push_back(inner);
    }
    auto found = templates_.find(head);
    if (found == templates_.end()) return {{}, false};
    DataTypeDeclaration* template_ = found->second;
    std::vector<GenericDeclaration*> parameters = template_->TypeParameters();
    // A wrong number of arguments is not an error here; the use is refused and keeps its spelling.
    if (parameters.size() != resolved.size()) return {{}, false};

    std::set<std::string> valueNames = TemplateValueParameterNames(template_);
    bool expressionSized = templateHasExpressionSizedDimension(template_, valueNames);
    const TypeRegistry* registry = root_->TypeRegistry();
    // Matches the kind of each argument to its parameter. A value parameter takes "8", and takes a
    // name such as "Max" only if a dimension of the template computes with a value parameter. A
    // type parameter refuses "8".
    for (std::size_t j = 0; j < parameters.size(); ++j) {
      bool integer = isInteger(resolved[j]);
      if (valueNames.count(parameters[j]->IdentifierName())) {
        // A constant's name may stand for the value of an expression-sized shape; a built-in
        // type's name may not.
        bool builtInName =
            registry && !ostel::typesystem::OrUnknown(registry->BuiltInDataType(resolved[j]))->IsUnknown();
        if (!integer && !(expressionSized && !builtInName)) return {{}, false};
      } else if (integer) {
        return {{}, false};
      }
    }

    // Must equal the name InstantiateGenericType builds from the same arguments, since uses are
    // rewritten to this one and the declaration carries that one. They agree because templates are
    // keyed by their identifier name.
    std::string name = head + "__" + joined(resolved, "__");
    if (name.size() > kMaximumNameLength) {
      // The callback can only answer accepted or not, so the overflow is kept in a flag that Run
      // turns into an error.
      tooLong_ = true;
      return {{}, false};
    }
    // The name is recorded before the instance is scanned, which ends the recursion of
    // self-referring templates: a field "ptr.List of T" inside List__integer resolves to
    // List__integer again and creates nothing. A repeated use is still accepted, so its text is
    // rewritten too.
    if (made_.insert(name).second) {
      DataTypeDeclaration* instance = InstantiateGenericType(arena_, root_, template_, resolved);
      toScan_.push_back(instance);
      all_.push_back(instance);
    }
    return {name, true};
  }

  // The arena and the root block are borrowed and must outlive the synthesis.
  NodeArena& arena_;
  Block* root_;
  std::map<std::string, DataTypeDeclaration*> templates_;
  // Names of the instances created so far; this is what makes each distinct instance exist once.
  std::set<std::string> made_;
  // Instances whose own texts are still to be rewritten. It is drained in each pass, whereas all_
  // keeps every instance in creation order for the final sorting.
  std::vector<DataTypeDeclaration*> toScan_;
  std::vector<DataTypeDeclaration*> all_;
  bool tooLong_ = false;
};

}  // namespace

// Looks only at the block's own declarations, not at nested blocks. If two templates share a name,
// the later one takes the entry.
std::map<std::string, DataTypeDeclaration*> collectGenericTypeTemplates(Block* block) {
  std::map<std::string, DataTypeDeclaration*> out;
  if (!block) return out;
  for (Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (!declaration || declaration->Kind() != NodeKind::DataTypeDeclaration) continue;
    auto* type = dynamic_cast<DataTypeDeclaration*>(declaration);
    if (type && !type->TypeParameters().empty()) out[type->IdentifierName()] = type;
  }
  return out;
}

Error SynthesizeGenericTypeInstantiations(NodeArena& arena, Block* block) {
  if (!block || !block->IsRootBlock()) return nullptr;
  TypeSynthesis synthesis(arena, block);
  // Without templates the tree is not walked at all.
  if (!synthesis.HasTemplates()) return nullptr;
  return synthesis.Run();
}

DataTypeDeclaration* InstantiateGenericType(NodeArena& arena, Block* block, DataTypeDeclaration* template_,
                                            const std::vector<std::string>& arguments) {
  std::string name = template_->IdentifierName() + "__" + joined(arguments, "__");
  TypeNameBinding binding;
  std::vector<GenericDeclaration*> parameters = template_->TypeParameters();
  // Stops at the shorter list. TypeSynthesis has already compared the counts; for another caller,
  // parameters without an argument stay unbound and keep their names in the copy.
  for (std::size_t i = 0; i < parameters.size() && i < arguments.size(); ++i) {
    binding[parameters[i]->IdentifierName()] = arguments[i];
  }
  auto* instance = arena.Make<DataTypeDeclarationNode>(name);
  instance->DataTypeName_ = name;
  // The instance takes over the template's token positions, as it has no spelling of its own in
  // the source.
  auto [identifier, dataType] = template_->IndexPair();
  instance->TokenStreamIndexIdentifier = identifier;
  instance->TokenStreamIndexDataType = dataType;
  instance->DataTypeKind_ = DataTypeKind::System | DataTypeKind::GenericInstantiation;
  // A template defined by a type expression gets a substituted copy of it. One defined by a name
  // gets the substituted name, which replaces the instance's own name set above: "ptr.T" with T
  // bound to integer gives "ptr.integer".
  if (TypeExpression* expression = template_->TypeExpression()) {
    instance->SetTypeExpression(
        substituteTypeExpression(arena, expression, &binding, block ? block->TypeRegistry() : nullptr));
  } else {
    instance->SetDataTypeName(substituteTypeName(template_->DataTypeName(), &binding));
  }
  return instance;
}

// Examines only what lies below the node, not the node itself: "N + 1" mentions N, while a bare N
// answers false.
bool expressionMentionsValueParameter(const Node* node, const std::set<std::string>& names) {
  if (!node) return false;
  for (const Node* child : node->Children()) {
    if (!child) continue;
    if (child->Kind() == NodeKind::IdentifierUse) {
      if (names.count(static_cast<const IdentifierUse*>(child)->IdentifierName())) return true;
      continue;
    }
    if (expressionMentionsValueParameter(child, names)) return true;
  }
  return false;
}

bool templateHasExpressionSizedDimension(const DataTypeDeclaration* template_,
                                         const std::set<std::string>& valueNames) {
  if (!template_) return false;
  TypeExpression* form = template_->TypeExpression();
  if (!form || form->Kind() != NodeKind::ArrayTypeExpression) return false;
  // A bound counts only if it computes with a value parameter. In "[1..N]" neither bound does, as
  // N is a plain identifier use; in "[1..N * 2]" the upper one does.
  auto sized = [&](const Expression* bound) {
    return bound && bound->Kind() != NodeKind::IdentifierUse && expressionMentionsValueParameter(bound, valueNames);
  };
  for (const ArrayDimensionSpecifier* dimension : static_cast<ArrayTypeExpression*>(form)->Dimensions()) {
    if (auto* range = dynamic_cast<const ArrayDimensionRangeSpecifier*>(dimension)) {
      if (sized(range->OrdinalRange_.LowerBoundExpression) || sized(range->OrdinalRange_.UpperBoundExpression))
        return true;
    } else if (auto* length = dynamic_cast<const ArrayDimensionLengthSpecifier*>(dimension)) {
      if (sized(length->LengthExpression_)) return true;
    }
  }
  return false;
}

// Sorts in rounds, placing each instance once everything it holds by value is placed. If
// Outer__integer has a field of type Box__integer and was created first, round one places only
// Box__integer and round two places Outer__integer. Instances that are ready in the same round
// keep their creation order.
std::vector<Declaration*> orderInstantiationsByValueDependencies(const std::vector<DataTypeDeclaration*>& instances) {
  std::map<std::string, DataTypeDeclaration*> byName;
  for (DataTypeDeclaration* instance : instances) byName[instance->IdentifierName()] = instance;
  std::map<DataTypeDeclaration*, std::vector<std::string>> dependencies;
  for (DataTypeDeclaration* instance : instances) {
    collectValueDependencyNames(instance, instance->IdentifierName(), byName, dependencies[instance]);
  }
  std::vector<Declaration*> out;
  std::set<std::string> placed;
  std::vector<DataTypeDeclaration*> remaining = instances;
  while (!remaining.empty()) {
    std::vector<DataTypeDeclaration*> next;
    for (DataTypeDeclaration* instance : remaining) {
      bool ready = true;
      for (const std::string& dependency : dependencies[instance]) {
        if (!placed.count(dependency)) {
          ready = false;
          break;
        }
      }
      if (ready) {
        out.push_back(instance);
        // Recorded at once, so a later instance in the same round can already build on this one.
        placed.insert(instance->IdentifierName());
      } else {
        next.push_back(instance);
      }
    }
    // Instances that contain each other by value keep their creation order.
    if (next.size() == remaining.size()) {
      out.insert(out.end(), next.begin(), next.end());
      break;
    }
    remaining = std::move(next);
  }
  return out;
}

}  // namespace vorn::ast
