// Function templates: which declarations are templates, their type parameters, and the instance
// of a template for one binding.
#include <cctype>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/block.h"
#include "vorn/ast/clone.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/statements.h"
#include "vorn/ast/synthesis.h"
#include "vorn/ast/type_expressions.h"

namespace vorn::ast {

namespace ts = ostel::typesystem;
using ts::TypeBindings;
using ts::TypeRegistry;

namespace {

// The trailing space belongs to the prefix, so a type whose name merely begins with "stream" does
// not match.
constexpr std::string_view kStreamOf = "stream of ";
// Both spaces count towards the size, which is used to step past the separator to the text after
// it.
constexpr std::string_view kFails = " fails ";

// An append error becomes a panic here, so code after a call can rely on the declarations being in
// the scope.
void appendOrPanic(ScopeOwner* owner, const std::vector<Declaration*>& declarations) {
  if (auto err = owner->AppendDeclarations(declarations)) ostel::support::RaisePanic(err);
}

// The cast matters because std::isalnum is undefined for negative values, which a plain char can
// hold for bytes above 127.
bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A copy of a parameter for another function: names, type text, indexes, kind and passing mode;
// a conformant parameter keeps sharing its schema record.
ParameterDeclaration* copyParameter(NodeArena& arena, const ParameterDeclaration* parameter) {
  if (parameter->ConformantSchema_) {
    return newConformantParameterDeclaration(arena, parameter->IdentifierName_, parameter->ConformantSchema_,
                                             parameter->ParameterKind_, parameter->TokenStreamIndexIdentifier);
  }
  auto* copy = arena.Make<ParameterDeclaration>(parameter->IdentifierName_);
  copy->DataTypeName_ = parameter->DataTypeName_;
  copy->TokenStreamIndexIdentifier = parameter->TokenStreamIndexIdentifier;
  copy->TokenStreamIndexDataType = parameter->TokenStreamIndexDataType;
  copy->ParameterKind_ = parameter->ParameterKind_;
  copy->PassingMode_ = parameter->PassingMode_;
  return copy;
}

// The callback flag separates the two callers: a nested routine copied by CopyFunction keeps its
// callback mark, while an instance made by InstantiateGenericFunction does not receive one.
void copyFunctionMarks(const FunctionDeclaration* from, FunctionDeclaration* to, bool callback) {
  to->SetSupplementIdentifier(from->SupplementIdentifier());
  // An empty name stands for no fails domain, so the setter is skipped and the target stays
  // unmarked.
  if (!from->FailsDomainName().empty()) to->SetFailsDomain(from->FailsDomainName(), from->FailsDomainIndex());
  if (from->IsGeneratorDeclaration()) to->SetGenerator();
  if (from->IsTaskDeclaration()) to->SetTask();
  if (callback && from->IsCallbackDeclaration()) to->SetCallback();
}

GenericDeclaration* copyGeneric(NodeArena& arena, const GenericDeclaration* generic) {
  auto* made = arena.Make<GenericDeclaration>(generic->IdentifierName_);
  made->OriginalName_ = generic->OriginalName_;
  made->DataTypeName_ = generic->DataTypeName_;
  made->TokenStreamIndexIdentifier = generic->TokenStreamIndexIdentifier;
  made->TokenStreamIndexDataType = generic->TokenStreamIndexDataType;
  made->ConstraintWords_ = generic->ConstraintWords_;
  made->ValueTypeName_ = generic->ValueTypeName_;
  return made;
}

// Name, type name and kind come from the caller because the two uses differ. CopyDeclarations
// passes the source's own values, while cloneShapeTypesMentioningParameters passes the looked-up
// name for both and adds the System kind.
DataTypeDeclarationNode* copyDataType(NodeArena& arena, const DataTypeDeclaration* source, const std::string& name,
                                      const std::string& dataTypeName, DataTypeKind kind,
                                      const TypeRegistry* registry) {
  auto* copy = arena.Make<DataTypeDeclarationNode>(name);
  copy->DataTypeName_ = dataTypeName;
  auto [identifier, dataType] = source->IndexPair();
  copy->TokenStreamIndexIdentifier = identifier;
  copy->TokenStreamIndexDataType = dataType;
  copy->DataTypeKind_ = kind;
  // No binding is handed over, so parameter names inside the expression stay as written and get
  // their meaning from the block the copy is placed in.
  if (source->TypeExpression()) {
    copy->SetTypeExpression(substituteTypeExpression(arena, source->TypeExpression(), nullptr, registry));
  }
  // A local generic type stays generic.
  std::vector<GenericDeclaration*> parameters;
  for (const GenericDeclaration* parameter : source->TypeParameters())
    parameters.push_back(copyGeneric(arena, parameter));
  // The source span is carried over only together with type parameters; a copy of a plain type is
  // left without one.
  if (!parameters.empty()) {
    copy->SetTypeParameters(std::move(parameters));
    auto [begin, end] = source->SourceSpan();
    copy->SetSourceSpan(begin, end);
  }
  return copy;
}

// A local constant as written: its declared type and its value, or its list of initializers.
ConstantDeclarationNode* copyConstant(NodeArena& arena, const ConstantDeclarationNode* source,
                                      const TypeRegistry* registry) {
  // A constant given by a list of initializers has no single expression, so the value stays null
  // and the list copied below carries the content.
  Expression* value =
      source->Expression_ ? ChildAs<Expression>(CloneSubtree(arena, source->Expression_, registry), true) : nullptr;
  std::vector<Expression*> initializers = cloneExpressions(arena, source->Initializers_, registry);
  return newTypedConstantDeclaration(arena, source->IdentifierName_, source->DeclaredTypeName_, value,
                                     std::move(initializers), source->ConstantKind_, source->Index(),
                                     source->DeclaredTypeIndex);
}

// Copies the contents of one template block into one instance. CopyDeclarations and CopyFunction
// call each other for routines nested at any depth, and the block counter they share gives each
// copied routine a different identifier. Starting at 9, the first nested routine takes 9, a
// routine inside it 10, and the first one's next sibling 11.
class Instantiation {
 public:
  Instantiation(NodeArena& arena, const TypeRegistry* registry, std::int64_t nextBlockId)
      : arena_(arena), registry_(registry), nextBlockId_(nextBlockId) {}

