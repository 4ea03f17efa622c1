/*
 * Appends or builds the small pieces that value lowerings have in common, with the width,
 * signedness or missing label deciding the form. The loads and views work on what the caller
 * passes in, while guards go through the operation context. Labels and directives draw on the
 * assembly unit.
 */
#include "holvet/emitter/backend/x86_64/value_support.h"

#include "holvet/emitter/backend/x86_64/x86_64.h"

namespace holvet::emitter::backend::x86_64 {

Register Sized(const Register& reg, std::int64_t bits) {
  auto view = View(reg, bits);
  return view ? *view : reg;
}

void LoadExtended(Emission& e, const Register& s, const Home& x, std::int64_t w, bool isSigned) {
  switch (w) {
    case 8:
    case 16:
      e.Append(isSigned ? Mnemonic("movsx") : Mnemonic("movzx"), {Reg(s), HomeAt(x, w)});
      return;
    case 32:
      if (isSigned) {
        e.Append("movsxd", {Reg(s), HomeAt(x, 32)});
      } else {
        // The 32-bit move clears the upper half.
        e.Append("mov", {RegSized(s, 32), HomeAt(x, 32)});
      }
      return;
    default:
      e.Append("mov", {Reg(s), HomeAt(x, 64)});
  }
}

void Guard(OperationContext& context, Mnemonic branch, FailureReason reason, std::int64_t index) {
  context.RuntimeFailureIfConditionNotMet(GuardBranchName(branch), reason, index);
}

std::string InternalLabel(backend::AssemblyCodeUnit& unit, const Labels& internal, std::size_t i) {
  if (i < internal.size()) return internal[i];
  // The unit's sequence is advanced only here, so labels supplied by the producer leave its
  // numbering alone.
  return "value." + std::to_string(unit.NextLabelSequence());
}

DirectiveOption OperationDirective(backend::AssemblyCodeUnit& unit, const std::string& name, std::int64_t index) {
  return SourceLocation(unit, index, elf::Debugger::SourceLine, name);
}

}  // namespace holvet::emitter::backend::x86_64
