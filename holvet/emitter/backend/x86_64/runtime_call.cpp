// Runtime functions take their arguments in rdi … r9 one after another, integer-class values
// widened by their signedness, strings and aggregates by address; a string result arrives in rax
// and rdx.
#include "holvet/emitter/backend/x86_64/runtime_call.h"

#include <algorithm>
#include <array>

#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

using ostel::platform::GetRuntimeLabel;
using ostel::platform::RuntimeFunction;

// Emits calls into the runtime: arguments are loaded from their homes, a failure position is added
// for functions that carry one, the call is made, and rax, or rax and rdx, is copied to the
// result's home. LowerCallRuntime drives this through LoadArgument, AppendFailurePositionArguments
// and StoreResult, while task spawning and generator opening place their fixed arguments
// themselves. Order matters throughout, because homes are read while argument registers are being
// written.
constexpr std::array<const char*, 6> kArgumentRegisters = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};

std::string NameOf(RuntimeFunction function) { return std::string(GetRuntimeLabel(function)); }

// A null type gives false, and so does a pointer to an aggregate, whose value is passed like any
// other word.
bool IsRuntimeAggregateArgument(const TypeDescriptor* type) {
  return type && !type->IsPointer() && (IsAggregate(type) || type->IsBuiltInString());
}

void LoadArgument(OperationContext& context, Emission& e, RuntimeFunction function, const qi::Address& argument,
                  const Register& r) {
  const TypeDescriptor* type = argument.DataType;
  // Has to come before the aggregate branches: a string literal also satisfies
  // IsRuntimeAggregateArgument and would otherwise reach requireStackHome, though it is addressed
  // through a local label built from its value.
  if (argument.Variant == qi::Variant::Literal && type && type->IsBuiltInString()) {
    const auto* label = std::get_if<std::string>(&argument.Value.data());
    e.Append("lea", {Reg(r), RipSymbol(elf::ToLocalLabel(label ? *label : std::string()))});
    return;
  }
  if (argument.Variant == qi::Variant::Variable && IsRuntimeAggregateArgument(type)) {
    Home home = context.ResolveVariableHome(argument.Name);
    if (home.Kind == HomeKind::StaticLabel) {
      e.Append("lea", {Reg(r), RipSymbol(elf::ToLocalLabel(home.Label))});
    } else {
      auto [offset, base] = requireStackHome(home);
      e.Append("lea", {Reg(r), Address(base, offset)});
    }
    return;
  }
  Home home = context.ResolveOperandHome(argument);
  if (IsRuntimeAggregateArgument(type)) {
    auto [offset, base] = requireStackHome(home);
    e.Append("lea", {Reg(r), Address(base, offset)});
    return;
  }
  if (IsPointerOrFile(type)) {
    e.Append("mov", {Reg(r), HomeOperand(home, OperandSize::Qword)});
    return;
  }
  ScalarClass c = ClassifyPhysicalScalarRegisterType(type);
  if (!c.Classified || c.Class != RegisterClass::GeneralPurpose) {
    context.FailDataTypeNotSupportedRegisterPassingInCallOperation(NameOf(function), type);
  }
  SelectorOperand source = HomeOperand(home, static_cast<OperandSize>(c.Bits));
  bool isSigned = type->IsSigned();
  if (c.Bits >= 64) {
    e.Append("mov", {Reg(r), source});
  } else if (c.Bits == 32) {
    if (isSigned) {
      e.Append("movsxd", {Reg(r), source});
    } else {
      // Writing a 32-bit register clears the upper half of the 64-bit one, so a plain mov is
      // enough for an unsigned value: 0xFFFFFFFF arrives as 4294967295 and not as -1.
      e.Append("mov", {RegView(r, 32), source});
    }
  } else if (isSigned) {
    e.Append("movsx", {Reg(r), source});
  } else {
    e.Append("movzx", {RegView(r, 32), source});
  }
}

// Whether loading the argument reads the register (a scalar or pointer temporary homed in it).
bool ReadsRegisterHome(OperationContext& context, const qi::Address& argument, const Register& r) {
  if (argument.Variant != qi::Variant::Temporary || IsRuntimeAggregateArgument(argument.DataType)) return false;
  Home home = context.ResolveOperandHome(argument);
  if (home.Kind != HomeKind::Register) return false;
  // A home may be named by a narrower view, so it is widened before comparing: a home of r8d
  // counts as r8. Otherwise the overlap would go unnoticed and the value would be overwritten.
  auto wide = View(home.Register, 64);
  return (wide ? *wide : home.Register) == r;
}