  // The declarations the parser wrote in a template's block that an instance needs besides its
  // parameters: local variables, types, constants, imports and nested routines.
  void CopyDeclarations(Block* from, Block* to, const TypeBindings* binding) {
    for (Declaration* declaration : from->DeclarationScope()->Declarations()) {
      if (!declaration) continue;
      Declaration* copy = nullptr;
      switch (declaration->Kind()) {
        case NodeKind::VariableDeclaration: {
          auto* variable = static_cast<VariableDeclaration*>(declaration);
          // Breaking here leaves the copy null, so System and Return variables are not carried
          // into the instance.
          if (Any(variable->VariableKind_ & (VariableKind::System | VariableKind::Return))) break;
          copy = cloneVariableDeclaration(arena_, variable, registry_);
          break;
        }
        case NodeKind::DataTypeDeclaration: {
          auto* type = dynamic_cast<DataTypeDeclaration*>(declaration);
          if (!type || Any(type->DataTypeKind() & DataTypeKind::System)) break;
          // With a binding, array types that mention a bound parameter are the business of
          // cloneShapeTypesMentioningParameters, which has already run on this block. Copying them
          // here as well would declare the same name twice.
          if (binding && shapeTypeMentioningParameters(type, *binding)) break;
          copy =
              copyDataType(arena_, type, type->IdentifierName(), type->DataTypeName(), type->DataTypeKind(), registry_);
          break;
        }
        case NodeKind::ConstantDeclaration: {
          auto* constant = dynamic_cast<ConstantDeclarationNode*>(declaration);
          if (!constant || !Any(constant->ConstantKind_ & ConstantKind::Local)) break;
          copy = copyConstant(arena_, constant, registry_);
          break;
        }
        case NodeKind::ImportDeclaration: {
          auto* import = static_cast<ImportDeclaration*>(declaration);
          auto* made = arena_.Make<ImportDeclaration>(import->IdentifierName_);
          made->OriginalName_ = import->OriginalName_;
          made->DataTypeName_ = import->DataTypeName_;
          made->AliasName_ = import->AliasName_;
          made->SetNamespace(import->Namespace());
          made->TokenStreamIndexIdentifier = import->TokenStreamIndexIdentifier;
          made->TokenStreamIndexDataType = import->TokenStreamIndexDataType;
          made->TokenStreamIndexAlias = import->TokenStreamIndexAlias;
          made->TokenStreamIndexNamespace = import->TokenStreamIndexNamespace;
          copy = made;
          break;
        }
        case NodeKind::GenericDeclaration: {
          // The template's own parameters are declared from the binding; a nested routine's gen
          // section goes with it.
          if (binding) break;
          copy = copyGeneric(arena_, static_cast<GenericDeclaration*>(declaration));
          break;
        }
        case NodeKind::FunctionDeclaration: {
          auto* nested = dynamic_cast<FunctionDeclaration*>(declaration);
          // CopyFunction reads the routine's block without checking it, so a nested declaration
          // that has no block must be filtered out here.
          if (nested && nested->Block()) copy = CopyFunction(nested, to);
          break;
        }
        default:
          break;
      }
      // CopyFunction only builds the routine; it joins the enclosing block here, after its own
      // declarations have been filled in.
      if (copy) appendOrPanic(to, {copy});
    }
  }

