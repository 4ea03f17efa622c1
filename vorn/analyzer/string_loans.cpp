// String loans: a string variable or parameter whose storage other code may
// write while the string is in use elsewhere (a task beside its caller, or the
// callee it is passed to) is marked, so that the generator copies it on
// assignment instead of sharing the storage.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/body_uses.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;

namespace {

bool IsStringDeclaration(const ast::Declaration *declaration) {
  if (declaration == nullptr) return false;
  if (declaration->Kind() != NodeKind::ParameterDeclaration && declaration->Kind() != NodeKind::VariableDeclaration) {
    return false;
  }
  const TypeDescriptor *type = declaration->Symbol() ? declaration->Symbol()->DataType() : nullptr;
  return type != nullptr && type->IsBuiltInString();
}

bool NamesParameterOrVariable(const ast::IdentifierUse *use) {
  return Any(use->IdentifierKind() & (ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable));
}

}  // namespace

bool staticAnalysis::calleeExtentWritesLoan(ast::IdentifierUse *call, const ts::FunctionTypeDescriptor *type,
                                            ast::Declaration *argument) const {
  const ast::Declaration *cell = ast::rootOrigin(argument);
  const bool callbackWritten = callbackWrittenCells.count(cell) != 0;
  ast::FunctionDeclaration *callee = calledFunction(call);
  auto summary = callee != nullptr ? sharedEffectSummaries.find(callee) : sharedEffectSummaries.end();
  if (summary != sharedEffectSummaries.end()) {
    const auto mode = summary->second.touches.Mode(cell) | summary->second.touches.Mode(argument);
    if ((mode & kSharedTouchWrite) != 0) return true;
    return summary->second.crossesCBoundary && callbackWritten;
  }
  // A callee the summaries do not cover, such as an imported one, writes a lent
  // string only through a callback it calls back into.
  return type->CrossesCBoundary() && callbackWritten;
}

void staticAnalysis::classifyStringLoans() {
  // Nothing renames or moves a use in this step: each use resolves once.
  ast::DeclarationMemo declarations;
  const auto functions = collectFunctionDeclarations(abstractSyntax);
  // Writers that run beside their caller.
  for (auto *function : functions) {
    if (!function->IsTaskDeclaration() && !(function->IsGeneratorDeclaration() && function->IsScheduleBound()))
      continue;
    auto summary = sharedEffectSummaries.find(function);
    if (summary == sharedEffectSummaries.end()) continue;
    for (const auto &touch : summary->second.touches.Entries()) {
      if ((touch.mode & kSharedTouchWrite) != 0 && IsStringDeclaration(touch.cell))
        touch.cell->MarkStringLentAcrossWrite();
    }
  }
  // Strings passed to a callee that may write them.
  forEachStringLoan(functions, [&](ast::IdentifierUse *call, const ts::FunctionTypeDescriptor *type,
                                   ast::Declaration *lent) {
    if (calleeExtentWritesLoan(call, type, lent)) lent->MarkStringLentAcrossWrite();
    return true;
  });
}

bool staticAnalysis::forEachStringLoan(const std::vector<ast::FunctionDeclaration *> &functions,
                                       const stringLoanVisit &visit) {
  auto inBody = [&](ast::Node *body) {
    // The steps before may have left the body's lists.
    std::vector<ast::IdentifierUse *> walked;
    if (keptBodies == nullptr) walked = collectCallUses(body);
    for (ast::IdentifierUse *use : keptBodies != nullptr ? keptBodies->Of(body).calls : walked) {
      const auto *type = calleeFunctionType(use->Declaration());
      if (type == nullptr) continue;
      for (ast::Expression *argument : use->Arguments()) {
        if (argument == nullptr || argument->Kind() != NodeKind::IdentifierUse) continue;
        auto *named = static_cast<ast::IdentifierUse *>(argument);
        ast::Declaration *declaration = named->Declaration();
        if (!NamesParameterOrVariable(named) || !IsStringDeclaration(declaration)) continue;
        if (!visit(use, type, declaration)) return false;
      }
    }
    return true;
  };
  for (auto *function : functions) {
    if (function->Block() != nullptr && !inBody(function->Block()->Statement())) return false;
  }
  return inBody(abstractSyntax->Statement());
}

}  // namespace vorn::analyzer
