// Lifetimes of addresses across the unit: which pointer parameters a function parks in storage
// that outlives its call (lent-pointer escapes), what a function's result may point at (result
// lifetimes), and the refusals of addresses that would outlive what they name. Each fixed point
// iterates over the stores, calls and edges collected once per body, never over a fresh walk.
#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/body_uses.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;
namespace ts = ostel::typesystem;

namespace {

// Stands for "no cell": being the largest value, it fails every "less than a" test, so such
// comparisons drop it without a check of their own. Tests of the form "at least a" let it through
// and must exclude it explicitly.
constexpr std::int64_t kNoDepth = std::numeric_limits<std::int64_t>::max();

bool IsPointer(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::Pointer; }

// The declaration's depth plus the compound statements between it and its block.
std::int64_t ScopeDepthOf(const ast::Declaration* declaration) {
  // Walks the parents up to the nearest block and counts the compound statements passed. A
  // variable two compounds deep in a block of depth 2 gets 4, so of two scopes nested in one body
  // the inner one has the larger number. A null declaration gives 0.
  std::int64_t depth = 0;
  for (ast::Node* up = declaration != nullptr ? declaration->Parent() : nullptr; up != nullptr; up = up->Parent()) {
    if (up->Kind() == NodeKind::Block) return static_cast<ast::Block*>(up)->Depth() + depth;
    if (up->Kind() == NodeKind::CompoundStatement) ++depth;
  }
  return depth;
}

// A function without a body gives 0; the fact collection skips such functions, so the checks see
// the depth of a real body block.
std::int64_t ActivationDepth(const ast::FunctionDeclaration* function) {
  return function->Block() != nullptr ? function->Block()->Depth() : 0;
}

// Depth 0 is excluded first, so a declaration of that depth is never owned, even if `a` were 0.
// The "at least" also takes in the cells of functions nested in the activation, which end no later
// than it does.
bool ActivationOwnsCell(const ast::Declaration* declaration, std::int64_t a) {
  if (declaration == nullptr) return false;
  const std::int64_t depth = DepthOf(declaration);
  return depth != 0 && depth >= a;
}

// Stricter than PointerOrAggregate below: an aggregate counts only if the type system finds a
// pointer inside it, so a record of plain numbers carries nothing.
bool CarriesPointerValue(const TypeDescriptor* type) {
  if (type == nullptr) return false;
  if (IsPointer(type)) return true;
  return ts::IsAggregateType(type) && ts::CarriesPointer(type);
}

// The coarse filter used when facts are gathered. It lets aggregates without pointers through, and
// the places that need the exact answer ask CarriesPointerValue again.
bool PointerOrAggregate(const TypeDescriptor* type) {
  return type != nullptr && (IsPointer(type) || ts::IsAggregateType(type));
}

using place = declarationAccessPath;

bool AnyDereference(const place& p) {
  return std::any_of(p.Path.Steps.begin(), p.Path.Steps.end(),
                     [](const auto& step) { return step.Kind == ast::AccessPathStepKind::Dereference; });
}

// A written place outlasts the activation in three cases: its root is declared further out, its
// path goes through a dereference, or it takes a step from a root of pointer type, which leaves
// the variable's own storage. For a local pointer p, writing p itself stays local while writing a
// field reached from p does not.
bool DestinationOutlivesActivation(const place& p, std::int64_t a) {
  if (DepthOf(p.Root) < a) return true;
  if (AnyDereference(p)) return true;
  if (p.Path.Steps.empty()) return false;
  return IsPointer(DeclarationType(p.Root));
}

// Looks at the path alone and ignores the root's depth, so a global variable written by name also
// stays in its root's storage. A root whose type is unknown counts as staying.
bool PathStaysInRootStorage(const place& p) {
  if (AnyDereference(p)) return false;
  if (p.Path.Steps.empty() || DeclarationType(p.Root) == nullptr) return true;
  return !IsPointer(DeclarationType(p.Root));
}

bool IsAppendIntrinsicUse(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  const auto* type = routineTypeOf(declaration);
  return type != nullptr && type->IntrinsicKind() == ts::IntrinsicKind::Append;
}

// The container may be written as the address of a variable or as a pointer value; both are
// reduced to the place that names it, so an append can be treated as a store into that place.
std::optional<place> AppendContainerPlace(ast::Expression* expression) {
  return PlaceOf(IsAddressOfOperation(expression) ? OperandOf(expression) : expression);
}

// A container not passed as an address-of operation is reached through a pointer the function
// already had, so its storage is taken to outlast the call. With an address-of, the named place
// decides, and an operand that is no place answers false.
bool AppendContainerOutlivesActivation(ast::Expression* expression, std::int64_t a) {
  if (!IsAddressOfOperation(expression)) return true;
  auto container = PlaceOf(OperandOf(expression));
  return container && DestinationOutlivesActivation(*container, a);
}

bool IsAppendWithValue(ast::IdentifierUse* use) { return use->Arguments().size() >= 2 && IsAppendIntrinsicUse(use); }

// One flow of a value into a place, the common form of assignments and appends. A true mayCarry
// also means that `source` is not null, which the loops over the stores rely on when they read its
// type.
struct carrierStore {
  place target;
  ast::Expression* source = nullptr;
  // Whether the value is a pointer or an aggregate, told once: the loops over the stores run to
  // fixed points, and only such a value can carry an address; typing an operation walks it.
  bool mayCarry = false;
};

carrierStore StoreOf(const place& target, ast::Expression* source) {
  return {target, source, source != nullptr && PointerOrAggregate(source->DataType())};
}

// The stores of a body that may carry an address, from its assignments whose value may (told
// before) and its calls already gathered (assignments first). Every loop over the stores passes
// over the others, so they are not kept.
std::vector<carrierStore> CarrierStoresFrom(const std::vector<ast::AssignmentStatement*>& carrying,
                                            const std::vector<ast::IdentifierUse*>& calls) {
  std::vector<carrierStore> stores;
  for (auto* assignment : carrying) {
    // The flag is set to true without asking the type again, because the caller passes only
    // assignments whose value already passed PointerOrAggregate.
    if (auto target = PlaceOf(assignment->Identifier())) stores.push_back({std::move(*target), assignment->Expression(), true});
  }
  for (auto* use : calls) {
    // For an append the first argument is the container and the second the value, so the size test
    // must come before either is indexed.
    if (!IsAppendWithValue(use)) continue;
    if (auto container = AppendContainerPlace(use->Arguments()[0])) {
      carrierStore store = StoreOf(*container, use->Arguments()[1]);
      if (store.mayCarry) stores.push_back(std::move(store));
    }
  }
  return stores;
}

using declarationSet = std::set<ast::Declaration*>;
using carrierTable = std::unordered_map<ast::Declaration*, declarationSet>;

// Tracks whole variables, not paths: a value read from any part of a root stands for that root.
// Nothing is returned when the value cannot hold a pointer, is no place, or its root is neither
// tracked nor known as a carrier.
std::optional<declarationSet> CarriedDeclarations(ast::Expression* expression, const declarationSet& roots,
                                                  const carrierTable& carriers) {
  if (expression == nullptr || !CarriesPointerValue(expression->DataType())) return std::nullopt;
  auto p = PlaceOf(expression);
  if (!p) return std::nullopt;
  if (roots.count(p->Root) != 0) return declarationSet{p->Root};
  auto found = carriers.find(p->Root);
  if (found == carriers.end()) return std::nullopt;
  // Hands back a copy, so the caller may insert into the carrier table while holding it, even for
  // a store from a variable to itself.
  return found->second;
}

carrierTable CollectDeclarationCarriers(const std::vector<carrierStore>& stores, std::int64_t a,
                                        const declarationSet& roots) {
  carrierTable table;
  // Repeats because stores are taken in list order, not in the order of data flow. With "r = q"
  // before "q = p", the first pass gives q the set {p}, the second gives r the same, and the third
  // changes nothing. Sets only grow and hold nothing but roots, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& store : stores) {
      if (!store.mayCarry || !CarriesPointerValue(store.source->DataType())) continue;
      auto carried = CarriedDeclarations(store.source, roots, table);
      // A store into a place that outlives the activation makes no local carrier; that is an
      // escape, which the callers test for themselves.
      if (!carried || carried->empty() || DestinationOutlivesActivation(store.target, a)) continue;
      // Keyed by the target's root, so storing into one field marks the whole variable as a
      // carrier.
      auto& set = table[store.target.Root];
      for (auto* root : *carried) changed |= set.insert(root).second;
    }
  }
  return table;
}

