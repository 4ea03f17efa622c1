// Generator lowering: each generator of the unit is lowered either as a state record (kind 0:
// its state lives in an instance record and each emit is a resume point) or, as the fallback, on
// a stack of its own; the stamp names the first reason found for the fallback. Both walks keep
// their own stacks, so deep nesting and long call chains cost no native stack.
#include <unordered_map>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;

namespace {

// The reasons for the stackful lowering, in the order they are tested.
enum generatorLowering : ast::GeneratorLowering {
  kStateRecord = 0,
  kDefers = 1,
  kAddressOf = 2,
  kState = 3,
  kEmitInLoop = 4,
  kSuspends = 5,
  kNested = 6,
  kOuter = 7,
  kValueBound = 8,
  kFails = 9,
  kElement = 10,
};

// Per function, whether calling it may suspend; shared by every generator of one run.
using suspensionMemo = staticAnalysis::suspensionMemoTable;

const ts::FunctionTypeDescriptor* FunctionTypeOf(const ast::Declaration* declaration) {
  return declaration != nullptr ? ts::AsInterface<ts::FunctionTypeDescriptor>(declaration->DataType()) : nullptr;
}

bool IsConcurrentBlock(const ast::Node* node) {
  return node->Kind() == NodeKind::CompoundStatement && static_cast<const ast::CompoundStatement*>(node)->IsConcurrent();
}

void PushChildren(ast::Node* node, std::vector<ast::Node*>& pending) {
  const auto children = node->Children();
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    if (*child != nullptr) pending.push_back(*child);
  }
}

enum class suspension { No, Yes, Body };

// What a use's own callee says: suspends by its type, or is a unit function whose body decides
// (answered from the memo when it is there). A call renamed to a generic instance is judged by
// the instance.
suspension DirectSuspension(ast::IdentifierUse* use, const suspensionMemo& memo, ast::FunctionDeclaration*& callee) {
  ast::Declaration* declaration = use->Declaration();
  const ts::FunctionTypeDescriptor* type = FunctionTypeOf(declaration);
  if (type == nullptr) return suspension::No;
  if (type->MayPark() || type->IntrinsicKind() == ts::IntrinsicKind::Yield || type->MaySuspend()) {
    return suspension::Yes;
  }
  if (declaration->Kind() != NodeKind::FunctionDeclaration) return suspension::No;
  auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
  if (ast::HasTypeParameters(function)) {
    auto instance = calleeDeclaration(use);
    if (!instance || ast::HasTypeParameters(*instance)) return suspension::No;
    function = *instance;
  }
  auto known = memo.find(function);
  if (known != memo.end()) return known->second ? suspension::Yes : suspension::No;
  if (function->Block() == nullptr || function->Block()->Statement() == nullptr) return suspension::No;
  callee = function;
  return suspension::Body;
}

// Whether calling the use may suspend: its callee's type says so, or the callee's body opens a
// concurrent block, schedules, or calls something that may suspend. A function is entered as not
// suspending before its body is walked, so a cycle of calls counts as not suspending.
bool CalleeSuspends(ast::IdentifierUse* use, suspensionMemo& memo) {
  ast::FunctionDeclaration* callee = nullptr;
  const suspension direct = DirectSuspension(use, memo, callee);
  if (direct != suspension::Body) return direct == suspension::Yes;
  struct frame {
    ast::FunctionDeclaration* function;
    std::vector<ast::Node*> pending;
    ast::IdentifierUse* caller;
  };
  std::vector<frame> frames;
  memo[callee] = false;
  frames.push_back({callee, {callee->Block()->Statement()}, nullptr});
  while (!frames.empty()) {
    if (frames.back().pending.empty()) {
      // The body ends without a suspension: the caller's use goes on with its arguments.
      ast::IdentifierUse* caller = frames.back().caller;
      frames.pop_back();
      if (frames.empty()) return false;
      PushChildren(caller, frames.back().pending);
      continue;
    }
    ast::Node* node = frames.back().pending.back();
    frames.back().pending.pop_back();
    bool suspends = IsConcurrentBlock(node) || node->Kind() == NodeKind::ScheduleStatement;
    if (!suspends && node->Kind() == NodeKind::IdentifierUse) {
      auto* inner = static_cast<ast::IdentifierUse*>(node);
      ast::FunctionDeclaration* next = nullptr;
      const suspension found = DirectSuspension(inner, memo, next);
      if (found == suspension::Body) {
        memo[next] = false;
        frames.push_back({next, {next->Block()->Statement()}, inner});
        continue;
      }
      suspends = found == suspension::Yes;
    }
    if (suspends) {
      // Each function on the chain reaches this suspension through the next one's call.
      for (const auto& open : frames) memo[open.function] = true;
      return true;
    }
    PushChildren(node, frames.back().pending);
  }
  return false;
}

