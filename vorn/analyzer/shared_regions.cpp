// The shared-region walker: under multicore tasking every touch of shared state while tasks may
// run must stand in a 'synchronized' statement. One walk per function body and one over the
// program body classify each cell and call, refuse unmarked touches and suspension inside a mark,
// scope the borrows bound to shared state to their mark, judge the pointers into shared state,
// and stamp every marked statement with the locks it takes, marking the blocks that own them.
// The walk keeps its own stack, so deep statement nesting costs no native stack.
#include <algorithm>
#include <map>
#include <tuple>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;

namespace {

// The class of a cell for the walked body: not shared, a parent activation's cell, a global seen
// from a function, a cell a task of the enclosing concurrent block touches.
enum class cellClass : int { None = 0, Parent = 1, Global = 2, Scheduled = 3 };

bool IsCell(const ast::Declaration* declaration) {
  return declaration != nullptr && (declaration->Kind() == NodeKind::VariableDeclaration ||
                                    declaration->Kind() == NodeKind::ParameterDeclaration);
}

// Visit casts to ast::Statement only after this test, because Synchronized() and Index() are read
// through that type.
bool IsStatement(const ast::Node* node) { return node->Family() == ast::NodeCategory::Statement; }

// A call's name without the specialization suffix a generic instance carries.
std::string CalleeName(const ast::IdentifierUse* use) {
  const std::string& name = use->IdentifierName();
  // The cut falls at the first double underscore: 'max__int64' yields 'max', and a name without
  // one comes back whole.
  const auto cut = name.find("__");
  return cut == std::string::npos ? name : name.substr(0, cut);
}

bool IsPointerType(const TypeDescriptor* type) { return type != nullptr && type->IsPointer(); }

// Only a variable of this origin can take a binding to a mark. An address put into any other
// pointer is refused by ClassifyAddressTake once its root counts as shared.
bool DeclarationIsAliasPointer(const ast::Declaration* declaration) {
  const TypeDescriptor* type = DeclarationType(declaration);
  return IsPointerType(type) && type->HasOrigin(ts::DataTypeOrigin::Alias);
}

// Finds the identifier use at the base of a path, so that a caller can put that exact use into
// handledUses_. Null when the path has no base or no identifier stands at its root, and each
// caller tests for that.
ast::IdentifierUse* RootUse(const declarationAccessPath& path) {
  if (path.Path.Base == nullptr) return nullptr;
  auto [root, found] = ast::rootIdentifierUse(path.Path.Base);
  return found ? root : nullptr;
}

using lockTable = std::map<std::int64_t, sharedTouchMode>;

// One instance serves one body, since bindings, handled uses and open marks mean something only
// within that walk. A node is visited before its children, so a construct can leave facts (written
// uses, handled uses, lend notes) that the uses below it read. Whatever must happen after the
// children goes onto pending_ as a step of its own.
class sharedRegionWalker {
 public:
  // The depth is the block depth of the walked body and decides which cells are foreign to it.
  // With 'concurrent' set the whole body is a shared region; otherwise only its concurrent blocks
  // are.
  sharedRegionWalker(staticAnalysis& analysis, std::int64_t activationDepth, bool concurrent,
                     std::optional<std::set<const ast::Declaration*>> borrowedRoots)
      : analysis_(analysis),
        activationDepth_(activationDepth),
        concurrent_(concurrent),
        borrowedRoots_(std::move(borrowedRoots)) {}

  void Walk(ast::Node* body);

 private:
  // One step of the explicit walk: visit a node, or undo what entering a construct set up.
  struct step {
    // CloseMark reads the node; the two restoring actions read 'saved', the index of their entry
    // in savedScheduled_ or savedStacks_. Steps come off last in, first out, so that entry is the
    // last one when its step runs and pop_back drops the right one.
    enum class what { Visit, CloseMark, RestoreScheduled, RestoreStacks } action = what::Visit;
    ast::Node* node = nullptr;
    // Travels with the step instead of living in the walker, so the siblings of a marked statement
    // do not inherit its mark. It is true only while openMarks_ has an entry, and the calls to
    // openMarks_.back() depend on that.
    bool inMark = false;
    std::size_t saved = 0;
  };
  struct savedStacks {
    std::vector<lockTable> locks;
    std::vector<ast::Statement*> marks;
  };

