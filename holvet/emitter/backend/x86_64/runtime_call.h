// Calls of the runtime's functions: `callRuntime` with up to six integer-class arguments and the
// failure position of the functions that report failures, task spawning and generator opening.
// The operation lowering forwards to these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holvet/emitter/backend/seam.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "ostel/platform/platform.h"

namespace holvet::emitter::backend::x86_64 {

// The source reference and the source-context map after the `placed` arguments already in rdi
// onwards: in the next two argument registers, or in 16 bytes reserved on the stack once fewer
// than two registers are left. Gives the bytes reserved (0 or 16), which the caller releases
// after the call.
std::int64_t AppendFailurePositionArguments(OperationContext& context, Emission& e, std::size_t placed);

void LowerCallRuntime(OperationContext& context, ostel::platform::RuntimeFunction function,
                      const std::vector<const qi::Address*>& arguments, const qi::Address* result,
                      const Labels& labels, std::int64_t index);
void LowerTaskSchedule(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                       const std::string& scope, const Labels& labels, std::int64_t index);
void LowerGeneratorOpen(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                        const qi::Address* result, const Labels& labels, std::int64_t index);

}  // namespace holvet::emitter::backend::x86_64