using positionSet = std::set<std::size_t>;
using parameterCarriers = std::unordered_map<ast::Declaration*, positionSet>;

parameterCarriers CollectParameterCarriers(ast::FunctionDeclaration* function, const std::vector<carrierStore>& stores,
                                           std::int64_t a) {
  // Without a store nothing carries a parameter: most bodies, spared their parameter list and set.
  if (stores.empty()) return {};
  const auto parameters = function->Parameters();
  // The parameters serve as the tracked roots, so the general carrier search tells which locals
  // hold a value that came from which parameter.
  declarationSet roots(parameters.begin(), parameters.end());
  auto carriers = CollectDeclarationCarriers(stores, a, roots);
  parameterCarriers positions;
  // Turns declarations into argument positions: a local that carries the first and third
  // parameters ends up with {0, 2}. Escape flags and call edges are indexed by position, so this
  // is the form they need.
  for (const auto& [declaration, set] : carriers) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (set.count(parameters[i]) != 0) positions[declaration].insert(i);
    }
  }
  return positions;
}

positionSet CarriedParameters(ast::Expression* expression, ast::FunctionDeclaration* function,
                              const parameterCarriers& carriers) {
  if (expression == nullptr || !CarriesPointerValue(expression->DataType())) return {};
  auto p = PlaceOf(expression);
  if (!p) return {};
  const auto parameters = function->Parameters();
  // A parameter named directly answers with its own position; any other root is looked up among
  // the carriers. The result is empty for a value that holds no pointer.
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i] == p->Root) return {i};
  }
  auto found = carriers.find(p->Root);
  return found != carriers.end() ? found->second : positionSet{};
}

// Whether the declaration's origin is the result variable of the activation at depth `a`.
[[gnu::always_inline]] inline bool IsActivationResultRoot(ast::Declaration* declared, std::int64_t a) {
  // The origin is compared, not the declaration the use happens to name. The exact depth match
  // keeps out the result variable of an enclosing function, which a nested function may also
  // assign.
  ast::Declaration* root = declared != nullptr ? ast::rootOrigin(declared) : nullptr;
  if (root == nullptr || root->Kind() != NodeKind::VariableDeclaration) return false;
  auto* variable = static_cast<ast::VariableDeclaration*>(root);
  return Any(variable->VariableKind() & ast::VariableKind::Return) && DepthOf(variable) == a;
}

bool AssignsActivationResult(ast::AssignmentStatement* statement, std::int64_t a) {
  // A plain name, the most frequent target, is its own place: a root without steps, which stays
  // in the root's storage. Its declaration answers without a path being made.
  ast::Expression* named = statement->Identifier();
  if (named != nullptr && named->Kind() == NodeKind::IdentifierUse) {
    return IsActivationResultRoot(static_cast<ast::IdentifierUse*>(named)->Declaration(), a);
  }
  // Most other targets are no result variable either, which their root use tells as well.
  ast::IdentifierUse* use = UseBelowSteps(named);
  if (use == nullptr || !IsActivationResultRoot(use->Declaration(), a)) return false;
  // The full path is built only once the root is known to be the result variable. A write through
  // a pointer held in the result changes what it points at, not the result, and so answers false.
  auto target = PlaceOf(named);
  return target && PathStaysInRootStorage(*target);
}

// The function whose body block the block is, or none.
ast::FunctionDeclaration* FunctionOfBlock(ast::Block* block) {
  ast::Node* parent = block != nullptr ? block->Parent() : nullptr;
  if (parent == nullptr || parent->Kind() != NodeKind::FunctionDeclaration) return nullptr;
  return static_cast<ast::FunctionDeclaration*>(parent);
}

