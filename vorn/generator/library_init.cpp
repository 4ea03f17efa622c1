// The calls of the imported libraries' initializers at the start of "main", in dependency order.
#include "vorn/generator/library_init.h"

#include <algorithm>
#include <deque>
#include <map>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

libraryInitializerOrder orderLibraryInitializers(const std::vector<LibraryInitializer>& records) {
  std::map<std::string, LibraryInitializer> indexed;
  for (const LibraryInitializer& record : records) indexed[record.Name] = record;
  std::map<std::string, std::int64_t> waiting;
  std::map<std::string, std::vector<std::string>> dependents;
  for (const auto& [name, record] : indexed) {
    waiting[name] += 0;
    for (const std::string& required : record.Requires) {
      if (indexed.count(required) == 0) continue;
      ++waiting[name];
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
    ready.insert(ready.end(), released.begin(), released.end());
  }
  for (const auto& [name, count] : waiting) {
    if (count > 0) {
      order.cycleThrough = name;
      order.calls.clear();
      break;
    }
  }
  return order;
}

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
    if (!intermediateCode->Lookup(library.Initializer)) {
      intermediateCode->Insert(library.Initializer,
                               qi::NewSymbol(library.Initializer, qi::EntryKind::Function, mainType));
    }
    intermediateCode->AppendInstruction(qi::Operation::Call, labelLiteral(library.Initializer),
                                        integerLiteral("int32", 0), nullptr, tokenIndex);
  }
}

}  // namespace vorn::generator