  // False in an ordinary function or the program body outside a concurrent block. ClassifyCell
  // then answers None, whatever the cell.
  bool InsideSharedRegion() const { return concurrent_ || scheduledTouches_.has_value(); }
  void Visit(ast::Node* node, bool inMark);
  void PushChildren(ast::Node* node, bool inMark);
  cellClass ClassifyCell(const ast::Declaration* declaration) const;
  void ClassifyUse(ast::IdentifierUse* use, bool inMark);
  void ClassifyCallUse(ast::IdentifierUse* use, ast::Declaration* declaration, const ts::FunctionTypeDescriptor* type,
                       bool inMark);
  void JudgeSynchronousLends(ast::IdentifierUse* use);
  void ContributeLock(const ast::Declaration* cell, cellClass c, sharedTouchMode mode);
  void ContributeLockDepth(std::int64_t depth, sharedTouchMode mode);
  void StampLockChain(ast::Statement* statement, const lockTable& table);
  bool MarkIsOpen(const ast::Statement* statement) const;
  void ReportUnmarkedTouch(std::int64_t index, const std::string& name, cellClass c, const std::string& suffix);
  void ReportUnmarkedCall(std::int64_t index, const std::string& name);
  const sharedEffectSummary* SummaryOf(ast::IdentifierUse* use) const;
  sharedTouchTable CollectScheduledTouches(ast::Node* node) const;
  // The rules on pointers into shared state.
  void ClassifyAddressTake(ast::MemoryOperation* operation, bool inMark);
  bool ClassifySharedPointerCopy(ast::AssignmentStatement* statement, bool inMark);
  void RecordAliasRebind(ast::AssignmentStatement* statement);
  void ClassifyBorrowedPointerStore(ast::AssignmentStatement* statement);
  void MarkAddressTakeHandled(const declarationAccessPath& path);
  bool AddressTakeOfSharedRoot(ast::Expression* expression) const;
  bool IsSharable(const ast::Declaration* declaration) const {
    return analysis_.sharableCells.count(declaration) != 0;
  }

  staticAnalysis& analysis_;
  std::int64_t activationDepth_ = 0;
  bool concurrent_ = false;
  // Set while the walk is below a concurrent block. A table that is present but empty still
  // matters: it makes InsideSharedRegion true, so a function's block is judged for globals even
  // when its tasks touch nothing.
  std::optional<sharedTouchTable> scheduledTouches_;
  // Filled when the node that writes is visited, before the use itself comes up. A use missing
  // here counts as a read.
  std::unordered_set<const ast::IdentifierUse*> writtenUses_;
  // One table per open mark, innermost last, pushed and popped together with openMarks_. The map
  // is ordered by owner depth, which StampLockChain relies on.
  std::vector<lockTable> lockTables_;
  std::vector<ast::Statement*> openMarks_;
  // Maps an alias pointer to the mark it was bound in. The entry stays after the mark closes,
  // which is how a later use outside it is recognised; a rebind erases or replaces it.
  std::unordered_map<const ast::Declaration*, ast::Statement*> aliasBindings_;
  // Uses already judged as part of a larger construct. ClassifyUse skips them, so an address take
  // or an assignment target does not draw a second report.
  std::unordered_set<const ast::IdentifierUse*> handledUses_;
  // Not set when no cell is sharable; ClassifyBorrowedPointerStore then has no target to refuse
  // anyway.
  std::optional<std::set<const ast::Declaration*>> borrowedRoots_;
  // The verdict on a bound alias passed as a call argument, keyed by the argument's use. An empty
  // text accepts the lend, any other text is the reason for refusing it, and no entry means that
  // no judged call lent this use.
  std::optional<std::unordered_map<const ast::IdentifierUse*, std::string>> lendNotes_;
  std::vector<step> pending_;
  std::vector<std::optional<sharedTouchTable>> savedScheduled_;
  std::vector<savedStacks> savedStacks_;
};

void sharedRegionWalker::Walk(ast::Node* body) {
  if (body == nullptr) return;
  pending_.push_back({step::what::Visit, body, false, 0});
  while (!pending_.empty()) {
    // Copied before the pop, because Visit pushes onto pending_ and a reference into the vector
    // would dangle.
    step current = pending_.back();
    pending_.pop_back();
    switch (current.action) {
      case step::what::Visit:
        Visit(current.node, current.inMark);
        break;
      case step::what::CloseMark:
        // Marks nested in this one have closed already, so the last table belongs to this
        // statement. The stamp reads that table and must come before the pop.
        StampLockChain(static_cast<ast::Statement*>(current.node), lockTables_.back());
        lockTables_.pop_back();
        openMarks_.pop_back();
        break;
      case step::what::RestoreScheduled:
        // For an outermost block this puts back an unset table, which ends the shared region: the
        // statements that follow are judged as ordinary ones again.
        scheduledTouches_ = std::move(savedScheduled_[current.saved]);
        savedScheduled_.pop_back();
        break;
      case step::what::RestoreStacks:
        lockTables_ = std::move(savedStacks_[current.saved].locks);
        openMarks_ = std::move(savedStacks_[current.saved].marks);
        savedStacks_.pop_back();
        break;
    }
  }
}

void sharedRegionWalker::PushChildren(ast::Node* node, bool inMark) {
  const auto children = node->Children();
  // Pushed last to first, so that they are popped in the order Children() gives. Alias bindings
  // need that order, because a use has to be judged after the assignment that bound the pointer.
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    if (*child != nullptr) pending_.push_back({step::what::Visit, *child, inMark, 0});
  }
}

