// Synchronized marks: a statement that touches shared cells takes the locks of its chain, owner by
// owner, before it runs and gives them back after, last first; a jump that leaves it early gives
// back those of every mark it crosses. The locks are planted in both tasking classes: a marked
// statement may call a function whose loop reaches a safepoint, and the runtime keeps the carrier
// there only while the thread counts a mark, so a single-core unit counts them too.
#include "ostel/platform/runtime.h"
#include "vorn/ast/node.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace {

constexpr std::int64_t kScopeRecordWords = 8;
constexpr std::int64_t kLockAcquire = runtimeId(ostel::platform::RuntimeFunction::TaskScopeLockAcquire);
constexpr std::int64_t kLockRelease = runtimeId(ostel::platform::RuntimeFunction::TaskScopeLockRelease);

}  // namespace

void generator::visitStatement(ast::Statement* statement) {
  if (statement == nullptr) return;
  const bool marked = emitMarkEntry(blockOf(statement), statement);
  statement->Accept(*this);
  if (marked) emitMarkExit(blockOf(statement), statement);
}

const qi::Address* generator::heldScopeHeadAddress(ast::Block* block, std::int64_t ownerDepth, std::int64_t tokenIndex) {
  // Outside a program's main unit depth 0 is the process: its lock is the runtime's own.
  if (ownerDepth == 0 && !mainUnit()) return emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  ast::Block* owner = block;
  while (owner != nullptr && owner->Depth() > ownerDepth) owner = ast::searchBlock(owner, ast::BlockSearchMode::CurrentBlock);
  auto found = owner != nullptr && owner->Depth() == ownerDepth ? taskScopeSlots.find(owner->Id()) : taskScopeSlots.end();
  if (found == taskScopeSlots.end()) RaiseInternalError(kNoScopeHeadAtOwnerDepth, ownerDepth);
  const ostel::typesystem::TypeDescriptor* words = taskWordArrayType(block, kScopeRecordWords);
  qi::Address* record =
      qi::NewVariableAddress(arena, found->second->Name, words, block->Depth() - ownerDepth, qi::MemoryModifier::Address);
  record->TemporaryNumber = found->second->TemporaryNumber;
  return heldInstruction(block, qi::Operation::LoadVariable, record, nullptr, newTemporary(block, pointerTo(words)),
                         {}, tokenIndex);
}

bool generator::emitMarkEntry(ast::Block* block, ast::Statement* statement) {
  if (!statement->Synchronized() || statement->SharedLockChain().empty()) return false;
  const std::int64_t token = statement->Index();
  const auto& chain = statement->SharedLockChain();
  for (const ast::SharedLockLink& link : chain) {
    const qi::Address* owner = heldScopeHeadAddress(block, link.OwnerDepth, token);
    const qi::Address* write = heldLiteralTemporary(block, builtIn("int64"), qi::Value(std::int64_t{link.Write ? 1 : 0}), token);
    emitRuntimeCall(block, kLockAcquire, {owner, write}, nullptr, token);
  }
  openMarks.push_back({statement, chain, block});
  return true;
}

void generator::emitMarkExit(ast::Block* block, ast::Statement* statement) {
  if (openMarks.empty()) RaiseInternalError(kUnexpectedResult);
  const openMark mark = std::move(openMarks.back());
  openMarks.pop_back();
  emitMarkReleases(block, mark.chain, statement->Index());
}

void generator::emitMarkReleases(ast::Block* block, const std::vector<ast::SharedLockLink>& chain,
                                 std::int64_t tokenIndex) {
  for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
    emitRuntimeCall(block, kLockRelease, {heldScopeHeadAddress(block, link->OwnerDepth, tokenIndex)}, nullptr, tokenIndex);
  }
}

void generator::emitOpenMarkReleases(ast::Block* block, std::size_t depth, std::int64_t tokenIndex) {
  for (std::size_t i = openMarks.size(); i > depth; --i) emitMarkReleases(block, openMarks[i - 1].chain, tokenIndex);
}

}  // namespace vorn::generator
