// TEMPORARY: link stand-ins for the debug unit while its implementation has not landed. A unit
// without a registry never reaches them; one with a registry makes no rows and no sections.
#include "holvet/emitter/debug/unit.h"

namespace holvet::emitter::debug {

Unit::Unit(ostel::platform::Optimization optimization, std::int64_t fileIdentifier,
           debugging::DebugInformation* debugInformation, const ostel::typesystem::TypeRegistry* typeRegistry,
           Target target, AbbrevSection* abbrevSection, InfoSection* infoSection, StrSection* strSection)
    : optimization_(optimization),
      fileIdentifier_(fileIdentifier),
      debugInformation_(debugInformation),
      typeRegistry_(typeRegistry),
      target_(std::move(target)),
      abbrevSection_(abbrevSection),
      infoSection_(infoSection),
      strSection_(strSection) {}

bool Unit::HasDebugInformation() const {
  return debugInformation_ &&
         ostel::platform::Has(optimization_, ostel::platform::Optimization::Debug | ostel::platform::Optimization::Profiling);
}
std::vector<debugging::SupplementFile> Unit::SupplementFiles() const { return {}; }
std::optional<Directive> Unit::Location(std::int64_t, Debugger, const std::vector<std::string>&) const {
  return std::nullopt;
}
std::optional<Directive> Unit::DeclarationLocation(const std::string&, std::int64_t, Debugger,
                                                   const std::vector<std::string>&) const {
  return std::nullopt;
}
void Unit::ActivateFunctionFile(const std::string&) {}
void Unit::RecordInlineSite(std::int64_t, std::string, std::int64_t, std::int64_t) {}
void Unit::RecordInlineRun(const std::string&, std::int64_t, std::string, std::string) {}
void Unit::UpdateDebugAbbrevSection() {}
void Unit::UpdateDebugInfoSection() {}
void Unit::UpdateDebugStrSection() {}

}  // namespace holvet::emitter::debug
