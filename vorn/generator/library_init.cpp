// A library's initializer and finalizer routines, and the calls of the imported libraries'
// initializers at the start of "main", in dependency order.
#include "vorn/generator/library_init.h"

#include <algorithm>
#include <deque>
#include <map>

#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

// Keeps, for each library, a count of requirements not yet called, and repeatedly takes a library
// whose count is zero, lowering the counts of those that require it. With app requiring net, the
// counts start as app 1 and net 0; net is called, app drops to 0 and follows.
libraryInitializerOrder orderLibraryInitializers(const std::vector<LibraryInitializer>& records) {
  std::map<std::string, LibraryInitializer> indexed;
  for (const LibraryInitializer& record : records) indexed[record.Name] = record;
  std::map<std::string, std::int64_t> waiting;
  std::map<std::string, std::vector<std::string>> dependents;
  for (const auto& [name, record] : indexed) {
    // Creates the entry even for a library that requires nothing. Without it such a library would
    // be missing from the counts, would not enter the ready queue and would not be called.
    waiting[name] += 0;
    for (const std::string& required : record.Requires) {
      // Counting a requirement that has no record here would leave the library waiting for good,
      // since nothing would ever lower that count, and it would be reported as a cycle.
      if (indexed.count(required) == 0) continue;
      ++waiting[name];
      // The count and this list grow together, so a requirement named twice is also released
      // twice: x requiring y, y has count 2 and is listed twice under y, and becomes ready at the
      // second decrement.
      dependents[required].push_back(name);
    }
  }
  // The map is ordered by name, so the first ready libraries come in byte order.
  std::deque<std::string> ready;
  for (const auto& [name, count] : waiting) {
    if (count == 0) ready.push_back(name);
  }
  libraryInitializerOrder order;
  while (!ready.empty()) {
    const std::string name = ready.front();
    ready.pop_front();
    order.calls.push_back(indexed[name]);
    std::vector<std::string> released;
    for (const std::string& dependent : dependents[name]) {
      if (--waiting[dependent] == 0) released.push_back(dependent);
    }
    std::sort(released.begin(), released.end());
    // Newly ready libraries join behind those already queued. When b and d require a, and c
    // requires nothing, the queue starts as a, c; calling a appends b and d, which gives a, c, b,
    // d.
    ready.insert(ready.end(), released.begin(), released.end());
  }
  // A count still above zero means the library is on a cycle or behind one. The calls gathered so
  // far are dropped, so a caller sees either a full order or a cycle name, not a partial order.
  for (const auto& [name, count] : waiting) {
    if (count > 0) {
      order.cycleThrough = name;
      order.calls.clear();
      break;
    }
  }
  return order;
}

// The calls are appended at the current end of the instruction stream, so the moment of this call
// decides where in "main" they run. A cycle throws before any symbol or instruction is added.
void generator::emitLibraryInitializerCalls(ast::Block* block, std::int64_t tokenIndex) {
  if (options.LibraryInitializers.empty()) return;
  libraryInitializerOrder order = orderLibraryInitializers(options.LibraryInitializers);
  if (!order.cycleThrough.empty()) {
    // The requirements come from contract files: a cycle is the user's to break, not a crash.
    throw UnsupportedConstruct{ostel::errors::NewGeneralError(ostel::errors::Component::Generator, Failures(),
                                                              ostel::errors::Severity::Error,
                                                              kLibraryRequirementCycle, nullptr, order.cycleThrough)};
  }
  const auto* mainType = block->TypeRegistry()->EntryPointFunctionType();
  for (const LibraryInitializer& library : order.calls) {
    // A symbol already known under this name is kept; inserting happens only for a name the unit
    // lacks.
    if (!intermediateCode->Lookup(library.Initializer)) {
      intermediateCode->Insert(library.Initializer,
                               qi::NewSymbol(library.Initializer, qi::EntryKind::Function, mainType));
    }
    intermediateCode->AppendInstruction(qi::Operation::Call, labelLiteral(library.Initializer),
                                        integerLiteral("int32", 0), nullptr, tokenIndex);
  }
}

namespace {

// A block without a statement falls back on its own token index.
std::int64_t firstTokenOf(ast::Block* block) {
  return block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
}
std::int64_t lastTokenOf(ast::Block* block) {
  return block->Statement() != nullptr ? block->Statement()->IndexPair().second : block->Index();
}

}  // namespace