void sharedRegionWalker::Visit(ast::Node* node, bool inMark) {
  // Must precede the visit of the children: ClassifyUse looks a use up in writtenUses_ to choose
  // between a read and a write lock.
  registerWriteRoots(node, writtenUses_);
  if (IsStatement(node) && static_cast<ast::Statement*>(node)->Synchronized()) {
    // A nested mark gets a table of its own while the outer ones stay open, so each mark ends with
    // its own lock chain.
    lockTables_.emplace_back();
    openMarks_.push_back(static_cast<ast::Statement*>(node));
    inMark = true;
    // Runs after everything below the statement.
    pending_.push_back({step::what::CloseMark, node, inMark, 0});
  }
  switch (node->Kind()) {
    case NodeKind::AssignmentStatement: {
      auto* statement = static_cast<ast::AssignmentStatement*>(node);
      // A copy that was bound or refused must not reach RecordAliasRebind, which would see a
      // source that is no address and erase the binding just made.
      if (!ClassifySharedPointerCopy(statement, inMark)) RecordAliasRebind(statement);
      ClassifyBorrowedPointerStore(statement);
      break;
    }
    case NodeKind::MemoryOperation: {
      auto* operation = static_cast<ast::MemoryOperation*>(node);
      if (operation->Operator() == ast::MemoryOperator::AddressOf) ClassifyAddressTake(operation, inMark);
      break;
    }
    case NodeKind::CompoundStatement: {
      auto* compound = static_cast<ast::CompoundStatement*>(node);
      if (!compound->IsConcurrent()) break;
      if (inMark) analysis_.appendError(5339, compound->Index());
      // Pushed in reverse: the statements, then the restore, then the failure handler.
      if (compound->FailConsumption() == ast::ConsumptionKind::ConsumptionHandler) {
        // Popped after the restore, so the failure binding and the handler are judged with the
        // touches of the surrounding code, not with those of this block's tasks.
        if (compound->FailHandler() != nullptr) pending_.push_back({step::what::Visit, compound->FailHandler(), inMark, 0});
        if (compound->FailBinding() != nullptr) pending_.push_back({step::what::Visit, compound->FailBinding(), inMark, 0});
      }
      savedScheduled_.push_back(std::move(scheduledTouches_));
      pending_.push_back({step::what::RestoreScheduled, nullptr, inMark, savedScheduled_.size() - 1});
      // The whole block is gathered before any of its statements is visited, so a touch standing
      // ahead of the 'schedule' is judged too. The outer table has been moved away first, because
      // this assignment replaces it.
      scheduledTouches_ = CollectScheduledTouches(compound);
      auto& statements = compound->Statements();
      for (auto statement = statements.rbegin(); statement != statements.rend(); ++statement) {
        if (*statement != nullptr) pending_.push_back({step::what::Visit, *statement, inMark, 0});
      }
      // Returns instead of breaking, since the parts were pushed above in their own order and
      // PushChildren would push them a second time.
      return;
    }
    case NodeKind::EmitStatement:
      if (inMark) analysis_.appendError(5376, static_cast<ast::Statement*>(node)->Index());
      break;
    case NodeKind::ForInStatement:
    case NodeKind::SelectStatement:
      if (inMark) {
        // Pulling from a stream may suspend while the mark's locks are held, so it draws the same
        // code as a suspending call in ClassifyCallUse.
        auto [name, pulls] = statementStreamPull(node);
        if (pulls) analysis_.appendError(5322, static_cast<ast::Statement*>(node)->Index(), {name});
      }
      break;
    case NodeKind::DeferStatement: {
      auto* defer = static_cast<ast::DeferStatement*>(node);
      // A defer with an 'until' part takes the plain walk of its children and keeps the current
      // mark. Only the form tied to the activation's end is taken out of it.
      if (defer->Until() != nullptr || defer->UntilProgram()) break;
      // The deferred statement runs at the activation's end, where no mark of this walk is held.
      savedStacks_.push_back({std::move(lockTables_), std::move(openMarks_)});
      // A moved-from vector has no specified content, so both stacks are emptied before the
      // deferred statement uses them.
      lockTables_.clear();
      openMarks_.clear();
      pending_.push_back({step::what::RestoreStacks, nullptr, false, savedStacks_.size() - 1});
      // With no mark open, the deferred statement needs one of its own. In a marked block holding
      // 'defer h := 1; g := 2' the write to 'h' is reported and the write to 'g' is not.
      if (defer->Statement() != nullptr) pending_.push_back({step::what::Visit, defer->Statement(), false, 0});
      return;
    }
    case NodeKind::IdentifierUse:
      ClassifyUse(static_cast<ast::IdentifierUse*>(node), inMark);
      break;
    default:
      break;
  }
  PushChildren(node, inMark);
}

