// The traversal the tree passes share: which children of a node each pass visits, in which
// order, and the post-order walk over them with a stack of its own.
#include "vorn/analyzer/tree_passes.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "ostel/symbols/symbols.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

// The marks of the last walk that left marks: its number, and the lookup generation it ended in.
// A walk that finishes a node whose subtree holds nothing folding acts on marks it with the
// number; folding skips a subtree so marked, as long as no parent link has changed since that
// walk ended (a change moves the lookup generation).
thread_local std::uint32_t markingWalk = 0;
thread_local std::uint32_t markedWalk = 0;
thread_local std::uint64_t markedGeneration = 0;
std::atomic<std::uint32_t> walkNumbers{0};

// The kinds folding acts on: a subtree holding one of them is never marked settled.
constexpr std::uint64_t kFoldedKinds =
    kindBit(NodeKind::ArithmeticOperation) | kindBit(NodeKind::UnaryArithmeticOperation) |
    kindBit(NodeKind::ComparisonOperation) | kindBit(NodeKind::LogicalOperation) |
    kindBit(NodeKind::UnaryLogicalOperation) | kindBit(NodeKind::ConversionOperation) |
    kindBit(NodeKind::SetConstructorExpression);
// A constant declaration is entered by folding alone, so the marking walks never finish what it
// holds: it is never settled either.
constexpr std::uint64_t kNeverSettled = kFoldedKinds | kindBit(NodeKind::ConstantDeclaration);

bool Has(std::uint64_t kinds, NodeKind kind) { return (kinds >> static_cast<unsigned>(kind)) & 1U; }

// The operations that are constant only when every operand is: one operand known not to be
// constant makes them so too, and then folding's visit of them never folds anything.
constexpr std::uint64_t kConstantWhenAllOperandsAre =
    kindBit(NodeKind::ArithmeticOperation) | kindBit(NodeKind::UnaryArithmeticOperation) |
    kindBit(NodeKind::ComparisonOperation) | kindBit(NodeKind::LogicalOperation) |
    kindBit(NodeKind::UnaryLogicalOperation);
// The nodes that are not constant when their first operand (the value, the selected base) is not.
constexpr std::uint64_t kConstantOnlyWithFirstOperand =
    kindBit(NodeKind::ConversionOperation) | kindBit(NodeKind::SelectionOperation);
// The folded kinds whose visit does nothing once they are known not to be constant; such a node
// can be settled like any other.
constexpr std::uint64_t kSettledWhenNotConstant = kConstantWhenAllOperandsAre | kindBit(NodeKind::ConversionOperation);

// A leaf no pass acts on: a literal, a field payload, an identifier use without arguments. The
// walk passes over it without a visit; it holds nothing for folding.
bool IsInertLeaf(const ast::Node* node) {
  switch (node->Kind()) {
    case NodeKind::LiteralUse:
    case NodeKind::FieldPayload:
      return true;
    case NodeKind::IdentifierUse:
      return static_cast<const ast::IdentifierUse*>(node)->Arguments().empty();
    default:
      return false;
  }
}

// Where appendTraversalChildren puts the children: a caller's list.
class listSink {
 public:
  explicit listSink(std::vector<ast::Node*>& out) : out_(out) {}
  void push_back(ast::Node* node) { out_.push_back(node); }
  template <class T>
  void append(const std::vector<T*>& nodes) {
    for (T* node : nodes) out_.push_back(node);
  }
  void appendChildrenOf(ast::Node* node) { node->AppendChildren(out_); }

 private:
  std::vector<ast::Node*>& out_;
};

// The walk's own stack: room is made once per list, and entries are then written without a check.
class nodeStack {
 public:
  nodeStack() { grow(256); }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  ast::Node** data() { return data_.get(); }
  ast::Node*& back() { return data_[size_ - 1]; }
  ast::Node*& operator[](std::size_t i) { return data_[i]; }
  void shrink(std::size_t size) { size_ = size; }
  void push_back(ast::Node* node) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = node;
  }
  template <class T>
  void append(const std::vector<T*>& nodes) {
    const std::size_t count = nodes.size();
    if (capacity_ - size_ < count) grow(count);
    ast::Node** out = data_.get() + size_;
    for (std::size_t i = 0; i < count; ++i) out[i] = nodes[i];
    size_ += count;
  }
  // The kinds without a case of their own list their children through the node.
  void appendChildrenOf(ast::Node* node) {
    scratch_.clear();
    node->AppendChildren(scratch_);
    append(scratch_);
  }

 private:
  void grow(std::size_t more) {
    const std::size_t capacity = std::max(capacity_ * 2, size_ + more);
    auto data = std::make_unique<ast::Node*[]>(capacity);
    std::copy(data_.get(), data_.get() + size_, data.get());
    data_ = std::move(data);
    capacity_ = capacity;
  }
  std::unique_ptr<ast::Node*[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<ast::Node*> scratch_;
};