// Resolves the name after "until" to an enclosing function, searching outward, so the innermost
// function of that name wins. An allocation in a body of depth 3 that names the surrounding
// function of depth 2 yields 2.
std::int64_t UntilOwnerActivationDepth(ast::AllocationExpression* allocation) {
  // Neither form ties the cell to the end of an activation, so there is no depth to report.
  if (allocation->Until() == nullptr || allocation->UntilProgram()) return kNoDepth;
  const std::string& owner = allocation->Until()->IdentifierName();
  for (ast::Block* block = EnclosingBlock(allocation); block != nullptr && !block->IsRootBlock();) {
    ast::FunctionDeclaration* function = FunctionOfBlock(block);
    if (function == nullptr) return kNoDepth;
    if (function->IdentifierName() == owner) return function->Block() != nullptr ? function->Block()->Depth() : kNoDepth;
    // Continues from the block in which the function is declared, not from its own body, which
    // would be found again forever.
    block = EnclosingBlock(function);
  }
  return kNoDepth;
}

// Names, for the messages, the function whose activation ends first. It climbs as
// UntilOwnerActivationDepth does but matches on depth, and gives an empty name when no enclosing
// function has it.
std::string RoutineNameAtDepth(const ast::Node* node, std::int64_t depth) {
  for (ast::Block* block = EnclosingBlock(node); block != nullptr && !block->IsRootBlock();) {
    ast::FunctionDeclaration* function = FunctionOfBlock(block);
    if (function == nullptr) return {};
    if (block->Depth() == depth) return function->IdentifierName();
    block = EnclosingBlock(function);
  }
  return {};
}

// What a call's result may point at, as seen by its callers: a true flag means whatever the
// argument at that position points at, and cellDepth is the deepest known activation whose cell it
// may name.
struct resultLifetime {
  std::vector<bool> parameters;
  std::int64_t cellDepth = kNoDepth;
};
using lifetimeTable = std::unordered_map<ast::FunctionDeclaration*, resultLifetime>;
using depthTable = std::unordered_map<ast::Declaration*, std::int64_t>;

// Keeps the deeper of two depths: the deeper cell's activation ends first.
bool JoinDepth(std::int64_t& into, std::int64_t depth) {
  // Starting from kNoDepth, joining 2 gives 2, joining 1 then changes nothing, and joining 3 gives
  // 3. The return value tells whether `into` changed; since it can only grow after the first join,
  // the fixed points built on it end.
  if (depth == kNoDepth || (into != kNoDepth && into >= depth)) return false;
  into = depth;
  return true;
}

// Finds the deepest activation that owns a cell the value may point at, looking at enclosing
// functions rather than at this one's own variables. ActivationAddressSubject handles those
// separately.
std::int64_t EnclosingAddressDepth(ast::Expression* expression, std::int64_t a, const depthTable& depths,
                                   const lifetimeTable& lifetimes) {
  // Call arguments are followed with an explicit list, so nested calls cost no C++ stack.
  std::int64_t result = kNoDepth;
  std::vector<ast::Expression*> pending{expression};
  while (!pending.empty()) {
    ast::Expression* e = pending.back();
    pending.pop_back();
    // Filters each queued argument as well as the first expression: an operand that is neither
    // pointer nor aggregate cannot bring an address into the result.
    if (e == nullptr || !PointerOrAggregate(e->DataType())) continue;
    if (IsAddressOfOperation(e)) {
      auto p = PlaceOf(OperandOf(e));
      if (p) {
        const std::int64_t d = DepthOf(p->Root);
        // With `a` at 3, only depths 1 and 2 count. Depth 0 has no activation that ends first, and
        // a depth of 3 or more belongs to this activation or one nested in it.
        if (d > 0 && d < a) JoinDepth(result, d);
      }
      continue;
    }
    if (e->Kind() == NodeKind::AllocationExpression) {
      JoinDepth(result, UntilOwnerActivationDepth(static_cast<ast::AllocationExpression*>(e)));
      continue;
    }
    auto callee = calleeOfExpression(e);
    if (!callee) {
      auto p = PlaceOf(e);
      if (!p) continue;
      // A variable answers with what earlier stores put into it, so during the fixed point this
      // may still be missing and be found in a later pass.
      auto found = depths.find(p->Root);
      if (found != depths.end()) JoinDepth(result, found->second);
      continue;
    }
    auto entry = lifetimes.find(*callee);
    if (entry == lifetimes.end()) continue;
    // The comparison drops kNoDepth as well as cells of this activation or deeper, leaving those
    // of enclosing functions.
    if (entry->second.cellDepth < a) JoinDepth(result, entry->second.cellDepth);
    const auto& arguments = static_cast<ast::IdentifierUse*>(e)->Arguments();
    for (std::size_t i = 0; i < arguments.size() && i < entry->second.parameters.size(); ++i) {
      // Only arguments the result may point into are followed. For f(g(&x)), where both return
      // their argument and x has depth 1, the search goes through g(&x) to &x and ends with 1.
      if (entry->second.parameters[i]) pending.push_back(arguments[i]);
    }
  }
  return result;
}

depthTable CollectEnclosingAddressDepths(const std::vector<carrierStore>& stores, std::int64_t a,
                                         const lifetimeTable& lifetimes) {
  depthTable table;
  // Each pass may use depths found by the last one, so an address copied through several variables
  // is followed whatever the order of the stores. A variable's depth is only ever raised, which
  // bounds the passes.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& store : stores) {
      if (!store.mayCarry) continue;
      const std::int64_t d = EnclosingAddressDepth(store.source, a, table, lifetimes);
      if (d == kNoDepth) continue;
      auto [at, added] = table.emplace(store.target.Root, d);
      // A new entry counts as a change even though its value is already right, because stores
      // visited earlier in this pass may read that variable.
      if (added || at->second < d) {
        at->second = std::max(at->second, d);
        changed = true;
      }
    }
  }
  return table;
}

