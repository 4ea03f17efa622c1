/*
 * Gives the declarations of the syntax tree their names in the intermediate code and enters a
 * symbol for them in the unit. The name is written back into the tree symbol, and later code uses
 * it as the key for finding the unit's symbol. configureSymbols takes one node per call and
 * branches on its kind; variables go on to configureVariableSymbol, which also decides where they
 * are stored, and callables to configureParameters. Tasks and generators take one frame parameter
 * instead of their declared ones, and a state-record generator also gets its record type here. The
 * order of that record's fields is shared with the code that saves and restores them.
 */
#include "vorn/generator/casts.h"
#include "vorn/generator/symbols.h"

#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/structure.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/walks.h"

namespace vorn::generator {

namespace qi = quarvel::intermediate;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
using ostel::typesystem::TypeDescriptor;

namespace {

// Root-block variables from this size on live in static storage rather than in main's frame.
constexpr std::int64_t kStaticRootVariableSize = 65536;
// The variable kind bit of a library's unit variable.
constexpr std::uint64_t kLibraryUnitVariable = 16;

const ostel::typesystem::TypeRegistry* registryOf(const ast::Node* node) { return ast::RegistryOf(node); }

const TypeDescriptor* pointerTo(const ast::Node* at, const TypeDescriptor* type) {
  return pointerTypeTo(registryOf(at), type);
}

std::int64_t usageOf(const ast::Declaration* declaration) {
  auto [expressions, declarations] = declaration->UsageCount();
  return expressions + declarations;
}

// Changes a copy of the symbol's content and sets it back, so the other parts of the content
// survive. The copy is returned to spare the caller a second read, as when configureParameters
// needs the passing mode.
ast::AbstractSyntax withFlatName(const ast::SymbolRef& symbol, const std::string& name) {
  ast::AbstractSyntax content = symbol->Content();
  content.FlatName = name;
  symbol->SetContent(content);
  return content;
}

// The parameter step shared by signatures and functions: gives the parameter names in order.
std::vector<std::string> configureParameters(ast::SignatureDeclaration* owner, qi::IntermediateCodeUnit& unit) {
  auto* function = ast::AsFunctionDeclaration(owner);
  // The declared parameters of a task or generator do not arrive one by one, so they become body
  // variables and a single frame parameter takes their place.
  if (function != nullptr && (function->IsTaskDeclaration() || function->IsGeneratorDeclaration())) {
    return configureTaskParameters(function, unit);
  }
  const bool signature = function == nullptr;
  ast::Block* block = signature ? owner->CurrentBlock() : function->Block();
  std::vector<std::string> names;
  for (ast::ParameterDeclaration* parameter : owner->Parameters()) {
    const ast::SymbolRef& treeSymbol = parameter->Symbol();
    if (!treeSymbol) RaiseInternalError(kExpectedAbstractSyntaxSymbol, parameter->IdentifierName());
    // A signature's parameters keep the names written in the source, whereas a function's get a
    // unique one from its body block.
    std::string name = signature ? parameter->IdentifierName() : block->UniqueName(U'p');
    ast::AbstractSyntax content = withFlatName(treeSymbol, name);
    const TypeDescriptor* type = treeSymbol->DataType();
    // What arrives is an address, so the unit's symbol gets a pointer type. The tree symbol keeps
    // the declared type, and the two differ from here on.
    if (content.PassingMode == ast::ParameterPassingMode::ByConstantAddress) type = pointerTo(owner, type);
    auto symbol = qi::NewSymbol(name, qi::EntryKind::Parameter, type);
    symbol->Content()->Parameter->PassingMode = content.PassingMode;
    symbol->Content()->Parameter->Signature = signature;
    setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usageOf(parameter), block->Id());
    unit.Insert(name, std::move(symbol));
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

// The pointer inherits the origin bits of the type it points to and adds Vorn.
const TypeDescriptor* pointerTypeTo(const ostel::typesystem::TypeRegistry* registry, const TypeDescriptor* type) {
  return ostel::typesystem::NewPointerTypeDescriptor(registry->Arena(), type, type->Origin() | DataTypeOrigin::Vorn,
                                                     registry->Abi());
}

// Builds the dotted name of a function from its unit and the functions around it. A function g
// inside f of unit p is joined as p.f.g, so functions of the same name in different outer
// functions stay apart. The result is passed through LinkageSafeName and may therefore look
// different.
std::string flatFunctionName(const ast::FunctionDeclaration* function, const std::string& unitName) {
  // The enclosing functions are met from the inside out and named from the outside in; the parts
  // are joined straight into the name rather than copied into a list first.
  std::vector<const ast::FunctionDeclaration*> enclosing;
  for (ast::Block* block = function->CurrentBlock(); block != nullptr;) {
    const ast::FunctionDeclaration* outer = block->Function();
    // A block without a function is the root block, so nothing encloses it that belongs in the
    // name.
    if (outer == nullptr) break;
    enclosing.push_back(outer);
    block = outer->CurrentBlock();
  }
  std::string joined;
  auto append = [&joined](const std::string& part) {
    if (!joined.empty()) joined += '.';
    joined += part;
  };
  // A graft namespace replaces the unit name; the two do not appear together.
  append(function->GraftNamespace().empty() ? unitName : function->GraftNamespace());
  for (auto it = enclosing.rbegin(); it != enclosing.rend(); ++it) append((*it)->IdentifierName());
  append(function->IdentifierName());
  return ostel::platform::LinkageSafeName(joined);
}

// Enters a variable in the unit. The type is settled first, then the symbol is made, and last its
// home is chosen: an absolute address, static storage, or the frame when neither is set.
void configureVariableSymbol(ast::VariableDeclaration* variable, qi::IntermediateCodeUnit& unit) {
  const ast::SymbolRef& treeSymbol = variable->Symbol();
  if (!treeSymbol) RaiseInternalError(kExpectedAbstractSyntaxSymbol, variable->IdentifierName());
  ast::Block* block = variable->CurrentBlock();
  std::string name = block->UniqueName(U'v');
  withFlatName(treeSymbol, name);
  const TypeDescriptor* type = treeSymbol->DataType();
  // A stream variable holds a pointer to elements, not the stream itself, so the type is replaced
  // before anything below looks at it.
  if (type->Kind() == DataTypeKind::Stream) {
    type = pointerTo(variable, static_cast<const ostel::typesystem::StreamTypeDescriptor*>(type)->ElementType());
  }
  const std::int64_t usage = usageOf(variable);
  // A tracked variable becomes two symbols: an int64 under the name with .id added, and the
  // variable itself with the inner type. Both get the same usage count and block, and each has its
  // own number.
  if (type->Kind() == DataTypeKind::Tracked) {
    auto companion = qi::NewSymbol(name + ".id", qi::EntryKind::Variable, registryOf(variable)->BuiltInDataType("int64"));
    companion->Content()->Variable->Number = unit.NewTemporaryNumber();
    setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(companion, usage, block->Id());
    unit.Insert(name + ".id", std::move(companion));
    // The type must be replaced before the main symbol is made, and the size test for static
    // storage then also measures the inner type.
    type = static_cast<const ostel::typesystem::TrackedTypeDescriptor*>(type)->InnerType();
  }
  auto symbol = qi::NewSymbol(name, qi::EntryKind::Variable, type);
  setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usage, block->Id());
  auto& part = *symbol->Content()->Variable;
  // Every operand made for the variable carries it, so that later passes index by it.
  part.Number = unit.NewTemporaryNumber();
  auto [address, absolute] = variable->AbsoluteAddress();
  if (absolute) {
    part.Absolute = true;
    part.AbsoluteAddress = address;
  }
  const auto kind = static_cast<std::uint64_t>(variable->VariableKind());
  // A library's unit variable is static whatever its size, so the size test further down does not
  // apply to it.
  if (kind & kLibraryUnitVariable) {
    part.Static = true;
    part.StaticLabel = "sv." + name;
  }
  const bool rootVariable = block->Function() == nullptr;
  const bool systemOrLocal = (kind & (static_cast<std::uint64_t>(ast::VariableKind::System) |
                                      static_cast<std::uint64_t>(ast::VariableKind::Local))) != 0;
  // Only variables outside functions qualify, and the limit itself counts as large. An array of
  // 8192 int64 values takes 65536 bytes and becomes static; one of 8191 takes 65528 and stays in
  // the frame. An absolute variable already has its place and is left alone.
  if (!part.Absolute && !part.Static && rootVariable && systemOrLocal && type->Size() >= kStaticRootVariableSize) {
    part.Static = true;
    part.StaticLabel = "sv." + name;
  }
  unit.Insert(name, std::move(symbol));
}

// Makes an operand for the variable and copies the symbol's number into it. An address built
// directly with NewVariableAddress would lack this step, and with it the number later passes index
// by.
qi::Address* variableAddressOf(qi::Arena& arena, const qi::Symbol& symbol, std::int64_t depthDifference,
                               qi::MemoryModifier modifier) {
  qi::Address* made = qi::NewVariableAddress(arena, symbol.Key(), symbol.DataType(), depthDifference, modifier);
  made->TemporaryNumber = qi::OperandNumber(symbol);
  return made;
}

// Decides which declarations get a field in the state record. stateRecordType and
// planStructGenerator both filter with it, which keeps their field indexes in step.
bool isStateRecordLocal(const ast::Declaration* declaration) {
  if (declaration == nullptr || declaration->Kind() != ast::NodeKind::VariableDeclaration) return false;
  // The return variable holds nothing: the elements leave through emit.
  return !Any(static_cast<const ast::VariableDeclaration*>(declaration)->VariableKind() & ast::VariableKind::Return);
}

// Collects the counted loops that contain an emit at any depth. If an outer loop holds an inner
// one that emits, both are listed, since both are suspended at that emit. The order of the list
// numbers the bound fields, and planStructGenerator relies on getting the same order from a second
// call.
std::vector<ast::ForStatement*> suspendingCountedLoops(ast::FunctionDeclaration* function) {
  std::vector<ast::ForStatement*> loops;
  ast::Block* body = function->Block();
  // A function without a body, or with an empty one, has no such loops.
  if (body == nullptr || body->Statement() == nullptr) return loops;
  walkSubtree<false>(body->Statement(), [&](ast::Node* node) {
    if (node->Kind() != ast::NodeKind::ForStatement) return;
    bool emits = false;
    walkSubtree<false>(node, [&](ast::Node* inner) {
      // The flag is overwritten at each node visited, so the result of a found emit holds only
      // because returning true ends the inner walk.
      emits = inner->Kind() == ast::NodeKind::EmitStatement;
      return emits;
    });
    if (emits) loops.push_back(static_cast<ast::ForStatement*>(node));
  });
  return loops;
}

// True only for unsigned integers of 8 bytes. Other types, and null, give false and travel as
// int64; an int32 or a signed int64 is thus stored in an int64 word.
bool travelsUncast(const TypeDescriptor* type) {
  return type != nullptr && type->IsIntegral() && !type->IsSigned() && type->Size() == 8;
}

// A lowering of 0 is the state-record form. This one test selects the frame parameter's type in
// configureTaskParameters and the function's type in configureSymbols, so the two agree.
bool isStateRecordGenerator(const ast::FunctionDeclaration* function) {
  return function->IsGeneratorDeclaration() && function->GeneratorLowering() == 0;
}

// The record a state-record generator's consumer keeps: the parameters, the position, the value
// and the locals, a word each (a float value and a 64-bit unsigned word keep their types, so no
// save or restore converts them).
static const TypeDescriptor* stateRecordType(ast::FunctionDeclaration* function) {
  const auto* registry = registryOf(function);
  const TypeDescriptor* int64 = registry->BuiltInDataType("int64");
  // Chooses the type of a field: the variable's own if it travels uncast, otherwise int64. Saves
  // and restores cast by comparing with this field type.
  auto word = [&](const TypeDescriptor* type) { return travelsUncast(type) ? type : int64; };
  std::vector<ostel::typesystem::StructureField*> fields;
  // Fields are found by index later, so the order they are pushed in is binding. A generator with
  // parameter a, local i and one counted loop that emits has the fields a, .position, .value, i
  // and .bound1.
  for (ast::ParameterDeclaration* parameter : function->Parameters()) {
    fields.push_back(
        ostel::typesystem::NewStructureField(registry->Arena(), parameter->IdentifierName(), word(parameter->DataType())));
  }
  // A float element keeps its value; every other value travels as a word.
  const TypeDescriptor* value = int64;
  // If the function's type does not lead to a stream with an element type, the value field stays
  // int64.
  if (const auto* type = ostel::typesystem::AsInterface<ostel::typesystem::FunctionTypeDescriptor>(function->DataType())) {
    const auto* stream = ostel::typesystem::AsInterface<ostel::typesystem::StreamTypeDescriptor>(type->ReturnType());
    if (stream != nullptr && stream->ElementType() != nullptr) {
      // Fractional elements are tested first because word would turn them into int64 and lose the
      // fraction.
      value = stream->ElementType()->IsFractional() ? stream->ElementType() : word(stream->ElementType());
    }
  }
  fields.push_back(ostel::typesystem::NewStructureField(registry->Arena(), ".position", int64));
  fields.push_back(ostel::typesystem::NewStructureField(registry->Arena(), ".value", value));
  // These are the tree's declarations and their tree types, so the locals need not have symbols in
  // the unit yet.
  for (ast::Declaration* declaration : function->Block()->DeclarationScope()->Declarations()) {
    if (!isStateRecordLocal(declaration)) continue;
    fields.push_back(
        ostel::typesystem::NewStructureField(registry->Arena(), declaration->IdentifierName(), word(declaration->DataType())));
  }
  const auto loops = suspendingCountedLoops(function);
  for (std::size_t k = 0; k < loops.size(); ++k) {
    // Numbers start at 1, so the first loop found has .bound1. The field takes the control
    // variable's type, reduced to a word like any other local.
    fields.push_back(ostel::typesystem::NewStructureField(registry->Arena(), ".bound" + std::to_string(k + 1),
                                                          word(loops[k]->ControlVariable()->DataType())));
  }
  // The record's name contains the function's flat name, which must therefore be set before this
  // runs.
  const TypeDescriptor* record = ostel::typesystem::NewStructureTypeDescriptor(
      registry->Arena(), "stream.state." + function->Symbol()->Content().FlatName, fields, false,
      DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined, registry->Abi());
  // Laid out at once: the field offsets are read from here on.
  (void)record->Size();
  return record;
}

// Turns the declared parameters into variables of the body and returns the name of the one
// parameter that is really passed. That parameter points to the state record for a state-record
// generator, and to int64 words for any other task or generator.
std::vector<std::string> configureTaskParameters(ast::FunctionDeclaration* function, qi::IntermediateCodeUnit& unit) {
  ast::Block* body = function->Block();
  const auto parameters = function->Parameters();
  for (ast::ParameterDeclaration* parameter : parameters) {
    const ast::SymbolRef& treeSymbol = parameter->Symbol();
    if (!treeSymbol) RaiseInternalError(kExpectedAbstractSyntaxSymbol, parameter->IdentifierName());
    std::string name = body->UniqueName(U'v');
    withFlatName(treeSymbol, name);
    const TypeDescriptor* type = treeSymbol->DataType();
    // As with declared variables, a stream is held as a pointer to its elements.
    if (type->Kind() == DataTypeKind::Stream) {
      type = pointerTo(function, static_cast<const ostel::typesystem::StreamTypeDescriptor*>(type)->ElementType());
    }
    auto symbol = qi::NewSymbol(name, qi::EntryKind::Variable, type);
    // The count is one higher than the uses in the tree, because the variable must also be given
    // its value from the frame.
    setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usageOf(parameter) + 1, body->Id());
    symbol->Content()->Variable->Number = unit.NewTemporaryNumber();
    // The address is made while the symbol is still owned here; after the move into the unit the
    // local pointer can no longer be read. It comes after the number is set, since the address
    // copies that number.
    const qi::Address* listed = variableAddressOf(unit.Memory(), *symbol, 0, qi::MemoryModifier::Value);
    unit.Insert(name, std::move(symbol));
    unit.AppendVariableAddress(body->Id(), listed);
  }
  std::string frame = body->UniqueName(U'p');
  // A generator lowered as a state record receives its record; any other body its argument words.
  const TypeDescriptor* type = pointerTo(function, isStateRecordGenerator(function)
                                                       ? stateRecordType(function)
                                                       : registryOf(function)->BuiltInDataType("int64"));
  auto symbol = qi::NewSymbol(frame, qi::EntryKind::Parameter, type);
  symbol->Content()->Parameter->PassingMode = ast::ParameterPassingMode::ByValue;
  // The frame parameter counts one use for each declared parameter and one more, so a task with
  // two parameters gives 3.
  setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, static_cast<std::int64_t>(parameters.size()) + 1,
                                                         body->Id());
  unit.Insert(frame, std::move(symbol));
  // Callers take this single name with front(), both to type the function below and to find the
  // record in structGeneratorRecordType.
  return {frame};
}