// The body of appendTraversalChildren, inlined into the walk.
template <class Out>
[[gnu::always_inline]] inline void appendChildrenFor(ast::Node* node, treePass pass, Out& out) {
  switch (node->Kind()) {
    // The operations, the most frequent nodes, list their operands without a fresh child list.
    case NodeKind::ArithmeticOperation:
      out.append(static_cast<ast::ArithmeticOperation*>(node)->Operands());
      return;
    case NodeKind::UnaryArithmeticOperation:
      out.append(static_cast<ast::UnaryArithmeticOperation*>(node)->Operands());
      return;
    case NodeKind::ComparisonOperation:
      out.append(static_cast<ast::ComparisonOperation*>(node)->Operands());
      return;
    case NodeKind::LogicalOperation:
      out.append(static_cast<ast::LogicalOperation*>(node)->Operands());
      return;
    case NodeKind::UnaryLogicalOperation:
      out.append(static_cast<ast::UnaryLogicalOperation*>(node)->Operands());
      return;
    case NodeKind::MemoryOperation:
      out.append(static_cast<ast::MemoryOperation*>(node)->Operands());
      return;
    case NodeKind::ConversionOperation:
      out.append(static_cast<ast::ConversionOperation*>(node)->Operands());
      return;
    case NodeKind::IdentifierUse:
      out.append(static_cast<ast::IdentifierUse*>(node)->Arguments());
      return;
    case NodeKind::LiteralUse:
    case NodeKind::FieldPayload:
      return;
    // The statements met most often, in the order of their child lists, without a fresh list.
    case NodeKind::AssignmentStatement: {
      auto* statement = static_cast<ast::AssignmentStatement*>(node);
      out.push_back(statement->Identifier());
      out.push_back(statement->Expression());
      if (statement->DefaultExpression() != nullptr) {
        out.push_back(statement->DefaultExpression());
      } else if (statement->HandlerBinding() != nullptr) {
        out.push_back(statement->HandlerBinding());
        out.push_back(statement->HandlerStatement());
      }
      return;
    }
    case NodeKind::CompoundStatement: {
      auto* statement = static_cast<ast::CompoundStatement*>(node);
      out.append(statement->Statements());
      if (statement->FailConsumption() == ast::ConsumptionKind::ConsumptionHandler) {
        out.push_back(statement->FailBinding());
        out.push_back(statement->FailHandler());
      }
      return;
    }
    case NodeKind::Block: {
      auto* block = static_cast<ast::Block*>(node);
      if (auto* scope = block->DeclarationScope()) out.append(scope->Declarations());
      out.push_back(block->Statement());
      return;
    }
    case NodeKind::ConstantDeclaration: {
      // Only folding enters constants: their expressions become literals where they can.
      if (pass != treePass::ConstantFolding) return;
      auto* constant = static_cast<ast::ConstantDeclaration*>(node);
      if (constant->Expression() != nullptr) {
        out.push_back(constant->Expression());
      } else {
        out.append(constant->Initializers());
      }
      return;
    }
    case NodeKind::FunctionDeclaration: {
      // Templates are checked and rewritten through their instances; a parameter takes no visit.
      auto* function = static_cast<ast::FunctionDeclaration*>(node);
      if (ast::EffectiveTypeParametersOf(function).empty()) out.push_back(function->Block());
      return;
    }
    case NodeKind::AllocationExpression:
      out.push_back(static_cast<ast::AllocationExpression*>(node)->Count());
      return;
    case NodeKind::IfStatement: {
      auto* statement = static_cast<ast::IfStatement*>(node);
      out.push_back(statement->Condition());
      out.push_back(statement->ThenStatement());
      if (statement->HasElseClause()) out.push_back(statement->ElseStatement());
      return;
    }
    case NodeKind::CaseStatement: {
      auto* statement = static_cast<ast::CaseStatement*>(node);
      out.push_back(statement->Selector());
      out.append(statement->Elements());
      if (statement->HasElseClause()) out.push_back(statement->ElseStatement());
      return;
    }
    case NodeKind::SelectStatement: {
      // An arm's binding and stream are names, not expressions to rewrite.
      auto* statement = static_cast<ast::SelectStatement*>(node);
      for (const auto& arm : statement->Arms()) out.push_back(arm.Body);
      if (statement->TimeoutExpression() != nullptr) {
        out.push_back(statement->TimeoutExpression());
        out.push_back(statement->TimeoutBody());
      }
      out.push_back(statement->HandlerStatement());
      return;
    }
    default:
      break;
  }
  switch (node->Family()) {
    case ast::NodeCategory::Declaration:
    case ast::NodeCategory::TypeExpression:
      // The other declarations and the type expressions are not entered. (A set range element
      // is listed among the type expressions but holds expressions.)
      if (node->Kind() != NodeKind::SetRangeElement) return;
      break;
    default:
      break;
  }
  out.appendChildrenOf(node);
}

}  // namespace

