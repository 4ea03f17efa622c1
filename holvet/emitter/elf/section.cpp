#include "holvet/emitter/elf/relocation.h"
#include "holvet/emitter/elf/section.h"

namespace holvet::emitter::elf {

std::string String(SectionAttribute a) {
  switch (a) {
    case SectionAttribute::None: return "\"\"";
    case SectionAttribute::Alloc: return "\"a\"";
    case SectionAttribute::Write: return "\"w\"";
    case SectionAttribute::AllocWrite: return "\"aw\"";
    case SectionAttribute::Exec: return "\"x\"";
    case SectionAttribute::Merge: return "\"M\"";
    case SectionAttribute::Strings: return "\"S\"";
    case SectionAttribute::MergeStrings: return "\"MS\"";
    case SectionAttribute::Progbits: return "@progbits";
    case SectionAttribute::Nobits: return "@nobits";
  }
  return "";
}

std::string String(Relocation r) {
  switch (r) {
    case Relocation::None: return "none";
    case Relocation::PageHi: return "page_hi";
    case Relocation::PageLo: return "page_lo";
    case Relocation::GotPage: return "got_page";
    case Relocation::GotPageLo: return "got_page_lo";
    case Relocation::GotPcRel: return "got_pc_rel";
  }
  return "unknown";
}

namespace detail {

std::string SectionHead(const std::vector<DirectiveKind>& directives, const std::vector<SectionAttribute>& attributes,
                        std::int64_t alignment, std::int64_t entitySize, bool offsets, bool hasItems) {
  std::string out = "\n";
  if (!directives.empty()) {
    bool first = true;
    for (auto d : directives) {
      if (!first) out += ' ';
      first = false;
      out += Word(d);
    }
    if (!attributes.empty()) {
      for (auto a : attributes) {
        out += ',';
        out += String(a);
      }
      if (entitySize > 0) {
        out += ',';
        out += std::to_string(entitySize);
      }
    }
    if (alignment >= 0 || hasItems) out += '\n';
  }
  if (alignment >= 0) {
    out += ".p2align ";
    out += std::to_string(alignment);
    if (hasItems) out += '\n';
  }
  if (directives.size() >= 2 && offsets) {
    // Without items nothing above ended its line yet.
    if (out.back() != '\n') out += '\n';
    out += StartLabel(directives[1]);
    if (hasItems) out += '\n';
  }
  return out;
}

std::string SectionTail(const std::vector<DirectiveKind>& directives, bool offsets) {
  if (directives.size() < 2 || !offsets) return {};
  return "\n" + EndLabel(directives[1]);
}

}  // namespace detail

}  // namespace holvet::emitter::elf
