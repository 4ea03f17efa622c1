// Generator instances and streams: the emit of a stackful generator body, the instance opened for
// a generator call with its arguments packed into words, the pull loop of a for-in over a stream,
// the close of an instance and the consumption of the failure its generator left behind; stream
// variables, their binds (a schedule-bound one starts a channel over the new instance) and their
// release when the function is left.
#include <unordered_set>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

constexpr std::int64_t kGeneratorSlot = runtimeId(RuntimeFunction::GeneratorSlot);
constexpr std::int64_t kGeneratorCurrentSlot = runtimeId(RuntimeFunction::GeneratorCurrentSlot);
constexpr std::int64_t kGeneratorPull = runtimeId(RuntimeFunction::GeneratorPull);
constexpr std::int64_t kGeneratorEmit = runtimeId(RuntimeFunction::GeneratorEmit);
constexpr std::int64_t kGeneratorClose = runtimeId(RuntimeFunction::GeneratorClose);
constexpr std::int64_t kGeneratorChannel = runtimeId(RuntimeFunction::GeneratorChannel);
constexpr std::int64_t kFailureTraceHop = runtimeId(RuntimeFunction::FailureTraceHop);

}  // namespace

const ts::StreamTypeDescriptor* generator::streamTypeOf(const TypeDescriptor* type) const {
  if (type == nullptr || type->Kind() != DataTypeKind::Stream) return nullptr;
  return static_cast<const ts::StreamTypeDescriptor*>(type);
}

const TypeDescriptor* generator::enclosingStreamElementType(ast::Block* block) const {
  if (block == nullptr || block->IsRootBlock() || block->Function() == nullptr) return nullptr;
  const auto* type = asFunctionType(block->Function()->DataType());
  if (type == nullptr || !type->IsGenerator()) return nullptr;
  const ts::StreamTypeDescriptor* stream = streamTypeOf(type->ReturnType());
  return stream != nullptr ? stream->ElementType() : nullptr;
}

void generator::VisitEmitStatement(ast::EmitStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t token = statement->Index();
  if (statement->Value() == nullptr) RaiseInternalError(kUnexpectedResult);
  statement->Value()->Accept(*this);
  const qi::Address* value = loadExpressionResult();
  const TypeDescriptor* element = enclosingStreamElementType(block);
  if (element != nullptr && !value->DataType->Equal(element)) value = heldCastTemporary(block, value, element, token);
  if (structGenerator) {
    emitStructGeneratorEmit(statement, block, value);
    return;
  }
  const qi::Address* slot = runtimeCallResult(block, kGeneratorCurrentSlot, {}, pointerTo(value->DataType), token);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr,
                                      cloneSelectionBaseAddress(slot, qi::MemoryModifier::Indirect, nullptr), token);
  emitRuntimeCall(block, kGeneratorEmit, {}, nullptr, token);
  // The body resumes here at the next pull, or at the close, whose event leaves it.
  emitTaskCancellationDelivery(block, token);
}

const qi::Address* generator::generatorOpenInstanceFor(ast::IdentifierUse* call, ast::Block* block,
                                                       const TypeDescriptor* elementType,
                                                       const TypeDescriptor* instanceType, std::int64_t tokenIndex) {
  auto* function = call != nullptr ? ast::AsFunctionDeclaration(call->Declaration()) : nullptr;
  if (function == nullptr || !function->IsGeneratorDeclaration()) {
    RaiseInternalError(kExpectedAbstractSyntaxSymbol, call != nullptr ? call->String() : "none");
  }
  const std::string& name = getIntermediateCodeNameFromAbstractSyntaxSymbol(function->Symbol());
  // A state-record body takes its record, not argument words: opened as an instance it would read
  // the words as its record.
  if (function->GeneratorLowering() == 0) RaiseInternalError(kStateRecordOpenedAsInstance, name);
  const qi::Address* record = packArgumentWords(block, call, {elementType->Size()}, tokenIndex);
  const qi::Address* address = emitTemporaryAddress(block, record, tokenIndex);
  const qi::Address* instance = newTemporary(block, instanceType);
  registerTemporary(block, instance);
  intermediateCode->AppendInstruction(qi::Operation::GeneratorOpen, labelLiteral(name), address, instance, tokenIndex);
  return instance;
}

