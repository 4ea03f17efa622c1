// The constant folder the SSA optimizer asks: one quarvel operation over literal operands,
// answered by compile-time evaluation exactly where its value is what the generated code computes.
#pragma once

#include <span>
#include <utility>

#include "holvet/ssa/ssa.h"
#include "ostel/typesystem/registry.h"

namespace vorn::compiler {

class ConstantFolder final : public holvet::ssa::ConstantFolder {
 public:
  // Only reads the registry, so units fold on their own workers at the same time.
  explicit ConstantFolder(const ostel::typesystem::TypeRegistry* registry) : registry_(registry) {}

  std::pair<quarvel::intermediate::Value, bool> Fold(
      quarvel::intermediate::Operation operation, std::span<const quarvel::intermediate::Address* const> operands,
      const ostel::typesystem::TypeDescriptor* resultType) const override;

 private:
  const ostel::typesystem::TypeRegistry* registry_;
};

// Whether an integer value can stand in the result type: a 64-bit signed result holds every
// signed 64-bit value and the unsigned ones below 2^63, a 64-bit unsigned one every unsigned
// value and the signed ones not negative, a narrower one what its ordinal domain holds. A value of
// another kind, an absent or non-integral type, and no value always fit.
bool fitsResultType(const quarvel::intermediate::Value& value, const ostel::typesystem::TypeDescriptor* resultType);

}  // namespace vorn::compiler
