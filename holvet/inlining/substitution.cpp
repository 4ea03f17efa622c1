#include <algorithm>
#include <cctype>
#include <charconv>

#include "holvet/inlining/inlining.h"
#include "holvet/inlining/operands.h"
#include "quarvel/intermediate/symbol.h"

namespace holvet::inlining {

namespace ts = ostel::typesystem;
using qi::Operation;

namespace {

// The block id of a "%c%d.%d" name, or none.
std::int64_t blockIdOf(const std::string& name) {
  if (name.size() < 4 || !std::isalpha(static_cast<unsigned char>(name[0]))) return -1;
  std::int64_t block = 0;
  auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), block);
  if (ec != std::errc() || end == name.data() + 1 || end == name.data() + name.size() || *end != '.') return -1;
  std::int64_t counter = 0;
  auto [last, ec2] = std::from_chars(end + 1, name.data() + name.size(), counter);
  if (ec2 != std::errc() || last != name.data() + name.size() || last == end + 1) return -1;
  return block;
}

std::string nameOf(char letter, std::int64_t block, std::int64_t counter) {
  return std::string(1, letter) + std::to_string(block) + "." + std::to_string(counter);
}

bool isStaticVariable(const qi::IntermediateCodeUnit& unit, const std::string& name) {
  qi::SymbolPtr symbol = unit.Lookup(name);
  return symbol && symbol->Content() && symbol->Content()->Variable && symbol->Content()->Variable->Static;
}

struct registration {
  std::string name;
  qi::EntryKind kind;
  const TypeDescriptor* dataType;
};

qi::Value zeroValue(const TypeDescriptor* type) {
  if (type && type->IsFractional()) return 0.0;
  if (type && type->IsPointer()) return std::uint64_t{0};
  if (const auto* p = ts::AsInterface<ts::PrimitiveTypeDescriptor>(type)) {
    if (p->PrimitiveType() == ts::PrimitiveDataType::Bool) return false;
  }
  return std::int32_t{0};
}

}  // namespace

const qi::Address* renameAddress(qi::IntermediateCodeUnit& unit, const qi::Address* operand, const NameMap& addresses,
                                 const NameMap& labels, std::int64_t callerDepth) {
  if (!operand || operand->IsEmpty()) return operand;
  qi::Address* copy = unit.Memory().MakeAddress(*operand);
  if ((copy->Variant == qi::Variant::Parameter || copy->Variant == qi::Variant::Variable) &&
      copy->DepthDifference != 0) {
    copy->DepthDifference = callerDepth;
    return copy;
  }
  if (copy->Variant == qi::Variant::Temporary || copy->Variant == qi::Variant::Variable) {
    auto it = addresses.find(copy->Name);
    if (it != addresses.end()) copy->Name = it->second;
  } else if (copy->Variant == qi::Variant::Literal) {
    if (const std::string* text = copy->Value.Text()) {
      auto it = labels.find(*text);
      if (it != labels.end()) copy->Value = it->second;
    }
  } else if (copy->Variant == qi::Variant::Parameter) {
    auto it = addresses.find(copy->Name);
    if (it != addresses.end()) {
      copy->Name = it->second;
      copy->Variant = qi::Variant::Variable;
      copy->Mode = ts::ParameterPassingMode::ByValue;
    }
  }
  return copy;
}

std::int64_t freshBlockIdBase(const qi::IntermediateCodeUnit& unit) {
  std::int64_t highest = 0;
  auto see = [&](std::int64_t block) { highest = std::max(highest, block); };
  unit.ForEachTemporaryAddress([&](std::int64_t block, const qi::Address*) { see(block); });
  unit.ForEachVariableAddress([&](std::int64_t block, const qi::Address*) { see(block); });
  unit.ForEachLiteralAddress([&](std::int64_t block, const qi::Address*, const qi::Address*) { see(block); });
  unit.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    if (symbol && symbol->Content() && symbol->Content()->AbstractSyntax) {
      see(symbol->Content()->AbstractSyntax->BlockIdentifier);
    }
  });
  // Labels are in no table: a block that only draws labels must not be reused either.
  for (const qi::Instruction* instruction : unit.Instructions()) {
    const qi::Quadruple& q = instruction->Quadruple;
    for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
      if (!a->Name.empty()) see(blockIdOf(a->Name));
      if (const std::string* text = textOf(a)) see(blockIdOf(*text));
    }
    for (const std::string& label : instruction->InternalLabels) see(blockIdOf(label));
  }
  return highest + 1;
}

std::int64_t functionBlockId(const qi::IntermediateCodeUnit& unit, const std::string& functionName) {
  qi::SymbolPtr symbol = unit.Lookup(functionName);
  if (!symbol || !symbol->Content() || !symbol->Content()->AbstractSyntax) return 0;
  return symbol->Content()->AbstractSyntax->BlockIdentifier;
}