  // A nested routine of a template, copied into the instance with its whole body.
  FunctionDeclaration* CopyFunction(FunctionDeclaration* source, Block* outer) {
    std::vector<ParameterDeclaration*> parameters;
    for (ParameterDeclaration* parameter : source->Parameters_) parameters.push_back(copyParameter(arena_, parameter));
    auto* body = ChildAs<Statement>(CloneSubtree(arena_, source->Block()->Statement(), registry_), true);
    // The identifier is taken before the recursion below, so an outer routine is numbered ahead of
    // the routines inside it.
    std::int64_t blockId = nextBlockId_++;
    FunctionDeclaration* copy =
        authorSystemFunction(arena_, outer, source->IdentifierName_, parameters, source->ReturnTypeName_,
                             source->FunctionKind_, body, source->Index(), blockId);
    copy->OriginalName_ = source->OriginalName_;
    copy->DataTypeName_ = source->DataTypeName_;
    copyFunctionMarks(source, copy, true);
    if (source->IsExportMarked()) copy->MarkExport();
    auto [begin, end] = source->SourceSpan();
    copy->SetSourceSpan(begin, end);
    // The null binding makes the nested routine's own gen section travel with it, so a generic
    // nested routine is still generic in the instance.
    CopyDeclarations(source->Block(), copy->Block(), nullptr);
    return copy;
  }

