/*
 * Collects debug information by walking the syntax tree in pre-order and acting on blocks alone.
 * For each block, newFunctionBinding() works out the function it stands for, the registry is
 * offered that function, and its answer decides whether the declarations of the block's scope are
 * registered too. A listener, when given, hears of the block and of its parameters and variables
 * even if the registry takes nothing. Built-in types go in ahead of the walk, so they precede
 * whatever the tree adds. The walk's settings travel in one context that borrows its pointers from
 * the caller.
 */
#include "vorn/collector/collector.h"

#include <any>
#include <cstdint>
#include <string>
#include <utility>

#include "vorn/ast/type_expressions.h"
#include "vorn/ast/walk.h"

namespace vorn::collector {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using holvet::debugging::FieldIndices;
using holvet::debugging::Registry;

namespace {

// Holds borrowed pointers for the length of one collection. Only the listener may be null;
// collector() dereferences the registry and the symbol table without a test.
struct collectorContext {
  Registry* registry;
  const qi::SymbolTable* symbols;
  OutputKind compilationKind;
  OutputKind binaryKind;
  DeclarationListener* listener;
};

// The constant's compile-time value in the registry's value model; nothing for kinds it has no
// form for.
qi::Value constantValue(const std::any& value) {
  // The pointer form of any_cast gives null unless the stored type matches exactly, with no
  // conversion between integer widths. That is why each width has its own test.
  if (const auto* v = std::any_cast<bool>(&value)) return *v;
  if (const auto* v = std::any_cast<std::int64_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::uint64_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::int32_t>(&value)) return *v;
  if (const auto* v = std::any_cast<std::uint32_t>(&value)) return *v;
  if (const auto* v = std::any_cast<double>(&value)) return *v;
  // Widening to double keeps every float value exactly, so floats need no form of their own.
  if (const auto* v = std::any_cast<float>(&value)) return static_cast<double>(*v);
  if (const auto* v = std::any_cast<std::string>(&value)) return *v;
  // A character is kept as the number of its code point: U'A' becomes 65.
  if (const auto* v = std::any_cast<char32_t>(&value)) return static_cast<std::uint64_t>(*v);
  return {};
}

// The label of the literal data holding the constant's value: the label of its first use when
// that is an identifier use.
std::string literalDataLabel(ast::ConstantDeclaration* constant) {
  std::vector<ast::Expression*> uses = constant->ExpressionUsage();
  // A constant without uses gets no label, and collector() leaves out a constant whose label is
  // empty.
  if (uses.empty()) return {};
  auto* use = dynamic_cast<ast::IdentifierUse*>(uses.front());
  return use ? use->Label() : std::string();
}

// A template lets record and bitrecord field lists share one path. Null entries are passed over,
// so the result can hold fewer entries than the list.
template <class Field>
FieldIndices fieldIndices(const std::vector<Field*>& fields) {
  FieldIndices indices;
  for (const Field* field : fields) {
    if (field) indices.emplace(field->IdentifierName(), field->Index());
  }
  return indices;
}

// Chooses the registry call by the kind of the analyzed type, not by the syntax it was written
// with. The definition must not be null, which collector() checks before calling.
void registerUserType(Registry& registry, ast::DataTypeDeclaration* declaration) {
  const ts::TypeDescriptor* type = declaration->DataTypeDefinition();
  std::int64_t index = declaration->Index();
  switch (type->Kind()) {
    case ts::DataTypeKind::String:
    case ts::DataTypeKind::Structure: {
      // The definition can be a structure although the type expression is not a record expression.
      // The cast then gives null and the type is registered with no field indices.
      auto* record = dynamic_cast<ast::RecordTypeExpression*>(declaration->TypeExpression());
      registry.RegisterStructureType(type, index, record ? fieldIndices(record->Fields()) : FieldIndices{});
      break;
    }
    case ts::DataTypeKind::Array: registry.RegisterArrayType(type, index); break;
    case ts::DataTypeKind::Set: registry.RegisterSetType(type, index); break;
    case ts::DataTypeKind::Subrange: registry.RegisterSubrangeType(type, index); break;
    case ts::DataTypeKind::Enum:
    case ts::DataTypeKind::ErrorDomain: registry.RegisterEnumType(type, index); break;
    case ts::DataTypeKind::File: registry.RegisterFileType(type, index); break;
    case ts::DataTypeKind::Bitrecord: {
      auto* bits = dynamic_cast<ast::BitrecordTypeExpression*>(declaration->TypeExpression());
      registry.RegisterBitrecordType(type, index, bits ? fieldIndices(bits->Fields()) : FieldIndices{});
      break;
    }
    // Kinds without a call of their own are registered without the declaration's index.
    default: registry.RegisterDataType(type); break;
  }
}

// Handles one node of the walk; nodes other than blocks return at once. The order inside matters:
// the listener hears of the block before its declarations, and the function is appended before the
// constants, parameters and variables that refer to it by linkage name.
void collector(ast::Node* node, const collectorContext* context) {
  if (node->Kind() != ast::NodeKind::Block) return;
  auto* block = static_cast<ast::Block*>(node);
  DeclarationListener* listener = context->listener;
  if (listener) listener->Block(block);
  FunctionBinding f = newFunctionBinding(block, *context->symbols, context->compilationKind, context->binaryKind);
  Registry& registry = *context->registry;
  // The inner blocks of a function bind to it again and add nothing.
  const bool registers = !f.LinkageName.empty() &&
                         registry.AppendFunction(f.LinkageName, f.SourceName, f.DataType, f.GlobalSymbol,
                                                 f.EntryPoint, f.TokenStreamIndex, f.FileIdentifier);
  // With a listener present the scope is still read when nothing registers, because parameters and
  // variables have to be announced either way.
  if (!registers && !listener) return;
  ast::DeclarationScope* scope = block->DeclarationScope();
  if (!scope) return;
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (!declaration) continue;
    switch (declaration->Kind()) {
      case ast::NodeKind::ConstantDeclaration: {
        if (!registers) break;
        auto* constant = static_cast<ast::ConstantDeclaration*>(declaration);
        std::string label = literalDataLabel(constant);
        if (label.empty()) break;
        registry.AppendConstant(f.LinkageName, f.SourceName, ast::IntermediateCodeName(constant->Symbol()),
                                constant->IdentifierName(), label, constant->DataType(),
                                constantValue(constant->Value()), constant->Index());
        break;
      }
      case ast::NodeKind::ParameterDeclaration: {
        auto* parameter = static_cast<ast::ParameterDeclaration*>(declaration);
        std::string name = ast::IntermediateCodeName(parameter->Symbol());
        if (registers) {
          registry.AppendParameter(f.LinkageName, f.SourceName, name, parameter->IdentifierName(),
                                   parameter->DataType(), parameter->PassingMode(), parameter->Index());
        }
        // The name is moved away here, so the registry call has to come first.
        if (listener) listener->Declared(declaration, std::move(name));
        break;
      }
      case ast::NodeKind::VariableDeclaration: {
        auto* variable = static_cast<ast::VariableDeclaration*>(declaration);
        std::string name = ast::IntermediateCodeName(variable->Symbol());
        if (registers) {
          const ts::TypeDescriptor* type = variable->DataType();
          // A variable of a tracked type is registered with the type inside the wrapper.
          if (const auto* tracked = ts::AsInterface<ts::TrackedTypeDescriptor>(type)) type = tracked->InnerType();
          registry.AppendVariable(f.LinkageName, f.SourceName, name, variable->IdentifierName(), type,
                                  Any(variable->VariableKind() & ast::VariableKind::Return), variable->Index());
        }
        if (listener) listener->Declared(declaration, std::move(name));
        break;
      }
      case ast::NodeKind::DataTypeDeclaration: {
        if (!registers) break;
        auto* type = static_cast<ast::DataTypeDeclaration*>(declaration);
        const ts::TypeDescriptor* definition = type->DataTypeDefinition();
        // Passing over null and unknown definitions here lets registerUserType() read the kind
        // without a test.
        if (!Any(type->DataTypeKind() & ast::DataTypeKind::UserDefined) || !definition || definition->IsUnknown()) {
          break;
        }
        registerUserType(registry, type);
        break;
      }
      // Nested function declarations need nothing here, since the walk reaches their blocks by
      // itself.
      default: break;
    }
  }
}

}  // namespace