// Handles one node and does not go down into its children, so the caller must pass each node that
// needs a symbol. Kinds without a case are ignored.
void configureSymbols(ast::Node* node, symbolConfiguration& configuration) {
  qi::IntermediateCodeUnit& unit = *configuration.unit;
  switch (node->Kind()) {
    case ast::NodeKind::ConstantDeclaration: {
      auto* constant = static_cast<ast::ConstantDeclaration*>(node);
      const ast::SymbolRef& treeSymbol = constant->Symbol();
      if (!treeSymbol) RaiseInternalError(kExpectedAbstractSyntaxSymbol, constant->IdentifierName());
      ast::Block* block = constant->CurrentBlock();
      std::string name = block->UniqueName(U'c');
      withFlatName(treeSymbol, name);
      auto symbol = qi::NewSymbol(name, qi::EntryKind::Constant, treeSymbol->DataType());
      // A value the unit cannot hold as a scalar (an array constant) stays empty; its uses read a
      // read-only table instead.
      (void)typedLiteralValue(treeSymbol->Content().Value, treeSymbol->DataType(),
                              symbol->Content()->Constant->Value);
      setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usageOf(constant), block->Id());
      unit.Insert(name, std::move(symbol));
      break;
    }
    case ast::NodeKind::VariableDeclaration:
      configureVariableSymbol(static_cast<ast::VariableDeclaration*>(node), unit);
      break;
    case ast::NodeKind::SignatureDeclaration: {
      auto* signature = static_cast<ast::SignatureDeclaration*>(node);
      const ast::SymbolRef& treeSymbol = signature->Symbol();
      if (!treeSymbol) RaiseInternalError(kExpectedAbstractSyntaxSymbol, signature->IdentifierName());
      const std::string global = treeSymbol->Content().GlobalName;
      // The global name is the signature's key in the unit, so an empty one cannot be entered.
      if (global.empty()) RaiseInternalError(kSignatureWithoutGlobalName, signature->IdentifierName());
      auto symbol = qi::NewSymbol(global, qi::EntryKind::Signature, treeSymbol->DataType());
      symbol->Content()->Function->ParameterNames = configureParameters(signature, unit);
      setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usageOf(signature), signature->CurrentBlock()->Id());
      unit.Insert(global, std::move(symbol));
      break;
    }
    case ast::NodeKind::FunctionDeclaration: {
      auto* function = static_cast<ast::FunctionDeclaration*>(node);
      const ast::SymbolRef& treeSymbol = function->Symbol();
      if (!treeSymbol) RaiseInternalError(kExpectedAbstractSyntaxSymbol, function->IdentifierName());
      std::string name = flatFunctionName(function, configuration.unitName);
      // Must come before configureParameters, which for a state-record generator names the record
      // type after this flat name.
      withFlatName(treeSymbol, name);
      const bool frameOnly = function->IsTaskDeclaration() || function->IsGeneratorDeclaration();
      const TypeDescriptor* type = treeSymbol->DataType();
      qi::EntryKind kind = qi::EntryKind::Procedure;
      // A generator declared as a function still becomes a procedure: its elements travel through
      // emits, so the call itself returns nothing.
      if (function->IsFunction() && !function->IsGeneratorDeclaration()) {
        kind = qi::EntryKind::Function;
      } else if (frameOnly) {
        const auto* registry = registryOf(function);
        auto* frame = registry->Arena().Make<ostel::typesystem::FunctionParameter>();
        frame->Type = pointerTo(function, registry->BuiltInDataType("int64"));
        // The type in the unit has the single frame parameter and no result, in place of the
        // declared parameters and result, so that it matches what is passed.
        type = ostel::typesystem::NewFunctionTypeDescriptor(registry->Arena(), {frame}, nullptr, false,
                                                            DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined,
                                                            registry->Abi());
      }
      std::vector<std::string> parameterNames = configureParameters(function, unit);
      // This replaces the type chosen above, whose frame parameter points to int64. It can be done
      // only now, because configureParameters has just built the record type and entered the frame
      // symbol that is looked up here.
      if (isStateRecordGenerator(function)) {
        // Its frame parameter is the record the consumer keeps.
        const auto* registry = registryOf(function);
        auto* frame = registry->Arena().Make<ostel::typesystem::FunctionParameter>();
        frame->Type = unit.Lookup(parameterNames.front())->DataType();
        type = ostel::typesystem::NewFunctionTypeDescriptor(registry->Arena(), {frame}, nullptr, false,
                                                            DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined,
                                                            registry->Abi());
      }
      auto symbol = qi::NewSymbol(name, kind, type);
      symbol->Content()->Function->ParameterNames = std::move(parameterNames);
      setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usageOf(function), function->Block()->Id());
      unit.Insert(name, std::move(symbol));
      break;
    }
    case ast::NodeKind::DataTypeDeclaration: {
      auto* type = static_cast<ast::DataTypeDeclaration*>(node);
      const ast::SymbolRef& treeSymbol = type->Symbol();
      if (!treeSymbol) RaiseInternalError(kExpectedAbstractSyntaxSymbol, type->IdentifierName());
      ast::Block* block = type->CurrentBlock();
      // System and built-in types keep their own names; other types get a unique one from their
      // block, so equal names in different blocks do not meet in the unit.
      const bool named = Any(type->DataTypeKind() & (ast::DataTypeKind::System | ast::DataTypeKind::BuiltIn));
      std::string name = named ? type->IdentifierName() : block->UniqueName(U'd');
      withFlatName(treeSymbol, name);
      auto symbol = qi::NewSymbol(name, qi::EntryKind::DataType, treeSymbol->DataType());
      setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, usageOf(type), block->Id());
      unit.Insert(name, std::move(symbol));
      break;
    }
    case ast::NodeKind::CompoundStatement: {
      auto* compound = static_cast<ast::CompoundStatement*>(node);
      // A compound statement may have no scope of its own. If it has one, only its variables are
      // configured here and other declarations are passed over.
      if (auto* scope = compound->DeclarationScope()) {
        for (ast::Declaration* declaration : scope->DeclarationList()) {
          if (auto* variable = asVariableDeclaration(declaration)) configureVariableSymbol(variable, unit);
        }
      }
      break;
    }
    default:
      break;
  }
}