// The first reason the statements give, in pre-order; only for-in bodies count as loops.
ast::GeneratorLowering ClassifyGeneratorStatements(ast::Node* body, suspensionMemo& memo) {
  std::vector<std::pair<ast::Node*, std::int64_t>> pending;
  if (body != nullptr) pending.emplace_back(body, 0);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    switch (node->Kind()) {
      case NodeKind::DeferStatement:
        return kDefers;
      case NodeKind::MemoryOperation:
        if (static_cast<ast::MemoryOperation*>(node)->Operator() == ast::MemoryOperator::AddressOf) return kAddressOf;
        break;
      case NodeKind::EmitStatement:
        if (depth > 0) return kEmitInLoop;
        break;
      case NodeKind::ForInStatement: {
        auto* loop = static_cast<ast::ForInStatement*>(node);
        // The container first, at this depth; then the body, one loop deeper.
        if (loop->Statement() != nullptr) pending.emplace_back(loop->Statement(), depth + 1);
        if (loop->Container() != nullptr) pending.emplace_back(loop->Container(), depth);
        continue;
      }
      case NodeKind::CompoundStatement:
        if (IsConcurrentBlock(node)) return kSuspends;
        break;
      case NodeKind::ScheduleStatement:
        return kSuspends;
      case NodeKind::IdentifierUse:
        if (CalleeSuspends(static_cast<ast::IdentifierUse*>(node), memo)) return kSuspends;
        break;
      default:
        break;
    }
    const auto children = node->Children();
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (*child != nullptr) pending.emplace_back(*child, depth);
    }
  }
  return kStateRecord;
}

bool IsOrdinalType(const TypeDescriptor* type) { return type != nullptr && type->IsOrdinal(); }

// A generator's return variable holds nothing: its elements leave through emit.
bool IsReturnVariable(const ast::Declaration* declaration) {
  const auto* variable = static_cast<const ast::VariableDeclaration*>(declaration);
  return Any(variable->VariableKind() & ast::VariableKind::Return);
}

}  // namespace

ast::GeneratorLowering staticAnalysis::classifyGeneratorBody(ast::FunctionDeclaration* generator,
                                                              suspensionMemoTable& memo) const {
  if (valueBoundGenerators->count(generator) != 0) return kValueBound;
  if (valueBoundSpecializations->count(generator->IdentifierName()) != 0) return kValueBound;
  const ts::FunctionTypeDescriptor* type = FunctionTypeOf(generator);
  if (type != nullptr && type->FailsDomain() != nullptr) return kFails;
  if (type != nullptr) {
    const auto* stream = ts::AsInterface<ts::StreamTypeDescriptor>(type->ReturnType());
    if (stream != nullptr && stream->ElementType() != nullptr && ts::IsAggregateType(stream->ElementType())) {
      return kElement;
    }
  }
  if (!generator->IsRootDeclaration()) return kOuter;
  for (ast::ParameterDeclaration* parameter : generator->Parameters()) {
    if (parameter != nullptr && !IsOrdinalType(parameter->DataType())) return kState;
  }
  ast::Block* body = generator->Block();
  if (body == nullptr) return kStateRecord;
  for (ast::Declaration* declaration : body->DeclarationScope()->Declarations()) {
    if (declaration == nullptr) continue;
    if (declaration->Kind() == NodeKind::VariableDeclaration && !IsReturnVariable(declaration) &&
        !IsOrdinalType(declaration->DataType())) {
      return kState;
    }
    if (declaration->Kind() == NodeKind::FunctionDeclaration) return kNested;
  }
  return ClassifyGeneratorStatements(body->Statement(), memo);
}

void staticAnalysis::classifyGeneratorLowerings() {
  ast::DeclarationMemo declarations;
  suspensionMemoTable memo;
  for (ast::FunctionDeclaration* function : collectFunctionDeclarations(abstractSyntax)) {
    const ts::FunctionTypeDescriptor* type = FunctionTypeOf(function);
    if (type == nullptr || !type->IsGenerator()) continue;
    if (ast::HasTypeParameters(function)) continue;
    function->StampGeneratorLowering(classifyGeneratorBody(function, memo));
  }
}

}  // namespace vorn::analyzer