// The string encoding is part of the name: for the binary "lib" and the role "init" the result is
// lib__init with UTF-32 and lib__init__utf8 with UTF-8.
std::string generator::libraryRoutineName(const char* role) const {
  return ostel::platform::GlobalSymbolName(options.BinaryName, role, options.StringEncoding);
}

// The symbol comes back without its definition; each caller sets that to the routine's opening
// branch target.
qi::SymbolPtr generator::insertLibraryRoutineSymbol(ast::Block* root, const std::string& name) {
  qi::SymbolPtr symbol = qi::NewSymbol(name, qi::EntryKind::Function, root->TypeRegistry()->EntryPointFunctionType());
  setIntermediateCodeSymbolFromAbstractSyntaxDeclaration(symbol, 0, root->Id());
  intermediateCode->Insert(name, symbol);
  return symbol;
}

void generator::emitLibraryInitializer(ast::Block* root) {
  const std::int64_t first = firstTokenOf(root);
  const std::int64_t last = lastTokenOf(root);
  const std::string name = libraryRoutineName("init");
  intermediateCode->SetInitializerLabel(name);
  qi::SymbolPtr symbol = insertLibraryRoutineSymbol(root, name);
  symbol->Content()->Function->Definition =
      intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(name), first);
  intermediateCode->AppendInstruction(qi::Operation::Prologue, labelLiteral(name),
                                      integerLiteral("int32", root->Depth()), nullptr, first);
  emitDefaultOrdinalFills(root);
  setupTaskScopeSlot(root);
  // The flag is on only around the visit of the body, and the list is emptied first, so that the
  // finalizer gets the statements of this visit alone.
  collectingLibraryFinalizers = true;
  libraryFinalizerStatements.clear();
  prepareCallValueStreams(root);
  visitStatement(root->Statement());
  collectingLibraryFinalizers = false;
  emitDeferredStatements(root, false, last);
  // The statements move to a local list, which leaves the member empty while emitLibraryFinalizer
  // visits them.
  const std::vector<ast::Statement*> gathered = std::move(libraryFinalizerStatements);
  libraryFinalizerStatements.clear();
  // The registration refers to the finalizer by this label before the routine itself has been
  // emitted, so both must use the same string.
  const std::string finalizer = libraryRoutineName("finalize");
  if (!gathered.empty()) {
    // The finalizer takes no cell: the registration's cell is a literal 0.
    const qi::Address* cell = heldLiteralTemporary(root, builtIn("int64"), qi::Value(std::int64_t{0}), first);
    intermediateCode->AppendInstruction(qi::Operation::RegisterProgramTyped, cell, labelLiteral(finalizer), nullptr,
                                        first);
  }
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(name + "_leave"),
                                      last);
  intermediateCode->AppendInstruction(qi::Operation::Epilogue, labelLiteral(name), nullptr, nullptr, last);
  // Has to follow the epilogue: instructions are appended in order, and an earlier call would put
  // the finalizer inside the initializer.
  if (!gathered.empty()) emitLibraryFinalizer(root, finalizer, gathered);
}

// Expects a non-empty list and the collecting flag already off, as emitLibraryInitializer
// arranges, so that visiting a statement emits its code here instead of gathering it again.
void generator::emitLibraryFinalizer(ast::Block* root, const std::string& name,
                                     const std::vector<ast::Statement*>& statements) {
  const std::int64_t first = firstTokenOf(root);
  const std::int64_t last = lastTokenOf(root);
  qi::SymbolPtr symbol = insertLibraryRoutineSymbol(root, name);
  symbol->Content()->Function->Definition =
      intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(name), first);
  intermediateCode->AppendInstruction(qi::Operation::Prologue, labelLiteral(name),
                                      integerLiteral("int32", root->Depth()), nullptr, first);
  // The last defer met runs first, as deferred statements do.
  for (auto it = statements.rbegin(); it != statements.rend(); ++it) visitStatement(*it);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(name + "_leave"),
                                      last);
  intermediateCode->AppendInstruction(qi::Operation::Epilogue, labelLiteral(name), nullptr, nullptr, last);
}

}  // namespace vorn::generator
