// What every syntax-tree node has in common: its kind, parent link and token index, the child
// list contract, the visitor hook and the print form; and the families that nodes belong to.
//
// Nodes live in the unit's NodeArena and are referred to by plain pointers. A node is owned by
// the node that lists it as a child; the parent link is a plain back pointer, absent for a root
// block and for a detached node.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/symbols/symbols.h"
#include "vorn/ast/arena.h"
#include "vorn/ast/enums.h"
#include "vorn/ast/kinds.h"
#include "vorn/ast/messages.h"

namespace ostel::typesystem {
class TypeDescriptor;
}

namespace vorn::ast {

using ostel::typesystem::TypeDescriptor;

class Block;
class Visitor;

// A pair of token indexes: where a construct begins and its second significant token.
using IndexPair = std::pair<std::int64_t, std::int64_t>;

// How many nodes that may spell a qualified name have been made so far in this process: identifier
// uses given a name holding a dot, when made or renamed, and import declarations. A selection is
// only rewritten into a qualified name once some namespace is imported, so while the count stands
// at zero no tree holds anything a qualified-name search would find. One count for every unit and
// thread: a node made by one unit's arena (an imported template, an instantiation, a clone) may
// end up in another unit's tree, and the count need not know which.
inline std::atomic<std::uint64_t> qualifiedNameCandidateCounter{0};
inline std::uint64_t QualifiedNameCandidatesMade() {
  return qualifiedNameCandidateCounter.load(std::memory_order_relaxed);
}
inline void NoteQualifiedNameCandidate() { qualifiedNameCandidateCounter.fetch_add(1, std::memory_order_relaxed); }
// How many times the part of a tree a walk of the unit's own tree reads may have changed, in this
// process: a node given a new parent link, or an identifier use renamed. The links of declaration
// views and of the nodes a view holds are left out (SetParentOutsideWalks): such a walk visits a
// view but never what it holds, which belongs to the unit that declared its origin. So while the
// count stands still, such a walk meets the same nodes as before, under the same names, apart from
// views linked or unlinked meanwhile. Unlike the lookup generation, a change of a scope moves
// nothing here. One count for every unit and thread, as the lookup generation.
inline std::atomic<std::uint64_t> walkedShapeCounter{0};
inline std::uint64_t WalkedShapeChanges() { return walkedShapeCounter.load(std::memory_order_relaxed); }
inline void NoteWalkedShapeChange() { walkedShapeCounter.fetch_add(1, std::memory_order_relaxed); }
// The parent links set on this thread, each of which moved the lookup generation once: whoever
// sees the generation move by as much over a stretch knows that nothing but links moved there,
// and that no other thread changed anything meanwhile.
inline thread_local constinit std::uint64_t parentLinksMovedOnThisThread = 0;
// How many identifier uses have been given a name holding a dot, when made or renamed: the part of
// the candidate count above that imports leave out.
inline std::atomic<std::uint64_t> dottedNameCounter{0};
inline std::uint64_t DottedNamesMade() { return dottedNameCounter.load(std::memory_order_relaxed); }
// The names identifier uses have been given in this process, and the namespaces imports have been
// given, each as one bit per name hash (names may share a bit). While no bit is in both, no
// selection's base can spell a namespace that any tree imports. One set for every unit
// and thread, as the counts above.
inline constexpr std::size_t kNameBitWords = 512;
inline std::atomic<std::uint64_t> identifierNameBits[kNameBitWords];
inline std::atomic<std::uint64_t> importedNamespaceBits[kNameBitWords];
inline void NoteNameBit(std::atomic<std::uint64_t>* bits, std::uint64_t hash) {
  // The high bits: the low ones also place the name in the tables.
  std::atomic<std::uint64_t>& word = bits[(hash >> 55) % kNameBitWords];
  const std::uint64_t bit = std::uint64_t{1} << ((hash >> 49) & 63);
  // A name is mostly one met before: a plain load leaves the shared line clean.
  if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
}
inline bool SomeUseMaySpellAnImportedNamespace() {
  for (std::size_t i = 0; i < kNameBitWords; ++i) {
    if ((identifierNameBits[i].load(std::memory_order_relaxed) &
         importedNamespaceBits[i].load(std::memory_order_relaxed)) != 0) {
      return true;
    }
  }
  return false;
}
// Counts an identifier use's name when it holds a dot, and notes its hash. Names are a few bytes: a
// plain loop, where the library search would cost a call per use made.
inline void NoteIdentifierName(const std::string& name, std::uint64_t hash) {
  NoteNameBit(identifierNameBits, hash);
  for (char c : name) {
    if (c == '.') {
      NoteQualifiedNameCandidate();
      dottedNameCounter.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node() = default;

  // Calls the visitor operation of the node's kind with the node.
  virtual void Accept(Visitor& visitor) = 0;
  // A new list of the children in the kind's fixed order.
  virtual std::vector<Node*> Children() const = 0;
  // Appends what Children() gives to the list, so that a walk reads the children of every node
  // into one list of its own instead of a new one per node. The kinds met most often append
  // directly; the others through Children().
  virtual void AppendChildren(std::vector<Node*>& out) const;
  // The nearest block above the node (for a block: the block above it), or none.
  ast::Block* CurrentBlock() const;
  // The token index of the node's first token.
  virtual std::int64_t Index() const { return TokenStreamIndex; }
  NodeKind Kind() const { return static_cast<NodeKind>(nodeKind_); }
  // The node above: the link, read without a call, for every walk up the tree goes through it.
  // Only a node without a link of its own asks further (one that stands for another node).
  Node* Parent() const { return ParentNode != nullptr ? ParentNode : unlinkedParent(); }
  // Replaces one child, found by identity; the parent links move with it.
  virtual Error ReplaceChild(Node* old, Node* replacement);
  // Replaces all children at once, after checking the list against the current children.
  virtual Error SetChildren(const std::vector<Node*>& children) = 0;
  // Sets or clears the parent link; no check. A move may change the scopes a use below the node
  // finds its names in, so remembered lookups are told, and the walked shape count moves.
  virtual void SetParent(Node* parent) {
    if (ParentNode != parent) NoteWalkedShapeChange();
    SetParentOutsideWalks(parent);
  }
  // Sets the link of a declaration view, or of a node a view holds, as SetParent does but without
  // moving the walked shape count.
  void SetParentOutsideWalks(Node* parent) {
    if (ParentNode != parent) {
      ostel::symbols::NoteLookupChange();
      ++parentLinksMovedOnThisThread;
    }
    ParentNode = parent;
  }
  // The node's print form: the kind's display name unless the kind prints otherwise.
  virtual std::string String() const;

  // The family the node belongs to, from its kind.
  NodeCategory Family() const { return CategoryOf(Kind()); }

  // A mark one tree walk leaves on the nodes it has finished, for a later walk over the same tree
  // to read; what it means is the walks' business. A new node carries none (zero).
  std::uint32_t WalkMark() const { return walkMark_; }
  void SetWalkMark(std::uint32_t mark) { walkMark_ = mark; }

  Node* ParentNode = nullptr;
  std::int64_t TokenStreamIndex = 0;

 protected:
  Node(NodeKind kind, std::int64_t index)
      : TokenStreamIndex(index), nodeKind_(static_cast<std::int32_t>(kind)) {}
  // The parent of a node whose link is empty: none, unless the node takes its place in the tree
  // from another node, whose parent is then its own.
  virtual Node* unlinkedParent() const { return nullptr; }
  // Children() of a kind whose AppendChildren is its own.
  std::vector<Node*> AppendedChildren() const {
    std::vector<Node*> out;
    AppendChildren(out);
    return out;
  }

 private:
  // The kind is stored narrow (every kind number is small), so the walk mark fits beside it and a
  // node is no larger than before.
  std::int32_t nodeKind_;
  std::uint32_t walkMark_ = 0;
};

// A value-producing node.
class Expression : public Node {
 public:
  // The expression's type; the unknown type when it cannot be told yet, never absent.
  virtual const TypeDescriptor* DataType() const = 0;
  // Whether the value is fixed at compile time.
  virtual bool IsConstant() const = 0;

 protected:
  using Node::Node;
};

// A type an expression remembered and the key it was remembered under; zero and none at first.
// Relaxed atomics: a unit's tree is typed by one thread at a time, but a type query stays a read.
struct rememberedType {
  std::atomic<const TypeDescriptor*> Type{nullptr};
  std::atomic<std::uint64_t> Key{0};
};

// Forgets the types remembered by the node and by the expressions above it, up to the statement or
// declaration that holds them: something an expression holds in place was set, and every
// operation type above may be made of it. Costs nothing without a type memo in force.
void ForgetTypesAbove(const Node* node);

// An expression with an operator category: the operations, the allocation expression, the
// aggregate literal and the set constructor.
class CategorizedExpression : public Expression {
 public:
  virtual OperatorCategory Category() const = 0;

  // The type the kind's typing computed last, while a type memo lives (the operation kinds).
  mutable rememberedType RememberedType_;

 protected:
  using Expression::Expression;
};

// The written form of a data type.
class TypeExpression : public Node {
 public:
  virtual ast::IndexPair IndexPair() const = 0;

 protected:
  using Node::Node;
};

// What a selection operation selects.
class Payload : public Node {
 public:
  virtual ast::PayloadKind PayloadKind() const = 0;

 protected:
  using Node::Node;
};

// The check and parent move behind SetChildren: `node` is the node whose children change,
// `current` what its Children() gives now, `replacement` the caller's list. Errors 3017 (count)
// and 3018 (presence or family) leave everything unchanged. On success the current children lose
// their parent link and every placed child is linked to `node`, also one that only moved to
// another position.
Error replaceChildren(Node* node, const std::vector<Node*>& current, const std::vector<Node*>& replacement);

// The check of replaceChildren alone: counts, then presence and family position by position.
Error checkChildren(const std::vector<Node*>& current, const std::vector<Node*>& replacement);

// Replaces the first child of `node` that is the very node `old` by `replacement` through
// node->SetChildren; 3011 (fatal, returned) when `old` is no child.
Error replaceChild(Node* node, Node* old, Node* replacement);

// The block search: the first block above the node (for a block, above it) that satisfies the
// mode; none when the walk runs out.
ast::Block* searchBlock(const Node* node, BlockSearchMode mode);

// Error 3018 for the two entries, with their record names as the types.
Error IncompatibleChildren(const Node* current, const Node* replacement);

// The record name of a node ("%T").
std::string RecordName(const Node* node);

// Links each present node to the parent.
template <class List>
  requires requires(const List& list) { *list.begin(); }
void Adopt(Node* parent, const List& nodes) {
  for (auto* n : nodes) {
    if (n) n->SetParent(parent);
  }
}
inline void Adopt(Node* parent, Node* node) {
  if (node) node->SetParent(parent);
}

// Whether the class a node kind names is an expression: a node of such a kind is one.
bool IsExpressionKind(NodeKind kind);

// Turns a child list entry into the class a field holds. A present entry of another class is a
// broken invariant; so is an absent entry where the field is required.
template <class T>
T* ChildAs(Node* node, bool required) {
  if (!node) {
    if (required) RaiseBrokenInvariant("a required child is absent");
    return nullptr;
  }
  // Expressions are replaced most often (casts put in, folds): their kind tells the class
  // without a cross cast over the whole hierarchy.
  if constexpr (std::is_same_v<T, Expression>) {
    if (IsExpressionKind(node->Kind())) return static_cast<Expression*>(node);
  }
  auto* typed = dynamic_cast<T*>(node);
  if (!typed) RaiseBrokenInvariant("a child does not have the class of its field");
  return typed;
}

// Appends the entries, as nodes.
template <class T>
void AppendNodes(std::vector<Node*>& out, const std::vector<T*>& nodes) {
  for (auto* n : nodes) out.push_back(n);
}

}  // namespace vorn::ast
