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

// The walk linked to folding that runs now, by number: it marks each node it has folded with it
// (zero while none runs).
thread_local std::uint32_t foldingWalk = 0;
std::atomic<std::uint32_t> walkNumbers{0};

bool Has(std::uint64_t kinds, NodeKind kind) { return (kinds >> static_cast<unsigned>(kind)) & 1U; }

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
  template <class List>
  void append(const List& nodes) {
    for (auto* node : nodes) out_.push_back(node);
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
  template <class List>
  void append(const List& nodes) {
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
      // Of the declarations only constants (for folding) and functions (for their bodies) hold
      // anything for the passes, and no pass visits a declaration: the others are not listed.
      if (auto* scope = block->DeclarationScope()) {
        for (ast::Declaration* declaration : scope->Declarations()) {
          if (declaration != nullptr && (declaration->Kind() == NodeKind::FunctionDeclaration ||
                                         declaration->Kind() == NodeKind::ConstantDeclaration)) {
            out.push_back(declaration);
          }
        }
      }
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
      if (!ast::HasTypeParameters(function)) out.push_back(function->Block());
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

// One step of the post-order walks over `stack`: the node on top is opened, its children that
// `enter` lets through put above it (in reverse, so that the first is on top) and it tagged open;
// or, when it is open already or has nothing to enter, it is taken off and returned. Absent
// entries never enter.
constexpr std::uintptr_t kOpen = 1;
template <class Enter>
[[gnu::always_inline]] inline ast::Node* nextDone(nodeStack& stack, treePass pass, Enter enter) {
  ast::Node* done = stack.back();
  const auto top = reinterpret_cast<std::uintptr_t>(done);
  if ((top & kOpen) != 0) {
    stack.shrink(stack.size() - 1);
    return reinterpret_cast<ast::Node*>(top & ~kOpen);
  }
  const std::size_t begin = stack.size();
  appendChildrenFor(done, pass, stack);
  ast::Node** first = stack.data() + begin;
  ast::Node** kept = first;
  for (ast::Node** at = first, **end = stack.data() + stack.size(); at != end; ++at) {
    ast::Node* child = *at;
    if (child != nullptr && enter(child)) *kept++ = child;
  }
  if (kept != first) {
    std::reverse(first, kept);
    stack.shrink(static_cast<std::size_t>(kept - stack.data()));
    stack[begin - 1] = reinterpret_cast<ast::Node*>(top | kOpen);
    return nullptr;
  }
  // Nothing to enter (a leaf, mostly): the node is done at once, without being opened.
  stack.shrink(begin - 1);
  return done;
}

}  // namespace

void appendTraversalChildren(ast::Node* node, treePass pass, std::vector<ast::Node*>& out) {
  listSink sink(out);
  appendChildrenFor(node, pass, sink);
}

void unsettleAncestors(ast::Node* node) {
  // A folded node's children are folded, so the first node that is not ends the climb.
  const std::uint32_t walk = foldingWalk;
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
  stack.shrink(0);
  stack.push_back(start);
  auto enter = [mark](ast::Node* child) { return !IsInertLeaf(child) && child->WalkMark() != mark; };
  while (!stack.empty()) {
    ast::Node* done = nextDone(stack, treePass::ConstantFolding, enter);
    if (done == nullptr) continue;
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
  // The passes change no declaration's type or identifier's kind: an operation's type holds until
  // the tree or a literal changes.
  ast::TypeMemo types;
  const std::uint32_t mark = foldingWalk = newWalkNumber();
  const std::uint64_t mine = visitedKinds_;
  const std::uint64_t theirs = then->visitedKinds_;
  const std::uint64_t folded = fold->visitedKinds_;
  nodeStack stack;
  nodeStack below;
  stack.push_back(root);
  auto enter = [](ast::Node* child) { return !IsInertLeaf(child); };
  while (!stack.empty()) {
    ast::Node* done = nextDone(stack, treePass::Lowering, enter);
    if (done == nullptr) continue;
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
  foldingWalk = 0;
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
  ast::TypeMemo types;
  const std::uint64_t mine = visitedKinds_;
  const std::uint64_t theirs = then != nullptr ? then->visitedKinds_ : 0;
  nodeStack stack;
  stack.push_back(root);
  auto enter = [](ast::Node* child) { return !IsInertLeaf(child); };
  while (!stack.empty()) {
    ast::Node* done = nextDone(stack, pass, enter);
    if (done == nullptr) continue;
    if (Has(mine, done->Kind())) done->Accept(*this);
    if (then != nullptr) {
      ast::Node* placed = placeOf(done);
      if (Has(theirs, placed->Kind())) placed->Accept(*then);
    }
  }
}

}  // namespace vorn::analyzer
