// Schedule statements: a task scheduled inside a concurrent block of the activation that declares
// it, and the 'into' form that joins a further producer to a stream already fed through a ring.
// The 'into' form records the stream's bind site and the value-bound and schedule-bound facts
// that the stream checks, the generator lowering and the shared-state classification read.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

// Null stands for two cases, a type that is no stream and a stream without a fails domain. Callers
// that must tell them apart test the kind first, as checkScheduleIntoStatement does.
const TypeDescriptor* FailsDomainOf(const TypeDescriptor* type) {
  const auto* stream = ts::AsInterface<ts::StreamTypeDescriptor>(type);
  return stream != nullptr ? stream->FailsDomain() : nullptr;
}

const TypeDescriptor* StreamElementOf(const TypeDescriptor* type) {
  const auto* stream = ts::AsInterface<ts::StreamTypeDescriptor>(type);
  return stream != nullptr ? stream->ElementType() : nullptr;
}

constexpr Failure kScheduleOfNonTask = 5316;
constexpr Failure kScheduleOutsideDeclaringActivation = 5320;
constexpr Failure kScheduleOutsideConcurrentBlock = 5327;
constexpr Failure kStreamElementMismatch = 5386;
// Reported when the generator can fail but the target stream declares no domain. Every other
// disagreement between the two domains goes to kStreamDomainMismatch.
constexpr Failure kStreamDomainMissing = 5388;
constexpr Failure kScheduleIntoNotGenerator = 5392;
constexpr Failure kScheduleIntoNotStream = 5393;
constexpr Failure kStreamBindOverItself = 5412;
constexpr Failure kStreamDomainMismatch = 5451;
constexpr Failure kRecordStreamOnRing = 5455;

// Gives null both for a missing declaration and for one whose type is no function type, so callers
// need a single test.
const ts::FunctionTypeDescriptor* FunctionTypeOf(const ast::Declaration* declaration) {
  return declaration != nullptr ? ts::AsInterface<ts::FunctionTypeDescriptor>(declaration->DataType()) : nullptr;
}

}  // namespace

// Checks the plain form on its own and hands the 'into' form to checkScheduleIntoStatement. The
// task name is visited first because both paths read the declaration that the visit resolves.
void staticAnalysis::VisitScheduleStatement(ast::ScheduleStatement* statement) {
  ast::IdentifierUse* task = statement->Task();
  visit(task);
  // The 'into' form leaves before the task rules: its producer must be a generator, and no
  // enclosing concurrent block is asked of it.
  if (statement->Into() != nullptr) return checkScheduleIntoStatement(statement);
  if (task == nullptr || task->Declaration() == nullptr) return;
  ast::Declaration* declaration = task->Declaration();
  const std::string& name = task->IdentifierName();
  const ts::FunctionTypeDescriptor* type = FunctionTypeOf(declaration);
  if (type == nullptr || !type->IsTask()) return appendError(kScheduleOfNonTask, task->Index(), {name, name});
  // This report does not return, so a statement that breaks both placement rules gets 5327 and
  // then 5320.
  if (enclosingConcurrentBlock(statement) == nullptr) appendError(kScheduleOutsideConcurrentBlock, task->Index(), {name});
  if (statement->CurrentBlock() != declaration->CurrentBlock()) {
    appendError(kScheduleOutsideDeclaringActivation, task->Index(), {name});
  }
}