// The class follows from block depths. In a task body at depth 2, a cell of depth 1 is Parent and
// a cell of depth 0 is Global; a cell of depth 2 is the body's own and counts only if a scheduled
// task touches it. In the program body, at depth 0, the globals are own cells in that sense, so
// they can be Scheduled but not Global.
cellClass sharedRegionWalker::ClassifyCell(const ast::Declaration* declaration) const {
  if (!InsideSharedRegion() || !IsCell(declaration)) return cellClass::None;
  const std::int64_t depth = DepthOf(declaration);
  if (depth != 0 && depth < activationDepth_) return cellClass::Parent;
  if (depth == 0 && activationDepth_ != 0) return cellClass::Global;
  if (scheduledTouches_ && scheduledTouches_->Mode(declaration) != 0) return cellClass::Scheduled;
  return cellClass::None;
}

// Null when the callee has no known declaration or no summary. ClassifyCallUse then falls back on
// the facts stated in the function type.
const sharedEffectSummary* sharedRegionWalker::SummaryOf(ast::IdentifierUse* use) const {
  auto callee = calleeDeclaration(use);
  if (!callee) return nullptr;
  auto found = analysis_.sharedEffectSummaries.find(*callee);
  return found != analysis_.sharedEffectSummaries.end() ? &found->second : nullptr;
}

// Schedules in nested statements count as well, because the whole subtree is walked. A task
// without a declaration or a summary adds nothing.
sharedTouchTable sharedRegionWalker::CollectScheduledTouches(ast::Node* node) const {
  sharedTouchTable touches;
  walkSubtree(node, [&](ast::Node* visited) {
    if (visited->Kind() != NodeKind::ScheduleStatement) return true;
    ast::IdentifierUse* task = static_cast<ast::ScheduleStatement*>(visited)->Task();
    if (task == nullptr || task->Declaration() == nullptr) return true;
    if (const sharedEffectSummary* summary = SummaryOf(task)) {
      for (const auto& touch : summary->touches.Entries()) touches.Add(touch.cell, touch.mode, touch.depth);
    }
    return true;
  });
  return touches;
}

void sharedRegionWalker::ClassifyUse(ast::IdentifierUse* use, bool inMark) {
  if (handledUses_.count(use) != 0) return;
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return;
  if (const ts::FunctionTypeDescriptor* type = routineTypeOf(declaration)) {
    ClassifyCallUse(use, declaration, type, inMark);
    return;
  }
  if (!IsCell(declaration)) return;
  // A bound alias is judged by its binding alone and contributes no lock here, since the write
  // lock was taken when it was bound. The mark must still be open, then a lend note decides, and
  // without a note only a dereference passes; any other use is refused.
  auto bound = aliasBindings_.find(declaration);
  if (bound != aliasBindings_.end()) {
    const std::string& name = declaration->IdentifierName();
    if (!MarkIsOpen(bound->second)) {
      analysis_.appendError(5342, use->Index(),
                            {name, "this use stands outside that mark, where the binding's lock is no longer held"});
      return;
    }
    // The enclosing call was judged before its arguments are visited, so a note for this use is
    // ready by now.
    if (lendNotes_) {
      auto note = lendNotes_->find(use);
      if (note != lendNotes_->end()) {
        if (!note->second.empty()) analysis_.appendError(5342, use->Index(), {name, note->second});
        return;
      }
    }
    ast::Node* parent = use->Parent();
    if (parent != nullptr && parent->Kind() == NodeKind::MemoryOperation &&
        static_cast<ast::MemoryOperation*>(parent)->Operator() == ast::MemoryOperator::Dereference) {
      return;
    }
    analysis_.appendError(5342, use->Index(), {name, "this use would carry the pointer out of the mark's reach"});
    return;
  }
  const cellClass c = ClassifyCell(declaration);
  if (c == cellClass::None) return;
  // Example: 'v := value gp' reads 'gp' through a dereference, so its mode is read plus
  // dereference, and ContributeLock turns that into a read lock on the root.
  sharedTouchMode mode = writtenUses_.count(use) != 0 ? kSharedTouchWrite : kSharedTouchRead;
  if (useReachesThroughDereference(use)) mode |= kSharedTouchDereference;
  if (inMark) {
    ContributeLock(declaration, c, mode);
  } else {
    ReportUnmarkedTouch(use->Index(), declaration->IdentifierName(), c, "");
  }
}

