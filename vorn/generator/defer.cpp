// Defer ownership: the defer head and cell slot of a region-owning function, the heads that
// 'until' clauses name, the registrations on them, the typed drain containers whose cells the
// synthesized field-dispose procedures release, and the drain loop that runs at the function's
// leave label until the runtime's cleanup list is empty.
#include <algorithm>
#include <set>

#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::TypeDescriptor;

namespace {

// A head or cell slot is written at entry, read by the registrations and by the drain.
constexpr std::int64_t kDeferVariableUsage = 4;

}  // namespace

// Hands the generated name back through the parameter, since later code finds the variable by
// name. The zero is stored straight away, so nothing can read the slot before it has a value.
const qi::Address* generator::newDeferVariable(ast::Block* block, std::string& name, std::int64_t tokenIndex) {
  name = block->UniqueName(U'v');
  const qi::Address* variable = newHiddenVariable(block, name, builtIn("int64"), kDeferVariableUsage);
  const qi::Address* zero = emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  appendProjectedStoreInstruction(variable, qi::MemoryModifier::Value, nullptr, zero, nullptr, tokenIndex,
                                  qi::Operation::StoreVariable);
  return variable;
}

// Gives a region-owning function its two hidden variables. A non-empty deferHeadName is what later
// makes emitDeferDrainLoop produce a drain, so the names set here and the loop at the leave label
// belong together.
void generator::setupDeferOwner(ast::Block* block) {
  if (block->IsRootBlock() || !block->IsRegionOwner()) return;
  // A block without a statement has no body position to report, so its own index is used instead.
  const std::int64_t token = block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
  std::string head;
  newDeferVariable(block, head, token);
  // The map lets a nested routine find the head of an enclosing function by block, whereas
  // deferHeadName serves the function being lowered now.
  deferHeads[block] = regionHead{head, block};
  deferHeadName = head;
  std::string slot;
  newDeferVariable(block, slot, token);
  deferCellSlotName = slot;
}

// Walks outwards from the block around the node and returns the block of the nearest enclosing
// function with the given name. Inside a function inner nested in outer, 'until outer' gives
// outer's block and 'until inner' gives null. Null also comes back when the root block is reached
// without a match, so callers must handle it.
ast::Block* untilOwnerBlock(ast::Node* node, const std::string& name) {
  ast::Block* block = node->CurrentBlock();
  bool first = true;
  while (block != nullptr && !block->IsRootBlock()) {
    ast::FunctionDeclaration* function = block->Function();
    if (function == nullptr) return nullptr;
    // An 'until' that names its own function owns nothing beyond the activation itself.
    if (function->IdentifierName() == name) return first ? nullptr : block;
    first = false;
    block = function->CurrentBlock();
  }
  return nullptr;
}

// A missing 'until', one naming its own function, and an owner without a recorded head all end in
// stopVisit. The line after it dereferences the iterator, so stopVisit must not return. The
// owner's setupDeferOwner has to run before the nested routine's body is lowered, or its head is
// not found.
const qi::Address* generator::resolveDeferHeadAddress(ast::Node* node, ast::IdentifierUse* until,
                                                      std::int64_t tokenIndex) {
  ast::Block* owner = until != nullptr ? untilOwnerBlock(node, until->IdentifierName()) : nullptr;
  auto it = owner != nullptr ? deferHeads.find(owner) : deferHeads.end();
  if (it == deferHeads.end()) stopVisit(node);
  // The address is computed in the block of the node but refers to a variable of the owner, which
  // may lie further out, so both blocks are passed.
  return emitRegionHeadAddress(blockOf(node), it->second.name, it->second.block, tokenIndex);
}

void generator::emitActivationOwnedRegistration(ast::Node* node, ast::IdentifierUse* until, const qi::Address* cell,
                                                std::int64_t tokenIndex) {
  const qi::Address* head = resolveDeferHeadAddress(node, until, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::RegisterActivationOwned, head, cell, nullptr, tokenIndex);
}

