#include "vorn/compiler/compilation_unit.h"

#include "ostel/support/format.h"

namespace vorn::compiler {

quarvel::intermediate::SourceLineInfo sourceResolver::SourceLine(std::int64_t tokenStreamIndex) const {
  if (!handler_) return {};
  auto [description, found] = handler_->GetTokenDescription(tokenStreamIndex);
  if (!found) return {};
  return {std::string(ostel::support::TrimSpace(description.CurrentLine)), description.Line, true};
}

std::int64_t CompilationUnit::tokenLine(std::int64_t index) const {
  if (!TokenHandler) return 0;
  auto [description, found] = TokenHandler->GetTokenDescription(index);
  return found ? description.Line : 0;
}

bool CompilationUnit::holdsErrors() const {
  if (TokenHandler) return TokenHandler->HasErrors();
  return ErrorHandler && ErrorHandler->HasErrors();
}

void CompilationUnit::setIntermediateCode(std::shared_ptr<quarvel::intermediate::IntermediateCodeUnit> code) {
  IntermediateCode = std::move(code);
  if (!IntermediateCode) return;
  Resolver = std::make_unique<sourceResolver>(TokenHandler);
  IntermediateCode->SetSourceResolver(Resolver.get());
}

}  // namespace vorn::compiler