const qi::Address* generator::generatorOpenInstance(ast::ForInStatement* statement, ast::Block* block,
                                                    const TypeDescriptor* elementType,
                                                    const TypeDescriptor* instanceType) {
  ast::IdentifierUse* call = asIdentifierUse(statement->Container());
  if (call == nullptr) RaiseInternalError(kUnexpectedResult);
  return generatorOpenInstanceFor(call, block, elementType, instanceType, statement->Index());
}

void generator::forInStreamPull(ast::Block* block, const qi::Address* instance, const TypeDescriptor* instanceType,
                                const std::string& exit, std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* handle = forInHiddenLoad(block, instance, instanceType, tokenIndex);
  const qi::Address* pulled = runtimeCallResult(block, kGeneratorPull, {handle}, int64, tokenIndex);
  const qi::Address* zero = heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), tokenIndex);
  const qi::Address* ended =
      heldInstruction(block, qi::Operation::Equal, pulled, zero, newTemporary(block, builtIn("bool")), {}, tokenIndex);
  jumpOnTest(qi::Operation::JumpEqual, ended, exit, tokenIndex);
}

void generator::forInStreamElement(ast::Block* block, const qi::Address* instance, const TypeDescriptor* instanceType,
                                   const TypeDescriptor* elementType, const qi::Address* target,
                                   std::int64_t tokenIndex) {
  const qi::Address* handle = forInHiddenLoad(block, instance, instanceType, tokenIndex);
  const qi::Address* slot = runtimeCallResult(block, kGeneratorSlot, {handle}, pointerTo(elementType), tokenIndex);
  const qi::Address* element =
      heldInstruction(block, qi::Operation::LoadVariable,
                      cloneSelectionBaseAddress(slot, qi::MemoryModifier::Indirect, nullptr), nullptr,
                      newTemporary(block, elementType), {}, tokenIndex);
  const TypeDescriptor* targetType = target->DataType;
  if (targetType != nullptr && !targetType->Equal(elementType)) {
    element = castUnlessOfType(block, element, targetType, tokenIndex);
  }
  appendProjectedStoreInstruction(target, qi::MemoryModifier::Value, nullptr, element, nullptr, tokenIndex,
                                  qi::Operation::StoreVariable);
}

void generator::emitStreamClose(const qi::Address* instance, const TypeDescriptor* instanceType, ast::Block* block,
                                std::int64_t tokenIndex) {
  const qi::Address* handle = forInHiddenLoad(block, instance, instanceType, tokenIndex);
  emitRuntimeCall(block, kGeneratorClose, {handle}, nullptr, tokenIndex);
  const qi::Address* none = heldLiteralTemporary(block, instanceType, qi::Value(std::uint64_t{0}), tokenIndex);
  appendProjectedStoreInstruction(instance, qi::MemoryModifier::Value, nullptr, none, nullptr, tokenIndex,
                                  qi::Operation::StoreVariable);
}

const qi::Address* generator::streamFailureWord(ast::Block* block, const qi::Address* instance,
                                                const TypeDescriptor* instanceType, std::int64_t tokenIndex) {
  const qi::Address* handle = forInHiddenLoad(block, instance, instanceType, tokenIndex);
  return runtimeCallResult(block, kGeneratorChannel, {handle}, builtIn("int32"), tokenIndex);
}

void generator::lowerStreamConsumption(ast::ConsumptionKind kind, ast::IdentifierUse* binding,
                                       ast::Statement* handler, ast::Block* block, const qi::Address* word,
                                       std::int64_t tokenIndex) {
  if (kind == ast::ConsumptionKind::ConsumptionContinue) return;
  const TypeDescriptor* int32 = builtIn("int32");
  const std::string skip = block->UniqueName(U'l');
  const qi::Address* zero = heldLiteralTemporary(block, int32, qi::Value(std::int64_t{0}), tokenIndex);
  const qi::Address* none =
      heldInstruction(block, qi::Operation::Equal, word, zero, newTemporary(block, builtIn("bool")), {}, tokenIndex);
  jumpOnTest(qi::Operation::JumpEqual, none, skip, tokenIndex);
  if (kind == ast::ConsumptionKind::ConsumptionHandler) {
    emitOnFailHandler(block, word, binding, handler, tokenIndex);
  } else {
    emitFailureTraceRecord(block, kFailureTraceHop, tokenIndex);
    const qi::Address* slot = failureChannelSlotAddress(block);
    if (slot == nullptr) RaiseInternalError(kExpectedIntermediateCodeSymbol, blockLeaveLabel(block));
    intermediateCode->AppendInstruction(qi::Operation::StoreVariable, word, nullptr, slot, tokenIndex);
    emitDeferredStatements(block, true, tokenIndex);
    jumpTo(blockLeaveLabel(block), tokenIndex);
  }
  branchTargetAt(skip, tokenIndex);
}