// Registers a number instead of a cell, on the current function's own head. The number must be one
// that emitDeferDrainLoop compares against, and never 0, which the drain reads as an empty list.
void generator::emitActivationMarkerRegistration(ast::Block* block, std::int64_t marker,
                                                 const std::string& disposalName, std::int64_t tokenIndex) {
  const qi::Address* head = emitLoadDeferHeadAddress(block, deferHeadName, 0, tokenIndex);
  qi::Instruction* instruction = intermediateCode->AppendInstruction(
      qi::Operation::RegisterActivationMarker, head, integerLiteral("int64", marker), nullptr, tokenIndex);
  instruction->DeferredDisposalName = disposalName;
}

// A hit counts only if it is a function whose name equals the requested one exactly; otherwise the
// result is null.
ast::FunctionDeclaration* generator::findSynthesizedDisposeProcedure(const std::string& name) const {
  auto* function = ast::AsFunctionDeclaration(
      abstractSyntax->DeclarationScope()->LookupDeclarationByNameCurrent(name));
  return function != nullptr && function->IdentifierName() == name ? function : nullptr;
}

// The procedure is found purely by its name: a record Pair leads to "disposeFields_Pair". The
// prefix must therefore stay equal to the one used where these procedures are synthesized. Null
// means either that the type is no structure or that it has no such procedure.
ast::FunctionDeclaration* generator::findDisposeFieldsProcedureOf(const TypeDescriptor* type) const {
  const auto* record = type != nullptr ? ts::AsInterface<ts::StructureTypeDescriptor>(type) : nullptr;
  if (record == nullptr) return nullptr;
  return findSynthesizedDisposeProcedure("disposeFields_" + record->StructureName());
}

// The procedure is dereferenced without a test, so callers must pass one that was found. The
// argument instruction has to come directly before the call that consumes it.
void generator::emitFieldsReleaseCall(ast::Block* block, const qi::Address* cell, ast::FunctionDeclaration* procedure,
                                      std::int64_t tokenIndex) {
  qi::Instruction* argument =
      intermediateCode->AppendInstruction(qi::Operation::Argument, cell, nullptr, nullptr, tokenIndex);
  // The callee releases what the cell owns but never the cell itself.
  argument->BorrowedArgument = true;
  // The second operand is the number of nesting levels between caller and callee: a block at depth
  // 3 calling a procedure at depth 1 passes 2.
  intermediateCode->AppendInstruction(qi::Operation::Call,
                                      labelLiteral(getIntermediateCodeNameFromAbstractSyntaxSymbol(procedure->Symbol())),
                                      integerLiteral("int32", block->Depth() - procedure->Depth()), nullptr, tokenIndex);
}

// Yields a container only for an allocation of a structure type whose field-dispose procedure
// exists and has a symbol. The marker stays 0 here and is assigned by collectTypedDrainContainers,
// because it depends on the other containers of the block.
std::optional<typedDrainContainer> generator::typedDrainContainerOf(ast::AllocationExpression* allocation) const {
  const TypeDescriptor* type = allocation->Operand() != nullptr ? allocation->Operand()->DataType() : nullptr;
  const auto* record = type != nullptr ? ts::AsInterface<ts::StructureTypeDescriptor>(type) : nullptr;
  if (record == nullptr || !type->IsStructure()) return std::nullopt;
  ast::FunctionDeclaration* procedure = findDisposeFieldsProcedureOf(type);
  if (procedure == nullptr || !procedure->Symbol()) return std::nullopt;
  return typedDrainContainer{record->StructureName(), 0, getIntermediateCodeNameFromAbstractSyntaxSymbol(procedure->Symbol()),
                             procedure->Depth()};
}