// What one body holds for the fixed points and the checks, collected by one walk.
struct bodyFacts {
  // `function`, `depth` and `carriers` are filled in only for function bodies; facts made from a
  // bare statement keep their defaults, so code that accepts both must not read them.
  ast::FunctionDeclaration* function = nullptr;
  std::int64_t depth = 0;
  std::vector<ast::AssignmentStatement*> assignments;
  // The assignments whose value is a pointer or an aggregate, the only ones that can carry an
  // address: each value is typed once (typing an operation walks it).
  std::vector<ast::AssignmentStatement*> carrying;
  std::vector<ast::IdentifierUse*> calls;
  std::vector<carrierStore> stores;
  parameterCarriers carriers;
  // For the released-cell checks: assignments of an allocation, and disposals.
  std::vector<ast::AssignmentStatement*> allocations;
  std::vector<ast::DisposeStatement*> disposals;
};

// The facts of a statement that need no function: its lists and stores.
bodyFacts FactsFrom(const bodyUses& uses) {
  bodyFacts facts;
  facts.assignments = uses.assignments;
  facts.calls = uses.calls;
  facts.allocations = uses.allocations;
  facts.disposals = uses.disposals;
  // `carrying` has to be complete before the stores are built, as they are made from it and take
  // its type test for granted.
  for (auto* assignment : facts.assignments) {
    ast::Expression* value = assignment->Expression();
    if (value != nullptr && PointerOrAggregate(value->DataType())) facts.carrying.push_back(assignment);
  }
  facts.stores = CarrierStoresFrom(facts.carrying, facts.calls);
  return facts;
}

bodyFacts StatementFacts(ast::Statement* statement) { return FactsFrom(collectBodyUses(statement)); }

// With `kept`, the lists of the bodies stay there for the step after this one.
std::vector<bodyFacts> CollectBodyFacts(const std::vector<ast::FunctionDeclaration*>& functions,
                                        keptBodyUses* kept = nullptr) {
  std::vector<bodyFacts> bodies;
  // A body's facts take some two hundred bytes: growing through doublings would move them all
  // into fresh memory a dozen times over a large unit.
  bodies.reserve(functions.size());
  for (auto* function : functions) {
    // Functions without a body get no facts. They still have rows in the escape and lifetime
    // tables, with nothing set.
    if (function->Block() == nullptr) continue;
    ast::Statement* statement = function->Block()->Statement();
    bodyFacts facts = kept != nullptr ? FactsFrom(kept->Of(statement)) : StatementFacts(statement);
    facts.function = function;
    facts.depth = ActivationDepth(function);
    // Needs the stores and the depth, so it comes after both: the depth decides which targets are
    // local carriers and which are escapes.
    facts.carriers = CollectParameterCarriers(function, facts.stores, facts.depth);
    bodies.push_back(std::move(facts));
  }
  return bodies;
}

// The facts of each function body by its function.
using factsTable = std::unordered_map<const ast::FunctionDeclaration*, const bodyFacts*>;

// The table points into the vector, so `bodies` must neither grow nor go away while the table is
// in use.
factsTable FactsByFunction(const std::vector<bodyFacts>& bodies) {
  factsTable table;
  table.reserve(bodies.size());
  for (const auto& body : bodies) table.emplace(body.function, &body);
  return table;
}

// The stores of a block's statement (`own`) and of the function bodies nested in it.
std::vector<carrierStore> BodyAndNestedStores(const std::vector<ast::FunctionDeclaration*>& nested,
                                              const bodyFacts& own, const factsTable& facts) {
  // Nested functions can write the variables of the function around them, so an address may reach
  // a local through a store in a nested body. Their stores are therefore added to the body's own
  // before the tables are built.
  std::vector<carrierStore> stores = own.stores;
  for (auto* function : nested) {
    if (function->Block() == nullptr) continue;
    auto found = facts.find(function);
    if (found != facts.end()) {
      stores.insert(stores.end(), found->second->stores.begin(), found->second->stores.end());
    } else {
      // A nested function without gathered facts is walked here, so its stores are still counted.
      auto nested = StatementFacts(function->Block()->Statement()).stores;
      stores.insert(stores.end(), nested.begin(), nested.end());
    }
  }
  return stores;
}

// Says that the caller passes its own parameter at callerPosition, directly or through a local, as
// the callee's argument at calleePosition.
struct lentPointerEdge {
  ast::FunctionDeclaration* callee = nullptr;
  std::size_t calleePosition = 0;
  std::size_t callerPosition = 0;
};

}  // namespace

// ---- Lent-pointer escapes ------------------------------------------------------------------------

namespace {

lentPointerEscapeTable LentPointerEscapesOver(const std::vector<ast::FunctionDeclaration*>& functions,
                                              const std::vector<bodyFacts>& bodies) {
  // Works in two phases: each body first marks the parameters it stores into outliving places
  // itself and records which ones it passes on, then the marks travel from callees to callers
  // along those edges.
  lentPointerEscapeTable table;
  // Every function gets a row before the bodies are read, so a later lookup finds flags of the
  // right length and a function without a body reads as parking nothing.
  for (auto* function : functions) table[function].assign(function->Parameters().size(), false);
  std::unordered_map<ast::FunctionDeclaration*, std::vector<lentPointerEdge>> edges;
  for (const auto& body : bodies) {
    auto& flags = table[body.function];
    auto mark = [&](const positionSet& positions) {
      for (std::size_t p : positions) {
        if (p < flags.size()) flags[p] = true;
      }
    };
    // A value that is no pointer or aggregate carries no parameter.
    for (auto* assignment : body.carrying) {
      auto target = PlaceOf(assignment->Identifier());
      // The target is tested first because the value matters only when the place it goes to
      // outlives the call; a store into a local is already reflected in the carriers.
      if (target && DestinationOutlivesActivation(*target, body.depth)) {
        mark(CarriedParameters(assignment->Expression(), body.function, body.carriers));
      }
    }
    for (auto* use : body.calls) {
      if (IsAppendWithValue(use)) {
        if (AppendContainerOutlivesActivation(use->Arguments()[0], body.depth)) {
          mark(CarriedParameters(use->Arguments()[1], body.function, body.carriers));
        }
        // An append is a store into its container and is fully dealt with above, so it adds no
        // call edge.
        continue;
      }
      auto callee = calleeDeclaration(use);
      if (!callee) continue;
      const auto& arguments = use->Arguments();
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        for (std::size_t p : CarriedParameters(arguments[i], body.function, body.carriers)) {
          edges[body.function].push_back({*callee, i, p});
        }
      }
    }
  }
  // If g stores its first parameter in a global and f(p) calls g(p), the first phase marks g's
  // position 0 and this loop marks f's. A chain of calls may need several passes; recursion is no
  // problem, since a flag is set once and never cleared.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& [function, list] : edges) {
      auto& flags = table[function];
      for (const auto& edge : list) {
        auto callee = table.find(edge.callee);
        // A callee without a row, or an argument beyond its declared parameters, has no flag to
        // pass on.
        if (callee == table.end() || edge.calleePosition >= callee->second.size()) continue;
        if (callee->second[edge.calleePosition] && edge.callerPosition < flags.size() && !flags[edge.callerPosition]) {
          flags[edge.callerPosition] = true;
          changed = true;
        }
      }
    }
  }
  return table;
}

}  // namespace

