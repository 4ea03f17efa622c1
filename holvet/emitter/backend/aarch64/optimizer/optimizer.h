// The AArch64 peephole optimizer: rewrites the instruction list of one AArch64 assembly code unit
// in place after emission and before printing, by a table of patterns keyed by the operation of
// the instruction under the cursor, and then removes the callee-saved saves no function still
// needs.
//
// The generic framework walks the list block by block where block ranges were recorded (function
// by function, with worker threads for the large functions, where the facts know every block's
// function), and as one stream otherwise.
#pragma once

#include <memory>

#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimizer/record.h"
#include "holvet/emitter/backend/seam.h"
#include "ostel/platform/abi.h"
#include "ostel/platform/platform.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace model = holvet::emitter::aarch64;
namespace framework = holvet::emitter::backend::optimizer;

using Optimizer = framework::Optimizer<model::AssemblyCodeUnit>;

// An optimizer for the ABI (which must outlive it; none: AAPCS64) and the optimization bits, with
// its pattern table built at once.
std::unique_ptr<Optimizer> NewOptimizer(const ostel::platform::Abi* abi, ostel::platform::Optimization optimization);

}  // namespace holvet::emitter::backend::aarch64::optimizer