void StoreResult(OperationContext& context, Emission& e, RuntimeFunction function, const qi::Address& result) {
  const TypeDescriptor* type = result.DataType;
  Home home = context.ResolveOperandHome(result);
  if (type && type->IsBuiltInString()) {
    auto [offset, base] = requireStackHome(home);
    StringFields f = StringFieldsOf(context.TypeRegistry());
    e.Append("mov", {Mem(base, f.DataBits, offset + f.DataOffset), RegView(Named("rax"), f.DataBits)});
    e.Append("mov", {Mem(base, f.LengthBits, offset + f.LengthOffset), RegView(Named("rdx"), f.LengthBits)});
    return;
  }
  if (IsPointerOrFile(type)) {
    e.Append("mov", {HomeOperand(home, OperandSize::Qword), Reg("rax")});
    return;
  }
  ScalarClass c = ClassifyPhysicalScalarRegisterType(type);
  if (!c.Classified || c.Class != RegisterClass::GeneralPurpose) {
    context.FailDataTypeNotSupportedRegisterPassingInCallOperation(NameOf(function), type);
  }
  // Only as many bits as the type has are stored, eax for a 32-bit result for instance, so that
  // neighbouring slots in the frame stay untouched.
  auto view = View(Named("rax"), c.Bits);
  if (!view) {
    context.FailUnsupportedScratchRegisterOrOperandSizeSelection(Named("rax"), static_cast<OperandSize>(c.Bits));
  }
  e.Append("mov", {HomeOperand(home, static_cast<OperandSize>(c.Bits)), Reg(*view)});
}

}  // namespace

// Expects at most six placed arguments, already loaded, since the argument registers after them
// and, on the stack path, rax are overwritten here.
std::int64_t AppendFailurePositionArguments(OperationContext& context, Emission& e, std::size_t placed) {
  bool mapped = context.IncludeSourceContextMap();
  // Registers the operation's index only when the map is included; otherwise the reference is -1
  // and the map argument becomes 0, so the callee gets both arguments in either case.
  std::int64_t reference = mapped ? context.RegisterRuntimeFailureSourceContext(e.Index()) : -1;
  SelectorOperand map = RipSymbol(elf::ToLocalLabel(kSourceContextMapLabel));
  if (placed < 5) {
    e.Append("movabs", {RegisterOp(kArgumentRegisters[placed]), SourceReferenceImm(reference)});
    if (mapped) {
      e.Append("lea", {RegisterOp(kArgumentRegisters[placed + 1]), map});
    } else {
      e.Append("mov", {RegisterOp(kArgumentRegisters[placed + 1]), Imm32(0)});
    }
    return 0;
  }
  // Sixteen bytes are taken even when one word would do, so an rsp that was a multiple of 16 still
  // is one at the call.
  e.Append("sub", {Reg("rsp"), Imm32(16)});
  std::int64_t mapSlot = 0;
  // Six arguments leave no register: the reference goes to [rsp] and the map to [rsp+8]. With
  // five, r9 takes the reference and the map becomes the first stack argument at [rsp].
  if (placed == 6) {
    e.Append("movabs", {Reg("rax"), SourceReferenceImm(reference)});
    e.Append("mov", {Mem("rsp", 64, 0), Reg("rax")});
    mapSlot = 8;
  } else {
    e.Append("movabs", {Reg("r9"), SourceReferenceImm(reference)});
  }
  if (mapped) {
    e.Append("lea", {Reg("rax"), map});
    e.Append("mov", {Mem("rsp", 64, mapSlot), Reg("rax")});
  } else {
    e.Append("mov", {Mem("rsp", 64, mapSlot), Imm32(0)});
  }
  return 16;
}