const lentPointerEscapeTable& staticAnalysis::ensureLentPointerEscapes() {
  // Computed on first request and then kept. classifyStackAddressEscapes fills the same member
  // when it is still empty, so whichever runs first does the work for both.
  if (!lentPointerEscapes) {
    // Reading the tree changes no name or scope, so each use looks its declaration up once.
    ast::DeclarationMemo declarations;
    const auto functions = collectFunctionDeclarations(abstractSyntax);
    lentPointerEscapes = LentPointerEscapesOver(functions, CollectBodyFacts(functions));
  }
  return *lentPointerEscapes;
}

// ---- Result lifetimes -----------------------------------------------------------------------------

namespace {

// One round for one body: joins into its row what each assignment to the result variable may point
// at, and tells whether the row grew. The caller repeats this, as rows of callees may grow later.
bool UpdateResultLifetime(const bodyFacts& body, lifetimeTable& lifetimes) {
  // Works on a copy that is written back at the end, so a recursive call in this body reads the
  // row of the previous round.
  resultLifetime entry = lifetimes[body.function];
  const std::int64_t a = body.depth;
  // Rebuilt each round because it depends on the callees' rows, which may have grown since.
  const depthTable depths = CollectEnclosingAddressDepths(body.stores, a, lifetimes);
  bool changed = false;
  auto take = [&](ast::Expression* v) {
    for (std::size_t p : CarriedParameters(v, body.function, body.carriers)) {
      // The chained assignment sets the parameter's flag and `changed` together; a flag already
      // set leaves `changed` alone, which lets the rounds come to an end.
      if (p < entry.parameters.size() && !entry.parameters[p]) entry.parameters[p] = changed = true;
    }
    // The compound "or" does not short-circuit, so the depth is joined even when something has
    // already changed.
    changed |= JoinDepth(entry.cellDepth, EnclosingAddressDepth(v, a, depths, lifetimes));
  };
  for (auto* assignment : body.assignments) {
    if (!AssignsActivationResult(assignment, a)) continue;
    ast::Expression* v = assignment->Expression();
    take(v);
    auto callee = calleeOfExpression(v);
    if (!callee) continue;
    auto found = lifetimes.find(*callee);
    if (found == lifetimes.end()) continue;
    const resultLifetime calleeEntry = found->second;
    const auto& arguments = static_cast<ast::IdentifierUse*>(v)->Arguments();
    // For a result assigned from g(p), where g may return its argument, p is taken as if it had
    // been assigned itself. This is how a parameter passed on through a callee reaches the
    // caller's own row.
    for (std::size_t i = 0; i < arguments.size() && i < calleeEntry.parameters.size(); ++i) {
      if (calleeEntry.parameters[i]) take(arguments[i]);
    }
    if (calleeEntry.cellDepth < a) changed |= JoinDepth(entry.cellDepth, calleeEntry.cellDepth);
  }
  lifetimes[body.function] = std::move(entry);
  return changed;
}

lifetimeTable ComputeResultLifetimes(const std::vector<ast::FunctionDeclaration*>& functions,
                                     const std::vector<bodyFacts>& bodies) {
  lifetimeTable lifetimes;
  // Starts from "points at nothing known" and only adds, so the rounds settle on the smallest
  // answer that fits all the assignments.
  for (auto* function : functions) lifetimes[function] = {std::vector<bool>(function->Parameters().size(), false), kNoDepth};
  for (bool changed = true; changed;) {
    changed = false;
    // The update runs for each body even after one has changed; a body may already use rows
    // updated in this same round.
    for (const auto& body : bodies) changed |= UpdateResultLifetime(body, lifetimes);
  }
  return lifetimes;
}

// ---- Stack-address escapes ---------------------------------------------------------------------

// The callee as the user wrote it: a call renamed to a generic instance still names its template.
std::string CallName(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  return declaration != nullptr ? declaration->IdentifierName() : use->IdentifierName();
}

// The part of a message that names the offending address, and how long that address lasts. The
// depth is a scope depth or activation depth, to be compared with that of the target.
struct subject {
  std::string text;
  bool aggregate = false;
  std::int64_t depth = 0;
};

// The opening text brings its own opening quote and this adds the closing one: "the address of '"
// with x gives "the address of 'x'".
std::string Quoted(const char* opening, const std::string& name) { return opening + name + "'"; }
// An aggregate's text is its bare name, which 5416 and 5417 take as it is; messages shared with
// pointers need the longer phrase.
std::string Wrapped(const subject& s) { return s.aggregate ? "the aggregate '" + s.text + "'" : s.text; }

// Reports addresses stored or passed where they outlast their cell. It keeps references to the
// tables it is given, so they must live as long as it does. Two questions are kept apart: does the
// value hold an address that ends with this activation, or one that ends with an enclosing
// function's?
class stackEscapes {
 public:
  stackEscapes(staticAnalysis& analysis, const lentPointerEscapeTable& escapes, const lifetimeTable& lifetimes,
               const factsTable& facts)
      : analysis_(analysis), escapes_(escapes), lifetimes_(lifetimes), facts_(facts) {}

