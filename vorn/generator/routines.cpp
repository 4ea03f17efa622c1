// The routines of a unit: "main" for a program's main file, and one routine per function body, each
// followed by the routines of the functions declared inside it.
#include <bit>
#include <cstring>
#include <string_view>
#include <variant>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/ast/generics.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::platform::OutputKind;
using ostel::typesystem::DataTypeKind;

namespace {

// The runtime routine that sets the number of task carriers before any task runs.
constexpr std::int64_t kTaskCarriersConfigure = runtimeId(ostel::platform::RuntimeFunction::TaskCarriersConfigure);

std::int64_t firstToken(ast::Block* block) {
  return block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
}
std::int64_t lastToken(ast::Block* block) {
  return block->Statement() != nullptr ? block->Statement()->IndexPair().second : block->Index();
}

// The declarations of the scopes inside the block's statement, in walk order; nested blocks
// belong to their own routines and are not entered. An explicit stack keeps deep nesting off the
// machine stack. Only compound statements own scopes here, and an expression holds nothing but
// expressions, payloads and set elements, so the walk does not read below an expression.
std::vector<ast::Declaration*> statementScopeDeclarationsOf(ast::Block* block) {
  std::vector<ast::Declaration*> found;
  std::vector<ast::Node*> pending{block->Statement()};
  std::vector<ast::Node*> children;  // one list for the children of every node
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr || node->Kind() == ast::NodeKind::Block) continue;
    if (node->Family() == ast::NodeCategory::Expression) continue;
    if (auto* owner = ast::AsScopeOwner(node)) {
      if (auto* scope = owner->DeclarationScope()) {
        for (auto* declaration : scope->DeclarationList()) found.push_back(declaration);
      }
    }
    children.clear();
    node->AppendChildren(children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return found;
}

}  // namespace

const ostel::typesystem::TypeDescriptor* generator::builtInFirstAsked(const char* name) const {
  const std::size_t at = builtInTextSlot(name);
  auto& slot = builtInTypesByText[at].first == nullptr || builtInTypesByText[at ^ 1].first != nullptr
                   ? builtInTypesByText[at]
                   : builtInTypesByText[at ^ 1];
  const std::string_view wanted(name);
  for (const auto& [known, type] : builtInTypes) {
    if (known == wanted) {
      slot = {name, type};
      return type;
    }
  }
  const ostel::typesystem::TypeDescriptor* type = abstractSyntax->TypeRegistry()->BuiltInDataType(name);
  if (type == nullptr) return nullptr;
  builtInTypes.emplace_back(wanted, type);
  slot = {name, type};
  return type;
}

