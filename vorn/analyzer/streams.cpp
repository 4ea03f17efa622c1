// Streams: an 'emit' must produce a value of the generator's declared element, and a stream
// variable keeps the form its first bind chose (a task-fed ring or a pull chain) for its whole
// life, with 'schedule … into' joining only a ring that is already bound.
#include <algorithm>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/primitive.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

constexpr Failure kEmitOutsideGenerator = 5373;
constexpr Failure kEmitValueMismatch = 5374;
constexpr Failure kScheduleIntoNotStream = 5393;
constexpr Failure kRingAndPullChain = 5447;

struct streamViolation {
  std::int64_t index = 0;
  Failure code = 0;
  std::string name;
};

}  // namespace

void staticAnalysis::VisitEmitStatement(ast::EmitStatement* statement) {
  ast::Expression* value = statement->Value();
  visit(value);
  ast::Block* block = statement->CurrentBlock();
  ast::FunctionDeclaration* function = block != nullptr ? block->Function() : nullptr;
  const auto* type = function != nullptr ? ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType()) : nullptr;
  const auto* stream = type != nullptr && type->IsGenerator()
                           ? ts::AsInterface<ts::StreamTypeDescriptor>(type->ReturnType())
                           : nullptr;
  if (stream == nullptr) {
    if (function != nullptr && function->IsGeneratorDeclaration()) return;
    return appendError(kEmitOutsideGenerator, statement->Index(),
                       {function != nullptr ? function->IdentifierName() : std::string("the program body")});
  }
  const TypeDescriptor* element = stream->ElementType();
  const TypeDescriptor* emitted = value != nullptr ? value->DataType() : nullptr;
  if (value == nullptr || IsUnknown(element) || IsUnknown(emitted)) return;
  if (sameOrEqualType(emitted, element) || ts::CanImplicitlyPromote(emitted, element) ||
      isOrdinalExpressionCompatibleWithTarget(value, emitted, element)) {
    return;
  }
  appendError(kEmitValueMismatch, value->Index(), {function->IdentifierName(), element, emitted});
}

std::optional<staticAnalysis::streamBindSite> staticAnalysis::firstStreamBind(
    const std::vector<streamBindSite>& sites) {
  std::optional<streamBindSite> first;
  for (const auto& site : sites) {
    if (site.intoJoin) continue;
    if (!first || site.index < first->index) first = site;
  }
  return first;
}

bool staticAnalysis::streamBindsMixed(const std::vector<streamBindSite>& sites) {
  std::optional<bool> ring;
  for (const auto& site : sites) {
    if (site.intoJoin) continue;
    if (ring && *ring != site.ring) return true;
    ring = site.ring;
  }
  return false;
}

void staticAnalysis::classifyStreamRingFacts() {
  std::vector<streamViolation> violations;
  for (const auto& [variable, sites] : streamBindSites) {
    const std::string& name = variable->IdentifierName();
    const auto first = firstStreamBind(sites);
    if (streamBindsMixed(sites)) {
      for (const auto& site : sites) {
        if (!site.intoJoin && site.ring != first->ring) violations.push_back({site.index, kRingAndPullChain, name});
      }
      continue;
    }
    const bool ring = first && first->ring;
    for (const auto& site : sites) {
      if (site.intoJoin && (!ring || site.index < first->index)) {
        violations.push_back({site.index, kScheduleIntoNotStream, name});
      }
    }
  }
  // In token order, then by code; the table is keyed by address, so its order is not the source's.
  std::sort(violations.begin(), violations.end(), [](const streamViolation& a, const streamViolation& b) {
    return std::tie(a.index, a.code, a.name) < std::tie(b.index, b.code, b.name);
  });
  for (const auto& violation : violations) appendError(violation.code, violation.index, {violation.name});
}

}  // namespace vorn::analyzer