const std::vector<ast::AllocationExpression*>& generator::untilAllocationsOwnedBy(ast::Block* block) {
  // One walk of the unit instead of one of every routine's whole subtree: the allocations whose
  // 'until' names an enclosing function, listed under the block that owns them in the unit's
  // pre-order. An owner encloses what it owns, so a block's list is its own subtree's pre-order.
  // While this process has made no allocation with 'until', none is in the tree: no walk at all.
  if (!untilAllocationsCollected && !ast::AnyUntilAllocationMade()) untilAllocationsCollected = true;
  // The lists are fixed by the first call, whether it walks or not, so allocations added to the
  // tree later do not appear. The first call must come after the tree is complete.
  if (!untilAllocationsCollected) {
    untilAllocationsCollected = true;
    // The children go straight onto the stack, turned round in place: the walk reads every node
    // of the unit, so no list is copied per node.
    std::vector<ast::Node*> pending{abstractSyntax};
    while (!pending.empty()) {
      ast::Node* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      if (node->Kind() == ast::NodeKind::AllocationExpression) {
        auto* allocation = static_cast<ast::AllocationExpression*>(node);
        if (allocation->Until() != nullptr) {
          // An allocation without an outer owner, such as one whose 'until' names its own
          // function, is left out of the lists.
          if (ast::Block* owner = untilOwnerBlock(allocation, allocation->Until()->IdentifierName())) {
            untilAllocations[owner].push_back(allocation);
          }
        }
      }
      const std::size_t first = pending.size();
      node->AppendChildren(pending);
      // The stack is popped from the back, so children A, B, C are turned into C, B, A and A is
      // visited first. Only the part from first onwards is reversed; the nodes already waiting
      // keep their order.
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
  }
  static const std::vector<ast::AllocationExpression*> none;
  // Looking up with find leaves the map without an empty entry for a block that owns nothing, and
  // the static empty vector gives such a block something to refer to.
  auto it = untilAllocations.find(block);
  return it == untilAllocations.end() ? none : it->second;
}

// Numbers the containers after the defer fragments: with two fragments the first container gets
// marker 3 and the next 4. The list of fragments must be final by now, since a fragment added
// later would take a number already given to a container.
const std::vector<typedDrainContainer>& generator::collectTypedDrainContainers(ast::Block* block) {
  std::vector<typedDrainContainer> containers;
  std::set<std::string> met;
  auto marker = static_cast<std::int64_t>(deferFragments.size());
  for (ast::AllocationExpression* allocation : untilAllocationsOwnedBy(block)) {
    auto container = typedDrainContainerOf(allocation);
    // Several allocations of one type share a container, because the type alone decides the
    // procedure. Skipped ones use up no marker, so the numbers stay consecutive.
    if (!container || !met.insert(container->typeName).second) continue;
    container->marker = ++marker;
    containers.push_back(*container);
  }
  return typedDrainContainers[block->Id()] = std::move(containers);
}

// Leaves the bool as the block's current expression result, which is where the following
// jumpConditional finds its condition. Nothing that sets another result may come between the two.
void generator::emitDrainComparison(ast::Block* block, const qi::Address* popped, std::int64_t marker,
                                    std::int64_t tokenIndex) {
  const qi::Address* value = emitMaterializedIntegerLiteral(block, marker, tokenIndex);
  const qi::Address* result = newTemporary(block, builtIn("bool"));
  storeExpressionResult(block, result);
  intermediateCode->AppendInstruction(qi::Operation::Equal, popped, value, result, tokenIndex);
}

// Releases one popped cell: the cell's value is read from the slot whose address the pop received,
// passed to the type's dispose procedure, and control returns to the loop for the next entry. The
// slot must be read before another pop.
void generator::emitTypedDrainFragment(ast::Block* block, const typedDrainContainer& container,
                                       const std::string& fragmentLabel, const std::string& loopLabel,
                                       std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(fragmentLabel),
                                      tokenIndex);
  const qi::Address* slot =
      qi::NewVariableAddress(arena, deferCellSlotName, int64, 0, qi::MemoryModifier::Value);
  const qi::Address* cell = heldInstruction(block, qi::Operation::LoadVariable, slot, nullptr, newTemporary(block, int64),
                                            {}, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::Argument, cell, nullptr, nullptr, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::Call, labelLiteral(container.calleeName),
                                      integerLiteral("int32", block->Depth() - container.calleeDepth), nullptr,
                                      tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(loopLabel), tokenIndex);
}