namespace {

// The slot of a label text: its size and its last eight bytes, where fresh labels differ.
std::size_t labelOperandSlot(const std::string& label, std::size_t slots) {
  std::uint64_t tail = 0;
  const std::size_t size = label.size();
  // Nearly every label is longer than a word: a copy of fixed size is one load, not a call.
  if (size >= sizeof tail) {
    std::memcpy(&tail, label.data() + (size - sizeof tail), sizeof tail);
  } else {
    std::memcpy(&tail, label.data(), size);
  }
  const std::uint64_t mixed = (tail ^ (static_cast<std::uint64_t>(size) << 59)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(mixed >> 40) & (slots - 1);
}

}  // namespace

// Out of line: the lookups that find their operand stay short.
[[gnu::noinline]] const qi::Address* generator::keepLiteral(keptLiteral& kept, const ostel::typesystem::TypeDescriptor* type,
                                          scalarKind kind, std::uint64_t bits, qi::Value&& value) {
  kept = {type, bits, kind, qi::NewLiteralAddress(arena, type, std::move(value))};
  return kept.operand;
}

const qi::Address* generator::literalOperand(const ostel::typesystem::TypeDescriptor* type, qi::Value&& value) {
  std::uint64_t bits = 0;
  scalarKind kind;
  if (const auto* integer = std::get_if<std::int64_t>(&value.data)) {
    kind = scalarKind::Integer;
    bits = static_cast<std::uint64_t>(*integer);
  } else if (const auto* flag = std::get_if<bool>(&value.data)) {
    kind = scalarKind::Boolean;
    bits = *flag ? 1 : 0;
  } else if (const auto* natural = std::get_if<std::uint64_t>(&value.data)) {
    kind = scalarKind::Natural;
    bits = *natural;
  } else if (const auto* real = std::get_if<double>(&value.data)) {
    kind = scalarKind::Real;
    bits = std::bit_cast<std::uint64_t>(*real);
  } else {
    return qi::NewLiteralAddress(arena, type, std::move(value));
  }
  keptLiteral& kept = literalSlot(type, kind, bits);
  if (kept.holds(type, kind, bits)) return kept.operand;
  return keepLiteral(kept, type, kind, bits, std::move(value));
}

const qi::Address* generator::labelLiteral(const std::string& label) {
  const qi::Address*& kept = labelOperands[labelOperandSlot(label, kLabelOperandSlots)];
  if (kept != nullptr) {
    const std::string* text = kept->Value.Text();
    if (text != nullptr && *text == label) return kept;
  }
  kept = qi::NewTextLiteralAddress(arena, builtIn("string"), label);
  return kept;
}

const qi::Address* generator::singleUseLabelLiteral(ast::Block* block) {
  // Every literal copy makes one: naming the operand's text in place spares making the name in a
  // string of its own and moving it twice to get it there.
  qi::Address* label = qi::NewTextLiteralAddress(arena, builtIn("string"), std::string());
  // The operand is new and ours alone; only its readers see it as read-only.
  block->AppendUniqueName(U'l', *const_cast<std::string*>(label->Value.Text()));
  return label;
}

const qi::Address* generator::newTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type) {
  // The generator's most frequent name: written straight into the operand's own string.
  qi::Address* temporary = qi::NewTemporaryAddress(arena, type);
  block->AppendUniqueName(U't', temporary->Name);
  temporary->TemporaryNumber = intermediateCode->NewTemporaryNumber();
  return temporary;
}

const qi::Address* generator::heldLiteralTemporary(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                                   qi::Value value, std::int64_t tokenIndex) {
  const qi::Address* label = singleUseLabelLiteral(block);
  const qi::Address* literal = literalOperand(type, std::move(value));
  const qi::Address* temporary = newTemporary(block, type);
  intermediateCode->AppendLiteralAddress(block->Id(), literal, label);
  return heldInstruction(block, qi::Operation::CopyLiteral, literal, label, temporary, {}, tokenIndex);
}

void generator::emitRuntimeCall(ast::Block*, std::int64_t function, const std::vector<const qi::Address*>& arguments,
                                const qi::Address* result, std::int64_t tokenIndex) {
  for (const qi::Address* argument : arguments) {
    intermediateCode->AppendInstruction(qi::Operation::Argument, argument, nullptr, nullptr, tokenIndex);
  }
  intermediateCode->AppendInstruction(qi::Operation::CallRuntime, integerLiteral("int64", function), nullptr, result,
                                      tokenIndex);
}

std::string generator::blockLeaveLabel(ast::Block* block) const {
  if (block->IsRootBlock()) {
    return options.BinaryKind == OutputKind::Library ? libraryRoutineName("init") + "_leave" : "main_leave";
  }
  return getIntermediateCodeNameFromAbstractSyntaxSymbol(block->Function()->Symbol()) + "_leave";
}

void generator::VisitBlock(ast::Block* block) {
  if (block->IsRootBlock()) {
    visitRootBlock(block);
  } else {
    visitNestedBlock(block);
  }
}

void generator::visitBlockDeclarations(ast::Block* block) {
  for (ast::Declaration* declaration : block->DeclarationScope()->DeclarationList()) {
    if (declaration->Kind() != ast::NodeKind::FunctionDeclaration) declaration->Accept(*this);
  }
  // Few blocks have statements that declare: the refusal pass has kept what they declare.
  if (statementScopesNoted) {
    // Only the refusal pass enters blocks into the table, so the list stays in place meanwhile.
    if (const std::vector<ast::Declaration*>* kept = statementScopeDeclarations.Find(block)) {
      for (ast::Declaration* declaration : *kept) declaration->Accept(*this);
    }
    return;
  }
  for (ast::Declaration* declaration : statementScopeDeclarationsOf(block)) declaration->Accept(*this);
}