Instructions expandCall(qi::IntermediateCodeUnit& unit, const Instructions& instructions, std::int64_t fresh,
                        std::int64_t callerBlock, std::int64_t callerDepth, const inlinePlan& plan) {
  qi::Arena& memory = unit.Memory();
  NameMap addresses, labels;
  std::vector<registration> registrations;
  std::int64_t counter = 0;
  auto next = [&](char letter) { return nameOf(letter, fresh, ++counter); };
  for (std::size_t i = 0; i < plan.parameterNames.size(); ++i) {
    std::string name = next('v');
    addresses[plan.parameterNames[i]] = name;
    registrations.push_back({name, qi::EntryKind::Variable, plan.parameterTypes[i]});
  }
  const std::size_t parameterCount = registrations.size();
  if (!plan.returnVariable.empty() && !addresses.count(plan.returnVariable)) {
    std::string name = next('v');
    addresses[plan.returnVariable] = name;
    registrations.push_back({name, qi::EntryKind::Variable, plan.returnType});
  }
  for (std::int64_t i = plan.copyStart; i < plan.copyEnd; ++i) {
    const qi::Instruction& instruction = *instructions[i];
    const qi::Quadruple& q = instruction.Quadruple;
    for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
      if (a->IsEmpty() || a->Name.empty() || a->DepthDifference != 0 || addresses.count(a->Name)) continue;
      if (a->Variant == qi::Variant::Temporary) {
        std::string name = next('t');
        addresses[a->Name] = name;
        registrations.push_back({name, qi::EntryKind::Temporary, a->DataType});
      } else if (a->Variant == qi::Variant::Parameter ||
                 (a->Variant == qi::Variant::Variable && !isStaticVariable(unit, a->Name))) {
        std::string name = next('v');
        addresses[a->Name] = name;
        registrations.push_back({name, qi::EntryKind::Variable, a->DataType});
      }
    }
    for (const std::string& label : instruction.InternalLabels) {
      if (!labels.count(label)) labels[label] = next('l');
    }
    if (q.Operation == Operation::BranchTarget || isJump(q.Operation)) {
      if (const std::string* label = textOf(q.Result)) {
        if (!labels.count(*label)) labels[*label] = next('l');
      }
    }
  }
  for (const registration& r : registrations) {
    if (r.kind == qi::EntryKind::Variable) {
      unit.AppendVariableAddress(callerBlock,
                                 qi::NewVariableAddress(memory, r.name, r.dataType, 0, qi::MemoryModifier::Value));
    } else {
      unit.AppendTemporaryAddress(callerBlock, qi::NewTemporaryAddress(memory, r.name, r.dataType));
    }
    unit.Insert(r.name, qi::NewSymbol(r.name, r.kind, r.dataType));
  }
  const std::int64_t site = unit.RecordInlineSite({plan.callee, plan.tokenStreamIndex, plan.sourceFileIdentifier});

  Instructions out;
  auto emit = [&](Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* result) {
    qi::Instruction* made = qi::NewInstruction(memory, op, a1, a2, result, plan.tokenStreamIndex);
    made->SourceFileIdentifier = plan.sourceFileIdentifier;
    out.push_back(made);
  };
  auto variable = [&](const registration& r) {
    return qi::NewVariableAddress(memory, r.name, r.dataType, 0, qi::MemoryModifier::Value);
  };
  for (std::size_t i = 0; i < parameterCount; ++i) {
    emit(Operation::StoreVariable, plan.arguments[i], nullptr, variable(registrations[i]));
  }
  for (std::size_t i = parameterCount; i < registrations.size(); ++i) {
    const registration& r = registrations[i];
    if (r.kind != qi::EntryKind::Variable) continue;
    qi::Address* temporary = qi::NewTemporaryAddress(memory, next('t'), r.dataType);
    qi::Address* literal = qi::NewLiteralAddress(memory, r.dataType, zeroValue(r.dataType));
    qi::Address* label = qi::NewLiteralAddress(memory, r.dataType, qi::Value(next('l')));
    unit.AppendTemporaryAddress(callerBlock, temporary);
    unit.AppendLiteralAddress(callerBlock, literal, label);
    unit.Insert(temporary->Name, qi::NewSymbol(temporary->Name, qi::EntryKind::Temporary, r.dataType));
    emit(Operation::CopyLiteral, literal, label, temporary);
    emit(Operation::StoreVariable, temporary, nullptr, variable(r));
  }
  for (std::int64_t i = plan.copyStart; i < plan.copyEnd; ++i) {
    const qi::Instruction& source = *instructions[i];
    const qi::Quadruple& q = source.Quadruple;
    // The text a copyLiteral copies is program data, whatever label it happens to spell.
    const qi::Address* arg1 = q.Operation == Operation::CopyLiteral
                                  ? q.Arg1
                                  : renameAddress(unit, q.Arg1, addresses, labels, callerDepth);
    const qi::Address* arg2 = renameAddress(unit, q.Arg2, addresses, labels, callerDepth);
    if (q.Operation == Operation::Call && q.Arg2->Variant == qi::Variant::Literal && q.Arg2->Value.Integer()) {
      arg2 = qi::NewLiteralAddress(memory, q.Arg2->DataType,
                                   qi::Value(std::int32_t(callerDepth - plan.calleeDepth + *q.Arg2->Value.Integer())));
    }
    qi::Instruction* made = qi::NewInstruction(memory, q.Operation, arg1, arg2,
                                               renameAddress(unit, q.Result, addresses, labels, callerDepth),
                                               source.TokenStreamIndex);
    for (const std::string& label : source.InternalLabels) {
      auto it = labels.find(label);
      made->InternalLabels.push_back(it == labels.end() ? label : it->second);
    }
    made->SourceFileIdentifier = source.SourceFileIdentifier;
    made->BorrowedArgument = source.BorrowedArgument;
    made->OwningTransferArgument = source.OwningTransferArgument;
    made->InlineSite = site;
    out.push_back(made);
  }
  if (plan.receipt && !plan.returnVariable.empty()) {
    const std::string& result = addresses[plan.returnVariable];
    qi::Address* from = qi::NewVariableAddress(memory, result, plan.returnType, 0, qi::MemoryModifier::Value);
    if (plan.receipt->Variant == qi::Variant::Variable) {
      std::string name = "t" + std::to_string(fresh) + ".inlret";
      qi::Address* temporary = qi::NewTemporaryAddress(memory, name, plan.returnType);
      unit.AppendTemporaryAddress(callerBlock, temporary);
      unit.Insert(name, qi::NewSymbol(name, qi::EntryKind::Temporary, plan.returnType));
      emit(Operation::LoadVariable, from, nullptr, temporary);
      emit(Operation::StoreVariable, temporary, nullptr, plan.receipt);
    } else {
      emit(Operation::LoadVariable, from, nullptr, plan.receipt);
    }
  }
  return out;
}