// Judges a call by its callee's summary, or by the contract in its type when there is none. A task
// returns before the lends are judged, so a bound alias passed to it has no note that could accept
// it.
void sharedRegionWalker::ClassifyCallUse(ast::IdentifierUse* use, ast::Declaration* declaration,
                                         const ts::FunctionTypeDescriptor* type, bool inMark) {
  (void)declaration;
  // A scheduled task is judged through the concurrent block that schedules it.
  if (type->IsTask()) return;
  const sharedEffectSummary* summary = SummaryOf(use);
  const std::string shortName = CalleeName(use);
  const std::string& fullName = use->IdentifierName();
  JudgeSynchronousLends(use);
  if (inMark) {
    // MayPark and the Yield intrinsic count in any case. For the rest the summary, when there is
    // one, takes the place of the type's own MaySuspend.
    const bool suspends = type->MayPark() || type->IntrinsicKind() == ts::IntrinsicKind::Yield ||
                          (summary == nullptr ? type->MaySuspend() : summary->maySuspend);
    if (suspends) analysis_.appendError(5322, use->Index(), {shortName});
    // A callee that crosses the boundary itself takes this branch, so one call draws at most one
    // of the two warnings. The second argument completes the sentence and is empty for a callee
    // not declared blocking.
    if (type->CrossesCBoundary()) {
      analysis_.appendWarning(5340, use->Index(), {fullName, type->Blocking() ? " and is declared blocking" : ""});
    } else if (summary != nullptr && summary->crossesCBoundary) {
      analysis_.appendWarning(5340, use->Index(),
                              {fullName, summary->blockingCBoundary
                                             ? " (through the calls inside it, one declared blocking)"
                                             : " (through the calls inside it)"});
    }
  }
  const bool imported = summary != nullptr ? summary->touchesImportedGlobals : type->TouchesShared();
  struct classified {
    const ast::Declaration* cell;
    cellClass c;
    sharedTouchMode mode;
    std::int64_t depth;
  };
  std::vector<classified> cells;
  if (summary != nullptr) {
    for (const auto& touch : summary->touches.Entries()) {
      // Cells are classified anew from the caller's side. One that is foreign to the callee may be
      // the walked body's own, and then it can drop out as None.
      const cellClass c = ClassifyCell(touch.cell);
      if (c != cellClass::None) cells.push_back({touch.cell, c, touch.mode, touch.depth});
    }
  }
  if (inMark) {
    for (const auto& cell : cells) ContributeLock(cell.cell, cell.c, cell.mode);
    if (imported) {
      // All that is known is that shared state is touched, not which cell or how, so the call
      // takes the widest lock: the root, for writing.
      ContributeLockDepth(0, kSharedTouchWrite);
      if (type->EffectsUnstated() && InsideSharedRegion()) analysis_.appendWarning(5410, use->Index(), {fullName});
    }
    return;
  }
  if (!cells.empty()) {
    // One call draws one report, for the smallest tuple of class, depth and name, so the numeric
    // values of cellClass rank the choice. If a callee writes 'g' (Global 2, depth 0) and 'n' and
    // 'a' (Parent 1, depth 1), Parent wins over Global and 'a' over 'n'.
    const auto first = std::min_element(cells.begin(), cells.end(), [](const classified& a, const classified& b) {
      return std::make_tuple(static_cast<int>(a.c), a.depth, a.cell->IdentifierName()) <
             std::make_tuple(static_cast<int>(b.c), b.depth, b.cell->IdentifierName());
    });
    ReportUnmarkedTouch(use->Index(), first->cell->IdentifierName(), first->c,
                        " (reached through the call to '" + shortName + "')");
    return;
  }
  if (imported && InsideSharedRegion()) ReportUnmarkedCall(use->Index(), fullName);
}