void generator::visitBlockFunctions(ast::Block* block) {
  for (ast::Declaration* declaration : block->DeclarationScope()->DeclarationList()) {
    if (declaration->Kind() == ast::NodeKind::FunctionDeclaration) declaration->Accept(*this);
  }
}

void generator::visitRootBlock(ast::Block* block) {
  ast::Block* saved = currentRoutine;
  currentRoutine = block;
  intermediateCode->SetActiveSourceFile(1);
  auto main = intermediateCode->Lookup("main");
  main->Content()->AbstractSyntax->BlockIdentifier = block->Id();
  const bool program = options.BinaryKind == OutputKind::Program && options.CompilationKind == OutputKind::Program;
  const std::int64_t first = firstToken(block);
  if (program) {
    main->Content()->Function->Definition =
        intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral("main"), first);
    intermediateCode->AppendInstruction(qi::Operation::Prologue, labelLiteral("main"),
                                        integerLiteral("int32", block->Depth()), nullptr, first);
  }
  visitBlockDeclarations(block);
  if (options.BinaryKind == OutputKind::Library && ast::LibraryRootNeedsInitializer(block)) emitLibraryInitializer(block);
  if (program) {
    emitDefaultOrdinalFills(block);
    if (options.Multicore) {
      const qi::Address* count = heldLiteralTemporary(block, builtIn("int64"), qi::Value(options.CarrierCount), first);
      emitRuntimeCall(block, kTaskCarriersConfigure, {count}, nullptr, first);
    }
    emitLibraryInitializerCalls(block, block->Statement() != nullptr ? block->Statement()->Index() : first);
    setupTaskScopeSlot(block);
    prepareCallValueStreams(block);
    visitStatement(block->Statement());
    const std::int64_t last = lastToken(block);
    emitDeferredStatements(block, false, last);
    intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral("main_leave"), last);
    intermediateCode->AppendInstruction(qi::Operation::LoadReturnVariable, labelLiteral("main"),
                                        returnVariableAddress(block), nullptr, last);
    intermediateCode->AppendInstruction(qi::Operation::Epilogue, labelLiteral("main"), nullptr, nullptr, last);
  }
  currentRoutine = saved;
  visitBlockFunctions(block);
}