void appendTraversalChildren(ast::Node* node, treePass pass, std::vector<ast::Node*>& out) {
  listSink sink(out);
  appendChildrenFor(node, pass, sink);
}

void unsettleAncestors(ast::Node* node) {
  // A settled node's children are settled, so the first node that is not ends the climb.
  const std::uint32_t walk = markingWalk != 0 ? markingWalk : markedWalk;
  for (; node != nullptr && walk != 0 && node->WalkMark() == walk; node = node->Parent()) node->SetWalkMark(0);
}

namespace {

// The root and lookup generation a walk linked to folding ended in (see foldedByLinkedWalk).
thread_local const ast::Node* linkedRoot = nullptr;
thread_local std::uint64_t linkedGeneration = 0;

std::uint32_t newWalkNumber() {
  std::uint32_t number = walkNumbers.fetch_add(1, std::memory_order_relaxed) + 1;
  if (number == 0) number = walkNumbers.fetch_add(1, std::memory_order_relaxed) + 1;
  return number;
}

// Folding's post-order walk below `start` (itself entered whatever its mark) along folding's table,
// over the nodes the linked walk has not folded yet (those not marked `mark`): the nodes the visits
// before folding put below `start`, and `start` last. Each node it finishes is marked.
void foldUnfinished(ast::Node* start, ast::Visitor& fold, std::uint64_t folded, std::uint32_t mark,
                    nodeStack& stack) {
  constexpr std::uintptr_t kOpen = 1;
  stack.shrink(0);
  stack.push_back(start);
  while (!stack.empty()) {
    ast::Node* done = stack.back();
    const auto top = reinterpret_cast<std::uintptr_t>(done);
    if ((top & kOpen) != 0) {
      stack.shrink(stack.size() - 1);
      done = reinterpret_cast<ast::Node*>(top & ~kOpen);
    } else {
      const std::size_t begin = stack.size();
      appendChildrenFor(done, treePass::ConstantFolding, stack);
      ast::Node** first = stack.data() + begin;
      ast::Node** kept = first;
      for (ast::Node** at = first, **end = stack.data() + stack.size(); at != end; ++at) {
        ast::Node* child = *at;
        if (child == nullptr || IsInertLeaf(child) || child->WalkMark() == mark) continue;
        *kept++ = child;
      }
      if (kept != first) {
        std::reverse(first, kept);
        stack.shrink(static_cast<std::size_t>(kept - stack.data()));
        stack[begin - 1] = reinterpret_cast<ast::Node*>(top | kOpen);
        continue;
      }
      stack.shrink(begin - 1);
    }
    done->SetWalkMark(mark);
    if (Has(folded, done->Kind())) done->Accept(fold);
  }
}

}  // namespace

bool foldedByLinkedWalk(const ast::Node* root) {
  return root != nullptr && root == linkedRoot && linkedGeneration == ostel::symbols::LookupGeneration();
}