// Only an argument that is itself a use of a bound alias gets a note; 'value b' goes on to the
// ordinary checks in ClassifyUse. A callee with a declaration is judged by whether its parameter
// at the same position escapes, one without is refused outright.
void sharedRegionWalker::JudgeSynchronousLends(ast::IdentifierUse* use) {
  const auto& arguments = use->Arguments();
  if (arguments.empty()) return;
  auto callee = calleeDeclaration(use);
  const std::string name = CalleeName(use);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    ast::Expression* argument = arguments[i];
    if (argument == nullptr || argument->Kind() != NodeKind::IdentifierUse) continue;
    auto* lent = static_cast<ast::IdentifierUse*>(argument);
    if (lent->Declaration() == nullptr || aliasBindings_.count(lent->Declaration()) == 0) continue;
    if (!lendNotes_) lendNotes_.emplace();
    std::string note;
    if (callee) {
      const auto& escapes = analysis_.ensureLentPointerEscapes();
      auto found = escapes.find(*callee);
      // A callee or position without an entry leaves the note empty, and the lend is accepted.
      if (found != escapes.end() && i < found->second.size() && found->second[i]) {
        note = "this use lends the pointer to '" + name +
               "', which parks it in storage that outlives the call, so the pointer is read back later with no "
               "mark held over the cell it names";
      }
    } else {
      note = "this use hands the pointer to '" + name +
             "', whose contract states no retention fact, so an imported body may keep the pointer past the mark "
             "and an absent fact is not a permission";
    }
    (*lendNotes_)[lent] = std::move(note);
  }
}

void sharedRegionWalker::ContributeLock(const ast::Declaration* cell, cellClass c, sharedTouchMode mode) {
  // A pointer held in a variable of depth 1 says nothing about which block owns the cell it names,
  // so a touch through it locks depth 0 instead of depth 1.
  const bool root = c == cellClass::Global || (mode & kSharedTouchDereference) != 0;
  ContributeLockDepth(root ? 0 : DepthOf(cell), mode);
}

void sharedRegionWalker::ContributeLockDepth(std::int64_t depth, sharedTouchMode mode) {
  // Every open mark takes the lock, not just the innermost. If an outer mark reads a global and a
  // mark inside it writes at depth 1, the inner table ends as {1: write} and the outer as {0:
  // read, 1: write}. Modes are merged by OR, so a later read does not weaken a write.
  for (auto& table : lockTables_) table[depth] = static_cast<sharedTouchMode>(table[depth] | mode);
}

// Compares the statement itself against the open stack. That stack is emptied for a deferred
// statement, so a binding made in the surrounding mark counts as closed there.
bool sharedRegionWalker::MarkIsOpen(const ast::Statement* statement) const {
  return std::find(openMarks_.begin(), openMarks_.end(), statement) != openMarks_.end();
}

void sharedRegionWalker::StampLockChain(ast::Statement* statement, const lockTable& table) {
  // A mark that touched nothing shared gets no chain, and no block is marked for it.
  if (table.empty()) return;
  std::vector<ast::SharedLockLink> chain;
  chain.reserve(table.size());
  for (const auto& [depth, mode] : table) chain.push_back({depth, (mode & kSharedTouchWrite) != 0});
  // Deepest link first, climbing the statement's blocks.
  auto link = chain.rbegin();
  // The two cursors move in turn: a match marks the block and advances the link, a mismatch climbs
  // one block. With links 0 and 1 and a statement in a block of depth 2, the loop climbs once,
  // marks depth 1, climbs again and marks depth 0. The block of depth 2 stays unmarked.
  for (ast::Block* block = EnclosingBlock(statement); block != nullptr && link != chain.rend();) {
    if (block->Depth() == link->OwnerDepth) {
      block->MarkOwnsSharedCells();
      ++link;
    } else {
      block = EnclosingBlock(block);
    }
  }
  // The move comes last, since 'link' iterates over this vector until the loop ends.
  statement->SetSharedLockChain(std::move(chain));
}

void sharedRegionWalker::ReportUnmarkedTouch(std::int64_t index, const std::string& name, cellClass c,
                                             const std::string& suffix) {
  // A walk that is not a task's gets here only below a concurrent block, because ClassifyCell
  // answers None elsewhere. That makes the second wording fit.
  const std::string who = concurrent_ ? "a task" : "a statement in a 'concurrent' block";
  switch (c) {
    case cellClass::Parent:
      analysis_.appendError(5321, index, {who, "a parent activation's variable '" + name + "'" + suffix});
      break;
    case cellClass::Global:
      analysis_.appendError(5337, index, {who, "the program's global variable '" + name + "'" + suffix});
      break;
    case cellClass::Scheduled:
      analysis_.appendError(5338, index, {name, suffix});
      break;
    case cellClass::None:
      break;
  }
}

void sharedRegionWalker::ReportUnmarkedCall(std::int64_t index, const std::string& name) {
  const std::string who = concurrent_ ? "a task" : "a statement in a 'concurrent' block";
  analysis_.appendError(5337, index, {who, "shared state behind the imported function '" + name + "'"});
}

// ---- Pointers into shared state ------------------------------------------------------------------

void sharedRegionWalker::MarkAddressTakeHandled(const declarationAccessPath& path) {
  // Without this the walk would reach the root use next and judge it again as a touch of its own.
  if (ast::IdentifierUse* root = RootUse(path)) handledUses_.insert(root);
}