// Gives the key under which configureSymbols entered the declaration: the global name for a
// signature, the flat name for everything else. The flat name is there only after the declaration
// has been configured.
const std::string& getIntermediateCodeNameFromAbstractSyntaxSymbol(const ast::SymbolRef& symbol) {
  // Symbols of the tree and of the intermediate code both carry an owner, so one of the wrong sort
  // is refused here along with null.
  if (!symbol || symbol->Owner() != ostel::errors::Component::Ast) {
    RaiseInternalError(kExpectedAbstractSyntaxSymbol, symbol ? ostel::errors::String(symbol->Owner()) : "none");
  }
  if (symbol->EntryKind() == ast::EntryKind::Signature) {
    if (symbol->Content().GlobalName.empty()) RaiseInternalError(kSignatureWithoutGlobalName, symbol->Name());
    return symbol->Content().GlobalName;
  }
  return symbol->Content().FlatName;
}

// Notes on a unit symbol how often the declaration is used and which block it belongs to. It must
// be called while the caller still holds the symbol, before the move into the unit.
void setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(const qi::SymbolPtr& symbol, std::int64_t usageCount,
                                                            std::int64_t blockId) {
  if (!symbol || symbol->Owner() != ostel::errors::Component::Intermediate || !symbol->Content()) {
    RaiseInternalError(kExpectedIntermediateCodeSymbol, symbol ? ostel::errors::String(symbol->Owner()) : "none");
  }
  auto& record = symbol->Content()->AbstractSyntax;
  // An existing record is kept and only its two values are overwritten; counts from repeated calls
  // are not added up.
  if (!record) record = qi::NewEmptyAbstractSyntax();
  record->TotalUsageCount = usageCount;
  record->BlockIdentifier = blockId;
}

}  // namespace vorn::generator
