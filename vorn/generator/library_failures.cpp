// Failure words coming back from a Vorn library imported through its contract. The library's own
// build numbered its error domains itself, while this build gave the same domains ids of its own
// when it read the contract; so the domain half of a word the library's function returns is
// rewritten into this build's id before anything reads it, and the library's failures then agree
// with the ones this build raises and propagates in the same domain.
#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeOrigin;
using ostel::typesystem::ErrorDomainTypeDescriptor;
using ostel::typesystem::FunctionTypeDescriptor;
using ostel::typesystem::TypeDescriptor;

namespace {

constexpr std::int64_t kDomainShift = 65536;
constexpr std::int64_t kDomainHalfMask = -65536;
constexpr std::int64_t kCodeHalfMask = 65535;

}  // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> generator::libraryFailureDomainIds(
    ast::SignatureDeclaration* callee, const FunctionTypeDescriptor* type) const {
  // Functions of this build, and C functions, fail with this build's ids already.
  if (ast::AsFunctionDeclaration(callee) != nullptr || type == nullptr ||
      !type->HasOrigin(DataTypeOrigin::Vorn | DataTypeOrigin::External) || type->HasAnyOrigin(DataTypeOrigin::C)) {
    return std::nullopt;
  }
  const auto* domain = dynamic_cast<const ErrorDomainTypeDescriptor*>(type->FailsDomain());
  if (domain == nullptr) return std::nullopt;
  auto library = options.LibraryDomainIds.find(callee->Provenance());
  if (library == options.LibraryDomainIds.end()) return std::nullopt;
  for (const auto& [recorded, own] : library->second) {
    if (own == domain->DomainId() && recorded != own) return std::make_pair(recorded, own);
  }
  // A domain the library borrowed from another contract records no id of its own.
  return std::nullopt;
}

void generator::translateLibraryFailureDomain(ast::Block* block, ast::SignatureDeclaration* callee,
                                              const FunctionTypeDescriptor* type, std::int64_t tokenIndex) {
  if (pendingFailureChannel == nullptr) return;
  const auto ids = libraryFailureDomainIds(callee, type);
  if (!ids) return;
  const TypeDescriptor* int32 = builtIn("int32");
  const qi::Address* word = pendingFailureChannel;
  // Only a word in the library's numbering of the domain is rewritten; 0 (success) stays 0.
  const qi::Address* halfMask = copyIntegerLiteralToTemporary(block, int32, kDomainHalfMask, tokenIndex);
  const qi::Address* half = heldInstruction(block, qi::Operation::And, word, halfMask, newTemporary(block, int32),
                                            freshLabels(block, 3), tokenIndex);
  const qi::Address* recorded =
      copyIntegerLiteralToTemporary(block, int32, std::int64_t{ids->first} * kDomainShift, tokenIndex);
  const qi::Address* same = heldInstruction(block, qi::Operation::Equal, half, recorded,
                                            newTemporary(block, builtIn("bool")), {}, tokenIndex);
  const std::string kept = block->UniqueName(U'l');
  jumpOnTest(qi::Operation::JumpNotEqual, same, kept, tokenIndex);
  const qi::Address* codeMask = copyIntegerLiteralToTemporary(block, int32, kCodeHalfMask, tokenIndex);
  const qi::Address* code = heldInstruction(block, qi::Operation::And, word, codeMask, newTemporary(block, int32),
                                            freshLabels(block, 3), tokenIndex);
  const qi::Address* own = copyIntegerLiteralToTemporary(block, int32, std::int64_t{ids->second} * kDomainShift,
                                                         tokenIndex);
  // The word keeps its temporary, so the consumption that follows reads the rewritten one.
  qi::Instruction* rewrite =
      qi::NewInstruction(arena, qi::Operation::Or, code, own, word, tokenIndex);
  rewrite->InternalLabels = freshLabels(block, 3);
  intermediateCode->AppendExistingInstruction(rewrite);
  branchTargetAt(kept, tokenIndex);
}

}  // namespace vorn::generator