// Shared is meant as ClassifyCell sees it, so in an ordinary function the answer is false even for
// a global a task can name. RecordAliasRebind then erases the old binding, and ClassifyAddressTake
// can make a new one when it reaches the operation.
bool sharedRegionWalker::AddressTakeOfSharedRoot(ast::Expression* expression) const {
  if (!IsAddressOfOperation(expression)) return false;
  auto path = PlaceOf(OperandOf(expression));
  return path && ClassifyCell(path->Root) != cellClass::None;
}

// The address of a cell that is neither shared here nor sharable is refused only when it is stored
// into a sharable cell. The address of a shared root may be bound to a local alias inside a mark;
// other addresses of it are refused.
void sharedRegionWalker::ClassifyAddressTake(ast::MemoryOperation* operation, bool inMark) {
  auto path = PlaceOf(operation->Operand());
  if (!path) return;
  cellClass c = ClassifyCell(path->Root);
  // Where an assignment stores the address: its target, and whether a task can name it.
  ast::AssignmentStatement* store = nullptr;
  if (operation->Parent() != nullptr && operation->Parent()->Kind() == NodeKind::AssignmentStatement) {
    store = static_cast<ast::AssignmentStatement*>(operation->Parent());
  }
  std::optional<declarationAccessPath> target = store != nullptr ? PlaceOf(store->Identifier()) : std::nullopt;
  const bool targetSharable = target && IsSharable(target->Root);
  if (c == cellClass::None) {
    if (store == nullptr) return;
    if (!IsSharable(path->Root)) {
      if (targetSharable) {
        MarkAddressTakeHandled(*path);
        analysis_.appendError(5378, operation->Index(),
                              {path->Root->IdentifierName(), target->Root->IdentifierName()});
      }
      return;
    }
    // An address of a cell a task can name, stored anywhere, is an address of shared state.
    c = DepthOf(path->Root) == 0 ? cellClass::Global : cellClass::Parent;
  }
  MarkAddressTakeHandled(*path);
  // A binding needs an open mark, the address as the entire right side, and a plain variable of
  // alias type on the left. A target with path steps, such as a record field, does not qualify.
  if (inMark && store != nullptr && store->Expression() == operation && target && target->Path.Steps.empty() &&
      DeclarationIsAliasPointer(target->Root)) {
    if (IsSharable(target->Root)) {
      analysis_.appendError(5378, operation->Index(), {path->Root->IdentifierName(), target->Root->IdentifierName()});
      return;
    }
    // The innermost mark sets the binding's reach: once it closes, a use is refused even if an
    // outer mark is still open.
    aliasBindings_[target->Root] = openMarks_.back();
    // Locked for writing although only an address is taken, because later uses through the alias
    // contribute no lock and one of them may write.
    ContributeLock(path->Root, c, kSharedTouchWrite);
    return;
  }
  analysis_.appendError(5341, operation->Index(), {path->Root->IdentifierName()});
}

// Returns true when the statement is settled, either by binding the alias or by reporting. False
// leaves it to RecordAliasRebind and the visits of the children.
bool sharedRegionWalker::ClassifySharedPointerCopy(ast::AssignmentStatement* statement, bool inMark) {
  ast::Expression* source = statement->Expression();
  if (source == nullptr || !ts::CarriesPointer(source->DataType()) || IsAddressOfOperation(source)) return false;
  // An unmarked copy is left to ClassifyUse, which reports the touch of the source itself.
  if (!inMark) return false;
  auto from = PlaceOf(source);
  auto to = PlaceOf(statement->Identifier());
  if (!from || !to) return false;
  const cellClass c = ClassifyCell(from->Root);
  if (c == cellClass::None) return false;
  // Both sides must be whole variables: 'b := gp' binds when 'b' is a local alias. 'l := gr.q'
  // fails on the plain pointer 'l' and on the field step, and 'r := gr' copies a record, so both
  // end in the refusal below.
  if (to->Path.Steps.empty() && DeclarationIsAliasPointer(to->Root) && !IsSharable(to->Root) &&
      from->Path.Steps.empty() && IsPointerType(source->DataType())) {
    // The target is being bound, not used. Left unhandled, it would be refused in ClassifyUse as
    // carrying the pointer out of the mark.
    if (ast::IdentifierUse* root = RootUse(*to)) handledUses_.insert(root);
    aliasBindings_[to->Root] = openMarks_.back();
    ContributeLock(from->Root, c, kSharedTouchWrite);
    return true;
  }
  MarkAddressTakeHandled(*from);
  const std::string subject = IsPointerType(source->DataType())
                                  ? "the pointer read out of '" + from->Root->IdentifierName() + "'"
                                  : "the copy of '" + from->Root->IdentifierName() + "', whose type carries a pointer,";
  analysis_.appendError(5408, statement->Index(), {subject, to->Root->IdentifierName()});
  return true;
}

