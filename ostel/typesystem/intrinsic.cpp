/*
 * Answers questions about intrinsics from one table, generated from the header's macro list. The
 * enum comes from the same list, so a kind's number is its row index; lookup by name goes through
 * a map built from the table on first use.
 */
#include "ostel/typesystem/intrinsic.h"

#include <map>

namespace ostel::typesystem {

namespace {

struct IntrinsicKindProperty {
  std::string_view name;
  bool returnsValue;
};

constexpr IntrinsicKindProperty kProperties[] = {
#define OSTEL_INTRINSIC_ROW(name, text, returns) {text, returns},
    OSTEL_INTRINSIC_KINDS(OSTEL_INTRINSIC_ROW)
#undef OSTEL_INTRINSIC_ROW
};
// The count in the header is written by hand; adding a row without raising it stops the build
// here.
static_assert(std::size(kProperties) == kIntrinsicKindCount);

const IntrinsicKindProperty* Row(IntrinsicKind kind) {
  auto v = static_cast<std::int64_t>(kind);
  if (v < 0 || v >= kIntrinsicKindCount) return nullptr;
  return &kProperties[v];
}

const std::map<std::string_view, IntrinsicKind>& ByName() {
  static const auto table = [] {
    std::map<std::string_view, IntrinsicKind> map;
    // Starts at 1 to leave out "none", which is row 0.
    for (std::int32_t v = 1; v < kIntrinsicKindCount; ++v) map.emplace(kProperties[v].name, static_cast<IntrinsicKind>(v));
    return map;
  }();
  return table;
}

}  // namespace

std::string String(IntrinsicKind kind) {
  const auto* row = Row(kind);
  return row ? std::string(row->name) : std::string();
}

bool ReturnsValue(IntrinsicKind kind) {
  const auto* row = Row(kind);
  return row && row->returnsValue;
}

std::pair<IntrinsicKind, bool> IntrinsicKindByName(std::string_view name) {
  const auto& table = ByName();
  auto it = table.find(name);
  if (it == table.end()) return {IntrinsicKind::None, false};
  return {it->second, true};
}

}  // namespace ostel::typesystem
