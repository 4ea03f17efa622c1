// Sections: a list of printable items behind a section line, written item by item as GNU
// assembler text. Generic over the item type: read-only data items, the DWARF entities and the
// instructions of both instruction-set models.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/writer.h"
#include "ostel/support/json.h"

namespace holvet::emitter::elf {

// The flag and type words of a section line: 0-7 print their flag letters in double quotes, 8
// and 9 a type word.
enum class SectionAttribute : std::int32_t {
  None = 0,
  Alloc = 1,
  Write = 2,
  AllocWrite = 3,
  Exec = 4,
  Merge = 5,
  Strings = 6,
  MergeStrings = 7,
  Progbits = 8,
  Nobits = 9,
};
// The text of a value without a row is empty.
std::string String(SectionAttribute a);

// The text of one item, for writers that print items otherwise than by their String.
template <class T>
using SectionFormatter = std::function<std::string(const T&)>;

namespace detail {
template <class T>
ostel::support::Json ItemJson(const T& item) {
  if constexpr (requires { item->ExportJson(); }) {
    return item->ExportJson();
  } else {
    return item.ExportJson();
  }
}
template <class T>
std::string ItemText(const T& item) {
  if constexpr (requires { item->String(); }) {
    return item->String();
  } else {
    return item.String();
  }
}
// Items that can append their text to a buffer are printed into one buffer the section reuses,
// so a large section does not allocate a string per item.
template <class T>
concept AppendsText = requires(const T& item, std::string& out) { item.AppendTo(out); };
// Items that can tell about how long their text is, so the writer can make room for a section.
template <class T>
concept HintsTextSize = requires(const T& item) {
  { item.TextSizeHint() } -> std::convertible_to<std::size_t>;
};
// The line before the items: words, attributes, entity size, alignment and start label.
std::string SectionHead(const std::vector<DirectiveKind>& directives, const std::vector<SectionAttribute>& attributes,
                        std::int64_t alignment, std::int64_t entitySize, bool offsets, bool hasItems);
// The end label after the items, with the line feed before it; empty without offsets.
std::string SectionTail(const std::vector<DirectiveKind>& directives, bool offsets);
}  // namespace detail

template <class T>
struct ElfSection {
  std::vector<DirectiveKind> Directives;
  std::vector<SectionAttribute> Attributes;
  // The ".p2align" exponent; negative writes no alignment line.
  std::int64_t Alignment = -1;
  // Written after the attributes when positive.
  std::int64_t EntitySize = 0;
  // When set (and the section line has a name word), start and end labels surround the items.
  bool Offsets = false;
  std::vector<T> Content;

  void Append(T item) { Content.push_back(std::move(item)); }

  WriteResult WriteTo(Writer& writer) const;
  WriteResult WriteFormattedTo(Writer& writer, const SectionFormatter<T>& formatter) const;
  std::string String() const;
  // {"directives", "attributes", "alignment", "entity_size", "offsets", "content"}, enumerations as
  // numbers; the items by their own ExportJson.
  ostel::support::Json ExportJson() const {
    ostel::support::Json directives = ostel::support::Json::array();
    for (auto d : Directives) directives.push_back(static_cast<std::int32_t>(d));
    ostel::support::Json attributes = ostel::support::Json::array();
    for (auto a : Attributes) attributes.push_back(static_cast<std::int32_t>(a));
    ostel::support::Json content = ostel::support::Json::array();
    for (const auto& item : Content) content.push_back(detail::ItemJson(item));
    return ostel::support::Json{{"directives", directives}, {"attributes", attributes}, {"alignment", Alignment},
                                {"entity_size", EntitySize}, {"offsets", Offsets}, {"content", content}};
  }
};

template <class T>
ElfSection<T> NewSection(std::vector<DirectiveKind> directives, std::vector<SectionAttribute> attributes,
                         std::int64_t alignment, std::int64_t entitySize, bool offsets) {
  ElfSection<T> s;
  s.Directives = std::move(directives);
  s.Attributes = std::move(attributes);
  s.Alignment = alignment;
  s.EntitySize = entitySize;
  s.Offsets = offsets;
  return s;
}

// Writes the section: a line feed, the section line, the alignment, the start label, the items
// separated by line feeds, the end label; no final line feed. Stops at the first failed write and
// gives the bytes written so far with that error. Without a formatter each item's String is used.
template <class T>
WriteResult writeSection(const ElfSection<T>& section, Writer& writer, const SectionFormatter<T>* formatter) {
  WriteResult total;
  auto put = [&](std::string_view text) {
    if (text.empty()) return true;
    WriteResult r = writer.Write(text);
    total.Bytes += r.Bytes;
    if (r.Err) {
      total.Err = r.Err;
      return false;
    }
    return true;
  };
  if (!put(detail::SectionHead(section.Directives, section.Attributes, section.Alignment, section.EntitySize,
                               section.Offsets, !section.Content.empty())))
    return total;
  bool first = true;
  const bool formatted = formatter && *formatter;
  if constexpr (detail::AppendsText<T>) {
    if (!formatted) {
      if constexpr (detail::HintsTextSize<T>) {
        std::size_t bytes = 0;
        for (const T& item : section.Content) bytes += item.TextSizeHint() + 1;
        writer.Expect(bytes);
      }
      if (std::string* into = writer.Lend()) {
        // Composed in the writer's own text; the separator goes with the item.
        for (const T& item : section.Content) {
          const std::size_t before = into->size();
          if (!first) *into += '\n';
          first = false;
          item.AppendTo(*into);
          WriteResult r = writer.Appended(into->size() - before);
          total.Bytes += r.Bytes;
          if (r.Err) {
            total.Err = r.Err;
            return total;
          }
        }
        put(detail::SectionTail(section.Directives, section.Offsets));
        return total;
      }
    }
  }
  std::string buffer;
  for (const T& item : section.Content) {
    if constexpr (detail::AppendsText<T>) {
      if (!formatted) {
        // The separator goes out with the item: one write per item.
        buffer.clear();
        if (!first) buffer += '\n';
        first = false;
        item.AppendTo(buffer);
        if (!put(buffer)) return total;
        continue;
      }
    }
    if (!first && !put("\n")) return total;
    first = false;
    if (!put(formatted ? (*formatter)(item) : detail::ItemText(item))) return total;
  }
  put(detail::SectionTail(section.Directives, section.Offsets));
  return total;
}

template <class T>
std::string formatSection(const ElfSection<T>& section, const SectionFormatter<T>* formatter) {
  StringWriter out;
  (void)writeSection(section, out, formatter);
  return out.Take();
}

template <class T>
WriteResult ElfSection<T>::WriteTo(Writer& writer) const {
  return writeSection<T>(*this, writer, nullptr);
}

template <class T>
WriteResult ElfSection<T>::WriteFormattedTo(Writer& writer, const SectionFormatter<T>& formatter) const {
  return writeSection<T>(*this, writer, &formatter);
}

template <class T>
std::string ElfSection<T>::String() const {
  return formatSection<T>(*this, nullptr);
}

}  // namespace holvet::emitter::elf