 private:
  NodeArena& arena_;
  const TypeRegistry* registry_;
  std::int64_t nextBlockId_;
};

}  // namespace

// The result holds the scope's own declaration nodes, not copies. A null block or a block without
// a scope gives an empty list.
std::vector<GenericDeclaration*> TypeParametersOf(Block* block) {
  if (!block || !block->DeclarationScope()) return {};
  return block->DeclarationScope()->GenericDeclarations();
}

// Works on the text of a type name and adds to the set without clearing it, so one set can gather
// several types. For "array [1..N] of T" it adds the whole text, then T from the element type,
// then N from the bounds. Entries that are not plain identifiers do no harm, because the set is
// only asked for exact parameter names.
void collectTypeNameBaseIdentifiers(const std::string& name, std::set<std::string>& names) {
  if (name.empty()) return;
  if (name.compare(0, kStreamOf.size(), kStreamOf) == 0) {
    // The name is cut at the first " fails " before any other parsing, and each half is collected
    // separately: "stream of T fails E" is handled as "stream of T" and "E".
    std::size_t fails = name.find(kFails);
    if (fails != std::string::npos) {
      collectTypeNameBaseIdentifiers(name.substr(0, fails), names);
      collectTypeNameBaseIdentifiers(name.substr(fails + kFails.size()), names);
      return;
    }
  }
  auto [qualifiers, rest] = SplitTypeNameQualifiers(name);
  auto [head, arguments, parameterized] = ParseParameterizedTypeName(rest);
  names.insert(parameterized ? head : rest);
  if (parameterized) {
    for (const auto& argument : arguments) collectTypeNameBaseIdentifiers(argument, names);
    return;
  }
  // The first " of " is the outermost one, so nested arrays are peeled from the outside in: the
  // recursion sees the element type, which may be an array again.
  std::size_t of = rest.find(" of ");
  if (of == std::string::npos) return;
  std::string arrayHead = rest.substr(0, of);
  // Only span, array and bracketed heads have an element type to follow; for other text containing
  // " of " the name inserted above is all that is collected.
  if (arrayHead != "span" && arrayHead != "array" && arrayHead.find_first_of("[]") == std::string::npos) return;
  collectTypeNameBaseIdentifiers(rest.substr(of + 4), names);
  std::size_t bracket = arrayHead.find('[');
  if (bracket == std::string::npos) return;
  // The names in the bounds, such as N in "array [1..N] of T".
  std::string word;
  auto flush = [&] {
    // A word starting with a digit is a literal bound, such as the 1 in "1..N", and is left out.
    if (!word.empty() && !(word.front() >= '0' && word.front() <= '9')) names.insert(word);
    word.clear();
  };
  for (char c : arrayHead.substr(bracket + 1)) {
    if (isNameCharacter(c)) {
      word.push_back(c);
    } else {
      flush();
    }
  }
  // Stores a word that runs up to the end of the text; after a closing bracket the word is already
  // empty and this does nothing.
  flush();
}

namespace {

bool hasGenSection(Block* block) {
  DeclarationScope* scope = block != nullptr ? block->DeclarationScope() : nullptr;
  return scope != nullptr && scope->HasGenericDeclarations();
}

// Whether a block above the function's own has a gen section whose entries it may inherit.
bool mayInheritTypeParameters(Block* own) {
  // When no scope has listed generics at all, the walk up the blocks is skipped. HasTypeParameters
  // uses the same shortcut.
  if (!SomeScopeListedGenerics()) return false;
  // The walk starts at the parent, so the function's own gen section does not count as inherited.
  for (Block* at = searchBlock(own->Parent(), BlockSearchMode::CurrentBlock); at;
       at = searchBlock(at->Parent(), BlockSearchMode::CurrentBlock)) {
    if (hasGenSection(at)) return true;
  }
  return false;
}

}  // namespace

// Inherited parameters come first, nearest enclosing block before farther ones, followed by the
// function's own. InstantiatedFunctionName builds its suffix in this order, so changing it changes
// the names of instances.
std::vector<GenericDeclaration*> EffectiveTypeParametersOf(const FunctionDeclaration* function) {
  if (!function || !function->Block()) return {};
  Block* own = function->Block();
  std::vector<GenericDeclaration*> ownParameters = TypeParametersOf(own);
  if (!mayInheritTypeParameters(own)) return ownParameters;

  // Only the heading decides what is inherited: parameter types and the return type. An enclosing
  // parameter used solely in the body does not make the function a template.
  std::set<std::string> mentioned;
  for (const ParameterDeclaration* parameter : function->Parameters_) {
    if (parameter) collectTypeNameBaseIdentifiers(parameter->DataTypeName_, mentioned);
  }
  collectTypeNameBaseIdentifiers(function->ReturnTypeName_, mentioned);

  std::vector<GenericDeclaration*> out;
  DeclarationScope* scope = own->DeclarationScope();
  for (Block* at = searchBlock(own->Parent(), BlockSearchMode::CurrentBlock); at;
       at = searchBlock(at->Parent(), BlockSearchMode::CurrentBlock)) {
    for (GenericDeclaration* generic : TypeParametersOf(at)) {
      if (!mentioned.count(generic->IdentifierName())) continue;
      // A declaration of the same name nearer to the function hides the enclosing one.
      if (scope->ResolveName(generic->IdentifierName()).first.Declaration != generic) continue;
      out.push_back(generic);
    }
  }
  out.insert(out.end(), ownParameters.begin(), ownParameters.end());
  return out;
}

// Tests run from cheap to costly. An enclosing gen section alone is not enough, because the
// heading may mention none of its entries, so the full list is computed last to settle that case.
bool HasTypeParameters(const FunctionDeclaration* function) {
  if (!SomeScopeListedGenerics()) return false;
  if (!function || !function->Block()) return false;
  if (hasGenSection(function->Block())) return true;
  if (!mayInheritTypeParameters(function->Block())) return false;
  return !EffectiveTypeParametersOf(function).empty();
}

// A function can be a template through parameters inherited from enclosing blocks, whereas a data
// type counts only by its own list.
bool IsGenericTemplate(const Node* node) {
  if (!node) return false;
  if (node->Kind() == NodeKind::FunctionDeclaration) {
    const auto* function = dynamic_cast<const FunctionDeclaration*>(node);
    return function && HasTypeParameters(function);
  }
  if (node->Kind() == NodeKind::DataTypeDeclaration) {
    const auto* type = dynamic_cast<const DataTypeDeclaration*>(node);
    return type && !type->TypeParameters().empty();
  }
  return false;
}

// Reads the gen section of the declaration's current block only; value parameters of enclosing
// blocks are not included.
std::set<std::string> TemplateValueParameterNames(const Declaration* declaration) {
  std::set<std::string> out;
  if (!declaration) return out;
  for (GenericDeclaration* generic : TypeParametersOf(declaration->CurrentBlock())) {
    if (generic->IsValueParameter()) out.insert(generic->IdentifierName());
  }
  return out;
}

// Appends "__" and the bound type's text for each parameter, in the order of
// EffectiveTypeParametersOf rather than that of the binding. A function Max with T bound to a type
// printed as integer becomes Max__integer. A parameter missing from the binding adds nothing.
std::string InstantiatedFunctionName(const FunctionDeclaration* function, const TypeBindings& binding) {
  std::string name = function->IdentifierName();
  for (GenericDeclaration* parameter : EffectiveTypeParametersOf(function)) {
    auto it = binding.find(parameter->IdentifierName());
    if (it == binding.end()) continue;
    name += "__" + ts::OrUnknown(it->second)->String();
  }
  return name;
}

// Only array forms qualify; a type without an expression or with another form gives false. A name
// counts as mentioned when it is a key of the binding.
bool shapeTypeMentioningParameters(const DataTypeDeclaration* declaration, const TypeBindings& binding) {
  if (!declaration) return false;
  TypeExpression* form = declaration->TypeExpression();
  if (!form || form->Kind() != NodeKind::ArrayTypeExpression) return false;
  return arrayFormMentions(static_cast<const ArrayTypeExpression*>(form),
                           [&](const std::string& name) { return binding.count(name) > 0; });
}

// Edits the tree in place and compares names by exact text, so it must be given a cloned body; run
// on the template's body it would change the template for later instances.
void renameIdentifierUses(Node* node, const std::string& from, const std::string& to) {
  if (!node) return;
  if (node->Kind() == NodeKind::IdentifierUse) {
    auto* use = static_cast<IdentifierUse*>(node);
    if (use->IdentifierName_ == from) use->SetIdentifierName(to);
  }
  for (Node* child : node->Children()) renameIdentifierUses(child, from, to);
}

namespace {

// The shape types of the template's heading and variables that mention a bound parameter, copied
// into the instance block and marked system; the copies keep the parameter names, which resolve
// there to the declarations of the binding.
void cloneShapeTypesMentioningParameters(NodeArena& arena, FunctionDeclaration* function, FunctionDeclaration* instance,
                                         const TypeBindings& binding, const TypeRegistry* registry) {
  Block* templateBlock = function->Block();
  std::vector<std::string> names;
  // Names are gathered from the parameters, the return type and the template's variables, with
  // qualifiers split off so that the lookup below sees the bare type name. Conformant parameters
  // are passed over.
  for (const ParameterDeclaration* parameter : function->Parameters_) {
    if (parameter && !parameter->ConformantSchema_)
      names.push_back(SplitTypeNameQualifiers(parameter->DataTypeName_).second);
  }
  names.push_back(SplitTypeNameQualifiers(function->ReturnTypeName_).second);
  for (Declaration* declaration : templateBlock->DeclarationScope()->Declarations()) {
    if (declaration && declaration->Kind() == NodeKind::VariableDeclaration) {
      names.push_back(SplitTypeNameQualifiers(declaration->DataTypeName()).second);
    }
  }
  std::set<std::string> cloned;
  for (const std::string& name : names) {
    // A type used by both a parameter and a variable appears twice in the list but must be
    // declared only once in the instance.
    if (name.empty() || cloned.count(name)) continue;
    // Lookup starts in the template's scope, so the name means here what it means in the
    // template's heading, including a type declared in an enclosing block.
    Declaration* found = templateBlock->DeclarationScope()->ResolveName(name).first.Declaration;
    if (!found || found->Kind() != NodeKind::DataTypeDeclaration) continue;
    auto* shape = dynamic_cast<DataTypeDeclaration*>(found);
    if (!shape || !shapeTypeMentioningParameters(shape, binding)) continue;
    cloned.insert(name);
    appendOrPanic(instance->Block(),
                  {copyDataType(arena, shape, name, name, shape->DataTypeKind() | DataTypeKind::System, registry)});
  }
}

}  // namespace

// Builds the instance for one binding and adds it to the given block. Parameter and return types
// keep the template's text, such as T; they get their meaning because T is then declared inside
// the instance's block as the bound type. Each call builds a new instance.
FunctionDeclaration* InstantiateGenericFunction(NodeArena& arena, Block* block, FunctionDeclaration* function,
                                                const TypeBindings& binding) {
  if (!block || !function || !function->Block())
    RaiseBrokenInvariant("a generic function was instantiated without its body");
  const TypeRegistry* registry = block->TypeRegistry();
  std::string name = InstantiatedFunctionName(function, binding);
  std::int64_t index = function->Index();
  // One above the highest identifier found from the block. If that is 7, the instance's block gets
  // 8 and its nested routines count from 9.
  std::int64_t blockId = highestBlockIdentifier(block, block->Id()) + 1;

  std::vector<ParameterDeclaration*> parameters;
  for (const ParameterDeclaration* parameter : function->Parameters_) {
    if (parameter) parameters.push_back(copyParameter(arena, parameter));
  }
  auto* body = ChildAs<Statement>(CloneSubtree(arena, function->Block()->Statement(), registry), true);
  // A recursive call in the body has to reach this instance and not the template, so uses of Max
  // become uses of Max__integer. The body is already a clone, so the template keeps its own name.
  renameIdentifierUses(body, function->IdentifierName(), name);
  FunctionDeclaration* instance =
      authorSystemFunction(arena, block, name, parameters, function->ReturnTypeName_,
                           FunctionKind::System | FunctionKind::GenericInstantiation, body, index, blockId);
  copyFunctionMarks(function, instance, false);

  Block* instanceBlock = instance->Block();
  // Declares each bound parameter in the instance under its original name: a type argument becomes
  // a system type, a value argument a system constant. With T bound to integer and N to 8, the
  // block gains a type T and a constant N with the literal 8. Unbound parameters are skipped, as
  // they are in the instance's name.
  for (GenericDeclaration* parameter : EffectiveTypeParametersOf(function)) {
    auto bound = binding.find(parameter->IdentifierName());
    if (bound == binding.end()) continue;
    const std::string& parameterName = parameter->IdentifierName();
    const TypeDescriptor* descriptor = ts::OrUnknown(bound->second);
    Declaration* declaration = nullptr;
    SymbolRef symbol;
    if (const auto* value = ts::AsInterface<ts::ValueArgumentDescriptor>(descriptor)) {
      auto* literal =
          newLiteralUse(arena, std::to_string(value->Value()), LiteralHint::Integer, LiteralSign::NoSign, index);
      auto* constant = newConstantDeclaration(arena, parameterName, literal, ConstantKind::System, index);
      // The constant's type comes from the parameter's declared value type, not from the argument.
      // Without a registry the pointer stays null and OrUnknown handles it below.
      const TypeDescriptor* valueType = registry ? registry->BuiltInDataType(parameter->ValueTypeName()) : nullptr;
      symbol = NewSymbol(parameterName, EntryKind::Constant, ts::OrUnknown(valueType), ostel::errors::Component::Ast);
      constant->SetSymbol(symbol);
      declaration = constant;
    } else {
      symbol = NewSymbol(parameterName, EntryKind::DataType, descriptor, ostel::errors::Component::Ast);
      auto* type = arena.Make<DataTypeDeclarationNode>(parameterName);
      type->DataTypeName_ = descriptor->String();
      type->TokenStreamIndexIdentifier = index;
      type->TokenStreamIndexDataType = index;
      type->DataTypeKind_ = DataTypeKind::System;
      type->SetDataTypeDefinition(descriptor);
      type->SetSymbol(symbol);
      declaration = type;
    }
    appendOrPanic(instanceBlock, {declaration});
    // The same symbol is set on the declaration and entered in the block, so both routes lead to
    // one entry.
    instanceBlock->AddSymbol(parameterName, symbol);
  }

  // Must follow the loop above, since the copied shapes name parameters that are declared there,
  // and precede CopyDeclarations, which leaves these shapes out.
  cloneShapeTypesMentioningParameters(arena, function, instance, binding, registry);
  // Nested routines take the identifiers after the instance's own block.
  Instantiation copies(arena, registry, blockId + 1);
  copies.CopyDeclarations(function->Block(), instanceBlock, &binding);
  // The instance joins the block last, when its parameters, shapes and nested routines are all in
  // place.
  appendOrPanic(block, {instance});
  return instance;
}

}  // namespace vorn::ast