  void ActivationChecks(const bodyFacts& body);
  // The released-cell checks of the block, whose statement's facts are `own`.
  void RetainedBorrows(ast::Block* block, const bodyFacts& own);

 private:
  bool CallResultCarriesFrameAddress(ast::IdentifierUse* use, ast::FunctionDeclaration* callee, std::int64_t a,
                                     const depthTable& roots);
  // The functions declared inside the block. A body's two checks ask one after the other, and
  // the step changes no tree, so the last list is kept.
  const std::vector<ast::FunctionDeclaration*>& NestedFunctions(ast::Block* block) {
    // The block's identity is the key. The returned reference stays good only until another block
    // is asked for, so a caller must finish with the list before then.
    if (block != nestedOf_) {
      nested_ = collectFunctionDeclarations(block);
      nestedOf_ = block;
    }
    return nested_;
  }
  std::optional<subject> ActivationAddressSubject(ast::Expression* e, std::int64_t a, const depthTable& roots);
  std::optional<subject> OutlivingAddressSubject(ast::Expression* e, std::int64_t a, const depthTable& depths);
  depthTable CollectActivationAddressRoots(const std::vector<carrierStore>& stores, std::int64_t a);
  const std::vector<bool>* EscapesOf(ast::FunctionDeclaration* callee) const {
    auto found = escapes_.find(callee);
    return found != escapes_.end() ? &found->second : nullptr;
  }

  staticAnalysis& analysis_;
  const lentPointerEscapeTable& escapes_;
  const lifetimeTable& lifetimes_;
  const factsTable& facts_;
  ast::Block* nestedOf_ = nullptr;
  std::vector<ast::FunctionDeclaration*> nested_;
};

bool stackEscapes::CallResultCarriesFrameAddress(ast::IdentifierUse* use, ast::FunctionDeclaration* callee,
                                                 std::int64_t a, const depthTable& roots) {
  auto found = lifetimes_.find(callee);
  if (found == lifetimes_.end()) return false;
  // A nested callee reaches a cell of this activation through the static link.
  if (found->second.cellDepth != kNoDepth && found->second.cellDepth >= a) return true;
  const auto& arguments = use->Arguments();
  for (std::size_t i = 0; i < arguments.size() && i < found->second.parameters.size(); ++i) {
    // Calls back into ActivationAddressSubject, which may come here again for an argument that is
    // itself a call; the recursion goes as deep as the calls are nested.
    if (found->second.parameters[i] && ActivationAddressSubject(arguments[i], a, roots)) return true;
  }
  return false;
}

std::optional<subject> stackEscapes::ActivationAddressSubject(ast::Expression* e, std::int64_t a,
                                                              const depthTable& roots) {
  // Beyond this point the form of the expression decides: a call, an aggregate, an address-of
  // operation, or a pointer read from a variable. Calls come first because their result can be an
  // aggregate too.
  if (e == nullptr || !PointerOrAggregate(e->DataType())) return std::nullopt;
  if (auto callee = calleeOfExpression(e)) {
    auto* use = static_cast<ast::IdentifierUse*>(e);
    if (!CallResultCarriesFrameAddress(use, *callee, a, roots)) return std::nullopt;
    // The depth is that of the activation, not of an inner scope, because the callee's row does
    // not tell in which compound statement the cell lies.
    return subject{Quoted("the result of '", CallName(use)), false, a};
  }
  if (ts::IsAggregateType(e->DataType())) {
    auto p = PlaceOf(e);
    if (!p) return std::nullopt;
    auto found = roots.find(p->Root);
    if (found == roots.end()) return std::nullopt;
    return subject{p->Root->IdentifierName(), true, found->second};
  }
  if (IsAddressOfOperation(e)) {
    auto p = PlaceOf(OperandOf(e));
    if (!p || !ActivationOwnsCell(p->Root, a)) return std::nullopt;
    // Uses the scope depth, so the address of a variable in an inner compound statement is seen to
    // end before a pointer declared outside that statement.
    return subject{Quoted("the address of '", p->Root->IdentifierName()), false, ScopeDepthOf(p->Root)};
  }
  auto p = PlaceOf(e);
  if (!p) return std::nullopt;
  auto found = roots.find(p->Root);
  if (found == roots.end()) return std::nullopt;
  return subject{Quoted("the pointer '", p->Root->IdentifierName()), false, found->second};
}

std::optional<subject> stackEscapes::OutlivingAddressSubject(ast::Expression* e, std::int64_t a,
                                                             const depthTable& depths) {
  const std::int64_t d = EnclosingAddressDepth(e, a, depths, lifetimes_);
  // Neither value names a function activation that ends too early, so there is nothing to report.
  if (d == kNoDepth || d == 0) return std::nullopt;
  // From here on the depth is settled and the branches only choose the wording. An expression that
  // fits none of the forms yields no subject.
  if (calleeOfExpression(e)) {
    return subject{Quoted("the result of '", CallName(static_cast<ast::IdentifierUse*>(e))), false, d};
  }
  if (IsAddressOfOperation(e)) {
    if (auto p = PlaceOf(OperandOf(e))) return subject{Quoted("the address of '", p->Root->IdentifierName()), false, d};
  }
  if (e->Kind() == NodeKind::AllocationExpression) {
    auto* allocation = static_cast<ast::AllocationExpression*>(e);
    if (allocation->Until() != nullptr) {
      return subject{Quoted("the cell allocated 'until ", allocation->Until()->IdentifierName()), false, d};
    }
  }
  if (auto p = PlaceOf(e)) {
    if (ts::IsAggregateType(e->DataType())) {
      return subject{"the aggregate '" + p->Root->IdentifierName() + "', a slot of which holds an address,", false, d};
    }
    return subject{Quoted("the pointer '", p->Root->IdentifierName()), false, d};
  }
  return std::nullopt;
}

// Finds which variables hold an address of this activation and the scope depth of the cell behind
// it. Unlike the search for enclosing addresses, it keeps the smallest depth per variable.
depthTable stackEscapes::CollectActivationAddressRoots(const std::vector<carrierStore>& stores, std::int64_t a) {
  depthTable table;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& store : stores) {
      ast::Expression* source = store.source;
      if (!store.mayCarry) continue;
      std::int64_t c = kNoDepth;
      if (IsAddressOfOperation(source)) {
        auto p = PlaceOf(OperandOf(source));
        if (p && ActivationOwnsCell(p->Root, a)) c = ScopeDepthOf(p->Root);
      } else if (auto callee = calleeOfExpression(source)) {
        if (CallResultCarriesFrameAddress(static_cast<ast::IdentifierUse*>(source), *callee, a, table)) c = a;
      } else if (auto p = PlaceOf(source)) {
        auto found = table.find(p->Root);
        if (found != table.end()) c = found->second;
      }
      if (c == kNoDepth) continue;
      auto [at, added] = table.emplace(store.target.Root, c);
      // After p has received addresses of scopes 4 and 3, its entry is 3. The inner-scope check
      // thus reports a copy of p only if even the longest-lasting of these cells ends before the
      // target. Depths only fall, so the loop ends.
      if (!added && at->second <= c) continue;
      at->second = c;
      changed = true;
    }
  }
  return table;
}