// Builds a loop that pops one entry per round and dispatches on the answer. With two defer
// fragments and one container, 0 leaves the loop, 1 and 2 run the fragments, 3 releases a typed
// cell, and each branch jumps back to pop again. A function without a defer head gets nothing.
void generator::emitDeferDrainLoop(ast::Block* block, std::int64_t tokenIndex) {
  if (deferHeadName.empty()) return;
  // Taken as a copy, so lowering the fragments' statements below cannot change the list while it
  // is in use.
  const std::vector<typedDrainContainer> containers = collectTypedDrainContainers(block);
  const std::string loop = block->UniqueName(U'l');
  const std::string exit = block->UniqueName(U'l');
  std::vector<std::string> fragmentLabels;
  // All labels are drawn first because the dispatch jumps to them before their branch targets are
  // emitted.
  for (std::size_t i = 0; i < deferFragments.size(); ++i) fragmentLabels.push_back(block->UniqueName(U'l'));
  std::vector<std::string> containerLabels;
  for (std::size_t i = 0; i < containers.size(); ++i) containerLabels.push_back(block->UniqueName(U'l'));
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(loop), tokenIndex);
  // Both addresses are loaded after the loop label and are therefore computed anew in every round.
  const qi::Address* head = emitLoadDeferHeadAddress(block, deferHeadName, 0, tokenIndex);
  const qi::Address* slot = emitLoadDeferHeadAddress(block, deferCellSlotName, 0, tokenIndex);
  const qi::Address* popped = newTemporary(block, builtIn("int64"));
  intermediateCode->AppendTemporaryAddress(block->Id(), popped);
  intermediateCode->AppendInstruction(qi::Operation::PopActivationCleanup, head, slot, popped, tokenIndex);
  emitDrainComparison(block, popped, 0, tokenIndex);
  jumpConditional(true, exit, tokenIndex);
  for (std::size_t k = 0; k < deferFragments.size(); ++k) {
    // Fragment k answers to k + 1, which keeps 0 free for the empty list.
    emitDrainComparison(block, popped, static_cast<std::int64_t>(k + 1), tokenIndex);
    jumpConditional(true, fragmentLabels[k], tokenIndex);
  }
  for (std::size_t i = 0; i < containers.size(); ++i) {
    emitDrainComparison(block, popped, containers[i].marker, tokenIndex);
    jumpConditional(true, containerLabels[i], tokenIndex);
  }
  // Any other answer ends the drain as an empty list would.
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(exit), tokenIndex);
  // Tells the lowering of the statements below that it is inside deferred code. A counter, unlike
  // a flag, returns to the outer value when such lowering nests.
  ++loweringDeferredStatements;
  for (std::size_t k = 0; k < deferFragments.size(); ++k) {
    ast::DeferStatement* fragment = deferFragments[k];
    // Label, statement and jump carry the fragment's own index, so they are attributed to the
    // defer statement and not to the function's leave position.
    intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(fragmentLabels[k]),
                                        fragment->Index());
    visitStatement(fragment->Statement());
    intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(loop), fragment->Index());
  }
  --loweringDeferredStatements;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    emitTypedDrainFragment(block, containers[i], containerLabels[i], loop, tokenIndex);
  }
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(exit), tokenIndex);
  // The fragments' own calls open their instances here, after every close of the exits.
  emitDeferredStreamCloses(block, tokenIndex);
}

}  // namespace vorn::generator
