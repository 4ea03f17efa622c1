// One call of an intrinsic function, with the reads that every check of its arguments makes.
#pragma once

#include <cstddef>
#include <string>

#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

struct intrinsicCallSite {
  staticAnalysis& analysis;
  ast::IdentifierUse* use;
  const std::string& name;

  ast::Expression* Argument(std::size_t i) const {
    return i < use->Arguments().size() ? use->Arguments()[i] : nullptr;
  }
  const ostel::typesystem::TypeDescriptor* Type(std::size_t i) const {
    ast::Expression* argument = Argument(i);
    return argument != nullptr ? argument->DataType() : nullptr;
  }
  ostel::typesystem::TypeRegistry* Registry() const { return analysis.globalRegistry->TypeRegistry(); }
  void Stamp(const ostel::typesystem::TypeDescriptor* type) const { use->SetInstantiatedReturnType(type); }
};

}  // namespace vorn::analyzer