void treeWalker::walkAndFold(ast::Node* root, treeWalker* then, treeWalker* fold) {
  // Folding a node needs its subtree final: its operands folded, and whatever the visits before
  // folding put below it. A node whose visits changed no parent link has its children folded
  // already and is folded at once; below a node whose visits did (a cast put over an operand or a
  // case label, a node put in its place), folding walks what it has not folded yet first. What
  // these visits leave above a node is never read by folding's visit of it, so the tree and the
  // counts are those of a folding walk after the whole walk. A constant declaration, entered by
  // folding alone, is folded as a whole when the walk meets it.
  linkedRoot = nullptr;
  const std::uint32_t mark = markingWalk = newWalkNumber();
  const std::uint64_t mine = visitedKinds_;
  const std::uint64_t theirs = then->visitedKinds_;
  const std::uint64_t folded = fold->visitedKinds_;
  constexpr std::uintptr_t kOpen = 1;
  nodeStack stack;
  nodeStack below;
  stack.push_back(root);
  while (!stack.empty()) {
    ast::Node* done = stack.back();
    const auto top = reinterpret_cast<std::uintptr_t>(done);
    if ((top & kOpen) != 0) {
      stack.shrink(stack.size() - 1);
      done = reinterpret_cast<ast::Node*>(top & ~kOpen);
    } else {
      const std::size_t begin = stack.size();
      appendChildrenFor(done, treePass::Lowering, stack);
      ast::Node** first = stack.data() + begin;
      ast::Node** kept = first;
      for (ast::Node** at = first, **end = stack.data() + stack.size(); at != end; ++at) {
        ast::Node* child = *at;
        if (child == nullptr || IsInertLeaf(child)) continue;
        *kept++ = child;
      }
      if (kept != first) {
        std::reverse(first, kept);
        stack.shrink(static_cast<std::size_t>(kept - stack.data()));
        stack[begin - 1] = reinterpret_cast<ast::Node*>(top | kOpen);
        continue;
      }
      stack.shrink(begin - 1);
    }
    const std::uint64_t before = ostel::symbols::LookupGeneration();
    if (Has(mine, done->Kind())) done->Accept(*this);
    ast::Node* placed = placeOf(done);
    if (Has(theirs, placed->Kind())) placed->Accept(*then);
    if (placed == done && ostel::symbols::LookupGeneration() == before &&
        done->Kind() != NodeKind::ConstantDeclaration) {
      done->SetWalkMark(mark);
      if (Has(folded, done->Kind())) done->Accept(*fold);
    } else {
      foldUnfinished(placed, *fold, folded, mark, below);
    }
  }
  // The marks say "folded", not "settled": no later walk skips by them.
  markingWalk = 0;
  markedWalk = 0;
  linkedRoot = root;
  linkedGeneration = ostel::symbols::LookupGeneration();
}