void stackEscapes::ActivationChecks(const bodyFacts& body) {
  const std::int64_t a = body.depth;
  ast::FunctionDeclaration* function = body.function;
  // The address tables of the body and its nested bodies, made when a check first reads them:
  // most bodies hold no value that could carry an address, and call no callee that parks one.
  depthTable roots;
  depthTable enclosing;
  bool made = false;
  // Both tables are built together from one list of stores, and later calls return at once. Each
  // loop that reads them must call this first, or it would see empty tables.
  auto tables = [&]() {
    if (made) return;
    const auto stores = BodyAndNestedStores(NestedFunctions(function->Block()), body, facts_);
    roots = CollectActivationAddressRoots(stores, a);
    enclosing = CollectEnclosingAddressDepths(stores, a, lifetimes_);
    made = true;
  };
  if (!body.carrying.empty()) tables();
  // Neither subject exists for a value that is no pointer or aggregate.
  for (auto* statement : body.carrying) {
    auto found = ActivationAddressSubject(statement->Expression(), a, roots);
    if (!found) continue;
    // Comes before the test of the destination: the result variable belongs to this activation, so
    // DestinationOutlivesActivation alone would not see that its value goes to the caller.
    if (AssignsActivationResult(statement, a)) {
      analysis_.appendError(found->aggregate ? 5416 : 5382, statement->Index(), {found->text, function->IdentifierName()});
      continue;
    }
    auto target = PlaceOf(statement->Identifier());
    if (!target) continue;
    const std::string name = target->Root->IdentifierName();
    if (DestinationOutlivesActivation(*target, a)) {
      if (found->aggregate) {
        analysis_.appendError(5417, statement->Index(), {found->text, name});
      } else {
        analysis_.appendError(5379, statement->Index(), {found->text, name, name});
      }
    } else if (PathStaysInRootStorage(*target) && ScopeDepthOf(target->Root) < found->depth) {
      // Both places belong to the activation, but the address lies in a scope nested deeper than
      // its holder: with the pointer in scope 3 and the cell in scope 4, the pointer would still
      // be there after the cell's scope ends. The reverse, 4 holding an address of 3, is accepted.
      analysis_.appendError(5541, statement->Index(), {Wrapped(*found), name, name});
    }
  }
  // A second pass for addresses of enclosing functions. In a body of depth 3, storing the address
  // of a depth 2 variable in a depth 1 variable is refused, since 1 is less than 2; storing it at
  // depth 2 or deeper is accepted.
  for (auto* statement : body.carrying) {
    auto found = OutlivingAddressSubject(statement->Expression(), a, enclosing);
    if (!found) continue;
    auto target = PlaceOf(statement->Identifier());
    if (!target || DepthOf(target->Root) >= found->depth) continue;
    const std::string name = target->Root->IdentifierName();
    const std::string routine = RoutineNameAtDepth(statement, found->depth);
    analysis_.appendError(5533, statement->Index(), {found->text, name, routine, name, routine});
  }
  for (auto* use : body.calls) {
    if (!IsAppendWithValue(use)) continue;
    auto container = AppendContainerPlace(use->Arguments()[0]);
    if (!container) continue;
    ast::Expression* v = use->Arguments()[1];
    const std::string name = container->Root->IdentifierName();
    // Needed here because a body may append values without having any carrying assignment, in
    // which case the tables do not exist yet.
    tables();
    auto found = ActivationAddressSubject(v, a, roots);
    if (!found) {
      // An append gets one report at most: an address of an enclosing function is looked for only
      // when the value holds none of this activation.
      auto outliving = OutlivingAddressSubject(v, a, enclosing);
      if (outliving && DepthOf(container->Root) < outliving->depth) {
        const std::string routine = RoutineNameAtDepth(use, outliving->depth);
        analysis_.appendError(5533, use->Index(), {outliving->text, name, routine, name, routine});
      }
      continue;
    }
    if (DestinationOutlivesActivation(*container, a)) {
      if (found->aggregate) {
        analysis_.appendError(5417, use->Index(), {found->text, name});
      } else {
        analysis_.appendError(5379, use->Index(), {found->text, name, name});
      }
    } else if (ScopeDepthOf(container->Root) < found->depth) {
      analysis_.appendError(5541, use->Index(), {Wrapped(*found), name, name});
    }
  }
  // Covers what a store check cannot see: the address is handed to a callee whose escape flags say
  // it parks that parameter. The flags already include what the callee passes on to others.
  for (auto* use : body.calls) {
    auto callee = calleeDeclaration(use);
    if (!callee) continue;
    const std::vector<bool>* flags = EscapesOf(*callee);
    if (flags == nullptr) continue;
    const auto& arguments = use->Arguments();
    for (std::size_t i = 0; i < arguments.size() && i < flags->size(); ++i) {
      if (!(*flags)[i] || arguments[i] == nullptr) continue;
      // The messages count arguments from 1.
      const auto position = static_cast<std::int64_t>(i + 1);
      // Called only once a parking parameter has been found, so a body without such a call does
      // not pay for the tables.
      tables();
      if (auto found = ActivationAddressSubject(arguments[i], a, roots)) {
        analysis_.appendError(5380, arguments[i]->Index(), {Wrapped(*found), CallName(use), position});
      } else if (auto outliving = OutlivingAddressSubject(arguments[i], a, enclosing)) {
        analysis_.appendError(5534, arguments[i]->Index(),
                              {outliving->text, CallName(use), position,
                               RoutineNameAtDepth(arguments[i], outliving->depth)});
      }
    }
  }
}