void generator::generateForInStream(ast::ForInStatement* statement, ast::Block* block, const qi::Address* control) {
  const std::int64_t token = statement->Index();
  ast::IdentifierUse* container = asIdentifierUse(statement->Container());
  const ts::StreamTypeDescriptor* stream = streamTypeOf(statement->Container()->DataType());
  if (container == nullptr || stream == nullptr || container->Declaration() == nullptr) {
    RaiseInternalError(kUnexpectedResult);
  }
  const ast::NodeKind named = container->Declaration()->Kind();
  if (named == ast::NodeKind::VariableDeclaration || named == ast::NodeKind::ParameterDeclaration) {
    generateForInStreamVariable(statement, block, control);
    return;
  }
  auto* function = ast::AsFunctionDeclaration(container->Declaration());
  if (function != nullptr && function->GeneratorLowering() == 0) {
    generateForInStructGenerator(statement, block, control, function);
    return;
  }
  const TypeDescriptor* element = stream->ElementType();
  const TypeDescriptor* instanceType = pointerTo(element);
  const auto [head, next, exit] = takeLoopLabels(block);
  const qi::Address* instance = forInHiddenVariable(block, instanceType);
  appendProjectedStoreInstruction(instance, qi::MemoryModifier::Value, nullptr,
                                  generatorOpenInstance(statement, block, element, instanceType), nullptr, token,
                                  qi::Operation::StoreVariable);
  openStreams.push_back({instance, instanceType, block});
  auto pullAndLoad = [&](const std::string& to) {
    forInStreamPull(block, instance, instanceType, to, token);
    forInStreamElement(block, instance, instanceType, element, control, token);
  };
  forInLoopShape(statement, pullAndLoad, [] {}, head, next, exit);
  openStreams.pop_back();
  const bool readsFailure = statement->Consumption() != ast::ConsumptionKind::ConsumptionNone && stream->FailsDomain() != nullptr;
  const qi::Address* word = readsFailure ? streamFailureWord(block, instance, instanceType, token) : nullptr;
  emitStreamClose(instance, instanceType, block, token);
  if (word != nullptr) {
    lowerStreamConsumption(statement->Consumption(), statement->HandlerBinding(), statement->HandlerStatement(), block,
                           word, token);
  }
}

void generator::emitOpenStreamCloses(ast::Block* block, std::size_t depth, std::int64_t tokenIndex) {
  for (std::size_t i = openStreams.size(); i > depth; --i) {
    const openStream& open = openStreams[i - 1];
    emitStreamClose(open.instance, open.instanceType, block, tokenIndex);
  }
}

void generator::lowerGeneratorCallValue(ast::IdentifierUse* use) {
  ast::Block* block = blockOf(use);
  const std::int64_t token = use->Index();
  const ts::StreamTypeDescriptor* stream = streamTypeOf(use->DataType());
  if (stream == nullptr) RaiseInternalError(kUnexpectedResult);
  const TypeDescriptor* instanceType = pointerTo(stream->ElementType());
  // The call site's own place: a site passed again (in a loop) closes what it opened before. The
  // routine's sites have theirs from before its body was lowered; a site met only here (lowered
  // for another routine than the one that walked it) gets one now.
  const qi::Address* place = nullptr;
  if (auto made = callValuePlaces.find(use); made != callValuePlaces.end() && made->second.block == block) {
    place = made->second.instance;
  } else {
    place = forInHiddenVariable(block, instanceType);
    frameStreams[block->Id()].push_back({place, instanceType, block});
    if (loweringDeferredStatements > 0) deferredFrameStreams[block->Id()].push_back({place, instanceType, block});
  }
  emitStreamClose(place, instanceType, block, token);
  const qi::Address* instance = generatorOpenInstanceFor(use, block, stream->ElementType(), instanceType, token);
  appendProjectedStoreInstruction(place, qi::MemoryModifier::Value, nullptr, instance, nullptr, token,
                                  qi::Operation::StoreVariable);
  restoreExpressionResult(instance);
}