void treeWalker::walk(ast::Node* root, treePass pass, treeWalker* then) {
  if (root == nullptr) return;
  if (then != nullptr) {
    if (treeWalker* fold = then->folder()) {
      walkAndFold(root, then, fold);
      return;
    }
  }
  linkedRoot = nullptr;
  // Folding is the walk that reads the marks; the others leave them.
  const bool marking = pass != treePass::ConstantFolding;
  std::uint32_t settled = 0;
  if (marking) {
    markingWalk = newWalkNumber();
  } else if (markedWalk != 0 && markedGeneration == ostel::symbols::LookupGeneration()) {
    settled = markedWalk;
  }
  const std::uint64_t mine = visitedKinds_;
  const std::uint64_t theirs = then != nullptr ? then->visitedKinds_ : 0;
  // One stack holds the nodes still to open, each range of children in reverse so that the first
  // is on top, and below them the open nodes, tagged. An open node's second tag bit says that
  // one of its children is not settled. `opened` holds where the open nodes stand.
  constexpr std::uintptr_t kOpen = 1;
  constexpr std::uintptr_t kUnsettledChild = 2;
  // The marking walks' third tag bit: an operand that counts for the node's constness (see
  // kConstantWhenAllOperandsAre) is known not to be constant.
  constexpr std::uintptr_t kNonConstantOperand = 4;
  constexpr std::uintptr_t kTags = kOpen | kUnsettledChild | kNonConstantOperand;
  nodeStack stack;
  std::vector<std::size_t> opened;
  if (marking) opened.reserve(64);
  auto bits = [](ast::Node* node) { return reinterpret_cast<std::uintptr_t>(node); };
  // Whether `child`, known not to be constant, makes the node not constant either.
  auto countsForConstness = [](ast::Node* node, ast::Node* child) {
    const NodeKind kind = node->Kind();
    if (Has(kConstantWhenAllOperandsAre, kind)) return true;
    if (kind == NodeKind::ConversionOperation) return static_cast<ast::ConversionOperation*>(node)->Left() == child;
    if (kind == NodeKind::SelectionOperation) return static_cast<ast::SelectionOperation*>(node)->Operand() == child;
    return false;
  };
  stack.push_back(root);
  while (!stack.empty()) {
    ast::Node* done = stack.back();
    const std::uintptr_t top = bits(done);
    bool unsettledChild = false;
    bool nonConstantOperand = false;
    if ((top & kOpen) != 0) {
      stack.shrink(stack.size() - 1);
      if (marking) opened.pop_back();
      done = reinterpret_cast<ast::Node*>(top & ~kTags);
      unsettledChild = (top & kUnsettledChild) != 0;
      nonConstantOperand = (top & kNonConstantOperand) != 0;
    } else {
      const std::size_t start = stack.size();
      appendChildrenFor(done, pass, stack);
      // A marking walk reads the constness of the leaves it passes over where it counts.
      const bool constness = marking && Has(kConstantWhenAllOperandsAre | kConstantOnlyWithFirstOperand, done->Kind());
      // Absent entries, inert leaves and settled subtrees drop out; the rest turn around.
      ast::Node** first = stack.data() + start;
      ast::Node** kept = first;
      for (ast::Node** at = first, **end = stack.data() + stack.size(); at != end; ++at) {
        ast::Node* child = *at;
        if (child == nullptr) continue;
        if (IsInertLeaf(child)) {
          if (constness && !nonConstantOperand && child->Kind() == NodeKind::IdentifierUse &&
              !static_cast<ast::IdentifierUse*>(child)->IsConstant() &&
              countsForConstness(done, child)) {
            nonConstantOperand = true;
          }
          continue;
        }
        if (settled != 0 && child->WalkMark() == settled) continue;
        *kept++ = child;
      }
      if (kept != first) {
        std::reverse(first, kept);
        stack.shrink(static_cast<std::size_t>(kept - stack.data()));
        stack[start - 1] = reinterpret_cast<ast::Node*>(top | kOpen | (nonConstantOperand ? kNonConstantOperand : 0));
        if (marking) opened.push_back(start - 1);
        continue;
      }
      // Nothing to enter (a leaf, mostly): the node is done at once, without being opened.
      stack.shrink(start - 1);
    }
    const std::uint64_t before = marking ? ostel::symbols::LookupGeneration() : 0;
    if (Has(mine, done->Kind())) done->Accept(*this);
    ast::Node* placed = done;
    if (then != nullptr) {
      placed = placeOf(done);
      if (Has(theirs, placed->Kind())) placed->Accept(*then);
    }
    if (!marking) continue;
    // The node is as it was: still in its place, and no parent link changed below it.
    const bool unchanged = placed == done && ostel::symbols::LookupGeneration() == before;
    const NodeKind kind = done->Kind();
    // Settled: nothing below is left for folding, the node is no kind folding acts on (or one that
    // is known not to be constant), and it is unchanged.
    if (!unsettledChild && unchanged &&
        (!Has(kNeverSettled, kind) || (nonConstantOperand && Has(kSettledWhenNotConstant, kind)))) {
      done->SetWalkMark(markingWalk);
    } else if (!opened.empty()) {
      ast::Node*& parent = stack[opened.back()];
      parent = reinterpret_cast<ast::Node*>(bits(parent) | kUnsettledChild);
    }
    // Known not to be constant: an unchanged node whose constness follows from an operand that is
    // not, or a call.
    if (!opened.empty() && unchanged &&
        ((nonConstantOperand && Has(kConstantWhenAllOperandsAre | kConstantOnlyWithFirstOperand, kind)) ||
         (kind == NodeKind::IdentifierUse && !static_cast<ast::IdentifierUse*>(done)->IsConstant()))) {
      ast::Node*& parent = stack[opened.back()];
      ast::Node* open = reinterpret_cast<ast::Node*>(bits(parent) & ~kTags);
      if (countsForConstness(open, done)) parent = reinterpret_cast<ast::Node*>(bits(parent) | kNonConstantOperand);
    }
  }
  if (marking) {
    markedWalk = markingWalk;
    markingWalk = 0;
    markedGeneration = ostel::symbols::LookupGeneration();
  }
}

}  // namespace vorn::analyzer