// The roots of assignments of an allocation that the statement also disposes.
declarationSet OwnedAndReleasedRoots(const bodyFacts& facts) {
  // Intersects the roots that receive an allocation with the roots that are disposed. Roots are
  // compared whole and the order of the statements is ignored, so a disposal of something reached
  // from p counts for p.
  declarationSet allocated;
  declarationSet disposed;
  for (auto* assignment : facts.allocations) {
    if (auto target = PlaceOf(assignment->Identifier())) allocated.insert(target->Root);
  }
  for (auto* statement : facts.disposals) {
    if (auto p = PlaceOf(statement->Expression())) disposed.insert(p->Root);
  }
  declarationSet both;
  for (auto* root : allocated) {
    if (disposed.count(root) != 0) both.insert(root);
  }
  return both;
}

std::vector<std::string> SortedDeclarationNames(const std::optional<declarationSet>& set) {
  std::vector<std::string> names;
  if (!set) return names;
  for (auto* declaration : *set) names.push_back(declaration->IdentifierName());
  // The set is ordered by pointer value, which can differ between runs; sorting the names keeps
  // the order of the messages stable.
  std::sort(names.begin(), names.end());
  return names;
}

void stackEscapes::RetainedBorrows(ast::Block* block, const bodyFacts& own) {
  const declarationSet owned = OwnedAndReleasedRoots(own);
  // Most of the cost lies below, so a block that does not both allocate into and dispose the same
  // root leaves before any nested function is collected.
  if (owned.empty()) return;
  const std::int64_t a = block->Depth();
  const auto& functions = NestedFunctions(block);
  // Only a value that is a pointer or an aggregate can carry a released cell's address, so of the
  // bodies with facts only the carrying assignments are checked.
  std::vector<ast::AssignmentStatement*> assignments = own.carrying;
  for (auto* function : functions) {
    if (function->Block() == nullptr) continue;
    auto found = facts_.find(function);
    // The fallback list is not filtered by type, which does no harm: CarriedDeclarations returns
    // nothing for a value without a pointer.
    const auto nested = found != facts_.end() ? found->second->carrying
                                              : collectAssignmentStatements(function->Block()->Statement());
    assignments.insert(assignments.end(), nested.begin(), nested.end());
  }
  // Here the owned variables are the tracked roots, so a local that received a copy of one leads
  // back to it, and the messages name the variable that is disposed.
  const carrierTable carriers = CollectDeclarationCarriers(BodyAndNestedStores(functions, own, facts_), a, owned);
  for (auto* use : own.calls) {
    auto callee = calleeDeclaration(use);
    if (!callee) continue;
    const std::vector<bool>* flags = EscapesOf(*callee);
    if (flags == nullptr) continue;
    const auto& arguments = use->Arguments();
    for (std::size_t i = 0; i < arguments.size() && i < flags->size(); ++i) {
      // A callee that does not park the parameter merely borrows the cell for the duration of the
      // call, so no message is due.
      if (!(*flags)[i]) continue;
      for (const auto& name : SortedDeclarationNames(CarriedDeclarations(arguments[i], owned, carriers))) {
        analysis_.appendError(5383, arguments[i]->Index(),
                              {name, CallName(use), static_cast<std::int64_t>(i + 1)});
      }
    }
  }
  for (auto* statement : assignments) {
    auto target = PlaceOf(statement->Identifier());
    // Of interest are variables declared outside the block and written in their own storage. If p
    // is allocated and disposed at depth 2 and a depth 1 variable receives p, that variable still
    // holds the address after the disposal, and 5540 is reported.
    if (!target || !(DepthOf(target->Root) < a && PathStaysInRootStorage(*target))) continue;
    const std::string targetName = target->Root->IdentifierName();
    for (const auto& name : SortedDeclarationNames(CarriedDeclarations(statement->Expression(), owned, carriers))) {
      analysis_.appendError(5540, statement->Index(), {name, targetName, name});
    }
  }
}

}  // namespace

void staticAnalysis::classifyStackAddressEscapes() {
  // The step only reads the tree: no name, kind or scope changes, so each use looks its
  // declaration up once (its operations' types are remembered over the whole deep analysis).
  ast::DeclarationMemo declarations;
  // The order below is fixed by what each step reads: bodies first, then the escape flags, then
  // the result lifetimes, and last the checks, which use all of them.
  const auto functions = collectFunctionDeclarations(abstractSyntax);
  // The bodies are gathered once for the escapes and the checks (unless the shared-effect step
  // left them), and kept for the growth step.
  if (!keptBodies) keptBodies = std::make_shared<keptBodyUses>();
  const auto bodies = CollectBodyFacts(functions, keptBodies.get());
  if (!lentPointerEscapes) lentPointerEscapes = LentPointerEscapesOver(functions, bodies);
  const lentPointerEscapeTable& escapes = *lentPointerEscapes;
  const lifetimeTable lifetimes = ComputeResultLifetimes(functions, bodies);
  // `bodies` is complete and constant by now, which the pointers in this table depend on.
  const factsTable facts = FactsByFunction(bodies);
  stackEscapes checks(*this, escapes, lifetimes, facts);
  for (const auto& body : bodies) {
    // Both checks ask for the functions nested in the same block, so running them back to back for
    // one body lets the second reuse the list.
    checks.ActivationChecks(body);
    checks.RetainedBorrows(body.function->Block(), body);
  }
  // The unit's outermost block belongs to no function and is missing from `bodies`, so its
  // released-cell check is made here. The facts carry no function or depth, which is enough
  // because this check takes the depth from the block.
  checks.RetainedBorrows(abstractSyntax, FactsFrom(keptBodies->Of(abstractSyntax->Statement())));
}

}  // namespace vorn::analyzer