void generator::visitNestedBlock(ast::Block* block) {
  ast::FunctionDeclaration* function = block->Function();
  ast::Block* saved = currentRoutine;
  currentRoutine = block;
  intermediateCode->SetActiveSourceFile(function->SupplementIdentifier() >= 2 ? function->SupplementIdentifier() : 1);
  const std::string flat = getIntermediateCodeNameFromAbstractSyntaxSymbol(function->Symbol());
  auto symbol = intermediateCode->Lookup(flat);
  if (!symbol) RaiseInternalError(kExpectedIntermediateCodeSymbol, flat);
  std::string entry = flat;
  const bool libraryExport = options.BinaryKind == OutputKind::Library &&
                             (options.CompilationKind == OutputKind::Library || options.CompilationKind == OutputKind::Object);
  const bool programExport = options.BinaryKind == OutputKind::Program &&
                             (options.CompilationKind == OutputKind::Program || options.CompilationKind == OutputKind::Object);
  if (function->IsExportDeclaration() && (libraryExport || programExport)) {
    entry = ostel::platform::GlobalSymbolName(options.BinaryName, function->IdentifierName(), options.StringEncoding) +
            "," + flat;
  }
  const std::int64_t first = firstToken(block);
  symbol->Content()->Function->Definition =
      intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(entry), first);
  qi::Instruction* prologue = intermediateCode->AppendInstruction(
      qi::Operation::Prologue, labelLiteral(flat), integerLiteral("int32", block->Depth()), nullptr, first);
  if (Any(function->FunctionKind() & ast::FunctionKind::System)) prologue->SystemFunctionEntry = true;
  visitBlockDeclarations(block);
  deferState outerDefers = enterDeferState();
  taskBodyMayParkPending = false;
  emitDefaultOrdinalFills(block);
  setupFailureChannelSlot(block);
  setupTaskScopeSlot(block);
  setupTaskBodyPrologue(block);
  setupDeferOwner(block);
  emitBlockDescriptorHomes(block);
  emitByValueDynamicArrayParameterCopies(block);
  emitConformantBoundInitialization(block);
  std::optional<structGeneratorPlan> outerPlan = std::move(structGenerator);
  structGenerator.reset();
  if (function->IsGeneratorDeclaration()) {
    countGeneratorLowering(function->GeneratorLowering());
    if (function->GeneratorLowering() == 0) {
      structGenerator = planStructGenerator(block);
      emitStructGeneratorDispatch(block);
    }
  }
  prepareCallValueStreams(block);
  visitStatement(block->Statement());
  const std::int64_t last = lastToken(block);
  emitDeferredStatements(block, false, last);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(flat + "_leave"), last);
  emitDeferDrainLoop(block, last);
  if (structGenerator) emitStructGeneratorExit(block, last);
  structGenerator = std::move(outerPlan);
  if (function->IsFunction() && !function->IsGeneratorDeclaration()) {
    intermediateCode->AppendInstruction(qi::Operation::LoadReturnVariable, labelLiteral(flat),
                                        returnVariableAddress(block), nullptr, last);
  }
  intermediateCode->AppendInstruction(qi::Operation::Epilogue, labelLiteral(flat), failureChannelSlotAddress(block),
                                      nullptr, last);
  leaveDeferState(std::move(outerDefers));
  currentRoutine = saved;
  visitBlockFunctions(block);
}

void generator::countGeneratorLowering(ast::GeneratorLowering lowering) {
  if (lowering == 0) {
    ++codeGeneration.GeneratorsLoweredStruct;
    return;
  }
  ++codeGeneration.GeneratorsLoweredStackful;
  // The reasons in the order the counters list them, from the first.
  std::int64_t* const fallbacks[] = {
      &codeGeneration.GeneratorsFallbackDefers,  &codeGeneration.GeneratorsFallbackAddressOf,
      &codeGeneration.GeneratorsFallbackState,   &codeGeneration.GeneratorsFallbackEmitInLoop,
      &codeGeneration.GeneratorsFallbackSuspends, &codeGeneration.GeneratorsFallbackNested,
      &codeGeneration.GeneratorsFallbackOuter,   &codeGeneration.GeneratorsFallbackValueBound,
      &codeGeneration.GeneratorsFallbackFails,   &codeGeneration.GeneratorsFallbackElement};
  if (lowering >= 1 && lowering <= static_cast<ast::GeneratorLowering>(std::size(fallbacks))) ++*fallbacks[lowering - 1];
}

const qi::Address* generator::returnVariableAddress(ast::Block* block) {
  const qi::SymbolPtr& symbol = symbolOf(block->ReturnVariable());
  return variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Value);
}

void generator::VisitVariableDeclaration(ast::VariableDeclaration* node) {
  const qi::SymbolPtr& symbol = symbolOf(node);
  const std::int64_t blockId = blockOf(node)->Id();
  // The listed operands carry the numbers too: placement keeps the variables' locations by them.
  intermediateCode->AppendVariableAddress(blockId, variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Value));
  if (node->DataType()->Kind() == DataTypeKind::Tracked) {
    auto companion = intermediateCode->Lookup(symbol->Key() + ".id");
    if (!companion) RaiseInternalError(kExpectedIntermediateCodeSymbol, symbol->Key() + ".id");
    intermediateCode->AppendVariableAddress(blockId,
                                            variableAddressOf(arena, *companion, 0, qi::MemoryModifier::Value));
  }
}

void generator::VisitFunctionDeclaration(ast::FunctionDeclaration* node) {
  // A generic template produces nothing; its instances are declarations of their own.
  if (ast::HasTypeParameters(node)) return;
  if (node->Block() != nullptr) node->Block()->Accept(*this);
}

}  // namespace vorn::generator