void substitute(qi::IntermediateCodeUnit& unit, OptimizationResult& statistics) {
  const Instructions& instructions = unit.Instructions();
  FunctionBodies bodies = collectFunctionBodies(unit, instructions);
  CallCounts counts = countCalls(instructions);
  std::int64_t fresh = freshBlockIdBase(unit);
  std::int64_t callerBlock = 0, callerDepth = 0;
  std::string current;
  Instructions out;
  out.reserve(instructions.size());
  bool expanded = false;
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    qi::Instruction* instruction = instructions[i];
    const qi::Quadruple& q = instruction->Quadruple;
    if (q.Operation == Operation::Prologue) {
      if (const std::string* name = textOf(q.Arg1)) {
        current = *name;
        callerBlock = functionBlockId(unit, current);
        callerDepth = q.Arg2->Variant == qi::Variant::Literal ? q.Arg2->Value.Integer().value_or(0) : 0;
      }
    } else if (q.Operation == Operation::Epilogue) {
      out.push_back(instruction);
      callerBlock = callerDepth = 0;
      current.clear();
      continue;
    } else if (q.Operation == Operation::Call) {
      auto [plan, ok] = planInline(unit, instructions, static_cast<std::int64_t>(i), bodies, counts, current);
      // A parameter is bound by a store, which only takes a temporary.
      ok = ok && std::all_of(plan.arguments.begin(), plan.arguments.end(),
                             [](const qi::Address* a) { return a->Variant == qi::Variant::Temporary; });
      ok = ok && out.size() >= plan.arguments.size();
      if (ok) {
        out.resize(out.size() - plan.arguments.size());
        Instructions expansion = expandCall(unit, instructions, fresh, callerBlock, callerDepth, plan);
        out.insert(out.end(), expansion.begin(), expansion.end());
        ++statistics.FunctionsInlined;
        ++fresh;
        expanded = true;
        if (plan.receiptIndex >= 0) i = static_cast<std::size_t>(plan.receiptIndex);
        continue;
      }
    }
    out.push_back(instruction);
  }
  if (expanded) unit.ReplaceInstructions(std::move(out));
}

OptimizationResult Inline(qi::IntermediateCodeUnit& unit) {
  FunctionBodies bodies = collectFunctionBodies(unit, unit.Instructions());
  OptimizationResult statistics = analyze(unit, bodies);
  substitute(unit, statistics);
  return statistics;
}

}  // namespace holvet::inlining