// Runs its checks from producer to target to types, and the first refusal ends the method. The
// facts for later passes are written only near the end, so a statement refused for its types
// leaves none behind.
void staticAnalysis::checkScheduleIntoStatement(ast::ScheduleStatement* statement) {
  ast::IdentifierUse* producer = statement->Task();
  ast::IdentifierUse* target = statement->Into();
  if (producer == nullptr) return;
  const std::string& producerName = producer->IdentifierName();
  ast::FunctionDeclaration* generator = nullptr;
  ast::Declaration* declaration = producer->Declaration();
  if (declaration != nullptr && declaration->Kind() == NodeKind::FunctionDeclaration) {
    // A use whose declaration is no function may still name an instance of a generic generator.
    // The registry then leads from that name to the template's declaration.
    generator = static_cast<ast::FunctionDeclaration*>(declaration);
  } else if (auto found = instantiationRegistryOf().templates.find(producerName);
             found != instantiationRegistryOf().templates.end()) {
    generator = found->second;
  }
  if (generator == nullptr || !generator->IsGeneratorDeclaration()) {
    return appendError(kScheduleIntoNotGenerator, producer->Index(), {producerName, producerName});
  }
  // The target is visited only once the producer is known to be a generator, so a bad producer
  // gives one report and the target none.
  visit(target);
  const std::string& targetName = target->IdentifierName();
  ast::Declaration* variable = target->Declaration();
  if (variable == nullptr || variable->Kind() != NodeKind::VariableDeclaration || !variable->Symbol() ||
      !IsKind(variable->Symbol()->DataType(), DataTypeKind::Stream)) {
    return appendError(kScheduleIntoNotStream, target->Index(), {targetName});
  }
  const std::string& generatorName = generator->IdentifierName();
  if (const ts::FunctionTypeDescriptor* function = FunctionTypeOf(generator)) {
    // The type of the use is preferred when it is a stream, since a generic generator declares
    // only something like "stream of T" while the use can carry the instance's element.
    const TypeDescriptor* produced =
        IsKind(producer->DataType(), DataTypeKind::Stream) ? producer->DataType() : function->ReturnType();
    if (IsKind(produced, DataTypeKind::Stream)) {
      const TypeDescriptor* stream = variable->Symbol()->DataType();
      const TypeDescriptor* producedDomain = FailsDomainOf(produced);
      const TypeDescriptor* streamDomain = FailsDomainOf(stream);
      if (producedDomain != nullptr && streamDomain == nullptr) {
        return appendError(kStreamDomainMissing, target->Index(), {generatorName, targetName, producedDomain});
      }
      // A failing producer with a domainless stream has already returned, so this catches a
      // domainless producer joined to a failing stream, and two domains that differ.
      if ((producedDomain == nullptr) != (streamDomain == nullptr) ||
          (producedDomain != nullptr && !producedDomain->Equal(streamDomain))) {
        return appendError(kStreamDomainMismatch, target->Index(), {generatorName, produced, targetName, stream});
      }
      const TypeDescriptor* element = StreamElementOf(produced);
      // The domains agree by now, so a difference between the whole stream types is reported as
      // one of elements. An element that is still generic is not judged here.
      if (element != nullptr && element->Kind() != DataTypeKind::Generic && !sameOrEqualType(produced, stream)) {
        return appendError(kStreamElementMismatch, target->Index(), {generatorName, element, StreamElementOf(stream)});
      }
      if (element != nullptr && ts::IsAggregateType(element)) {
        return appendError(kRecordStreamOnRing, target->Index(), {targetName, element, targetName});
      }
    }
  }
  // The site is recorded before the self-reference and activation checks, so it stays on record
  // even when one of them refuses the statement.
  streamBindSites[variable].push_back({target->Index(), true, true});
  if (expressionReferencesDeclaration(producer, variable)) {
    return appendError(kStreamBindOverItself, target->Index(), {targetName, targetName, targetName});
  }
  // This report does not return either: the generator is still recorded below as value-bound and
  // schedule-bound.
  if (statement->CurrentBlock() != generator->CurrentBlock()) {
    appendError(kScheduleOutsideDeclaringActivation, producer->Index(), {producerName});
  }
  valueBoundGenerators->insert(generator);
  // The names differ when the use names an instance, so the instance is recorded besides its
  // template.
  if (producerName != generatorName) valueBoundSpecializations->insert(producerName);
  recordScheduleBoundGenerator(generator, producerName);
}

}  // namespace vorn::analyzer
