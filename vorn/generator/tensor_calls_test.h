// What the tensor lowering tests share: one statement of an analyzed program lowered, its runtime
// calls read back with their arguments in order (a literal argument by "=value", a name by its
// text), and the searches over those calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator::testing {

// The number a runtime call names the function by.
constexpr std::int64_t id(ostel::platform::RuntimeFunction f) { return static_cast<std::int64_t>(f); }

// One runtime call: its number, its arguments (a literal by "=value") and the temporary it
// answers into ("" for none).
struct Call {
  std::int64_t function;
  std::vector<std::string> arguments;
  std::string answer;
};

struct Lowered {
  std::vector<Call> calls;
  std::vector<std::string> operations;
  CodeGenerationResult counters;
};

// The calls of the instruction stream, each with the arguments passed before it.
inline std::vector<Call> CallsOf(const Analyzed& a) {
  std::vector<Call> calls;
  std::map<std::string, std::int64_t> literals;
  std::vector<std::string> pending;
  for (auto* i : a.Stream()) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::CopyLiteral && q.Arg1->Value.Integer().has_value()) {
      literals[q.Result->Name] = IntegerOf(q.Arg1);
      continue;
    }
    // A temporary written again (a guarded quotient over its zero) is no literal any more.
    if (q.Result != nullptr && q.Operation != qi::Operation::StoreArrayElement) literals.erase(q.Result->Name);
    if (q.Operation == qi::Operation::Argument) {
      auto known = literals.find(q.Arg1->Name);
      pending.push_back(known != literals.end() ? "=" + std::to_string(known->second) : q.Arg1->Name);
    } else if (q.Operation == qi::Operation::CallRuntime) {
      calls.push_back({IntegerOf(q.Arg1), pending, q.Result != nullptr ? q.Result->Name : ""});
      pending.clear();
    }
  }
  return calls;
}

// The literal values stored into each array temporary cell by cell, in store order (a facts
// block's cells).
inline std::map<std::string, std::vector<std::int64_t>> StoredLiteralsOf(const Analyzed& a) {
  std::map<std::string, std::vector<std::int64_t>> stored;
  std::map<std::string, std::int64_t> literals;
  for (auto* i : a.Stream()) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::CopyLiteral && q.Arg1->Value.Integer().has_value()) {
      literals[q.Result->Name] = IntegerOf(q.Arg1);
    } else if (q.Operation == qi::Operation::StoreArrayElement) {
      auto known = literals.find(q.Arg1->Name);
      if (known != literals.end()) stored[q.Result->Name].push_back(known->second);
    }
  }
  return stored;
}

// The first statement of the program lowered in the root block, with what the publisher gives
// the analyzer; the inspector, when given, sees the unit after the lowering.
inline Lowered LowerFirstStatement(const std::string& program, const std::function<void(Analyzed&)>& publish,
                                   bool checked = false,
                                   const std::function<void(const Analyzed&)>& inspect = nullptr) {
  GeneratorOptions options = ProgramOptions();
  if (checked) options.Optimization = ostel::platform::Optimization::Checked;
  Analyzed a(program, options, ostel::platform::StringEncoding::Utf32, {}, nullptr, publish);
  a.G().currentRoutine = a.Root();
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  Lowered lowered;
  lowered.operations = a.Operations();
  lowered.counters = a.G().CodeGeneration();
  lowered.calls = CallsOf(a);
  if (inspect) inspect(a);
  return lowered;
}

// The literal arguments of the call, "" for each other argument.
inline std::vector<std::string> Literals(const Call& call) {
  std::vector<std::string> values;
  for (const auto& argument : call.arguments) values.push_back(argument.starts_with("=") ? argument.substr(1) : "");
  return values;
}

inline std::vector<std::int64_t> Functions(const Lowered& lowered) {
  std::vector<std::int64_t> functions;
  for (const auto& call : lowered.calls) functions.push_back(call.function);
  return functions;
}

// Whether the expected calls stand together, in order, among the statement's calls.
inline ::testing::AssertionResult Calls(const Lowered& lowered, const std::vector<std::int64_t>& expected) {
  const auto functions = Functions(lowered);
  if (std::search(functions.begin(), functions.end(), expected.begin(), expected.end()) != functions.end()) {
    return ::testing::AssertionSuccess();
  }
  std::string text;
  for (auto f : functions) text += std::to_string(f) + " ";
  return ::testing::AssertionFailure() << "calls: " << text;
}

// The call of the function, which the statement must make.
inline const Call& CallOf(const Lowered& lowered, std::int64_t function) {
  for (const auto& call : lowered.calls) {
    if (call.function == function) return call;
  }
  static const Call none{-1, {}, ""};
  ADD_FAILURE() << "no call of " << function;
  return none;
}

inline int Count(const Lowered& lowered, const char* operation) {
  return static_cast<int>(std::count(lowered.operations.begin(), lowered.operations.end(), operation));
}

}  // namespace vorn::generator::testing
