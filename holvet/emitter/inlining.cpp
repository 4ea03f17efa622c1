// The emitter's side of inlined code for the debugger: the unit's inline sites go to the
// assembly unit, and each contiguous run of instructions from one site is bracketed by labels.
#include "holvet/emitter/emitter_impl.h"

namespace holvet::emitter {

void emitter::forwardInlineSites() {
  if (!assemblyCode->HasDebugInformation()) return;
  std::int64_t number = 0;
  for (const auto& site : intermediateCode->InlineSites()) {
    assemblyCode->RecordInlineSite(++number, site.Callee, site.TokenStreamIndex, site.SourceFileIdentifier);
  }
}

void emitter::markChangedInlineRun(const qi::Instruction* instruction) {
  if (!assemblyCode->HasDebugInformation()) return;
  if (inlineRunSite != 0) {
    const std::string end = "inl" + std::to_string(inlineRunSequence) + "e";
    assemblyCode->DeferDirective(elf::NewInlineRangeMarker(end));
    assemblyCode->RecordInlineRun(currentFunctionName, inlineRunSite, inlineRunBegin, end);
  }
  inlineRunSite = instruction->InlineSite;
  if (inlineRunSite != 0) {
    ++inlineRunSequence;
    inlineRunBegin = "inl" + std::to_string(inlineRunSequence) + "b";
    assemblyCode->DeferDirective(elf::NewInlineRangeMarker(inlineRunBegin));
  }
}

}  // namespace holvet::emitter