void sharedRegionWalker::RecordAliasRebind(ast::AssignmentStatement* statement) {
  auto to = PlaceOf(statement->Identifier());
  if (!to || !to->Path.Steps.empty() || !DeclarationIsAliasPointer(to->Root)) return;
  ast::IdentifierUse* root = RootUse(*to);
  if (root == nullptr) return;
  // The address of a shared root keeps the old entry for now, and ClassifyAddressTake replaces it
  // if a mark is open. Any other source ends the binding, so after 'b := address v' a later 'value
  // b' is an ordinary use.
  if (!AddressTakeOfSharedRoot(statement->Expression())) aliasBindings_.erase(to->Root);
  // Overwriting an alias does not use the pointer it held, so the target is not judged, even when
  // its old mark has closed.
  handledUses_.insert(root);
}

void sharedRegionWalker::ClassifyBorrowedPointerStore(ast::AssignmentStatement* statement) {
  ast::Expression* source = statement->Expression();
  if (source == nullptr || IsAddressOfOperation(source)) return;
  auto from = PlaceOf(source);
  bool borrowed = staticAnalysis::argumentIsBorrowedPointer(source, source->DataType());
  // The first test judges the source by itself. The root set adds variables that received a
  // borrowed pointer by an assignment somewhere in the body.
  if (!borrowed && from && borrowedRoots_ && borrowedRoots_->count(from->Root) != 0 &&
      IsPointerType(source->DataType())) {
    borrowed = true;
  }
  if (!borrowed) return;
  auto to = PlaceOf(statement->Identifier());
  if (!to || !IsSharable(to->Root)) return;
  // ClassifyUse reports a bound alias that is copied, so reporting here as well would give one
  // statement two errors.
  if (from && aliasBindings_.count(from->Root) != 0) return;
  std::string subject;
  if (from) {
    subject = from->Root->IdentifierName();
  } else if (source->Kind() == NodeKind::IdentifierUse) {
    subject = static_cast<ast::IdentifierUse*>(source)->IdentifierName();
  } else {
    subject = source->String();
  }
  analysis_.appendError(5377, statement->Index(), {subject, to->Root->IdentifierName()});
}

}  // namespace

std::optional<std::set<const ast::Declaration*>> staticAnalysis::collectBorrowedPointerRoots(ast::Node* body) const {
  if (sharableCells.empty()) return std::nullopt;
  const auto assignments = collectAssignmentStatements(body);
  std::set<const ast::Declaration*> roots;
  // Repeats until a pass adds nothing, because an assignment may stand before the one that makes
  // its source borrowed. For 'c := a; a := q' with 'q' borrowed, the first pass adds 'a', the
  // second 'c', and the third ends the loop. It does end, since roots are only added and the
  // assignments are finite.
  for (bool added = true; added;) {
    added = false;
    for (auto* assignment : assignments) {
      ast::Expression* source = assignment->Expression();
      if (source == nullptr || !IsPointerType(source->DataType()) || IsAddressOfOperation(source)) continue;
      bool borrowed = argumentIsBorrowedPointer(source, source->DataType());
      if (!borrowed) {
        auto from = PlaceOf(source);
        borrowed = from && roots.count(from->Root) != 0;
      }
      if (!borrowed) continue;
      auto to = PlaceOf(assignment->Identifier());
      // The root stands for the whole variable, so a borrowed pointer stored into a record's field
      // makes every pointer read from that record count as borrowed.
      if (to && roots.insert(to->Root).second) added = true;
    }
  }
  return roots;
}

void staticAnalysis::walkSharedRegions(const std::vector<ast::FunctionDeclaration*>& functions) {
  for (auto* function : functions) {
    ast::Block* body = function->Block();
    // A function without a body has nothing to walk.
    if (body == nullptr) continue;
    const bool concurrent = function->IsTaskDeclaration() || function->IsScheduleBound();
    // A new walker for each body keeps bindings and handled uses of one function from leaking into
    // the next.
    sharedRegionWalker walker(*this, body->Depth(), concurrent, collectBorrowedPointerRoots(body->Statement()));
    walker.Walk(body->Statement());
  }
  // The program body is not a task, so its cells come under the rules only inside its concurrent
  // blocks, where they are compared with what the scheduled tasks touch.
  sharedRegionWalker walker(*this, abstractSyntax->Depth(), false,
                            collectBorrowedPointerRoots(abstractSyntax->Statement()));
  walker.Walk(abstractSyntax->Statement());
}

}  // namespace vorn::analyzer