void LowerCallRuntime(OperationContext& context, RuntimeFunction function,
                      const std::vector<const qi::Address*>& arguments, const qi::Address* result,
                      const Labels& labels, std::int64_t index) {
  // Checked before the operation is begun; the error names the type of the first argument that has
  // no register, the seventh.
  if (arguments.size() > kArgumentRegisters.size()) {
    context.FailDataTypeNotSupportedRegisterPassingInCallOperation(NameOf(function),
                                                                   arguments[kArgumentRegisters.size()]->DataType);
  }
  Emission e = BeginOperation(context, "callRuntime", labels, index);
  // Of the argument registers only r8 and r9 can also be homes (of values that die at the call),
  // so the first four are loaded in order and the last two so that neither home is overwritten
  // before it is read; two homes that trade places go through rax.
  const std::size_t n = arguments.size();
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) {
    LoadArgument(context, e, function, *arguments[i], Register(kArgumentRegisters[i]));
  }
  if (n == 5) LoadArgument(context, e, function, *arguments[4], Named("r8"));
  if (n == 6) {
    const bool sixthInR8 = ReadsRegisterHome(context, *arguments[5], Named("r8"));
    // The fifth argument sits in r9 and the sixth in r8. Either direct move would destroy the
    // other value, hence mov rax, r9, then mov r9, r8, then mov r8, rax.
    if (sixthInR8 && ReadsRegisterHome(context, *arguments[4], Named("r9"))) {
      LoadArgument(context, e, function, *arguments[4], Named("rax"));
      LoadArgument(context, e, function, *arguments[5], Named("r9"));
      e.Append("mov", {Reg("r8"), Reg("rax")});
    } else if (sixthInR8) {
      LoadArgument(context, e, function, *arguments[5], Named("r9"));
      LoadArgument(context, e, function, *arguments[4], Named("r8"));
    } else {
      LoadArgument(context, e, function, *arguments[4], Named("r8"));
      LoadArgument(context, e, function, *arguments[5], Named("r9"));
    }
  }
  std::int64_t reserved = 0;
  if (RuntimeFunctionCarriesFailurePosition(function)) {
    reserved = AppendFailurePositionArguments(context, e, arguments.size());
  }
  e.AppendToFreshLabel("call", NameOf(function));
  // The add leaves rax and rdx alone, so the result can still be stored afterwards, with rsp back
  // at its earlier value.
  if (reserved > 0) e.Append("add", {Reg("rsp"), Imm32(reserved)});
  if (result && !result->IsEmpty()) StoreResult(context, e, function, *result);
}

// The frame handed over in rcx is the current rbp, without a walk along links as in
// LowerGeneratorOpen, and no result is stored.
void LowerTaskSchedule(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                       const std::string& scope, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "taskSchedule", labels, index);
  e.Append("lea", {Reg("rdi"), RipSymbol(entryLabel)});
  e.Append("mov", {Reg("rsi"), HomeOperand(context.ResolveTemporaryHome(argument), OperandSize::Qword)});
  e.Append("mov", {Reg("rdx"), HomeOperand(context.ResolveTemporaryHome(scope), OperandSize::Qword)});
  e.Append("mov", {Reg("rcx"), Reg("rbp")});
  e.AppendToFreshLabel("call", NameOf(RuntimeFunction::TaskSpawn));
}

void LowerGeneratorOpen(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                        const qi::Address* result, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "generatorOpen", labels, index);
  // The body takes the frame handed over as its static link: its lexical parent's, which an opener
  // nested deeper reaches through its own links. The walk leaves its frame in rax and uses rdi,
  // rsi and rdx, none of which holds a value here, so it goes first.
  if (const std::int32_t links = context.GeneratorFrameLinks(entryLabel); links > 0) {
    // With two links to follow, edi gets 2 and the frame found comes back in rax. It is kept in
    // rdx, which the loads of rdi and rsi below leave alone; the argument's home is read after
    // this call and so has to survive it.
    e.Append("mov", {Reg("edi"), Imm32(links)});
    e.AppendToFreshLabel("call", NameOf(RuntimeFunction::FollowStaticLink));
    e.Append("mov", {Reg("rdx"), Reg("rax")});
  } else {
    e.Append("mov", {Reg("rdx"), Reg("rbp")});
  }
  e.Append("lea", {Reg("rdi"), RipSymbol(entryLabel)});
  e.Append("mov", {Reg("rsi"), HomeOperand(context.ResolveTemporaryHome(argument), OperandSize::Qword)});
  e.AppendToFreshLabel("call", NameOf(RuntimeFunction::GeneratorOpen));
  if (result && !result->IsEmpty()) {
    e.Append("mov", {HomeOperand(context.ResolveOperandHome(*result), OperandSize::Qword), Reg("rax")});
  }
}

}  // namespace holvet::emitter::backend::x86_64