void generator::prepareCallValueStreams(ast::Block* block) {
  if (block->Statement() == nullptr) return;
  // The calls a for-in pulls, a bind stores or a schedule starts open their instances elsewhere;
  // their arguments may still be calls used as values. A parent comes before its children here,
  // and each node carries whether it stands inside a defer statement.
  std::unordered_set<const ast::Node*> elsewhere;
  std::vector<std::pair<ast::Node*, bool>> pending{{block->Statement(), false}};
  std::vector<ast::Node*> children;
  while (!pending.empty()) {
    auto [node, deferred] = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    // A nested routine's calls belong to its own frame.
    if (node->Kind() == ast::NodeKind::Block || node->Kind() == ast::NodeKind::FunctionDeclaration) continue;
    switch (node->Kind()) {
      case ast::NodeKind::ForInStatement:
        elsewhere.insert(static_cast<ast::ForInStatement*>(node)->Container());
        break;
      case ast::NodeKind::AssignmentStatement:
        elsewhere.insert(static_cast<ast::AssignmentStatement*>(node)->Expression());
        break;
      case ast::NodeKind::ScheduleStatement:
        elsewhere.insert(static_cast<ast::ScheduleStatement*>(node)->Task());
        break;
      case ast::NodeKind::DeferStatement:
        deferred = true;
        break;
      default:
        break;
    }
    if (auto* use = asIdentifierUse(node); use != nullptr && elsewhere.count(use) == 0 &&
                                           Any(use->IdentifierKind() & (ast::IdentifierKind::Signature |
                                                                        ast::IdentifierKind::Function |
                                                                        ast::IdentifierKind::Procedure))) {
      auto* function = ast::AsFunctionDeclaration(use->Declaration());
      const ts::StreamTypeDescriptor* stream = streamTypeOf(use->DataType());
      if (function != nullptr && function->IsGeneratorDeclaration() && stream != nullptr &&
          callValuePlaces.count(use) == 0) {
        const TypeDescriptor* instanceType = pointerTo(stream->ElementType());
        const openStream made{forInHiddenVariable(block, instanceType), instanceType, block};
        callValuePlaces.emplace(use, made);
        frameStreams[block->Id()].push_back(made);
        if (deferred) deferredFrameStreams[block->Id()].push_back(made);
      }
    }
    children.clear();
    node->AppendChildren(children);
    if (auto* owner = ast::AsScopeOwner(node)) {
      if (auto* scope = owner->DeclarationScope()) {
        for (auto* declaration : scope->DeclarationList()) children.push_back(declaration);
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, deferred);
  }
}

void generator::emitStreamPlaceCloses(const std::unordered_map<std::int64_t, std::vector<openStream>>& byBlock,
                                      ast::Block* block, std::int64_t tokenIndex) {
  auto found = byBlock.find(block->Id());
  if (found == byBlock.end()) return;
  // Copied: a close never opens, but the list must not move under the walk.
  const std::vector<openStream> opened = found->second;
  for (auto it = opened.rbegin(); it != opened.rend(); ++it) emitStreamClose(it->instance, it->instanceType, block, tokenIndex);
}

void generator::emitCallValueCloses(ast::Block* block, std::int64_t tokenIndex) {
  emitStreamPlaceCloses(frameStreams, block, tokenIndex);
}

void generator::emitDeferredStreamCloses(ast::Block* block, std::int64_t tokenIndex) {
  emitStreamPlaceCloses(deferredFrameStreams, block, tokenIndex);
  if (deferredStreamBinds.count(block->Id()) != 0) emitStreamVariableCloses(block, tokenIndex);
}

void generator::emitStreamReleases(ast::Block* block, std::int64_t tokenIndex) {
  emitOpenStreamCloses(block, 0, tokenIndex);
  emitCallValueCloses(block, tokenIndex);
  emitStreamVariableCloses(block, tokenIndex);
}

}  // namespace vorn::generator