bool SkipBlocklessSubtree(ast::Node* node) {
  const auto family = node->Family();
  return family == ast::NodeCategory::Statement || family == ast::NodeCategory::Expression ||
         ast::IsGenericTemplate(node);
}

// Gives one of three results: "main" for the root block of a program, the enclosing function's
// names and type, or an empty binding when the block has no function. Callers tell the last case
// by the empty linkage name.
FunctionBinding newFunctionBinding(ast::Block* block, const qi::SymbolTable& symbols, OutputKind compilationKind,
                                   OutputKind binaryKind) {
  FunctionBinding binding;
  if (binaryKind == OutputKind::Program && compilationKind == OutputKind::Program && block->IsRootBlock()) {
    binding.LinkageName = binding.SourceName = "main";
    // Without a "main" symbol the type stays null, while the function still binds.
    if (auto main = symbols.Lookup("main")) binding.DataType = main->DataType();
    binding.GlobalSymbol = binding.EntryPoint = true;
    binding.TokenStreamIndex = block->Index();
    return binding;
  }
  ast::FunctionDeclaration* function = block->Function();
  if (!function) return binding;
  binding.LinkageName = ast::IntermediateCodeName(function->Symbol());
  binding.SourceName = function->IdentifierName();
  binding.DataType = function->DataType();
  binding.TokenStreamIndex = function->Index();
  binding.FileIdentifier = function->SupplementIdentifier();
  // Global means visible outside a library. A root function compiled as Library or Object into a
  // Library is global; the same function bound for a Program is not, and a nested function is not
  // in either case.
  binding.GlobalSymbol = binaryKind == OutputKind::Library &&
                         (compilationKind == OutputKind::Library || compilationKind == OutputKind::Object) &&
                         function->IsRootDeclaration();
  return binding;
}

Error collectDebugInformationFromAbstractSyntax(Registry& registry, ast::Block* root, const qi::SymbolTable& symbols,
                                                OutputKind compilationKind, OutputKind binaryKind,
                                                bool registerBuiltIns, DeclarationListener* listener) {
  // The root is tested here as well, because an absent one is refused only further down and must
  // not be dereferenced before that.
  if (registerBuiltIns && root && root->TypeRegistry()) {
    registry.RegisterStringType(*root->TypeRegistry());
    registry.RegisterArrayBoundIndexType(*root->TypeRegistry());
  }
  // An absent root is refused as any walk refuses it.
  if (!root) return ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, nullptr);
  // The context lives on this stack frame, which suffices because the walk ends before the
  // function returns.
  const collectorContext context{&registry, &symbols, compilationKind, binaryKind, listener};
  // The pre-order walk itself, with the prune and the action called directly rather than through
  // the generic walk's function objects: the walk reaches every declaration and type node.
  ast::ForEachPreOrder(root, SkipBlocklessSubtree, [&](ast::Node* node) { collector(node, &context); });
  return nullptr;
}

}  // namespace vorn::collector
